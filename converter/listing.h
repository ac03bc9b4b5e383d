// listing.h: the one way out for the listing. Lines are appended to a large buffer and
// written to the output file descriptor in big blocks; a failed write marks the listing as
// failed and discards the rest, so nothing ever reaches a closed or broken stream.
#pragma once

#include <cstddef>

// Sends the listing to fd; -1 discards it, and every write then counts as a failed one.
void listing_open(int fd);

void listing_write(const char* bytes, std::size_t length);
void listing_putc(char c);
void listing_puts(const char* text);

// printf for the conversions the line formats use: %d and %ld (signed decimal), %x with an
// optional 0 flag and width (as in %02x), %s, %c and %%. Exact for every value.
void listing_printf(const char* format, ...);

// Writes out what is buffered; false once any write of the listing has failed.
bool listing_flush();
