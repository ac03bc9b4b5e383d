/* measure.c: runs one command and prints the CPU time it took (user and system, in
   seconds) and its peak resident memory in kilobytes. CPU time, because the machine is shared:
   its wall time grows with whatever else runs, its CPU time much less. A small program of
   its own, so that the peak memory the kernel carries over the exec is this launcher's, not
   that of whoever started the benchmark.
   usage: measure STDIN STDOUT command [args...]     (STDIN may be "-" for none) */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const pid_t pid = fork();
    if (pid == 0) {
        if (strcmp(argv[1], "-") != 0) dup2(open(argv[1], O_RDONLY), 0);
        dup2(open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        dup2(open("/dev/null", O_WRONLY), 2);
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    int status;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) return 1;
    const double cpu = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    printf("%.6f %ld\n", cpu, usage.ru_maxrss);
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1 ? 0 : 1;
}
