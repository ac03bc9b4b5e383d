// listing.cpp: buffering, formatting and error tracking of the listing, in one place.
#include "listing.h"

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstring>
#include <unistd.h>

static char listing_buffer[1 << 17];   // formatted lines waiting to be written
static std::size_t listing_used = 0;   // bytes of listing_buffer in use
static int listing_fd = 1;             // where the listing goes; -1: nowhere
static bool listing_failed = false;    // a write failed (or fell due while discarding)

void listing_open(int fd) { listing_fd = fd; }

// After the first failure the rest of the listing is dropped: no write is tried again.
static void write_out(const char* bytes, std::size_t length) {
    if (listing_failed) return;
    if (listing_fd < 0) {
        listing_failed = true;
        return;
    }
    while (length > 0) {
        const ssize_t written = ::write(listing_fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            listing_failed = true;
            return;
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
}

bool listing_flush() {
    if (listing_used > 0) write_out(listing_buffer, listing_used);
    listing_used = 0;
    return !listing_failed;
}

void listing_write(const char* bytes, std::size_t length) {
    if (length > sizeof listing_buffer - listing_used) {
        listing_flush();
        if (length >= sizeof listing_buffer) {
            write_out(bytes, length);
            return;
        }
    }
    std::memcpy(listing_buffer + listing_used, bytes, length);
    listing_used += length;
}

void listing_putc(char c) {
    if (listing_used == sizeof listing_buffer) listing_flush();
    listing_buffer[listing_used++] = c;
}

void listing_puts(const char* text) { listing_write(text, std::strlen(text)); }

// Pads `digits` (with its sign, if any) to `width` as printf does: zeros go between the
// sign and the digits, spaces go in front.
static void put_padded(const char* digits, std::size_t length, int width, bool zero_pad) {
    std::size_t pad = width > 0 && static_cast<std::size_t>(width) > length ? static_cast<std::size_t>(width) - length : 0;
    if (zero_pad && length > 0 && digits[0] == '-') {
        listing_putc('-');
        ++digits;
        --length;
    }
    for (; pad > 0; --pad) listing_putc(zero_pad ? '0' : ' ');
    listing_write(digits, length);
}

template <typename Int>
static void put_number(Int value, int base, int width, bool zero_pad) {
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, value, base);
    put_padded(digits, static_cast<std::size_t>(result.ptr - digits), width, zero_pad);
}

void listing_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* literal = format;
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            ++p;
            continue;
        }
        listing_write(literal, static_cast<std::size_t>(p - literal));
        const char* spec = p++;
        const bool zero_pad = *p == '0';
        if (zero_pad) ++p;
        int width = 0;
        while (*p >= '0' && *p <= '9' && width < 1000) width = width * 10 + (*p++ - '0');
        const bool is_long = *p == 'l';
        if (is_long) ++p;
        switch (*p) {
            case 'd':
                if (is_long)
                    put_number(va_arg(args, long), 10, width, zero_pad);
                else
                    put_number(va_arg(args, int), 10, width, zero_pad);
                break;
            case 'x':
                if (is_long)
                    put_number(va_arg(args, unsigned long), 16, width, zero_pad);
                else
                    put_number(va_arg(args, unsigned), 16, width, zero_pad);
                break;
            case 's': listing_puts(va_arg(args, const char*)); break;
            case 'c': listing_putc(static_cast<char>(va_arg(args, int))); break;
            case '%': listing_putc('%'); break;
            default:  // not a conversion of ours: print it as it stands
                if (*p == '\0') --p;
                listing_write(spec, static_cast<std::size_t>(p + 1 - spec));
                break;
        }
        literal = ++p;
    }
    listing_write(literal, static_cast<std::size_t>(p - literal));
    va_end(args);
}
