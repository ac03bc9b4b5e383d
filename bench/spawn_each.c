/* spawn_each.c: runs a command once for each file named on standard input, one process at a
   time, its output and reports to /dev/null; the per-file cost without a shell in between.
   usage: spawn_each command [flags...] < list-of-files */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* args[64];
    int n = 0;
    for (int i = 1; i < argc && n < 62; ++i) args[n++] = argv[i];
    char line[4096];
    int failures = 0;
    while (fgets(line, sizeof line, stdin) != NULL) {
        line[strcspn(line, "\n")] = '\0';
        args[n] = line;
        args[n + 1] = NULL;
        pid_t pid;
        int status;
        if (posix_spawn(&pid, args[0], &actions, NULL, args, environ) != 0 || waitpid(pid, &status, 0) < 0) return 1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) ++failures;
    }
    return failures == 0 ? 0 : 1;
}
