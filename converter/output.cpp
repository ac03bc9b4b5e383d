// output.cpp: buffering and error tracking of the listing, in one place. A listing is mostly
// short lines of small numbers; each line is formatted straight into the buffer after one
// check for room, and the buffer goes out in blocks of 256 KB.
#include "output.h"

#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

static char listing_buffer[1 << 18];  // lines waiting to be written
char* listing_next = listing_buffer;   // next free byte
char* listing_end = listing_buffer + sizeof listing_buffer;
static int listing_fd = 1;           // where the listing goes; -1: nowhere
static bool listing_failed = false;  // a write failed (or fell due while discarding)

void listing_open(int fd) {
    listing_fd = fd;
    listing_failed = false;
    listing_next = listing_buffer;
}

// The reader of a pipe has gone (midilist big.mid | head) and SIGPIPE, which would have ended
// the process, is ignored: the run ends at once with the report of every failed write, rather
// than format the rest of the input for nobody.
[[noreturn]] static void end_on_broken_pipe() {
    std::fputs("Error: Output file error\n", stderr);
    std::_Exit(1);
}

// After the first failure the rest of the listing is dropped: no write is tried again.
static void write_out(const char* bytes, std::size_t length) {
    if (listing_failed) return;
    if (listing_fd < 0) {
        listing_failed = true;
        return;
    }
    if (!write_all(listing_fd, bytes, length)) {
        if (errno == EPIPE) end_on_broken_pipe();
        listing_failed = true;
    }
}

void listing_drain() {
    if (listing_next != listing_buffer) write_out(listing_buffer, static_cast<std::size_t>(listing_next - listing_buffer));
    listing_next = listing_buffer;
}

bool listing_flush() {
    listing_drain();
    return !listing_failed;
}

void listing_write(const char* bytes, std::size_t length) {
    if (static_cast<std::size_t>(listing_end - listing_next) < length) {
        listing_drain();
        if (length >= sizeof listing_buffer) {
            write_out(bytes, length);
            return;
        }
    }
    std::memcpy(listing_next, bytes, length);
    listing_next += length;
}

void listing_putc(char c) {
    listing_room(1);
    *listing_next++ = c;
}

void listing_puts(const char* text) { listing_write(text, std::strlen(text)); }

Literal make_literal(const char* text) {
    Literal literal{};
    const std::size_t length = std::strlen(text);
    std::memcpy(literal.text, text, length < sizeof literal.text ? length : sizeof literal.text - 1);
    literal.length = static_cast<std::uint8_t>(length < sizeof literal.text ? length : sizeof literal.text - 1);
    return literal;
}
