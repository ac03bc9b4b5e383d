// run.cpp: the run of listmidi: its flags, the input, the output, and the listing read and
// written as one stream, each event as soon as its line has been read.
#include "listmidi.h"
#include "midifile.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef MIDILIST_FUZZ
void (*listmidi_fail_hook)() = nullptr;
#endif

// Every failure of the run: the output is discarded first (a temporary file goes, an existing
// output file is as it was), then the report.
void fail_run(const char* format, va_list args) {
    output_discard();
    std::fputs("listmidi: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
#ifdef MIDILIST_FUZZ
    if (listmidi_fail_hook != nullptr) listmidi_fail_hook();  // jumps back into the fuzz target
#endif
    std::exit(1);
}

void fail_with(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fail_run(format, args);
}

// A folder opens, but its reading fails: it is refused before the output is touched.
static int open_input(const char* name) {
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail_with("cannot open %s: %s", name, std::strerror(errno));
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) fail_with("cannot read %s: %s", name, std::strerror(EISDIR));
    return fd;
}

static const char usage[] = "usage: listmidi [-mrx] [input [output]]";

int run_listmidi(int argc, char** argv) {
    const int closed = output_claim_standard_descriptors();
    int index = 1;
    for (; index < argc && argv[index][0] == '-'; ++index) {  // a lone "-" holds no letter and is skipped
        for (const char* letter = argv[index] + 1; *letter != '\0'; ++letter) {
            switch (*letter) {
                case 'm': case 'M': packets_apart = true; break;
                case 'r': case 'R': Mf_use_running_status = 1; break;
                case 'x': case 'X': data_bytes_raw = true; break;
                default: fail_with("no such flag: %s\n%s", letter, usage);
            }
        }
    }
    if (argc - index > 2) fail_with("too many arguments\n%s", usage);
    const char* input = index < argc ? argv[index] : nullptr;
    const char* output = index + 1 < argc ? argv[index + 1] : nullptr;

    if (input == nullptr && (closed & 1) != 0) fail_with("cannot read standard input: %s", std::strerror(EBADF));
    const int input_fd = input != nullptr ? open_input(input) : STDIN_FILENO;
    output_open(output);
    Mf_on_error = output_writer_error;
    scan_open_fd(input_fd, input != nullptr ? input : "standard input");
    errno = 0;  // what a failed write leaves here is the reason of the writer's report
    read_listing();
    output_finish();
    return 0;
}
