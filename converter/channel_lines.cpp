// channel_lines.cpp: the lines of the seven channel voice messages, in the short or the
// verbose wording, with keys as numbers or as note names.
#include "listing.h"
#include "midilist.h"
#include "wrap.h"

#include <algorithm>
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

// The texts of the keys a file can deliver, 0 to 255, as numbers and as names, made once;
// each is a ShortText: up to 7 characters, its length in the last byte.
using NoteTexts = std::array<std::array<char, 8>, 256>;
static void write_note_text(std::array<char, 8>& text, std::int16_t key, bool names) {
    text = {};
    char* end = text.data();
    std::int16_t number = key;
    if (names && key >= 0) {  // a negative key, which no file can deliver, is shown as its number
        const char* name = note_name_table[key % 12];
        const std::size_t name_length = std::strlen(name);
        std::memcpy(end, name, name_length);
        end += name_length;
        number = wrap16(key / 12);  // the octave, with no offset: key 60 is c5
    }
    end = std::to_chars(end, text.data() + 7, number).ptr;
    text[7] = static_cast<char>(end - text.data());
}
static NoteTexts make_note_texts(bool names) {
    NoteTexts texts{};
    for (std::int16_t key = 0; key < 256; ++key) write_note_text(texts[key], key, names);
    return texts;
}
static const NoteTexts key_numbers = make_note_texts(false);
static const NoteTexts key_names = make_note_texts(true);

// Overwritten by every call for a key outside the tables. Holds the longest text of any
// 16-bit key: "-32768", or a sharp name with a four-digit octave such as "f#2730".
static std::array<char, 8> note_text_buffer;

// The table of the keys' texts in use.
static const NoteTexts& key_texts() { return note_names != 0 ? key_names : key_numbers; }

static ShortText key_text(std::int16_t key) {
    if (key >= 0 && key < 256) return {key_texts()[key].data()};
    write_note_text(note_text_buffer, key, note_names != 0);
    return {note_text_buffer.data()};
}

static int channel_number(std::int16_t channel) { return channel + 1; }  // 0..15 printed as 1..16

// A channel-line format taken apart once, for lines made mostly of copies. Every line of a
// channel begins alike up to its second value ("On ch=1 n="): that head is made ahead for
// each of the 16 channels. The rest is the values after the channel with the literals
// between and after them. A format not of this shape is written whole.
struct ChannelLine {
    LineFormat whole;
    bool has_heads;
    std::uint8_t head_lengths[16];
    char heads[16][32];  // two literals of up to 15 characters around a channel of up to 2 digits
    LineFormat::Piece between;  // of a three-value line: the literal after its middle value
    LineFormat::Piece after;    // the literal after the last value
};
static const char* const* compiled_set = nullptr;  // the formats the lines were made for
static ChannelLine channel_lines[7];

// The middle value of the three-value lines: a key's text (slots 0 to 2) or a controller.
static LineFormat::Kind middle_kind(int slot) { return slot < 3 ? LineFormat::Kind::text : LineFormat::Kind::decimal; }

// "%d, then a middle value for three-value lines, then %d, then a literal" in one LineFormat.
static bool has_line_shape(const LineFormat& whole, int slot) {
    using Kind = LineFormat::Kind;
    const int values = slot < 4 ? 3 : 2;
    return whole.count == values + 1 && whole.pieces[0].kind == Kind::decimal &&
           (values == 2 || whole.pieces[1].kind == middle_kind(slot)) && whole.pieces[values - 1].kind == Kind::decimal &&
           whole.pieces[values].kind == Kind::literal;
}

static void make_channel_line(ChannelLine& line, const char* format, int slot) {
    listing_compile(line.whole, format);
    const LineFormat& whole = line.whole;
    line.has_heads = has_line_shape(whole, slot);
    if (!line.has_heads) return;
    LineFormat head{2, {whole.pieces[0], whole.pieces[1]}};
    head.pieces[1].kind = LineFormat::Kind::literal;  // only the literal before the second value
    for (std::int16_t channel = 0; channel < 16; ++channel) {
        char text[2 * piece_room];
        const char* end = listing_put_fields(text, head, channel_number(channel));
        std::memcpy(line.heads[channel], text, sizeof line.heads[channel]);
        line.head_lengths[channel] = static_cast<std::uint8_t>(end - text);
    }
    line.between = whole.pieces[whole.count - 2];
    line.after = whole.pieces[whole.count - 1];
}

// Every format of both sets fits one LineFormat and has the shape (the tests check it).
[[gnu::always_inline]] inline static const ChannelLine& channel_line(int slot) {
    if (compiled_set != channel_formats) [[unlikely]] {
        for (int i = 0; i < 7; ++i) make_channel_line(channel_lines[i], channel_formats[i], i);
        compiled_set = channel_formats;
    }
    return channel_lines[slot];
}

[[gnu::always_inline]] inline static char* put_head(char* p, const ChannelLine& line, std::int16_t channel) {
    std::memcpy(p, line.heads[channel], sizeof line.heads[channel]);
    return p + line.head_lengths[channel];
}

// The middle value of a three-value line: a key, shown by its number or as a note name, or
// a controller number.
struct Key {
    std::int16_t number;
};
static bool in_tables(Key key) { return key.number >= 0 && key.number < 256; }
static bool in_tables(std::int16_t) { return true; }
[[gnu::always_inline]] inline static char* put_middle(char* p, Key key) {
    return listing_put_short_text(p, {key_texts()[static_cast<std::uint8_t>(key.number)].data()});
}
[[gnu::always_inline]] inline static char* put_middle(char* p, std::int16_t number) { return put_int16(p, number); }

// The values as the full path takes them: any key, through key_text.
static ShortText full_value(Key key) { return key_text(key.number); }
static int full_value(std::int16_t number) { return number; }
static char* put_middle(char* p, ShortText text) { return listing_put_short_text(p, text); }
static char* put_middle(char* p, int number) { return listing_put_decimal(p, number); }

// The line after its time: the head of its channel, then its values with the literals
// between and after them.
template <typename... Middle>
[[gnu::always_inline]] inline static char* put_line_after_time(char* p, const ChannelLine& line,
                                                               std::int16_t channel, Middle... middle,
                                                               std::int16_t last) {
    p = put_head(p, line, channel);
    ((p = listing_put_literal(put_middle(p, middle), line.between)), ...);
    return listing_put_literal(put_int16(p, last), line.after);
}

// Any line in any state: the formats made when they changed, the time in either form, and
// a channel outside 0..15 (no file delivers one) with the whole format.
template <typename... Middle>
[[gnu::noinline]] static void print_channel_line_in_full(int slot, std::int16_t channel, Middle... middle,
                                                         std::int16_t last) {
    const ChannelLine& line = channel_line(slot);
    // Room for the longer of the two forms, known ahead: a whole LineFormat at most.
    constexpr std::size_t most_pieces = sizeof(LineFormat::pieces) / sizeof(LineFormat::Piece);
    constexpr std::size_t room = time_prefix_room + sizeof ChannelLine::heads[0] + most_pieces * piece_room;
    char* p = put_time_prefix(listing_room(room));
    if (line.has_heads && channel >= 0 && channel < 16)
        listing_next = put_line_after_time<decltype(full_value(middle))...>(p, line, channel, full_value(middle)..., last);
    else
        listing_next = listing_put_fields(p, line.whole, channel_number(channel), full_value(middle)..., +last);
}

// A line that the short path would take but for its measure:beat:tick time.
template <typename... Middle>
[[gnu::noinline]] static void print_channel_line_by_measure(int slot, std::int16_t channel, Middle... middle,
                                                            std::int16_t last) {
    char* p = put_measure_prefix(listing_next);
    listing_next = put_line_after_time<Middle...>(p, channel_lines[slot], channel, middle..., last);
}

// The line of nearly every event, in copies, with no call: a tick time of 0 or more, the
// head of its channel, a key in the tables or a number, then the last value, with room
// in the buffer. A measure time takes a path of its own, everything else the full path.
template <typename... Middle>
[[gnu::always_inline]] inline static void print_channel_line(int slot, std::int16_t channel, Middle... middle,
                                                             std::int16_t last) {
    const ChannelLine& line = channel_lines[slot];
    const std::int32_t time = Mf_current_time;
    constexpr std::ptrdiff_t room = time_prefix_room + sizeof ChannelLine::heads[0] + 2 * (8 + sizeof line.after.literal);
    const bool plain = compiled_set == channel_formats && line.has_heads && channel >= 0 && channel < 16 &&
                       (in_tables(middle) && ...) && listing_end - listing_next >= room;
    if (!plain) [[unlikely]] {
        print_channel_line_in_full<Middle...>(slot, channel, middle..., last);
        return;
    }
    char* p = listing_next;
    if (measure_times == 0 && time >= 0) [[likely]] {
        p = put_uint32(p, static_cast<std::uint32_t>(time));
        *p++ = ' ';
    } else if (const std::int32_t since = wrap32(std::int64_t{time} - last_signature_time);
               measure_times != 0 && beat_text_holds(since)) {
        p = put_prefix_within_beat(p, since);
    } else if (measure_times != 0) {
        print_channel_line_by_measure<Middle...>(slot, channel, middle..., last);
        return;
    } else {
        print_channel_line_in_full<Middle...>(slot, channel, middle..., last);
        return;
    }
    listing_next = put_line_after_time<Middle...>(p, line, channel, middle..., last);
}

void print_note_on(std::int16_t channel, std::int16_t key, std::int16_t velocity) {
    print_channel_line<Key>(0, channel, Key{key}, velocity);
}

void print_note_off(std::int16_t channel, std::int16_t key, std::int16_t velocity) {
    print_channel_line<Key>(1, channel, Key{key}, velocity);
}

void print_key_pressure(std::int16_t channel, std::int16_t key, std::int16_t pressure) {
    print_channel_line<Key>(2, channel, Key{key}, pressure);
}

void print_controller(std::int16_t channel, std::int16_t controller, std::int16_t value) {
    print_channel_line<std::int16_t>(3, channel, controller, value);
}

// msb * 128 + lsb in 16 bits, not centred: 8192 is the middle.
void print_pitch_bend(std::int16_t channel, std::int16_t lsb, std::int16_t msb) {
    print_channel_line(4, channel, wrap16(msb * 128 + lsb));
}

void print_program(std::int16_t channel, std::int16_t program) {
    print_channel_line(5, channel, program);
}

void print_channel_pressure(std::int16_t channel, std::int16_t pressure) {
    print_channel_line(6, channel, pressure);
}
