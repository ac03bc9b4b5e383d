// listing.h: the one way out for the listing. Lines are formatted straight into a large
// buffer and written to the output file descriptor in big blocks; a failed write marks the
// listing as failed and discards the rest, so nothing ever reaches a closed or broken stream.
#pragma once

#include "decimal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Sends the listing to fd; -1 discards it, and every write then counts as a failed one.
void listing_open(int fd);

void listing_write(const char* bytes, std::size_t length);
void listing_putc(char c);
void listing_puts(const char* text);

// printf for the conversions the line formats use: %d and %ld (signed decimal), %x with an
// optional 0 flag and width (as in %02x), %s, %c and %%. Exact for every value.
void listing_printf(const char* format, ...);

// A format taken apart ahead of time, for the lines printed most often: each piece is a
// literal of up to 15 characters, then at most one conversion.
struct LineFormat {
    enum class Kind : std::uint8_t { literal, decimal, long_decimal, padded_decimal, hex, long_hex, text, character };
    struct Piece {
        char literal[16];
        std::uint8_t literal_length;
        Kind kind;  // the conversion after the literal; `literal`: none
        bool is_long;
        bool zero_pad;
        std::uint8_t width;  // up to 99
    };
    std::uint8_t count;  // pieces in use
    Piece pieces[8];
};
// Compiles as much of the format as one LineFormat holds; returns the rest (its end when all
// of it fits, as every line format of the program does).
const char* listing_compile(LineFormat& compiled, const char* format);

// One value of a line: a number for %d, %x and %c, a text for %s.
struct LineValue {
    LineValue() = default;
    LineValue(long n) : number(n) {}
    LineValue(const char* t) : text(t) {}
    long number = 0;
    const char* text = "";
};
// A text of up to 7 characters kept in 8 bytes, its length in the last one; a %s value that
// is copied whole, for the texts of a table made ahead (the note names).
struct ShortText {
    const char* bytes;
};

// A piece's literal, copied as its 16 bytes; its length says what counts.
[[gnu::always_inline]] inline char* listing_put_literal(char* p, const LineFormat::Piece& piece) {
    std::memcpy(p, piece.literal, sizeof piece.literal);
    return p + piece.literal_length;
}

// A ShortText, copied as its 8 bytes.
[[gnu::always_inline]] inline char* listing_put_short_text(char* p, ShortText text) {
    std::memcpy(p, text.bytes, 8);
    return p + text.bytes[7];
}

// A compiled format with its values, in order: one value per conversion.
void listing_line(const LineFormat& format, const LineValue* values);

// ---- Writing a line in parts, with one check for room ----
// A line is begun with listing_room(n) for the room its parts need, each part writes at the
// position it is given and returns the position after it, and listing_next takes the end.

// The room each piece of a line may use: its literal is copied as 16 bytes, and a conversion
// other than %s writes at most a 64-bit number padded to width 99 (its digits are copied as
// 24 bytes). A longer %s text is written on its own.
constexpr std::size_t conversion_room = 128;
constexpr std::size_t piece_room = 16 + conversion_room;
inline std::size_t listing_fields_room(const LineFormat& format) { return format.count * piece_room; }

// A signed decimal number; at most conversion_room bytes.
inline char* listing_put_decimal(char* p, long value) { return put_signed(p, value); }

// The pieces of a compiled format with its values, for the lines printed most often, with
// the values' types known at the call: the pieces are unrolled, and plain %d and %s take a
// short path. Instantiated for the shapes of the channel lines and their heads:
// (int, const char*, int), (int, ShortText, int), (int, int, int), (int, int) and (int).
// Needs listing_fields_room(format) bytes.
template <typename... Values>
char* listing_put_fields(char* p, const LineFormat& format, Values... values);

// Writes out what is buffered; false once any write of the listing has failed.
bool listing_flush();

// ---- Direct access for the payload printers, which write byte by byte ----
extern char* listing_next;       // the next free byte of the buffer
extern char* listing_end;        // one past the buffer's last byte
void listing_drain();            // writes the buffer out and empties it
// Room for n more bytes (n at most a few kilobytes) at listing_next.
inline char* listing_room(std::size_t n) {
    if (static_cast<std::size_t>(listing_end - listing_next) < n) listing_drain();
    return listing_next;
}

// Two lower-case hex digits for every byte value.
extern const char hex_pairs[256][2];
