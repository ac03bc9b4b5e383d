// run.cpp: the run of midilist, from its flags to its exit status: the flag scanner, the
// input and the output, the byte source, and the hooks that print the header line, the track
// boundaries and the library's errors.
#include "midilist.h"
#include "output.h"
#include "vocabulary.h"
#include "midifile.h"
#include "wrap.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- Options ----
std::int16_t fold_width = 0;     // payload folding column; 0: no folding
std::int16_t note_names = 0;     // nonzero: keys as note names
std::int16_t measure_times = 0;  // nonzero: times as measure:beat:tick

// ---- Run state ----
std::int16_t tracks_remaining = 1;  // the header's count, lowered at every track end
std::int16_t track_number = 0;      // 1 while the first track chunk is read

void reset_converter() {
    fold_width = 0;
    note_names = 0;
    measure_times = 0;
    channel_formats = short_channel_formats.data();
    Mf_merge_sysex = 1;  // the library's setting; the flags M and m clear it
    tracks_remaining = 1;
    track_number = 0;
    reset_time_stamps();
}

// ---- Flag scanner (one scan per process) ----
static const char option_string[] = "F|f|BbNnTtVvMm";  // a letter before "|" takes a value
static int flag_index = 0;                // argument being scanned; an int, like the count
static const char* flag_cursor = nullptr;  // position in a flag argument; null: none
static const char* flag_value = nullptr;   // value of the last letter that takes one

// ---- Input ----
static std::FILE* input_stream = nullptr;   // opened by name or on standard input; read below
static struct stat input_status {};         // to tell whether the output file is the input itself
static std::uint8_t input_buffer[1 << 16];  // bytes read ahead from input_stream's descriptor
static const std::uint8_t* input_next = input_buffer;   // next byte to hand out
static const std::uint8_t* input_limit = input_buffer;  // end of the bytes read
static bool input_ended = false;                        // end of input seen: -1 from now on

// Reports on the standard error stream. The listing so far goes out first, so that on a
// terminal the report follows the lines it concerns.
static void report(const char* format, ...) {
    listing_flush();
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

#ifdef MIDILIST_FUZZ
void (*end_run_hook)(int status) = nullptr;
#endif

[[noreturn]] void end_run(int status) {
    listing_flush();
#ifdef MIDILIST_FUZZ
    if (end_run_hook != nullptr) end_run_hook(status);  // jumps back into the fuzz target
#endif
    std::exit(status);
}

// glibc's strerrordesc_np returns null for a number outside its table of messages.
const char* error_reason(int error_number) {
    const char* text = strerrordesc_np(error_number);
    return text != nullptr ? text : "Unknown error!";
}

// The next flag letter; 0 when the flags are over; -1 after reporting an unknown letter.
static int scan_flags(int argc, char** argv, const char* options) {
    for (;;) {
        if (flag_index >= argc) return 0;
        if (flag_cursor == nullptr) {
            ++flag_index;
            if (flag_index >= argc) return 0;
            if (argv[flag_index][0] != '-') return 0;  // the first file argument
            flag_cursor = argv[flag_index];
        }
        ++flag_cursor;
        if (*flag_cursor == '\0') {  // end of this argument; a lone "-" is thereby skipped
            flag_cursor = nullptr;
            continue;
        }
        const char* option = std::strchr(options, *flag_cursor);
        if (option == nullptr) {
            report("%s: no such flag: %s\n", argv[0], flag_cursor);
            flag_cursor = nullptr;
            return -1;
        }
        const int letter = static_cast<unsigned char>(*flag_cursor);
        if (option[1] == '|') {  // the rest of the argument is the value
            flag_value = flag_cursor + 1;
            flag_cursor = nullptr;
        }
        return letter;
    }
}

// Decimal, read wide: blanks and tabs skipped, an optional sign, digits up to the first
// other character. The result is clamped to the signed 16-bit range (-f99999 is 32767).
std::int16_t parse_fold_width(const char* value) {
    if (*value == '\0') return 80;
    while (*value == ' ' || *value == '\t') ++value;
    const bool negative = *value == '-';
    if (*value == '-' || *value == '+') ++value;
    std::int64_t magnitude = 0;
    for (; *value >= '0' && *value <= '9'; ++value)
        if (magnitude <= INT16_MAX + 1) magnitude = magnitude * 10 + (*value - '0');
    const std::int64_t width = negative ? -magnitude : magnitude;
    return wrap16(width < INT16_MIN ? INT16_MIN : width > INT16_MAX ? INT16_MAX : width);
}

void apply_flag(int letter, const char* value) {
    switch (letter) {
        case 'F': case 'f': fold_width = parse_fold_width(value); break;
        case 'B': case 'b': case 'T': case 't': measure_times = 1; break;
        case 'N': case 'n': note_names = 1; break;
        case 'V': case 'v': channel_formats = verbose_channel_formats.data(); break;
        case 'M': case 'm': Mf_merge_sysex = 0; break;
        default: break;  // "|" is a letter of the option string too, and does nothing
    }
}

// An input that cannot be read as a file, such as a directory, counts as one that cannot be
// opened: reading it would fail, and the listing would look like that of an empty file.
static std::FILE* open_input(const char* name, const char* mode) {
    std::FILE* stream = std::fopen(name, mode);
    int error_number = errno;
    if (stream != nullptr && fstat(fileno(stream), &input_status) == 0 && S_ISDIR(input_status.st_mode)) {
        std::fclose(stream);
        stream = nullptr;
        error_number = EISDIR;
    }
    if (stream == nullptr) {
        report("*** ERROR *** Cannot open '%s'!\n", name);
        report("************* Reason: %s\n", error_reason(error_number));
        end_run(1);
    }
    return stream;
}

static std::FILE* open_standard_input() {
    std::FILE* stream = fdopen(STDIN_FILENO, "rb");
    if (stream == nullptr) {  // standard input is closed
        report("*** ERROR *** Cannot open '%s'!\n", "standard input");
        report("************* Reason: %s\n", error_reason(errno));
        end_run(1);
    }
    if (fstat(STDIN_FILENO, &input_status) != 0) input_status = {};
    return stream;
}

// Opens (and truncates) the output file; -1 when it cannot be opened. A regular file that
// is the input itself, however it is named, is refused before any truncation. The file is
// truncated only after that check, on the opened descriptor, so no other name can slip in.
static int open_output(const char* name) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat output_status {};
    if (fstat(fd, &output_status) == 0 && S_ISREG(output_status.st_mode)) {
        const bool is_input = S_ISREG(input_status.st_mode) && output_status.st_dev == input_status.st_dev &&
                              output_status.st_ino == input_status.st_ino;
        if (is_input || ftruncate(fd, 0) != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// Reads the next block straight from the stream's descriptor; the stream's own buffer is
// never used. A failed read is not the end of the file: it ends the run with its own report.
static std::int16_t refill_input() {
    if (input_ended) return -1;
    ssize_t got;
    do {
        got = ::read(fileno(input_stream), input_buffer, sizeof input_buffer);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        report("Error: %s\n", "Input file error");
        end_run(1);
    }
    if (got == 0) {
        input_ended = true;
        return -1;
    }
    input_next = input_buffer;
    input_limit = input_buffer + got;
    return *input_next++;
}

static std::int16_t input_getc() {
    if (input_next != input_limit) return *input_next++;
    return refill_input();
}

void print_error(const char* message) {
    if (tracks_remaining > 0)
        report("Error: %s\n", message);
    else
        report("Error: Garbage at end\n");
}

// "MFile", then the numbers, each after a space.
static void print_header_line(std::initializer_list<std::int32_t> numbers) {
    char* p = put_text(listing_room(64), header_keyword);
    for (const std::int32_t n : numbers) {
        *p++ = ' ';
        p = put_signed(p, n);
    }
    *p++ = '\n';
    listing_next = p;
}

void print_header(std::int16_t format, std::int16_t ntracks, std::int16_t file_division) {
    if (file_division < 0) {  // bit 15 set: frames per second (negated) and ticks per frame
        measure_times = 0;
        print_header_line({format, ntracks, signed_byte(file_division >> 8), file_division & 0xFF});
    } else {
        print_header_line({format, ntracks, file_division});
    }
    if (format > 2) {
        report("Can't deal with format %d files\n", format);
        end_run(1);
    }
    time_stamps_division(file_division);
    tracks_remaining = ntracks;
}

// A line of its own: "MTrk" or "TrkEnd".
static void print_line(const char* text) {
    listing_puts(text);
    listing_putc('\n');
}

void print_track_start() {
    print_line(track_start_line);
    track_number = wrap16(track_number + 1);
}

void print_track_end() {
    print_line(track_end_line);
    tracks_remaining = wrap16(tracks_remaining - 1);  // 16 bits: -32768 becomes 32767
}

void install_hooks() {
    Mf_on_error = print_error;
    Mf_on_header = print_header;
    Mf_on_track_start = print_track_start;
    Mf_on_track_end = print_track_end;
    Mf_on_note_on = print_note_on;
    Mf_on_note_off = print_note_off;
    Mf_on_key_pressure = print_key_pressure;
    Mf_on_controller = print_controller;
    Mf_on_pitch_bend = print_pitch_bend;
    Mf_on_program = print_program;
    Mf_on_channel_pressure = print_channel_pressure;
    Mf_on_sysex = print_sysex;
    Mf_on_sysex_packet = print_sysex_packet;
    Mf_on_meta_other = print_meta_other;
    Mf_on_sequence_number = print_sequence_number;
    Mf_on_end_of_track = print_end_of_track;
    Mf_on_smpte_offset = print_smpte_offset;
    Mf_on_tempo = print_tempo;
    Mf_on_time_signature = print_time_signature;
    Mf_on_key_signature = print_key_signature;
    Mf_on_sequencer_specific = print_sequencer_specific;
    Mf_on_text = print_text_meta;
}

// A failure is never reported as success: an output file that cannot be opened, or a
// listing whose writing failed (checked after the last buffered part has gone out), ends
// the run with status 1 after its report.
int run_midilist(int argc, char** argv) {
    int status = 0;
    reset_converter();
    for (;;) {
        const int letter = scan_flags(argc, argv, option_string);
        if (letter == 0) break;
        if (letter == -1) return 1;
        apply_flag(letter, flag_value);
    }
    if (flag_index < argc)
        input_stream = open_input(argv[flag_index++], "rb");
    else
        input_stream = open_standard_input();
    if (flag_index < argc) {  // further arguments are ignored
        const int fd = open_output(argv[flag_index]);
        if (fd < 0) {
            report("Error: %s\n", "Can't open output file");
            status = 1;
        }
        listing_open(fd);
    }
    install_hooks();
    Mf_getc = input_getc;
    mfread();
    if (!listing_flush()) {
        report("Error: %s\n", "Output file error");
        status = 1;
    }
    std::fclose(input_stream);
    return status;
}
