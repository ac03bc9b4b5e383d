// listmidi.h: what the sources of listmidi share. The listing is read as a stream, a window of
// it at a time, and every event goes to the library's writer object as soon as its line has
// been read: the header when the MFile line comes, a track chunk for every MTrk line.
#pragma once

#include <midilist/midifile.h>

#include "quick.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// ---- Options ----

extern bool data_bytes_raw;   // -x: channel data bytes of 0x80 and above, as a damaged file holds them
extern bool packets_apart;    // -m: the listing is one of midilist -m, whose SysEx and Arb lines are
                              // the file's F0 messages and F7 packets as they stand
extern bool running_status;   // -r: the file written with running status

// ---- The listing as text (scan.cpp) ----

// Where the reader stands in the current physical line. The line is held whole in a window of
// the input unless it is longer than the window: then scan_line_goes_on is true, scan_line_end
// is where the window ends, and only scan_ensure moves on through the rest of the line.
extern const char* scan_next;       // the next character to read
extern const char* scan_line_end;   // the end of the line (before its CR LF or LF), or of the window
extern bool scan_line_goes_on;      // the line goes on beyond scan_line_end
extern std::int64_t scan_line;      // number of the current physical line, from 1 (64 bits: a
                                    // listing may have more than 2^31 lines)

// The window's size, and the most that scan_ensure can promise. Eight bytes after the end of
// any line are always readable (their values are of no account), and scan_readable bytes from
// any character of a line (those after its end of no account either), so that a short text of
// the line can be kept by a copy of fixed size.
constexpr std::size_t scan_window_size = std::size_t{1} << 20;
constexpr std::size_t scan_lookahead = 8;
constexpr std::size_t scan_readable = 32;

// Reads the listing from a descriptor (named for the reports of a failed read), or from memory
// through a window of the given size (for tests and the fuzzer; 64 bytes at least).
void scan_open_fd(int fd, const char* name);
void scan_open_memory(const char* text, std::size_t size, std::size_t window = scan_window_size);
// Reads a text of the program's own, which the function gives into the room as far as it goes
// (0 at its end), whose lines are numbered by marks: a line that begins with a byte 01, a
// number and a byte 01 is that line of the listing, and the mark is no part of it. A line
// without a mark follows the one before it. The window holds the whole mark.
void scan_open_marked(std::size_t (*read)(char* into, std::size_t room));
// Moves to the next physical line, the rest of the current one unread; false at the end.
bool scan_next_line();
// Hands the rest of the physical line, its end of line included (LF for a last line without
// one), to the function, in one piece or several; scan_readable bytes may be read from each.
void scan_pass_line(void (*put)(const char* bytes, std::size_t length));
// Moves the window on along a long line so that up to n (at most scan_lookahead) characters of
// it are visible from scan_next, as far as the line has them.
void scan_more();
inline void scan_ensure(std::size_t n) {
    if (scan_line_goes_on && static_cast<std::size_t>(scan_line_end - scan_next) < n) scan_more();
}
// True, the line read, when it holds only spaces and tabs, or nothing.
bool scan_blank_line();
// The rest of the physical line is a break: a backslash, the line end, and a tab that starts
// the next physical line. When it is one, reads past it and returns true.
bool scan_break();

// Ends the run with status 1 after "listmidi: line N: " and the message; scan_fail_at names
// the given line (where the event began, for a fault found after its folded lines).
[[noreturn]] void scan_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void scan_fail_at(std::int64_t line, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The text as a report quotes it: every byte outside printable ASCII escaped as a listing
// escapes it, at most `limit` bytes of it ("..." after a longer one). Two results may be used
// in one report; a third call reuses the first one's room.
const char* scan_quote(const char* text, std::size_t length, std::size_t limit = 20);

// True, and reads past it, when the literal text comes next.
inline bool scan_accept(const char* literal) {
    const char* p = scan_next;
    for (; *literal != '\0'; ++literal, ++p)
        if (p == scan_line_end || *p != *literal) return false;
    scan_next = p;
    return true;
}
// Reports "missing " and what.
[[noreturn]] void scan_fail_missing(const char* what);
// Reads the literal text, or fails with "missing " and what.
inline void scan_expect(const char* literal, const char* what) {
    if (!scan_accept(literal)) scan_fail_missing(what);
}

// The text of the last number read, as it was written, for the reports.
extern const char* scan_number_text;
extern std::size_t scan_number_length;
// Reports a number whose digits go on beyond the window.
[[noreturn]] void scan_fail_long_number();
// Numbers are read wide and kept at this magnitude, beyond every range of the listing.
constexpr std::int64_t scan_number_limit = std::int64_t{1} << 40;
// An optional minus sign and decimal digits, read into value; false (nothing read) when no digit
// comes. Magnitudes beyond 2^40 are kept at 2^40, which every range check refuses. Numbers are
// most of a listing, so their first eight digits are read at once (quick.h).
inline bool scan_number(std::int64_t& value) {
    const char* p = scan_next;
    const bool negative = p != scan_line_end && *p == '-';
    if (negative) ++p;
    if (p == scan_line_end) return false;
    const auto room = static_cast<std::size_t>(scan_line_end - p);
    std::int64_t magnitude = 0;
    const std::size_t count = quick_digits ? eight_digits_at_once(p, room, magnitude) : eight_digits_one_by_one(p, room, magnitude);
    if (count == 0) return false;
    p += count;
    if (count == 8) {  // more digits: one at a time
        for (; p != scan_line_end && static_cast<unsigned char>(*p - '0') <= 9; ++p)
            magnitude = std::min(scan_number_limit, magnitude * 10 + (*p - '0'));  // below 2^44 before the min
        if (p == scan_line_end && scan_line_goes_on) scan_fail_long_number();
    }
    value = negative ? -magnitude : magnitude;
    scan_number_text = scan_next;
    scan_number_length = static_cast<std::size_t>(p - scan_next);
    scan_next = p;
    return true;
}
// Reports the last number read as out of the range, with a note after it (or null); name
// (such as "v=" or "Tempo ") prefixes the value.
[[noreturn]] void scan_fail_range(const char* name, std::int64_t min, std::int64_t max, const char* note);
// Reports a number missing after the name.
[[noreturn]] void scan_fail_missing_number(const char* name);
// A number from min to max; name (such as "v=" or "Tempo ") prefixes the value in the messages.
inline std::int64_t scan_ranged(const char* name, std::int64_t min, std::int64_t max) {
    std::int64_t value = 0;
    if (!scan_number(value)) scan_fail_missing_number(name);
    if (value < min || value > max) scan_fail_range(name, min, max, nullptr);
    return value;
}
// Fails unless the physical line has been read to its end.
void scan_expect_line_end();

// ---- Times (times.cpp) ----

// The time-signature bookkeeping of the listing, reset before reading.
void times_reset();
// The header's format and division, which also gives the ticks of a beat until the first time
// signature.
void times_header(std::int16_t format, std::int16_t division);
// At every MTrk line.
void times_track_start();
// A tempo at the given time, from a Tempo line (or a meta of type 0x51 of three bytes or more)
// that began on `line`.
void times_tempo(std::int32_t time, std::int32_t tempo, std::int64_t line);
// Where a track stands: the tick of its last event and the line that event began on (0 at
// the start of the track, before any event).
struct TrackPlace {
    std::int32_t tick;
    std::int64_t line;
};
// Reads an event line's time prefix, the field of each of its time forms (ticks,
// measure:beat:tick, seconds, bar.beat.tick) with the space after it, and returns the time in
// ticks from the start of the track; fields that disagree are refused. `previous` is where the
// track stands before the line.
std::int32_t times_read_prefix(const TrackPlace& previous);
// The reports of a time that no delta time can reach from the event before it: one that goes
// back, and one more than 0x0FFFFFFF ticks on. Each quotes both times as written.
[[noreturn]] void times_fail_going_back(std::int64_t line, std::int32_t tick, const TrackPlace& previous);
[[noreturn]] void times_fail_step(std::int64_t line, std::int32_t tick, const TrackPlace& previous, std::int64_t step);
// A time signature at the given time, from its first two bytes as signed values (the
// numerator and the exponent of the denominator), of a line that began on `line`.
void times_signature(std::int32_t time, std::int16_t nn, std::int16_t dd, std::int64_t line);
// ---- Times of the whole file: a time in seconds or bars is of every track's tempos and
// signatures (time_forms.h), so they are all gathered and given their ticks before such times
// are read (times.cpp) ----

// Whether the times are read with the maps of the whole file.
bool times_whole();
// A line of track `track` (from 0) whose time fields run from `fields` to `fields_end` and whose
// keyword begins at `keyword` is gathered when it holds a tempo or a time signature. The scan
// position is left as it was.
void times_gather(std::int32_t track, const char* fields, const char* fields_end, const char* keyword);
// Every gathered line given its tick, and the maps of the whole file made of them, for the times
// of the lines read from now on; a Tempo or TimeSig line that no tick has is refused.
void times_resolve();
// The tick of the Tempo or TimeSig line (or meta line of a tempo or signature) that began on
// `line`, read as `tick`, with the maps of the whole file: the one it was given.
std::int32_t times_gathered_tick(std::int32_t tick, std::int64_t line);
// The line's tempo or signature values, read after its time with the keyword next, writing
// nothing (lines.cpp): a Tempo or TimeSig line, or a Meta line of type 0x51 or 0x58 whose bytes
// stand on the physical line. False for any other line.
bool read_time_meta(std::int32_t& kind, std::int32_t values[2]);
// Holds the rest of a track-by-track listing from the current line on (the scan at its start),
// gathering its tempos and signatures on the way, then reads on through what was held, from
// that same line: for its first time in seconds or bars (all_tracks.cpp).
void hold_rest_of_listing(std::int32_t track);

// The time of a track's MTrk or TrkEnd line (`boundary`) in a listing of all tracks, read as
// `tick`: the start of the track, and the time of its last event (`previous`); refused when
// it is another.
void times_check_boundary(std::int32_t tick, const char* boundary, const TrackPlace& previous);

// ---- Lines (lines.cpp) ----

// The header line, once read. has_header is 0 until then; a listing without one is an empty file.
extern std::int16_t has_header;
// Reads the whole listing and writes its file through output_writer(); a fault ends the run
// with status 1.
void read_listing();
// The line is exactly the text, and the line holds nothing for the file (blank, or a comment).
bool line_is(const char* text);
bool holds_nothing();
// The tracks of a text of marked lines, each from its MTrk line to its TrkEnd line, both
// with times, as a listing of all tracks gives them (all_tracks.cpp).
void read_timed_tracks();

// ---- A listing of all tracks in one time order (all_tracks.cpp) ----

// Reads the listing of midilist -a from its first line after the header on: every line goes
// to the text of its track, then the texts are read track after track.
void read_all_tracks();

// ---- Payloads (payloads.cpp) ----

// The bytes of the current meta or sysex payload: the first ones in memory, the rest, when
// there are more, in an anonymous temporary file. A payload is begun with the most bytes that
// its event may have and the report for one longer.
void payload_begin(std::uint32_t limit, const char* too_long);
void payload_add(std::uint8_t byte);
std::uint32_t payload_length();
// The payload's byte at index i, for i < 16 and below the length.
std::uint8_t payload_byte(std::uint32_t i);
// The last byte added (0 for an empty payload).
std::uint8_t payload_last();
// Writes the payload from byte `from` on through mf_writer_payload, after its event's head.
void payload_write(std::uint32_t from);
// Reads a hex payload (" %02x" or a break before each byte) to the end of the line; returns
// how many bytes it added.
std::uint32_t read_hex_payload();
// Reads a quoted text from its opening quote to its closing one; returns how many bytes it added.
std::uint32_t read_quoted_payload();

// ---- The output (output.cpp) ----

// First of all: standard input, output and error that the run was started with closed are
// opened on /dev/null, so that no file opened later takes their numbers (standard output is
// then refused as an output). Returns a bit for each that was closed: 1 << descriptor.
int output_claim_standard_descriptors();
// Opens the output: the named file, or standard output when name is null. A file that cannot
// be written, and the file of the input (read from input_fd), are refused here, before anything
// is read.
void output_open(const char* name, int input_fd);
// A seekable stream of the caller's instead, written in place and only flushed at the end
// (tests and the fuzz target).
void output_open_stream(std::FILE* stream);
// The writer of the file, with the output as its sink (the setting of -r given).
MfWriter* output_writer();
// A call of the writer that failed ends the run with the report of the output and the
// system's reason; the writer writes nothing after it.
[[noreturn]] void output_failed();
inline void output_check(int status) {
    if (status != MF_OK) [[unlikely]]
        output_failed();
}
// The file is complete: the output takes it (a rename, or the last bytes), or the run fails.
void output_finish();
// The run has failed: a temporary file goes, standard output that is a regular file is cut back
// to where it stood; what has reached a device or a pipe stays.
void output_discard();

// ---- The run (run.cpp) ----

// The one error exit: "listmidi: " and the message on the standard error stream, the output
// discarded, status 1. fail_with takes the message's values itself.
[[noreturn]] void fail_run(const char* format, va_list args);
[[noreturn]] void fail_with(const char* format, ...) __attribute__((format(printf, 1, 2)));
#ifdef MIDILIST_FUZZ
// Where the fuzz target takes a failed run back instead of ending the process.
extern void (*listmidi_fail_hook)();
// What the fuzz target does with a refusal of the writer, before the run fails: the writer
// refuses nothing that listmidi gives it, short of a sink that fails.
extern void (*listmidi_writer_fail_hook)(const char* message);
#endif

int run_listmidi(int argc, char** argv);
