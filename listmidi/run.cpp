// run.cpp: the run of listmidi: its flag, the listing read whole, and the Standard MIDI File
// written through the library's writer into a temporary file, which takes the output's name
// only once it is complete (or is copied to standard output).
#include "listmidi.h"
#include "midifile.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// ---- Run state ----
static std::vector<char> listing_text;         // the whole listing, read before anything is written
static std::FILE* output_stream = nullptr;     // the temporary file that the writer writes and seeks
static char temporary_path[4096];              // its name while it exists beside the output; "" otherwise
static std::size_t next_track = 0;             // the track of track_starts that the writer asks for next

static void remove_temporary() {
    if (temporary_path[0] != '\0') ::unlink(temporary_path);
    temporary_path[0] = '\0';
}

// Every failure of the run: the report, then the temporary file goes, and an existing output
// file is as it was.
void fail_run(const char* format, va_list args) {
    remove_temporary();
    std::fputs("listmidi: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    std::exit(1);
}

void fail_with(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fail_run(format, args);
}

// The writer's errors end the process in mf_fatal right after this hook. The system's reason
// is added where the failed call left one (a full disk, a failed seek).
static void report_writer_error(const char* message) {
    const int error_number = errno;
    remove_temporary();
    if (error_number != 0)
        std::fprintf(stderr, "listmidi: %s: %s\n", message, std::strerror(error_number));
    else
        std::fprintf(stderr, "listmidi: %s\n", message);
}

// A signal during the write takes the temporary file with it. unlink is safe in a handler,
// and the name is complete before the handler is installed.
static void remove_temporary_and_die(int signal_number) {
    if (temporary_path[0] != '\0') ::unlink(temporary_path);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

static std::int16_t put_output(std::int16_t byte) {
    return putc_unlocked(byte, output_stream) == EOF ? std::int16_t{-1} : byte;
}

static void write_event(const Event& e) {
    const std::uint8_t* payload = payload_bytes.data() + e.offset;
    switch (e.kind) {
        case EventKind::channel:
            mf_write_channel_event(e.delta, static_cast<std::int16_t>(e.status & 0xF0),
                                   static_cast<std::int16_t>(e.status & 0x0F), e.data, e.data_length);
            break;
        case EventKind::meta: mf_write_meta_event(e.delta, e.status, payload, static_cast<std::uint32_t>(e.length)); break;
        case EventKind::sysex: mf_write_sysex_event(e.delta, payload, static_cast<std::uint32_t>(e.length)); break;
    }
}

// The writer numbers the chunks in 16 bits; a listing can hold more, so the tracks are taken
// in order here instead.
static void write_track(std::int16_t) {
    const std::size_t first = track_starts[next_track];
    const std::size_t end = next_track + 1 < track_starts.size() ? track_starts[next_track + 1] : events.size();
    ++next_track;
    for (std::size_t i = first; i < end; ++i) write_event(events[i]);
}

static void read_input(std::FILE* stream, const char* name) {
    char block[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, stream)) > 0) listing_text.insert(listing_text.end(), block, block + got);
    if (std::ferror(stream)) fail_with("cannot read %s: %s", name, std::strerror(errno));
}

// The folder of the output, where its temporary file goes so that the rename stays on one
// file system.
static std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// mkstemp makes the file readable by its owner only; it gets the mode of the file it replaces,
// or that of a new file under the umask.
static void open_temporary(const std::string& output) {
    std::string pattern = folder_of(output) + "/.listmidi-XXXXXX";
    if (pattern.size() >= sizeof temporary_path) fail_with("the output name %s is too long", output.c_str());
    const int fd = mkstemp(pattern.data());
    if (fd < 0) fail_with("cannot make a temporary file beside %s: %s", output.c_str(), std::strerror(errno));
    std::memcpy(temporary_path, pattern.c_str(), pattern.size() + 1);
    for (int signal_number : {SIGHUP, SIGINT, SIGTERM}) std::signal(signal_number, remove_temporary_and_die);
    struct stat existing {};
    mode_t mode = 0;
    if (::stat(output.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) fail_with("cannot set the mode of %s: %s", temporary_path, std::strerror(errno));
    output_stream = fdopen(fd, "w+b");
    if (output_stream == nullptr) fail_with("cannot open %s: %s", temporary_path, std::strerror(errno));
}

static void write_file() {
    Mf_putc = put_output;
    Mf_mf_writetrack = write_track;
    Mf_on_error = report_writer_error;
    errno = 0;
    // A listing without any line is an empty file, which midilist lists as nothing: no byte.
    if (has_header != 0)
        mfmf_write_chunks(header_format, header_ntracks, header_division,
                          static_cast<std::int32_t>(track_starts.size()), output_stream);
    if (std::fflush(output_stream) != 0 || std::ferror(output_stream)) fail_with("error writing: %s", std::strerror(errno));
}

// Standard output need not be seekable, so the file is made in an anonymous temporary file
// (tmpfile(), gone with the process) and copied out once it is complete.
static void copy_to_standard_output() {
    std::rewind(output_stream);
    char block[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, output_stream)) > 0)
        if (std::fwrite(block, 1, got, stdout) != got) break;
    if (std::ferror(output_stream) || std::fflush(stdout) != 0 || std::ferror(stdout))
        fail_with("error writing standard output: %s", std::strerror(errno));
}

static const char usage[] = "usage: listmidi [-r] [input [output]]";

int run_listmidi(int argc, char** argv) {
    int index = 1;
    for (; index < argc && argv[index][0] == '-'; ++index) {  // a lone "-" holds no letter and is skipped
        for (const char* letter = argv[index] + 1; *letter != '\0'; ++letter) {
            if (*letter != 'r' && *letter != 'R') fail_with("no such flag: %s\n%s", letter, usage);
            Mf_use_running_status = 1;
        }
    }
    if (argc - index > 2) fail_with("too many arguments\n%s", usage);
    const char* input = index < argc ? argv[index] : nullptr;
    const char* output = index + 1 < argc ? argv[index + 1] : nullptr;

    if (input != nullptr) {
        std::FILE* stream = std::fopen(input, "rb");
        if (stream == nullptr) fail_with("cannot open %s: %s", input, std::strerror(errno));
        read_input(stream, input);
        std::fclose(stream);
    } else {
        read_input(stdin, "standard input");
    }
    read_listing(listing_text.data(), listing_text.size());

    if (output != nullptr) {
        open_temporary(output);
    } else {
        output_stream = std::tmpfile();
        if (output_stream == nullptr) fail_with("cannot make a temporary file: %s", std::strerror(errno));
    }
    write_file();
    if (output == nullptr) {
        copy_to_standard_output();
        std::fclose(output_stream);
        return 0;
    }
    if (std::fclose(output_stream) != 0) fail_with("error writing %s: %s", temporary_path, std::strerror(errno));
    if (std::rename(temporary_path, output) != 0) fail_with("cannot replace %s: %s", output, std::strerror(errno));
    temporary_path[0] = '\0';  // it is the output now
    return 0;
}
