// run.cpp: the run of listmidi: its flags, the input, the output, and the listing read and
// written as one stream, each event as soon as its line has been read.
#include "listmidi.h"
#include <midilist/midifile.h>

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

// "--help" or "--version" as the one argument: the usage or the version on standard output,
// which may not be closed. Returns false for any other arguments, which are scanned as usual.
static bool answer_help_or_version(int argc, char** argv, bool standard_output_closed) {
    if (argc != 2) return false;
    const bool help = std::strcmp(argv[1], "--help") == 0;
    if (!help && std::strcmp(argv[1], "--version") != 0) return false;
    if (standard_output_closed) fail_with("cannot write standard output: %s", std::strerror(EBADF));
    if (help)
        std::printf("%s\n%s", usage,
                    "Turns a listing made by midilist back into a Standard MIDI File: the input file\n"
                    "(or standard input) into the output file (or standard output). The listing may\n"
                    "go track by track or hold all tracks in one time order (-a), in any time forms.\n"
                    "  -m  the listing is one of midilist -m: SysEx and Arb lines as they stand\n"
                    "  -r  write with running status\n"
                    "  -x  a damaged file's listing: data bytes above 127 as listed, a track left\n"
                    "      open at the end of the listing closed at its last event\n"
                    "See listmidi(1).\n");
    else
        std::printf("listmidi %s\n", MIDILIST_VERSION);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail_with("cannot write standard output: %s", std::strerror(errno));
    return true;
}

int run_listmidi(int argc, char** argv) {
    const int closed = output_claim_standard_descriptors();
    if (answer_help_or_version(argc, argv, (closed & 2) != 0)) return 0;
    int index = 1;
    for (; index < argc && argv[index][0] == '-'; ++index) {  // a lone "-" holds no letter and is skipped
        for (const char* letter = argv[index] + 1; *letter != '\0'; ++letter) {
            switch (*letter) {
                case 'm': case 'M': packets_apart = true; break;
                case 'r': case 'R': running_status = true; break;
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
    output_open(output, input_fd);
    scan_open_fd(input_fd, input != nullptr ? input : "standard input");
    read_listing();
    output_finish();
    return 0;
}
