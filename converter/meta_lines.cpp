// meta_lines.cpp: the lines of system-exclusive messages, F7 packets and meta events, with
// payloads as hex bytes or as a quoted, escaped text, optionally folded at fold_width, and the
// lines of fixed fields: each printer takes the event's time, and each hook passes it
// Mf_current_time.
#include "midilist.h"
#include "output.h"
#include "vocabulary.h"
#include "wrap.h"

#include <cstring>

// The payload printers do not measure the line: they assume the payload starts at this
// column, whatever the time prefix and the label took.
constexpr std::int16_t payload_start_column = 25;
// After a continuation break the count restarts at a fixed estimate of a tab-indented line;
// the text one is a column less, room for the guard backslash that may follow the tab.
constexpr std::int16_t hex_continuation_column = 14;
constexpr std::int16_t text_continuation_column = 13;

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

// "Meta 0x" and the type in two hex digits.
static void put_meta_type(std::int16_t type) {
    char* p = put_text(listing_room(16), meta_keyword);
    *p++ = ' ';
    p = put_text(p, meta_type_prefix);
    std::memcpy(p, hex_pairs[type & 0xFF], 2);
    listing_next = p + 2;
}

// The time prefix, a label without a trailing space, and the payload in hex.
static void write_hex_line(std::int32_t time, const char* label, std::int32_t length, const std::uint8_t* bytes) {
    time_prefix(time);
    listing_puts(label);
    print_hex_bytes(bytes, length);
}

void write_sysex(std::int32_t time, std::int32_t length, const std::uint8_t* bytes) {
    write_hex_line(time, sysex_keyword, length, bytes);
}

void write_sysex_packet(std::int32_t time, std::int32_t length, const std::uint8_t* bytes) {
    write_hex_line(time, packet_keyword, length, bytes);
}

void write_meta_other(std::int32_t time, std::int16_t type, std::int32_t length, const std::uint8_t* bytes) {
    time_prefix(time);
    put_meta_type(type);
    print_hex_bytes(bytes, length);
}

void write_sequencer_specific(std::int32_t time, std::int32_t length, const std::uint8_t* bytes) {
    write_hex_line(time, sequencer_keyword, length, bytes);
}

// The label of a text type: its name for types 1 to 8, the sequence name for type 3 in the
// first track, and the type in hex for the others.
void write_text_meta(std::int32_t time, std::int16_t type, std::int32_t length, const std::uint8_t* bytes) {
    time_prefix(time);
    if (type < 1 || type > 8) {
        put_meta_type(type);
    } else {
        char* p = put_text(listing_room(32), meta_keyword);
        *p++ = ' ';
        listing_next = put_text(p, type == 3 && track_number == 1 ? sequence_name_label : text_meta_labels[type]);
    }
    listing_putc(' ');
    print_quoted(bytes, length);
}

// ---- Lines of fixed fields ----

void write_fixed_line(std::int32_t time, const LineKind& kind, const std::int32_t* values) {
    time_prefix(time);
    char* p = put_text(listing_room(128), kind.keyword[short_wording]);
    for (std::uint8_t i = 0; i < kind.field_count; ++i) {
        const ListingField& field = kind.fields[i];
        p = put_text(p, field.lead[short_wording]);
        if (field.kind == FieldKind::mode)
            p = put_text(p, mode_words[values[i] != 0 ? 1 : 0]);
        else
            p = put_signed(p, values[i]);
    }
    *p++ = '\n';
    listing_next = p;
}

void write_sequence_number(std::int32_t time, std::int16_t number) {
    const std::int32_t values[] = {number};
    write_fixed_line(time, sequence_number_line, values);
}

void write_end_of_track(std::int32_t time) {
    time_prefix(time);
    char* p = put_text(listing_room(16), meta_keyword);
    *p++ = ' ';
    p = put_text(p, end_of_track_word);
    *p++ = '\n';
    listing_next = p;
}

void write_key_signature(std::int32_t time, std::int16_t sf, std::int16_t mi) {
    const std::int32_t values[] = {sf, mi};
    write_fixed_line(time, key_signature_line, values);
}

void write_tempo(std::int32_t time, std::int32_t tempo) {
    const std::int32_t values[] = {tempo};
    write_fixed_line(time, tempo_line, values);
}

void write_smpte_offset(std::int32_t time, std::int16_t hr, std::int16_t mn, std::int16_t se, std::int16_t fr, std::int16_t ff) {
    const std::int32_t values[] = {hr, mn, se, fr, ff};
    write_fixed_line(time, smpte_offset_line, values);
}

// ---- The hooks: each line at Mf_current_time ----

void print_sysex(std::int32_t length, const std::uint8_t* bytes) { write_sysex(Mf_current_time, length, bytes); }
void print_sysex_packet(std::int32_t length, const std::uint8_t* bytes) { write_sysex_packet(Mf_current_time, length, bytes); }
void print_meta_other(std::int16_t type, std::int32_t length, const std::uint8_t* bytes) {
    write_meta_other(Mf_current_time, type, length, bytes);
}
void print_sequencer_specific(std::int32_t length, const std::uint8_t* bytes) {
    write_sequencer_specific(Mf_current_time, length, bytes);
}
void print_text_meta(std::int16_t type, std::int32_t length, const std::uint8_t* bytes) {
    write_text_meta(Mf_current_time, type, length, bytes);
}
void print_sequence_number(std::int16_t number) { write_sequence_number(Mf_current_time, number); }
void print_end_of_track() { write_end_of_track(Mf_current_time); }
void print_key_signature(std::int16_t sf, std::int16_t mi) { write_key_signature(Mf_current_time, sf, mi); }
void print_tempo(std::int32_t tempo) { write_tempo(Mf_current_time, tempo); }
void print_smpte_offset(std::int16_t hr, std::int16_t mn, std::int16_t se, std::int16_t fr, std::int16_t ff) {
    write_smpte_offset(Mf_current_time, hr, mn, se, fr, ff);
}
