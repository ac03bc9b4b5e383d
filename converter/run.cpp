// run.cpp: the run of midilist, from its flags to its exit status: the flag scanner, the
// input and the output, the byte source, and the hooks that print the header line, the track
// boundaries and the library's errors.
#include "files.h"
#include "output_rule.h"
#include "first_pass.h"
#include "midilist.h"
#include "output_rule.h"
#include "vocabulary.h"
#include <midilist/midifile.h>
#include "wrap.h"

#include <bit>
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
std::int16_t all_tracks = 0;     // nonzero: all tracks in one time order
TimeForms time_forms = 0;         // the forms of the flags b, t, s and g; none: ticks
TimeForms listed_time_forms = 0;  // the forms of this file's lines
std::int16_t fault_positions = 0;  // nonzero: a fault's report says where it lies (-w)

// ---- Run state ----
std::int16_t tracks_remaining = 1;  // the header's count, lowered at every track end
std::int16_t track_number = 0;      // 1 while the first track chunk is read
static MfError fault_found{};       // -w: the fault that the first pass met; message null for none

void reset_converter() {
    fold_width = 0;
    note_names = 0;
    all_tracks = 0;
    time_forms = 0;
    listed_time_forms = 0;
    fault_positions = 0;
    channel_formats = short_channel_formats.data();
    Mf_merge_sysex = 1;  // the library's setting; the flags M and m clear it
    tracks_remaining = 1;
    track_number = 0;
    fault_found = {};
    reset_time_stamps();
}

// ---- Flag scanner (one scan per process) ----
static const char option_string[] = "F|f|AaBbNnTtVvMmSsGgWw";  // a letter before "|" takes a value
static int flag_index = 0;                // argument being scanned; an int, like the count
static const char* flag_cursor = nullptr;  // position in a flag argument; null: none
static const char* flag_value = nullptr;   // value of the last letter that takes one

// ---- Input ----
static std::FILE* input_stream = nullptr;   // opened by name or on standard input; read below
static struct stat input_status {};         // to tell whether the output file is the input itself
static int input_fd = -1;                   // what the lines are read from: input_stream's
                                            // descriptor, or the first pass's copy of it
static bool input_fails_at_end = false;     // the input failed where its copy ends
static std::uint8_t input_buffer[1 << 16];  // bytes read ahead from input_fd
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

// Each time flag adds its form; the lines show every form asked, in a fixed order.
static void add_time_form(TimeForms form) {
    time_forms |= form;
    listed_time_forms = time_forms;
}

void apply_flag(int letter, const char* value) {
    switch (letter) {
        case 'F': case 'f': fold_width = parse_fold_width(value); break;
        case 'B': case 'b': case 'T': case 't': add_time_form(measure_form); break;
        case 'S': case 's': add_time_form(seconds_form); break;
        case 'G': case 'g': add_time_form(bar_form); break;
        case 'N': case 'n': note_names = 1; break;
        case 'A': case 'a': all_tracks = 1; break;
        case 'V': case 'v': channel_formats = verbose_channel_formats.data(); break;
        case 'M': case 'm': Mf_merge_sysex = 0; break;
        case 'W': case 'w': fault_positions = 1; break;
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

// Standard input that the run was started with closed is a descriptor that cannot be read.
static std::FILE* open_standard_input(bool closed) {
    std::FILE* stream = closed ? nullptr : fdopen(STDIN_FILENO, "rb");
    if (stream == nullptr) {
        report("*** ERROR *** Cannot open '%s'!\n", "standard input");
        report("************* Reason: %s\n", error_reason(closed ? EBADF : errno));
        end_run(1);
    }
    if (fstat(STDIN_FILENO, &input_status) != 0) input_status = {};
    return stream;
}

// The rule of every program's output (files/output_rule.h), with midilist's: a MIDI or RMID file is
// never replaced by its listing, such as the second of two files in "midilist *.mid".
static OutputRules output_rules(int closed) {
    OutputRules rules{};
    rules.program = "midilist";
    rules.input = &input_status;  // all zero, of no file, when the input has none
    rules.refuse_midi_files = true;
    rules.closed_at_start = closed;
    return rules;
}

// At the exit, whatever ends the run (its end, or a fault of the file that ends it with status
// 1): a listing whose writing never failed takes the place of the old file, up to the fault
// of a damaged file; one whose writing failed leaves the old file as it was. A failure of the
// rename is a failed write, reported and ending with status 1.
static void put_the_listing_in_place() {
    if (!listing_flush()) {
        output_abandon();
        return;
    }
    if (output_commit().fault != OutputFault::none) {
        report("Error: %s\n", "Output file error");
        std::_Exit(1);
    }
}

// Opens the output by the rule (-1 when it is refused or cannot be opened). A file to put in
// place, or one written in place to cut back after a failure, is seen to at the exit; a pipe, a
// terminal or a device needs nothing more (a batch of small files, one run each, pays for
// every call).
static int open_output(const char* name, int closed) {
    if (output_open(name, output_rules(closed)).fault != OutputFault::none) return -1;
    if (output_pending()) std::atexit(put_the_listing_in_place);
    return output_descriptor();
}

// ---- Where the fault lies (-w) ----

void fault_words(char (&text)[fault_words_room], const char* report_text, const MfError* where) {
    if (fault_positions == 0 || where == nullptr || where->message == nullptr) {
        std::snprintf(text, sizeof text, "%s", report_text);
        return;
    }
    const auto byte = static_cast<long long>(where->offset);
    char place[32];  // the track chunk as the listing counts them, from 1, or the header
    if (where->track < 0)
        std::snprintf(place, sizeof place, "header");
    else
        std::snprintf(place, sizeof place, "track %lld", static_cast<long long>(std::int64_t{where->track} + 1));
    if (std::strcmp(where->report, where->message) == 0)
        std::snprintf(text, sizeof text, "%s (byte %lld, %s)", report_text, byte, place);
    else  // garbage after the tracks: the fault that the reading found there
        std::snprintf(text, sizeof text, "%s (%s at byte %lld, in %s%s)", report_text, where->message, byte,
                      where->track < 0 ? "the " : "", place);
}

const MfError* same_fault(const MfError& found, const char* report_text, const char* message) {
    if (found.message == nullptr || std::strcmp(found.message, message) != 0 || std::strcmp(found.report, report_text) != 0)
        return nullptr;
    return &found;
}

// "Error: " and the report of a fault of the file, with where it lies under -w.
static void report_fault(const char* report_text, const char* message) {
    char text[fault_words_room];
    fault_words(text, report_text, same_fault(fault_found, report_text, message));
    report("Error: %s\n", text);
}

// Reads the next block straight from the stream's descriptor; the stream's own buffer is
// never used. A failed read is not the end of the file: it ends the run with its own report.
static std::int16_t refill_input() {
    if (input_ended) return -1;
    ssize_t got;
    do {
        got = ::read(input_fd, input_buffer, sizeof input_buffer);
    } while (got < 0 && errno == EINTR);
    if (got < 0 || (got == 0 && input_fails_at_end)) {
        report_fault("Input file error", "Input file error");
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

// At a cache line of its own, as the hooks of the channel lines are (channel_lines.cpp).
[[gnu::aligned(64)]] static std::int16_t input_getc() {
    if (input_next != input_limit) return *input_next++;
    return refill_input();
}

// A file that has been cut is no garbage after its tracks: an RMID file whose data chunk runs
// past its end says so whatever tracks remain.
void print_error(const char* message) {
    if (tracks_remaining > 0 || std::strcmp(message, MF_RMID_CUT_SHORT) == 0)
        report_fault(message, message);
    else
        report_fault("Garbage at end", message);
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
        print_header_line({format, ntracks, signed_byte(file_division >> 8), file_division & 0xFF});
    } else {
        print_header_line({format, ntracks, file_division});
    }
    if (format > 2) {
        report("Can't deal with format %d files\n", format);
        end_run(1);
    }
    time_stamps_header(format, file_division);
    // A form that the division cannot give (measures or bars of an SMPTE division, bars of one
    // of 0, seconds of one of 0 or of 0 ticks a frame) has the tick time in its field. Where it
    // is the only form asked, the whole file is listed in ticks, the way that lists them fastest.
    if (std::popcount(time_forms) == 1 && (listing_times.valid & time_forms) == 0) listed_time_forms = 0;
    install_channel_hooks_of_the_forms();
    tracks_remaining = ntracks;
}

// A line of its own: "MTrk" or "TrkEnd".
static void print_line(const char* text) {
    listing_puts(text);
    listing_putc('\n');
}

void print_track_start() {
    print_line(track_start_line);
    time_stamps_track_start();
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

static const char help_text[] =
    "usage: midilist [-abgmnstvw] [-f[width]] [input [output]]\n"
    "Lists a Standard MIDI File (or the one in an RMID file) as text, one line per event:\n"
    "the input file (or standard input) into the output file (or standard output).\n"
    "  -a         all tracks in one time order, each line's track after its time\n"
    "             (at one time the lower track first; the same lines, the same report)\n"
    "  -b, -t     times as measure:beat:tick instead of ticks\n"
    "  -s         times in seconds of the whole file\n"
    "  -g         times as bar.beat.tick of the whole file\n"
    "             (several of -b, -s, -g: a field each, in that order: measures,\n"
    "             seconds, bars)\n"
    "  -f[width]  fold long payloads at about that column (-f alone: 80)\n"
    "  -m         list the packets of a split system-exclusive message apart\n"
    "  -n         keys as note names (key 60 is c5)\n"
    "  -v         the verbose wording of channel messages\n"
    "  -w         a report of a fault in the file says where it lies: its byte and its\n"
    "             track chunk (counted from 1), as in \"premature EOF (byte 200, track 2)\"\n"
    "Letters combine (-nbv) and may be upper case. See midilist(1).\n";

// "--help" or "--version" as the one argument: the usage or the version on standard output
// (refused, as a listing would be, when that is a MIDI file). Returns the exit status, or -1
// for any other arguments, which are scanned as usual (so that "--help" among others is the
// unknown flag letter "-").
static int answer_help_or_version(int argc, char** argv) {
    if (argc != 2) return -1;
    const char* text = nullptr;
    if (std::strcmp(argv[1], "--help") == 0)
        text = help_text;
    else if (std::strcmp(argv[1], "--version") == 0)
        text = "midilist " MIDILIST_VERSION "\n";
    else
        return -1;
    // A closed standard output is written all the same, and fails as a write.
    if (output_open(nullptr, output_rules(0)).fault == OutputFault::midi_file) {
        report("Error: %s\n", "Can't open output file");
        return 1;
    }
    listing_puts(text);
    if (listing_flush()) return 0;
    report("Error: %s\n", "Output file error");
    return 1;
}

// Seconds and bars are those of the whole file: a first pass gathers every track's tempos and
// time signatures, then the lines are read as without it, from the input where it stood or
// from the copy that the first pass made of a pipe. A damaged file gives the maps what the
// pass found before the fault, and its listing is the same up to its report. With -w the pass
// reads to the fault, and its reader object says where it lies, which the hooks cannot.
static void list_after_first_pass() {
    const bool whole_file_times = (time_forms & (seconds_form | bar_form)) != 0;
    TwoPassInput input = two_pass_input(input_fd);
    static FirstPass pass;  // in static storage: an error ends the run with it
    pass = first_pass(input, whole_file_times ? time_forms : 0, true);
    if (pass.failed) fault_found = mf_reader_error(pass.reader);
    if (input.from >= 0) {
        input_fd = input.fd;
        input_fails_at_end = input.input_failed;
        if (::lseek(input_fd, 0, SEEK_SET) != 0) {
            report("Error: %s\n", "Input file error");
            end_run(1);
        }
    }
    if (whole_file_times) time_stamps_whole_file(&pass.times);
    Mf_getc = input_getc;
    mfread();
    time_stamps_whole_file(nullptr);
    fault_found = {};  // its texts go with the pass's reader
    first_pass_free(pass);
}

// A failure is never reported as success: an output file that cannot be opened, or a
// listing whose writing failed (checked after the last buffered part has gone out), ends
// the run with status 1 after its report.
int run_midilist(int argc, char** argv) {
    if (const int answered = answer_help_or_version(argc, argv); answered >= 0) return answered;
    int status = 0;
    const int closed = claim_standard_descriptors();
    reset_converter();
    for (;;) {
        const int letter = scan_flags(argc, argv, option_string);
        if (letter == 0) break;
        if (letter == -1) return 1;
        apply_flag(letter, flag_value);
    }
    // A MIDI file is never typed: at a terminal, a run without a file name would wait for
    // bytes that no one will give, so it says why it cannot start instead, before any file
    // is opened.
    if (flag_index >= argc && isatty(STDIN_FILENO)) {
        report("%s: standard input is a terminal, not a MIDI file: name the file to list (see %s --help)\n", argv[0], argv[0]);
        return 1;
    }
    if (flag_index < argc)
        input_stream = open_input(argv[flag_index++], "rb");
    else
        input_stream = open_standard_input((closed & 1) != 0);
    // Further arguments are ignored. A closed standard output is refused: /dev/null holds its number.
    const int output_fd = open_output(flag_index < argc ? argv[flag_index] : nullptr, closed);
    if (output_fd < 0) {
        report("Error: %s\n", "Can't open output file");
        status = 1;
    }
    listing_open(output_fd);
    install_hooks();
    input_fd = fileno(input_stream);
    if (all_tracks != 0) {
        if (list_across_tracks(input_fd) != 0) status = 1;
    } else if ((time_forms & (seconds_form | bar_form)) != 0 || fault_positions != 0) {
        list_after_first_pass();
    } else {
        Mf_getc = input_getc;
        mfread();
    }
    if (!listing_flush()) {
        report("Error: %s\n", "Output file error");
        status = 1;
    }
    std::fclose(input_stream);
    return status;
}
