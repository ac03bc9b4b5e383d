// meta_lines.cpp: the lines of system-exclusive messages, F7 packets and meta events, with
// payloads as hex bytes or as a quoted, escaped text, optionally folded at fold_width.
#include "listing.h"
#include "midilist.h"
#include "wrap.h"

#include <array>
#include <cstring>

// The payload printers do not measure the line: they assume the payload starts at this
// column, whatever the time prefix and the label took.
constexpr std::int16_t payload_start_column = 25;
// After a continuation break the count restarts at a fixed estimate of a tab-indented line;
// the text one is a column less, room for the guard backslash that may follow the tab.
constexpr std::int16_t hex_continuation_column = 14;
constexpr std::int16_t text_continuation_column = 13;

// Labels of the text meta types 1 to 8; type 3 in the first track is the sequence name.
static const char* const text_meta_labels[9] = {
    nullptr, "Text", "Copyright", "TrkName", "InstrName", "Lyric", "Marker", "Cue", "Unrec",
};

// The printed form of every byte inside quotes; its length is also its column advance.
struct Escape {
    char text[5];
    std::uint8_t length;
};

static constexpr Escape escape_of(unsigned c) {
    constexpr char hex[] = "0123456789abcdef";
    switch (c) {
        case 0x00: return {{'\\', '0'}, 2};
        case 0x0A: return {{'\\', 'n'}, 2};
        case 0x0D: return {{'\\', 'r'}, 2};
        case '"': case '\\': return {{'\\', static_cast<char>(c)}, 2};
        default: break;
    }
    if (c >= 0x20 && c <= 0x7E) return {{static_cast<char>(c)}, 1};
    return {{'\\', 'x', hex[c >> 4], hex[c & 0x0F]}, 4};
}

static constexpr std::array<Escape, 256> escape_table = [] {
    std::array<Escape, 256> table{};
    for (unsigned c = 0; c < 256; ++c) table[c] = escape_of(c);
    return table;
}();

static bool fold_due(std::int16_t column) { return fold_width != 0 && column >= fold_width; }

// " %02x" per byte; a byte due to fold starts a new physical line instead: a backslash, a
// newline and a tab before its two digits.
static void print_hex_bytes(const std::uint8_t* bytes, std::int32_t length) {
    std::int16_t column = payload_start_column;
    for (std::int32_t i = 0; i < length; ++i) {
        char* p = listing_room(5);
        if (fold_due(column)) {
            std::memcpy(p, "\\\n\t", 3);
            p += 3;
            column = hex_continuation_column;
        } else {
            *p++ = ' ';
            column = wrap16(column + 3);
        }
        std::memcpy(p, hex_pairs[bytes[i]], 2);
        listing_next = p + 2;
    }
    listing_putc('\n');
}

// A space or a tab that starts a continuation line gets a guard backslash, so that the
// reader of the listing can tell it from the tab of the break.
static void print_quoted(const std::uint8_t* bytes, std::int32_t length) {
    std::int16_t column = payload_start_column;
    listing_putc('"');
    for (std::int32_t i = 0; i < length; ++i) {
        const std::uint8_t c = bytes[i];
        char* p = listing_room(8);
        if (fold_due(column)) {
            std::memcpy(p, "\\\n\t", 3);
            p += 3;
            column = text_continuation_column;
            if (c == ' ' || c == '\t') {
                *p++ = '\\';
                column = wrap16(column + 1);
            }
        }
        const Escape& escape = escape_table[c];
        std::memcpy(p, escape.text, 4);  // every entry has room for 4; the length says how many count
        listing_next = p + escape.length;
        column = wrap16(column + escape.length);
    }
    listing_write("\"\n", 2);
}

// The time prefix, a label without a trailing space, and the payload in hex.
static void print_hex_line(const char* label, std::int32_t length, const std::uint8_t* bytes) {
    time_prefix();
    listing_puts(label);
    print_hex_bytes(bytes, length);
}

void print_sysex(std::int32_t length, const std::uint8_t* bytes) { print_hex_line("SysEx", length, bytes); }

void print_sysex_packet(std::int32_t length, const std::uint8_t* bytes) { print_hex_line("Arb", length, bytes); }

void print_meta_other(std::int16_t type, std::int32_t length, const std::uint8_t* bytes) {
    time_prefix();
    listing_printf("Meta 0x%02x", type & 0xFF);
    print_hex_bytes(bytes, length);
}

void print_sequencer_specific(std::int32_t length, const std::uint8_t* bytes) {
    print_hex_line("SeqSpec", length, bytes);
}

void print_text_meta(std::int16_t type, std::int32_t length, const std::uint8_t* bytes) {
    time_prefix();
    if (type < 1 || type > 8)
        listing_printf("Meta 0x%02x ", type & 0xFF);
    else if (type == 3 && track_number == 1)
        listing_puts("Meta SeqName ");
    else
        listing_printf("Meta %s ", text_meta_labels[type]);
    print_quoted(bytes, length);
}

void print_sequence_number(std::int16_t number) {
    time_prefix();
    listing_printf("SeqNr %d\n", number);
}

void print_end_of_track() {
    time_prefix();
    listing_puts("Meta TrkEnd\n");
}

void print_key_signature(std::int16_t sf, std::int16_t mi) {
    time_prefix();
    listing_printf("KeySig %d %s\n", sf, mi != 0 ? "minor" : "major");
}

void print_tempo(std::int32_t tempo) {
    time_prefix();
    listing_printf("Tempo %ld\n", static_cast<long>(tempo));
}

void print_smpte_offset(std::int16_t hr, std::int16_t mn, std::int16_t se, std::int16_t fr, std::int16_t ff) {
    time_prefix();
    listing_printf("SMPTE %d %d %d %d %d\n", hr, mn, se, fr, ff);
}
