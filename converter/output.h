// output.h: the one way out for the listing. Lines are formatted straight into a large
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

// Writes out what is buffered; false once any write of the listing has failed.
bool listing_flush();

// ---- Writing a line in parts, with one check for room ----
// A line is begun with listing_room(n) for the room its parts need; each part writes at the
// position it is given and returns the position after it, and listing_next takes the end.
extern char* listing_next;  // the next free byte of the buffer
extern char* listing_end;   // one past the buffer's last byte
void listing_drain();       // writes the buffer out and empties it
// Room for n more bytes (n at most a few kilobytes) at listing_next.
inline char* listing_room(std::size_t n) {
    if (static_cast<std::size_t>(listing_end - listing_next) < n) listing_drain();
    return listing_next;
}

// A literal of up to 15 characters made ahead, copied as its 16 bytes: one move instead of a
// copy of its length. Its room is therefore 16 bytes, whatever its length.
struct Literal {
    char text[16];
    std::uint8_t length;
};
constexpr std::size_t literal_room = sizeof Literal::text;
Literal make_literal(const char* text);  // the text must be shorter than 16 characters
[[gnu::always_inline]] inline char* put_literal(char* p, const Literal& literal) {
    std::memcpy(p, literal.text, sizeof literal.text);
    return p + literal.length;
}

// A text of up to 7 characters kept in 8 bytes, its length in the last one, copied as its 8
// bytes: the texts of a table made ahead (the keys). Its room is 8 bytes.
using ShortText = const char*;
[[gnu::always_inline]] inline char* put_short_text(char* p, ShortText text) {
    std::memcpy(p, text, 8);
    return p + text[7];
}

// A text of any length, copied as it is (labels, words).
inline char* put_text(char* p, const char* text) {
    const std::size_t length = std::strlen(text);
    std::memcpy(p, text, length);
    return p + length;
}
