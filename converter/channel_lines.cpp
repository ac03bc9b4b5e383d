// channel_lines.cpp: the lines of the seven channel voice messages, in the short or the
// verbose wording, with keys as numbers or as note names.
#include "listing.h"
#include "midilist.h"
#include "wrap.h"

#include <array>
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

// The texts of the keys a file can deliver, 0 to 255, as numbers and as names, made once.
using NoteTexts = std::array<std::array<char, 8>, 256>;
static NoteTexts make_note_texts(bool names) {
    NoteTexts texts{};
    for (std::int16_t key = 0; key < 256; ++key) {
        char* end = texts[key].data();
        std::int16_t number = key;
        if (names) {
            const char* name = note_name_table[key % 12];
            const std::size_t name_length = std::strlen(name);
            std::memcpy(end, name, name_length);
            end += name_length;
            number = wrap16(key / 12);  // the octave, with no offset: key 60 is c5
        }
        std::to_chars(end, texts[key].data() + 7, number);
    }
    return texts;
}
static const NoteTexts key_numbers = make_note_texts(false);
static const NoteTexts key_names = make_note_texts(true);

// A negative key, which no file can deliver, is shown as its number.
const char* note_text(std::int16_t key) {
    if (key >= 0 && key < 256) {
        std::memcpy(note_text_buffer, (note_names != 0 ? key_names : key_numbers)[key].data(), sizeof note_text_buffer);
    } else if (note_names != 0 && key > 0) {
        const char* name = note_name_table[key % 12];
        const std::size_t name_length = std::strlen(name);
        std::memcpy(note_text_buffer, name, name_length);
        *std::to_chars(note_text_buffer + name_length, note_text_buffer + 7, wrap16(key / 12)).ptr = '\0';
    } else {
        *std::to_chars(note_text_buffer, note_text_buffer + 7, key).ptr = '\0';
    }
    return note_text_buffer;
}

static int channel_number(std::int16_t channel) { return channel + 1; }  // 0..15 printed as 1..16

// The seven formats in use, taken apart once for listing_line; redone when the set changes.
static const char* const* compiled_set = nullptr;
static LineFormat compiled_formats[7];

// Every format of both sets fits one LineFormat (the tests check it).
// The time prefix and the line, written in one go.
template <typename... Values>
static void print_channel_line(int slot, Values... values) {
    if (compiled_set != channel_formats) {
        for (int i = 0; i < 7; ++i) listing_compile(compiled_formats[i], channel_formats[i]);
        compiled_set = channel_formats;
    }
    const LineFormat& format = compiled_formats[slot];
    char* p = listing_room(time_prefix_room + listing_fields_room(format));
    p = put_time_prefix(p);
    listing_next = listing_put_fields(p, format, +values...);  // unary + promotes the 16-bit values to int
}

void print_note_on(std::int16_t channel, std::int16_t key, std::int16_t velocity) {
    print_channel_line(0, channel_number(channel), note_text(key), velocity);
}

void print_note_off(std::int16_t channel, std::int16_t key, std::int16_t velocity) {
    print_channel_line(1, channel_number(channel), note_text(key), velocity);
}

void print_key_pressure(std::int16_t channel, std::int16_t key, std::int16_t pressure) {
    print_channel_line(2, channel_number(channel), note_text(key), pressure);
}

void print_controller(std::int16_t channel, std::int16_t controller, std::int16_t value) {
    print_channel_line(3, channel_number(channel), controller, value);
}

// msb * 128 + lsb in 16 bits, not centred: 8192 is the middle.
void print_pitch_bend(std::int16_t channel, std::int16_t lsb, std::int16_t msb) {
    print_channel_line(4, channel_number(channel), static_cast<int>(wrap16(msb * 128 + lsb)));
}

void print_program(std::int16_t channel, std::int16_t program) {
    print_channel_line(5, channel_number(channel), program);
}

void print_channel_pressure(std::int16_t channel, std::int16_t pressure) {
    print_channel_line(6, channel_number(channel), pressure);
}
