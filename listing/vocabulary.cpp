// vocabulary.cpp: the tables of the listing's words (vocabulary.h).
#include "vocabulary.h"

// ---- Channel lines ----

// The channel, in both wordings.
#define CHANNEL_FIELD {{" ch=", " ch="}, "ch=", "ch=", FieldKind::number, 1, 16, 1, 16}
// A data byte's field, named in each wording; reports name it as it was read.
#define DATA_FIELD(short_lead, verbose_lead, kind) {{short_lead, verbose_lead}, nullptr, nullptr, kind, 0, 127, 0, 255}

const LineKind channel_line_kinds[channel_line_count] = {
    {{"On", "On"}, 0x90, 3, {CHANNEL_FIELD, DATA_FIELD(" n=", " note=", FieldKind::key), DATA_FIELD(" v=", " vol=", FieldKind::number)}},
    {{"Off", "Off"}, 0x80, 3, {CHANNEL_FIELD, DATA_FIELD(" n=", " note=", FieldKind::key), DATA_FIELD(" v=", " vol=", FieldKind::number)}},
    {{"PoPr", "PolyPr"}, 0xA0, 3, {CHANNEL_FIELD, DATA_FIELD(" n=", " note=", FieldKind::key), DATA_FIELD(" v=", " val=", FieldKind::number)}},
    {{"Par", "Param"}, 0xB0, 3, {CHANNEL_FIELD, DATA_FIELD(" c=", " con=", FieldKind::number), DATA_FIELD(" v=", " val=", FieldKind::number)}},
    // One value made of both data bytes, msb x 128 + lsb, printed in 16 bits: 0..16383 from
    // two 7-bit bytes, anything from damaged ones.
    {{"Pb", "Pb"}, 0xE0, 2, {CHANNEL_FIELD, {{" v=", " val="}, nullptr, nullptr, FieldKind::bend, 0, 16383, -32768, 32767}}},
    {{"PrCh", "ProgCh"}, 0xC0, 2, {CHANNEL_FIELD, DATA_FIELD(" p=", " prog=", FieldKind::number)}},
    {{"ChPr", "ChanPr"}, 0xD0, 2, {CHANNEL_FIELD, DATA_FIELD(" v=", " val=", FieldKind::number)}},
};

#undef CHANNEL_FIELD
#undef DATA_FIELD

// ---- Meta lines of fixed fields: each value after a space, the denominator after a slash ----

// A signed byte of the payload, as the reader widens it.
#define BYTE_FIELD(lead, label, missing) {{lead, lead}, label, missing, FieldKind::number, -128, 127, -128, 127}

const LineKind sequence_number_line = {
    {"SeqNr", "SeqNr"}, 0x00, 1, {{{" ", " "}, "SeqNr ", "the space after SeqNr", FieldKind::number, -32768, 32767, -32768, 32767}}};

// Microseconds per quarter note, from three bytes.
const LineKind tempo_line = {
    {"Tempo", "Tempo"}, 0x51, 1, {{{" ", " "}, "Tempo ", "the space after Tempo", FieldKind::number, 0, 0xFFFFFF, 0, 0xFFFFFF}}};

// The hour byte keeps the frame-rate bits of the file.
const LineKind smpte_offset_line = {{"SMPTE", "SMPTE"}, 0x54, 5,
                                    {BYTE_FIELD(" ", "SMPTE hours ", "the SMPTE hours"),
                                     BYTE_FIELD(" ", "SMPTE minutes ", "the SMPTE minutes"),
                                     BYTE_FIELD(" ", "SMPTE seconds ", "the SMPTE seconds"),
                                     BYTE_FIELD(" ", "SMPTE frames ", "the SMPTE frames"),
                                     BYTE_FIELD(" ", "SMPTE fractional frames ", "the SMPTE fractional frames")}};

// The denominator is shown as its value, not as the exponent that the file holds.
const LineKind time_signature_line = {
    {"TimeSig", "TimeSig"}, 0x58, 4,
    {BYTE_FIELD(" ", "TimeSig numerator ", "the space after TimeSig"),
     {{"/", "/"}, "TimeSig denominator ", "the '/' of the time signature", FieldKind::denominator, -32768, 32767,
      -32768, 32767},
     BYTE_FIELD(" ", "TimeSig clocks per click ", "the clocks per click of the time signature"),
     BYTE_FIELD(" ", "TimeSig 32nd notes per quarter ", "the 32nd notes per quarter of the time signature")}};

const LineKind key_signature_line = {
    {"KeySig", "KeySig"}, 0x59, 2,
    {BYTE_FIELD(" ", "KeySig ", "the space after KeySig"),
     {{" ", " "}, "KeySig mode ", "major or minor after the key signature's sharps", FieldKind::mode, 0, 1, 0, 1}}};

#undef BYTE_FIELD

const char* const mode_words[2] = {"major", "minor"};

// ---- Lines of payloads, and the header and track lines ----

const char* const header_keyword = "MFile";
const char* const track_start_line = "MTrk";
const char* const track_end_line = "TrkEnd";
const char* const sysex_keyword = "SysEx";
const char* const packet_keyword = "Arb";
const char* const sequencer_keyword = "SeqSpec";
const char* const meta_keyword = "Meta";
const char* const end_of_track_word = "TrkEnd";
const char* const meta_type_prefix = "0x";

const char* const text_meta_labels[9] = {
    "", "Text", "Copyright", "TrkName", "InstrName", "Lyric", "Marker", "Cue", "Unrec",
};
const char* const sequence_name_label = "SeqName";

const char* const note_name_table[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};

// ---- Quoted text ----

static constexpr char hex_digits[] = "0123456789abcdef";

static constexpr Escape escape_of(unsigned c) {
    switch (c) {
        case 0x00: return {{'\\', '0'}, 2};
        case 0x0A: return {{'\\', 'n'}, 2};
        case 0x0D: return {{'\\', 'r'}, 2};
        case '"': case '\\': return {{'\\', static_cast<char>(c)}, 2};
        default: break;
    }
    if (c >= 0x20 && c <= 0x7E) return {{static_cast<char>(c)}, 1};
    return {{'\\', 'x', hex_digits[c >> 4], hex_digits[c & 0x0F]}, 4};
}

constexpr std::array<Escape, 256> escape_table = [] {
    std::array<Escape, 256> table{};
    for (unsigned c = 0; c < 256; ++c) table[c] = escape_of(c);
    return table;
}();

// The reverse of the two-character escapes, by their second character.
static constexpr std::array<std::int16_t, 256> escaped_bytes = [] {
    std::array<std::int16_t, 256> bytes{};
    bytes.fill(-1);
    for (unsigned c = 0; c < 256; ++c)
        if (escape_table[c].length == 2) bytes[static_cast<unsigned char>(escape_table[c].text[1])] = static_cast<std::int16_t>(c);
    return bytes;
}();

int escaped_byte(char second) { return escaped_bytes[static_cast<unsigned char>(second)]; }

// ---- Hex bytes ----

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

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
