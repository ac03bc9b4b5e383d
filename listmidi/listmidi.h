// listmidi.h: what the sources of listmidi share. A listing is read whole into a table of
// events per track, then the library's writer asks for the tracks one after another.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <vector>

// ---- The events read from the listing, in the order the writer will write them ----

enum class EventKind : std::uint8_t { channel, meta, sysex };

struct Event {
    std::uint32_t delta;        // ticks since the previous event of the track (0..0x0FFFFFFF)
    EventKind kind;
    std::uint8_t status;        // channel: type and channel (0x80..0xEF); meta: the type byte
    std::uint8_t data[2];       // channel: the data bytes, as read (0..255)
    std::uint8_t data_length;   // channel: 1 or 2
    std::size_t offset;         // meta, sysex: where the payload starts in payload_bytes
    std::size_t length;         // meta, sysex: payload bytes (sysex: the F0 or F7 status first)
};

extern std::vector<Event> events;                // every track's events, one track after another
extern std::vector<std::size_t> track_starts;    // index in events of each track's first event
extern std::vector<std::uint8_t> payload_bytes;  // the payloads of all meta and sysex events

// The header line. has_header is 0 for a listing without any line, which is an empty file.
extern std::int16_t has_header;
extern std::int16_t header_format;
extern std::int16_t header_ntracks;
extern std::int16_t header_division;

// ---- The listing as text (scan.cpp) ----

// The whole listing, and where the reader stands in it.
extern const char* scan_next;       // the next character to read
extern const char* scan_line_end;   // the end of the current physical line (its newline or the end)
extern std::int32_t scan_line;      // number of the current physical line, from 1

// Takes the listing (not copied; it must outlive the reading) and stands before its first line.
void scan_open(const char* text, std::size_t size);
// Moves to the next physical line; false at the end of the listing.
bool scan_next_line();
// The rest of the physical line is a break: a backslash, the newline, and a tab that starts the
// next physical line. When it is one, reads past it and returns true.
bool scan_break();
// Ends the process with status 1 after "listmidi: line N: " and the message.
[[noreturn]] void scan_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Reads the literal text, or fails with "missing " and what.
void scan_expect(const char* literal, const char* what);
// True, and reads past it, when the literal text comes next.
bool scan_accept(const char* literal);
// An optional minus sign and decimal digits, read into value; false (nothing read) when no digit
// comes. Magnitudes beyond 2^40 are kept at 2^40, which every range check refuses.
bool scan_number(std::int64_t& value);
// A number from min to max; name (such as "v=" or "Tempo ") prefixes the value in the messages.
std::int64_t scan_ranged(const char* name, std::int64_t min, std::int64_t max);
// Fails unless the physical line has been read to its end.
void scan_expect_line_end();

// ---- Times (times.cpp) ----

// The time-signature bookkeeping of the listing, reset before reading.
void times_reset();
// The header's division, which also gives the ticks of a beat until the first time signature.
void times_set_division(std::int16_t division);
// Reads an event line's time prefix (ticks, or measure:beat:tick) and the space after it, and
// returns the time in ticks from the start of the track.
std::int32_t times_read_prefix();
// A time signature at the given time, from its first two bytes as signed values: the
// numerator and the exponent of the denominator.
void times_signature(std::int32_t time, std::int16_t nn, std::int16_t dd);

// ---- Lines (lines.cpp, payloads.cpp) ----

// Reads the whole listing into the tables above; a fault ends the process with status 1.
void read_listing(const char* text, std::size_t size);
// Reads a hex payload (" %02x" or breaks before each byte) to the end of the line, appending
// the bytes to payload_bytes; returns how many.
std::size_t read_hex_payload();
// Reads a quoted text from its opening quote to the end of the line, appending the bytes to
// payload_bytes; returns how many.
std::size_t read_quoted_payload();

// ---- The run (run.cpp) ----

// The one error exit: "listmidi: " and the message on the standard error stream, the temporary
// file removed, status 1. fail_with takes the message's values itself.
[[noreturn]] void fail_run(const char* format, va_list args);
[[noreturn]] void fail_with(const char* format, ...) __attribute__((format(printf, 1, 2)));

int run_listmidi(int argc, char** argv);
