// channel_lines.cpp: the lines of the seven channel voice messages, in the short or the
// verbose wording, with keys as numbers or as note names. Every line takes one way: the time
// prefix, the head of its channel made ahead, its values with the literals between them, and
// the end of the line.
#include "midilist.h"
#include "output.h"
#include "speed.h"
#include "vocabulary.h"
#include "wrap.h"

#include <array>
#include <charconv>
#include <cstring>

static int channel_number(std::int16_t channel) { return channel + 1; }  // 0..15 printed as 1..16

// ---- Formats, made once from the vocabulary ----

// The head of a line: its keyword, the channel's lead and number, and the lead of the value
// after it. At most 31 characters: a keyword and two leads, each shorter than 8, and a channel
// of up to 6.
static std::uint8_t write_head(char* out, const LineKind& kind, Wording wording, std::int16_t channel) {
    char* p = put_text(out, kind.keyword[wording]);
    p = put_text(p, kind.fields[0].lead[wording]);
    p = put_signed(p, channel_number(channel));
    p = put_text(p, kind.fields[1].lead[wording]);
    return static_cast<std::uint8_t>(p - out);
}

static ChannelFormat make_channel_format(const LineKind& kind, Wording wording) {
    ChannelFormat format{&kind, wording, {}, {}, {}, make_literal("\n")};
    for (std::int16_t channel = 0; channel < 16; ++channel)
        format.head_lengths[channel] = write_head(format.heads[channel], kind, wording, channel);
    if (kind.field_count == 3) format.between = make_literal(kind.fields[2].lead[wording]);
    return format;
}

static ChannelFormats make_channel_formats(Wording wording) {
    ChannelFormats formats{};
    for (std::size_t slot = 0; slot < channel_line_count; ++slot) formats[slot] = make_channel_format(channel_line_kinds[slot], wording);
    return formats;
}

const ChannelFormats short_channel_formats = make_channel_formats(short_wording);
const ChannelFormats verbose_channel_formats = make_channel_formats(verbose_wording);
const ChannelFormat* channel_formats = short_channel_formats.data();  // the flags V and v choose the verbose set

// ---- Keys ----

// The texts of the keys a file can deliver, 0 to 255, as numbers and as names, made once;
// each is a ShortText: up to 7 characters, its length in the last byte.
using KeyTexts = std::array<std::array<char, 8>, 256>;
static void write_note_text(std::array<char, 8>& text, std::int16_t key, bool names) {
    text = {};
    char* end = text.data();
    std::int16_t number = key;
    if (names && key >= 0) {  // a negative key, which no file can deliver, is shown as its number
        end = put_text(end, note_name_table[key % 12]);
        number = wrap16(key / 12);  // the octave, with no offset: key 60 is c5
    }
    end = std::to_chars(end, text.data() + 7, number).ptr;
    text[7] = static_cast<char>(end - text.data());
}
static KeyTexts make_key_texts(bool names) {
    KeyTexts texts{};
    for (std::int16_t key = 0; key < 256; ++key) write_note_text(texts[key], key, names);
    return texts;
}
static const KeyTexts key_numbers = make_key_texts(false);
static const KeyTexts key_names = make_key_texts(true);

// Overwritten by every call for a key outside the tables. Holds the longest text of any
// 16-bit key: "-32768", or a sharp name with a four-digit octave such as "f#2730".
static std::array<char, 8> note_text_buffer;

static bool in_key_tables(std::int16_t key) { return key >= 0 && key < 256; }

// The text of a key in the tables, as a number or as a note name.
[[gnu::always_inline]] inline static ShortText key_text(std::int16_t key) {
    return (note_names != 0 ? key_names : key_numbers)[static_cast<std::uint8_t>(key)].data();
}

// The text of any key.
static ShortText note_text(std::int16_t key) {
    if (key_texts_made_ahead && in_key_tables(key)) return key_text(key);
    write_note_text(note_text_buffer, key, note_names != 0);
    return note_text_buffer.data();
}

// ---- The line ----

// The values of a line: a key's text, or a number.
[[gnu::always_inline]] inline static char* put_value(char* p, ShortText text) { return put_short_text(p, text); }
[[gnu::always_inline]] inline static char* put_value(char* p, std::int16_t number) { return put_int16(p, number); }

// The most a line takes: the prefix, a head, a middle value of at most 8 bytes (a key's text
// or a 16-bit number, whose writer may touch 8) and its literal, the last value and the end.
constexpr std::size_t channel_line_room = time_prefix_room + sizeof ChannelFormat::heads[0] + 2 * (8 + literal_room);

// Every channel line after its time prefix: the head of its channel, the value before the last
// one where there is one (with the lead of the last), the last value and the end of the line.
// A channel outside 0..15, which no file can deliver, has its head made on the spot.
template <typename... Middle>
[[gnu::always_inline]] inline static void finish_line(char* p, const ChannelFormat& format, std::int16_t channel,
                                                      Middle... middle, std::int16_t last) {
    if (heads_made_ahead && channel >= 0 && channel < 16) {
        std::memcpy(p, format.heads[channel], sizeof format.heads[channel]);
        p += format.head_lengths[channel];
    } else {
        p += write_head(p, *format.kind, format.wording, channel);
    }
    ((p = put_literal(put_value(p, middle), format.between)), ...);
    listing_next = put_literal(put_value(p, last), format.after);
}

// The state of nearly every line: a common time, a channel of a file (0..15) and room in the
// buffer. Its lines are written with no call at all, and so with no registers to save and
// restore. A time in ticks is written inline in the hook; one in seconds or bars in a function
// of its own, whose longer arithmetic would otherwise cost the lines in ticks their registers;
// any other line goes through print_line_in_any_state. All of them end in the same finish_line.
[[gnu::always_inline]] inline static bool in_common_state(std::int16_t channel) {
    return channel >= 0 && channel < 16 && static_cast<std::size_t>(listing_end - listing_next) >= channel_line_room;
}

template <std::size_t slot, typename... Middle>
[[gnu::noinline]] static void print_line_in_any_state(std::int16_t channel, Middle... middle, std::int16_t last) {
    char* p = put_time_prefix(listing_room(channel_line_room));
    finish_line<Middle...>(p, channel_formats[slot], channel, middle..., last);
}

// The text of the last line in seconds before its six decimals, kept for the lines after it,
// which mostly fall within the same second: then only the decimals are new. The text is one of
// the second alone, so it never needs forgetting.
struct SecondText {
    std::uint64_t first;  // the second's first microsecond
    std::uint8_t length;
    char text[24];        // up to 16 digits and the point
};
static SecondText second_text{UINT64_MAX, 0, {}};

// The text of the last line in bars before its tick, "bar.beat.", kept for the lines in the
// same beat, which need no division. It holds as long as the window it was made in.
struct BeatText {
    std::uint32_t made_in;     // clock_window_changes when it was made
    std::int64_t first, end;   // the ticks of the beat
    std::uint8_t length;
    char text[24];             // two numbers below 2^32 and their points
};
static BeatText beat_text{};

// Whether a line's text before its last part is that of the line before: its second for a
// time in seconds, its beat for one in bars. Otherwise it is made anew, out of line.
template <bool seconds>
[[gnu::always_inline]] inline static bool clock_text_holds() {
    if (seconds) {
        const auto at = static_cast<std::uint64_t>(window_microseconds(seconds_window, Mf_current_time));
        return at >= second_text.first && at - second_text.first < 1000000;
    }
    const std::int64_t t = Mf_current_time;
    return t >= beat_text.first && t < beat_text.end && beat_text.made_in == clock_window_changes;
}

[[gnu::noinline]] static void make_second_text() {
    const auto at = static_cast<std::uint64_t>(window_microseconds(seconds_window, Mf_current_time));
    second_text.first = at - at % 1000000;
    char* end = put_below_ten_to_sixteen(second_text.text, at / 1000000);
    *end++ = '.';
    second_text.length = static_cast<std::uint8_t>(end - second_text.text);
}

[[gnu::noinline]] static void make_beat_text() {
    const std::int64_t t = Mf_current_time;
    const MfBarTime bar = window_bar(bars_window, Mf_current_time);
    const std::int64_t window_end = bars_window.first + static_cast<std::int64_t>(bars_window.length);
    beat_text.first = t - bar.tick;
    beat_text.end = beat_text.first + static_cast<std::int64_t>(bars_window.beat_ticks);
    if (beat_text.end > window_end) beat_text.end = window_end;
    beat_text.made_in = clock_window_changes;
    char* end = put_uint32(beat_text.text, static_cast<std::uint32_t>(bar.bar));  // at most 2^31
    *end++ = '.';
    end = put_uint32(end, static_cast<std::uint32_t>(bar.beat));
    *end++ = '.';
    beat_text.length = static_cast<std::uint8_t>(end - beat_text.text);
}

// The time of a line whose clock text holds: the text, then the decimals or the tick.
template <bool seconds>
[[gnu::always_inline]] inline static char* put_clock_time(char* p) {
    if (seconds) {
        const auto at = static_cast<std::uint64_t>(window_microseconds(seconds_window, Mf_current_time));
        std::memcpy(p, second_text.text, 16);
        p += second_text.length;
        const auto fraction = static_cast<std::uint32_t>(at - second_text.first);
        std::memcpy(p, digit_pairs[fraction / 10000].data(), 2);
        put_four_digits(p + 2, fraction % 10000);
        p[6] = ' ';
        return p + 7;
    }
    std::memcpy(p, beat_text.text, 24);
    p = put_uint32(p + beat_text.length, static_cast<std::uint32_t>(Mf_current_time - beat_text.first));
    *p = ' ';
    return p + 1;
}

// The lines in measures: within the beat of the measure prefix before with no call, the text
// of that beat and the tick; others through put_other_prefix, in a function of their own, so
// that this one calls nothing.
template <std::size_t slot, typename... Middle>
[[gnu::noinline]] static void print_line_outside_measure_window(std::int16_t channel, Middle... middle,
                                                               std::int16_t last) {
    finish_line<Middle...>(put_other_prefix(listing_next), channel_formats[slot], channel, middle..., last);
}

template <std::size_t slot, typename... Middle>
[[gnu::noinline]] static void print_line_by_measure(std::int16_t channel, Middle... middle, std::int16_t last) {
    if (!in_common_state(channel)) return print_line_in_any_state<slot, Middle...>(channel, middle..., last);
    if (!call_free_lines || !beat_text_kept || !in_measure_window()) [[unlikely]]
        return print_line_outside_measure_window<slot, Middle...>(channel, middle..., last);
    char* p = listing_next;
    std::memcpy(p, measure_window.text, sizeof measure_window.text);
    p = put_int16(p + measure_window.text_length,
                  static_cast<std::int16_t>(std::int64_t{Mf_current_time} - measure_window.first));  // below the beat's ticks
    *p++ = ' ';
    finish_line<Middle...>(p, channel_formats[slot], channel, middle..., last);
}

// The lines in seconds, and those in bars, each in a function of its own: within the window
// and the clock text of the line before with no call, and so no registers to save. One
// outside them makes them first, in a function of its own, so that this one calls nothing.
template <std::size_t slot, bool seconds, typename... Middle>
[[gnu::noinline]] static void print_line_making_clock(std::int16_t channel, Middle... middle, std::int16_t last) {
    if (!in_clock_window<seconds>()) open_clock_window();
    if (!in_clock_window<seconds>() || !in_common_state(channel))
        return print_line_in_any_state<slot, Middle...>(channel, middle..., last);
    if (seconds)
        make_second_text();
    else
        make_beat_text();
    finish_line<Middle...>(put_clock_time<seconds>(listing_next), channel_formats[slot], channel, middle..., last);
}

template <std::size_t slot, bool seconds, typename... Middle>
[[gnu::noinline]] static void print_line_by_clock(std::int16_t channel, Middle... middle, std::int16_t last) {
    if (!call_free_lines || !in_common_state(channel)) return print_line_in_any_state<slot, Middle...>(channel, middle..., last);
    if (!in_clock_window<seconds>() || !clock_texts_kept || !clock_text_holds<seconds>()) [[unlikely]]
        return print_line_making_clock<slot, seconds, Middle...>(channel, middle..., last);
    finish_line<Middle...>(put_clock_time<seconds>(listing_next), channel_formats[slot], channel, middle..., last);
}

// Every line of a slot: in ticks inline, in any other form by its function, and in any other
// state through print_line_in_any_state. The values are those of the tables (a key of a file).
template <std::size_t slot, typename... Middle>
[[gnu::always_inline]] inline static void print_line(std::int16_t channel, Middle... middle, std::int16_t last) {
    if (!tick_times()) [[unlikely]] {
        if (seconds_times != 0) return print_line_by_clock<slot, true, Middle...>(channel, middle..., last);
        if (bar_times != 0) return print_line_by_clock<slot, false, Middle...>(channel, middle..., last);
        return print_line_by_measure<slot, Middle...>(channel, middle..., last);
    }
    if (call_free_lines && Mf_current_time >= 0 && in_common_state(channel)) [[likely]]
        return finish_line<Middle...>(put_tick_time(listing_next), channel_formats[slot], channel, middle..., last);
    return print_line_in_any_state<slot, Middle...>(channel, middle..., last);
}

// The lines whose value before the last is a key, by their slot; a key outside the tables (no
// file's) takes the way of any state.
template <std::size_t slot>
[[gnu::always_inline]] inline static void print_key_line(std::int16_t channel, std::int16_t key, std::int16_t last) {
    if (!key_texts_made_ahead || !in_key_tables(key)) [[unlikely]]
        return print_line_in_any_state<slot, ShortText>(channel, note_text(key), last);
    print_line<slot, ShortText>(channel, key_text(key), last);
}

// The lines of numbers only.
template <std::size_t slot, typename... Middle>
[[gnu::always_inline]] inline static void print_number_line(std::int16_t channel, Middle... middle, std::int16_t last) {
    print_line<slot, Middle...>(channel, middle..., last);
}

void print_note_on(std::int16_t channel, std::int16_t key, std::int16_t velocity) { print_key_line<0>(channel, key, velocity); }

void print_note_off(std::int16_t channel, std::int16_t key, std::int16_t velocity) { print_key_line<1>(channel, key, velocity); }

void print_key_pressure(std::int16_t channel, std::int16_t key, std::int16_t pressure) {
    print_key_line<2>(channel, key, pressure);
}

void print_controller(std::int16_t channel, std::int16_t controller, std::int16_t value) {
    print_number_line<3, std::int16_t>(channel, controller, value);
}

// msb * 128 + lsb in 16 bits, not centred: 8192 is the middle.
void print_pitch_bend(std::int16_t channel, std::int16_t lsb, std::int16_t msb) {
    print_number_line<4>(channel, wrap16(msb * 128 + lsb));
}

void print_program(std::int16_t channel, std::int16_t program) { print_number_line<5>(channel, program); }

void print_channel_pressure(std::int16_t channel, std::int16_t pressure) { print_number_line<6>(channel, pressure); }
