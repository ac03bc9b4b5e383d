// channel_lines.cpp: the lines of the seven channel voice messages, in the short or the
// verbose wording, with keys as numbers or as note names.
#include "listing.h"
#include "midilist.h"
#include "wrap.h"

#include <charconv>
#include <cstring>

// Slots: note on, note off, key pressure, controller, pitch bend, program, channel pressure.
const char* const short_channel_formats[7] = {
    "On ch=%d n=%s v=%d\n",  "Off ch=%d n=%s v=%d\n", "PoPr ch=%d n=%s v=%d\n", "Par ch=%d c=%d v=%d\n",
    "Pb ch=%d v=%d\n",       "PrCh ch=%d p=%d\n",     "ChPr ch=%d v=%d\n",
};
const char* const verbose_channel_formats[7] = {
    "On ch=%d note=%s vol=%d\n", "Off ch=%d note=%s vol=%d\n", "PolyPr ch=%d note=%s val=%d\n",
    "Param ch=%d con=%d val=%d\n", "Pb ch=%d val=%d\n",         "ProgCh ch=%d prog=%d\n",
    "ChanPr ch=%d val=%d\n",
};
const char* const* channel_formats = short_channel_formats;  // the flags V and v swap it

static const char* const note_name_table[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};

// Overwritten by every call. Holds the longest text of any 16-bit key: "-32768", or a
// sharp name with a four-digit octave such as "f#2730".
static char note_text_buffer[8];

// Keys arrive as 0..255; a name is given to keys from 0 up (octave = key / 12, no offset),
// and a negative key, which no file can deliver, is shown as its number.
const char* note_text(std::int16_t key) {
    char* end = note_text_buffer;
    if (note_names != 0 && key >= 0) {
        const char* name = note_name_table[key % 12];
        const std::size_t name_length = std::strlen(name);
        std::memcpy(end, name, name_length);
        end += name_length;
        key = wrap16(key / 12);
    }
    end = std::to_chars(end, note_text_buffer + sizeof note_text_buffer - 1, key).ptr;
    *end = '\0';
    return note_text_buffer;
}

static int channel_number(std::int16_t channel) { return channel + 1; }  // 0..15 printed as 1..16

// The seven formats in use, taken apart once for listing_line; redone when the set changes.
static const char* const* compiled_set = nullptr;
static LineFormat compiled_formats[7];

// Every format of both sets fits one LineFormat (the tests check it).
template <typename... Values>
static void print_channel_line(int slot, Values... values) {
    if (compiled_set != channel_formats) {
        for (int i = 0; i < 7; ++i) listing_compile(compiled_formats[i], channel_formats[i]);
        compiled_set = channel_formats;
    }
    listing_fields(compiled_formats[slot], +values...);  // unary + promotes the 16-bit values to int
}

void print_note_on(std::int16_t channel, std::int16_t key, std::int16_t velocity) {
    time_prefix();
    print_channel_line(0, channel_number(channel), note_text(key), velocity);
}

void print_note_off(std::int16_t channel, std::int16_t key, std::int16_t velocity) {
    time_prefix();
    print_channel_line(1, channel_number(channel), note_text(key), velocity);
}

void print_key_pressure(std::int16_t channel, std::int16_t key, std::int16_t pressure) {
    time_prefix();
    print_channel_line(2, channel_number(channel), note_text(key), pressure);
}

void print_controller(std::int16_t channel, std::int16_t controller, std::int16_t value) {
    time_prefix();
    print_channel_line(3, channel_number(channel), controller, value);
}

// msb * 128 + lsb in 16 bits, not centred: 8192 is the middle.
void print_pitch_bend(std::int16_t channel, std::int16_t lsb, std::int16_t msb) {
    time_prefix();
    print_channel_line(4, channel_number(channel), static_cast<int>(wrap16(msb * 128 + lsb)));
}

void print_program(std::int16_t channel, std::int16_t program) {
    time_prefix();
    print_channel_line(5, channel_number(channel), program);
}

void print_channel_pressure(std::int16_t channel, std::int16_t pressure) {
    time_prefix();
    print_channel_line(6, channel_number(channel), pressure);
}
