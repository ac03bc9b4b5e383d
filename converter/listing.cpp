// listing.cpp: buffering, formatting and error tracking of the listing, in one place.
// A listing is mostly short lines of small numbers. Each line is formatted straight into the
// buffer after one check for room; its format was taken apart once into pieces, and numbers
// come from a table or two digits at a time.
#include "decimal.h"
#include "listing.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>


static char listing_buffer[1 << 18];  // lines waiting to be written
char* listing_next = listing_buffer;   // next free byte
char* listing_end = listing_buffer + sizeof listing_buffer;
static int listing_fd = 1;           // where the listing goes; -1: nowhere
static bool listing_failed = false;  // a write failed (or fell due while discarding)

constexpr char hex_digits[] = "0123456789abcdef";
const char hex_pairs[256][2] = {
#define HEX_ROW(h)                                                                                          \
    {hex_digits[h], '0'}, {hex_digits[h], '1'}, {hex_digits[h], '2'}, {hex_digits[h], '3'},                 \
        {hex_digits[h], '4'}, {hex_digits[h], '5'}, {hex_digits[h], '6'}, {hex_digits[h], '7'},             \
        {hex_digits[h], '8'}, {hex_digits[h], '9'}, {hex_digits[h], 'a'}, {hex_digits[h], 'b'},             \
        {hex_digits[h], 'c'}, {hex_digits[h], 'd'}, {hex_digits[h], 'e'}, {hex_digits[h], 'f'}
    HEX_ROW(0), HEX_ROW(1), HEX_ROW(2),  HEX_ROW(3),  HEX_ROW(4),  HEX_ROW(5),  HEX_ROW(6),  HEX_ROW(7),
    HEX_ROW(8), HEX_ROW(9), HEX_ROW(10), HEX_ROW(11), HEX_ROW(12), HEX_ROW(13), HEX_ROW(14), HEX_ROW(15),
#undef HEX_ROW
};

void listing_open(int fd) { listing_fd = fd; }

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
    while (length > 0) {
        const ssize_t written = ::write(listing_fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) end_on_broken_pipe();
            listing_failed = true;
            return;
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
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

// ---- Numbers ----

static char* hex_digits_before(char* end, unsigned long value) {
    do {
        *--end = hex_digits[value & 0x0F];
        value >>= 4;
    } while (value != 0);
    return end;
}

// A converted number padded to `width` as printf pads it: zeros go between the sign and the
// digits, spaces in front.
static char* put_padded(char* p, bool negative, const char* digits, const char* digits_end, int width, bool zero_pad) {
    const auto length = static_cast<int>(digits_end - digits) + (negative ? 1 : 0);
    int pad = width > length ? width - length : 0;
    if (!zero_pad)
        for (; pad > 0; --pad) *p++ = ' ';
    if (negative) *p++ = '-';
    for (; pad > 0; --pad) *p++ = '0';
    while (digits != digits_end) *p++ = *digits++;
    return p;
}


// ---- Formats ----

// Reads the conversion after a "%" into the piece; returns the position of its last
// character. A "%" that starts no conversion of ours leaves the piece's kind `literal`.
static const char* read_conversion(const char* f, LineFormat::Piece& piece) {
    const bool zero_pad = *f == '0';
    if (zero_pad) ++f;
    int width = 0;
    while (*f >= '0' && *f <= '9' && width < 10) width = width * 10 + (*f++ - '0');
    const bool is_long = *f == 'l';
    if (is_long) ++f;
    using Kind = LineFormat::Kind;
    switch (*f) {
        case 'd': piece.kind = width != 0 ? Kind::padded_decimal : is_long ? Kind::long_decimal : Kind::decimal; break;
        case 'x': piece.kind = is_long ? Kind::long_hex : Kind::hex; break;
        case 's': piece.kind = Kind::text; break;
        case 'c': piece.kind = Kind::character; break;
        default: break;
    }
    piece.is_long = is_long;
    piece.zero_pad = zero_pad;
    piece.width = static_cast<std::uint8_t>(width);
    return *f == '\0' ? f - 1 : f;
}

const char* listing_compile(LineFormat& compiled, const char* format) {
    compiled.count = 0;
    LineFormat::Piece piece{};
    const char* piece_start = format;  // where the text of the piece being built begins
    const char* f = format;
    while (*f != '\0') {
        if (compiled.count == std::size(compiled.pieces)) return piece_start;
        LineFormat::Piece conversion{};
        const char* next = f + 1;
        if (*f == '%' && f[1] != '%') next = read_conversion(f + 1, conversion) + 1;
        if (conversion.kind != LineFormat::Kind::literal) {  // the literal so far, then this conversion
            std::memcpy(conversion.literal, piece.literal, sizeof piece.literal);
            conversion.literal_length = piece.literal_length;
            compiled.pieces[compiled.count++] = conversion;
            piece = {};
            f = piece_start = next;
            continue;
        }
        // Literal text: one character, "%%" as one "%", or a "%" that is not ours as it stands.
        auto length = static_cast<std::size_t>(next - f);
        if (*f == '%' && f[1] == '%') {
            length = 1;
            next = f + 2;
        }
        if (piece.literal_length + length >= sizeof piece.literal) {  // full: close it, go on in a new one
            compiled.pieces[compiled.count++] = piece;
            piece = {};
            piece_start = f;
            continue;
        }
        std::memcpy(piece.literal + piece.literal_length, f, length);
        piece.literal_length = static_cast<std::uint8_t>(piece.literal_length + length);
        f = next;
    }
    if (piece.literal_length > 0) {
        if (compiled.count == std::size(compiled.pieces)) return piece_start;
        compiled.pieces[compiled.count++] = piece;
    }
    return f;
}

// A text of a line (a note name, a label): short ones are copied here, and one that would
// not fit the room of its piece goes out on its own.
static char* put_text(char* p, const char* text, std::size_t line_room) {
    for (const char* const limit = p + conversion_room; *text != '\0'; *p++ = *text++) {
        if (p == limit) {
            listing_next = p;
            listing_puts(text);
            return listing_room(line_room);
        }
    }
    return p;
}

static char* put_hex(char* p, const LineFormat::Piece& piece, unsigned long value) {
    char digits[24];
    char* const end = digits + sizeof digits;
    return put_padded(p, false, hex_digits_before(end, value), end, piece.width, piece.zero_pad);
}

void listing_line(const LineFormat& format, const LineValue* values) {
    using Kind = LineFormat::Kind;
    const std::size_t room = listing_fields_room(format);
    char* p = listing_room(room);
    for (const LineFormat::Piece* piece = format.pieces; piece != format.pieces + format.count; ++piece) {
        p = listing_put_literal(p, *piece);
        switch (piece->kind) {
            case Kind::literal: continue;
            case Kind::decimal: p = put_signed(p, static_cast<int>(values->number)); break;
            case Kind::long_decimal: p = put_signed(p, values->number); break;
            case Kind::padded_decimal: {
                const long value = piece->is_long ? values->number : static_cast<int>(values->number);
                char digits[24];
                char* const end = digits + sizeof digits;
                p = put_padded(p, value < 0, digits_before(end, magnitude(value)), end, piece->width, piece->zero_pad);
                break;
            }
            case Kind::hex: p = put_hex(p, *piece, static_cast<unsigned>(values->number)); break;
            case Kind::long_hex: p = put_hex(p, *piece, static_cast<unsigned long>(values->number)); break;
            case Kind::text: p = put_text(p, values->text, room); break;
            case Kind::character: *p++ = static_cast<char>(values->number); break;
        }
        ++values;
    }
    listing_next = p;
}

// A number piece other than a plain %d, through the general engine.
[[gnu::noinline]] static char* put_other_number(char* p, const LineFormat::Piece& piece, int value, std::size_t room) {
    LineFormat one{1, {piece}};
    one.pieces[0].literal_length = 0;
    const LineValue as_value(static_cast<long>(value));
    listing_next = p;
    listing_line(one, &as_value);
    return listing_room(room);
}

// One piece of listing_fields: its literal, then its value.
[[gnu::always_inline]] inline static char* put_field(char* p, const LineFormat::Piece& piece, int value,
                                                     std::size_t room) {
    p = listing_put_literal(p, piece);
    if (piece.kind == LineFormat::Kind::decimal) return put_signed(p, value);
    return put_other_number(p, piece, value, room);
}

[[gnu::always_inline]] inline static char* put_field(char* p, const LineFormat::Piece& piece, const char* value,
                                                     std::size_t room) {
    return put_text(listing_put_literal(p, piece), value, room);
}

[[gnu::always_inline]] inline static char* put_field(char* p, const LineFormat::Piece& piece, ShortText value,
                                                     std::size_t) {
    return listing_put_short_text(listing_put_literal(p, piece), value);
}

template <typename... Values>
char* listing_put_fields(char* p, const LineFormat& format, Values... values) {
    const std::size_t room = listing_fields_room(format);
    const LineFormat::Piece* piece = format.pieces;
    const LineFormat::Piece* const end = format.pieces + format.count;
    ((piece != end ? (p = put_field(p, *piece++, values, room)) : p), ...);
    for (; piece != end; ++piece) p = listing_put_literal(p, *piece);  // the literal after the last value: the newline
    return p;
}

template char* listing_put_fields<int, const char*, int>(char*, const LineFormat&, int, const char*, int);
template char* listing_put_fields<int, int, int>(char*, const LineFormat&, int, int, int);
template char* listing_put_fields<int, int>(char*, const LineFormat&, int, int);
template char* listing_put_fields<int, ShortText, int>(char*, const LineFormat&, int, ShortText, int);
template char* listing_put_fields<int>(char*, const LineFormat&, int);

// Formats that are not compiled ahead are compiled here, a LineFormat's worth at a time.
void listing_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    while (*format != '\0') {
        LineFormat compiled;
        format = listing_compile(compiled, format);
        LineValue values[std::size(compiled.pieces)];
        LineValue* value = values;
        for (std::uint8_t i = 0; i < compiled.count; ++i) {
            switch (compiled.pieces[i].kind) {
                case LineFormat::Kind::literal: break;
                case LineFormat::Kind::text: *value++ = va_arg(args, const char*); break;
                default: *value++ = compiled.pieces[i].is_long ? va_arg(args, long) : va_arg(args, int); break;
            }
        }
        listing_line(compiled, values);
    }
    va_end(args);
}
