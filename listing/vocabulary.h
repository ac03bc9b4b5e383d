// vocabulary.h: the words of the listing, once. midilist prints its lines from these tables
// and listmidi reads them back with the same tables, so a change of wording is one edit here.
// A line is a time, a keyword and its fields; a field is the text that leads it (" ch=",
// " ", "/") and its value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The two wordings of the channel lines: short (the default) and verbose (-v).
enum Wording : std::uint8_t { short_wording = 0, verbose_wording = 1 };

enum class FieldKind : std::uint8_t {
    number,       // a signed decimal number
    key,          // a key: its number, or a note name with its octave (-n)
    bend,         // a pitch-wheel value: msb x 128 + lsb in 16 bits, from two data bytes
    mode,         // a key signature's mode: mode_words[0] for 0, mode_words[1] for any other byte
    denominator,  // a time signature's denominator: 2 to the power of its exponent byte, in 16 bits
};

struct ListingField {
    const char* lead[2];     // the text before the value, in the short and the verbose wording
    const char* label;       // the value's name in reports; null: the lead as read, without its space
    const char* missing;     // what a report says is missing without the lead; null: both leads
    FieldKind kind;
    std::int32_t min, max;          // the values a line may hold
    std::int32_t raw_min, raw_max;  // the values that the bytes of a damaged file print, wider for
                                    // channel data (bytes of 0x80 and above): listmidi -x takes them
};

// A line of fixed fields: a channel message, or a meta event whose values are numbers.
struct LineKind {
    const char* keyword[2];  // short and verbose; the same where the line has one wording
    std::uint8_t code;       // channel lines: the status's upper nibble; meta lines: the type byte
    std::uint8_t field_count;
    ListingField fields[5];
};

// ---- Channel lines ----

// The seven channel lines in slot order: note on, note off, key pressure, controller, pitch
// bend, program, channel pressure. Field 0 is the channel, printed as 1..16; the data bytes
// follow as read: 0..127, or up to 255 in a damaged file, whose bytes of 0x80 and above would
// be status bytes in any other file.
inline constexpr std::size_t channel_line_count = 7;
extern const LineKind channel_line_kinds[channel_line_count];

// ---- Meta lines of fixed fields ----

extern const LineKind sequence_number_line;  // "SeqNr %d"
extern const LineKind tempo_line;            // "Tempo %ld"
extern const LineKind smpte_offset_line;     // "SMPTE %d %d %d %d %d"
extern const LineKind time_signature_line;   // "TimeSig %d/%d %d %d"
extern const LineKind key_signature_line;    // "KeySig %d %s"
inline constexpr const LineKind* meta_line_kinds[] = {&sequence_number_line, &tempo_line, &smpte_offset_line,
                                                      &time_signature_line, &key_signature_line};
extern const char* const mode_words[2];      // "major", "minor"

// ---- Lines of payloads, and the header and track lines ----

extern const char* const header_keyword;         // "MFile"
extern const char* const track_start_line;       // "MTrk"
extern const char* const track_end_line;         // "TrkEnd"
extern const char* const sysex_keyword;          // "SysEx": a whole F0 message, hex bytes
extern const char* const packet_keyword;         // "Arb": an F7 packet, hex bytes
extern const char* const sequencer_keyword;      // "SeqSpec": meta 0x7F, hex bytes
extern const char* const meta_keyword;           // "Meta", before the forms below
extern const char* const end_of_track_word;      // "TrkEnd": meta 0x2F
extern const char* const meta_type_prefix;       // "0x", before a meta type in two hex digits

// The labels of the text meta types 1 to 8 (index 0 is empty), and the sequence name: the
// label of type 3 in the first track.
extern const char* const text_meta_labels[9];
extern const char* const sequence_name_label;    // "SeqName"

// ---- Note names ----

// The pitch classes by key modulo 12, lower case, sharps with "#", no flats. The octave is
// the key divided by 12, with no offset: key 60 is c5.
extern const char* const note_name_table[12];

// ---- Quoted text ----

// The printed form of every byte inside the quotes of a text; its length is also the column
// it takes. Two-character escapes are a backslash and one character; every other byte
// outside the printable range is a backslash, x and two lower-case hex digits.
struct Escape {
    char text[5];
    std::uint8_t length;
};
extern const std::array<Escape, 256> escape_table;
// The byte of a two-character escape from its second character ('n' gives 0x0A); -1 when no
// byte is escaped that way ('x', which takes two hex digits, among them).
int escaped_byte(char second);

// ---- Hex bytes ----

// Two lower-case hex digits for every byte value.
extern const char hex_pairs[256][2];
// 0..15 for a hex digit of either case, -1 for any other character.
int hex_digit(char c);
