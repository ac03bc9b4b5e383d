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

// The most a line takes: the prefix and the track field of -a, a head, a middle value of at
// most 8 bytes (a key's text or a 16-bit number, whose writer may touch 8) and its literal, the
// last value and the end.
constexpr std::size_t channel_line_room = time_prefix_room + literal_room + sizeof ChannelFormat::heads[0] + 2 * (8 + literal_room);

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
// restore. A time in ticks is written inline in the hook; one in the other forms in a function
// of each set of forms, whose longer work would otherwise cost the lines in ticks their
// registers; any other line goes through print_line_in_any_state. All of them end in the same
// finish_line.
[[gnu::always_inline]] inline static bool in_common_state(std::int16_t channel) {
    return channel >= 0 && channel < 16 && static_cast<std::size_t>(listing_end - listing_next) >= channel_line_room;
}

// The track field of -a after the time, where the line has one.
template <bool tracked>
[[gnu::always_inline]] inline static char* put_track(char* p) {
    return tracked ? put_literal(p, *track_field) : p;
}

template <std::size_t slot, bool tracked, typename... Middle>
[[gnu::noinline]] static void print_line_in_any_state(std::int32_t time, std::int16_t channel, Middle... middle, std::int16_t last) {
    char* p = put_track<tracked>(put_time_prefix(listing_room(channel_line_room), time));
    finish_line<Middle...>(p, channel_formats[slot], channel, middle..., last);
}

// What the code of a line knows of the listing's forms: those of the hooks of the forms, fixed
// when the code was built, or (any_forms) none: it reads listed_time_forms at every line.
constexpr TimeForms any_forms = 0x80;

// A line in measures, seconds or bars, or several of them, in the forms given: within the kept
// texts of the lines before with no call; any other line, which makes those texts anew, by the
// way of any state.
template <std::size_t slot, TimeForms forms, bool tracked, typename... Middle>
[[gnu::always_inline]] inline static void write_line_in(std::int32_t time, std::int16_t channel, Middle... middle, std::int16_t last) {
    if (call_free_lines && in_common_state(channel)) [[likely]]
        if (char* p = put_kept_time_prefix<forms>(listing_next, time)) [[likely]]
            return finish_line<Middle...>(put_track<tracked>(p), channel_formats[slot], channel, middle..., last);
    print_line_in_any_state<slot, tracked, Middle...>(time, channel, middle..., last);
}

// The same out of the line of a hook that finds its forms at every line.
template <std::size_t slot, TimeForms forms, bool tracked, typename... Middle>
[[gnu::noinline]] static void print_line_in_forms(std::int32_t time, std::int16_t channel, Middle... middle, std::int16_t last) {
    write_line_in<slot, forms, tracked, Middle...>(time, channel, middle..., last);
}

// The single forms first, by a test each, which is quicker than the table of a switch.
template <std::size_t slot, bool tracked, typename... Middle>
[[gnu::always_inline]] inline static void print_line_in_listed_forms(std::int32_t time, std::int16_t channel, Middle... middle,
                                                                     std::int16_t last) {
    const TimeForms forms = listed_time_forms;
    if (forms == measure_form) return print_line_in_forms<slot, measure_form, tracked, Middle...>(time, channel, middle..., last);
    if (forms == seconds_form) return print_line_in_forms<slot, seconds_form, tracked, Middle...>(time, channel, middle..., last);
    if (forms == bar_form) return print_line_in_forms<slot, bar_form, tracked, Middle...>(time, channel, middle..., last);
    switch (forms) {
        case measure_form | seconds_form:
            return print_line_in_forms<slot, measure_form | seconds_form, tracked, Middle...>(time, channel, middle..., last);
        case measure_form | bar_form:
            return print_line_in_forms<slot, measure_form | bar_form, tracked, Middle...>(time, channel, middle..., last);
        case seconds_form | bar_form:
            return print_line_in_forms<slot, seconds_form | bar_form, tracked, Middle...>(time, channel, middle..., last);
        default: return print_line_in_forms<slot, every_time_form, tracked, Middle...>(time, channel, middle..., last);
    }
}

// Every line of a slot. Of any forms: in ticks inline, in any other form by the function of
// its forms; of forms given (a hook of the forms), inline in those; in any other state through
// print_line_in_any_state. The values are those of the tables (a key of a file).
template <std::size_t slot, bool tracked, TimeForms forms, typename... Middle>
[[gnu::always_inline]] inline static void print_line(std::int32_t time, std::int16_t channel, Middle... middle, std::int16_t last) {
    if constexpr (forms != any_forms) {
        return write_line_in<slot, forms, tracked, Middle...>(time, channel, middle..., last);
    } else {
        if (!tick_times()) [[unlikely]]
            return print_line_in_listed_forms<slot, tracked, Middle...>(time, channel, middle..., last);
        if (call_free_lines && time >= 0 && tick_time_is_kept(time) && in_common_state(channel)) [[likely]]
            return finish_line<Middle...>(put_track<tracked>(put_tick_time(listing_next, time)), channel_formats[slot], channel,
                                          middle..., last);
        return print_line_in_any_state<slot, tracked, Middle...>(time, channel, middle..., last);
    }
}

// A key outside the tables (no file's), or any key where they are not made ahead: its text is
// made here, out of the hook, which then holds nothing across a call (so saves no registers).
template <std::size_t slot, bool tracked>
[[gnu::noinline]] static void print_key_line_in_any_state(std::int32_t time, std::int16_t channel, std::int16_t key, std::int16_t last) {
    print_line_in_any_state<slot, tracked, ShortText>(time, channel, note_text(key), last);
}

// The lines whose value before the last is a key, by their slot; a key outside the tables
// takes the way of any state.
template <std::size_t slot, bool tracked, TimeForms forms>
[[gnu::always_inline]] inline static void print_key_line(std::int32_t time, std::int16_t channel, std::int16_t key, std::int16_t last) {
    if (!key_texts_made_ahead || !in_key_tables(key)) [[unlikely]]
        return print_key_line_in_any_state<slot, tracked>(time, channel, key, last);
    print_line<slot, tracked, forms, ShortText>(time, channel, key_text(key), last);
}

// ---- The seven lines: each one template, of the track field and the forms ----

template <bool tracked, TimeForms forms>
[[gnu::always_inline]] inline static void note_on_line(std::int32_t time, std::int16_t channel, std::int16_t key, std::int16_t velocity) {
    print_key_line<0, tracked, forms>(time, channel, key, velocity);
}
template <bool tracked, TimeForms forms>
[[gnu::always_inline]] inline static void note_off_line(std::int32_t time, std::int16_t channel, std::int16_t key, std::int16_t velocity) {
    print_key_line<1, tracked, forms>(time, channel, key, velocity);
}
template <bool tracked, TimeForms forms>
[[gnu::always_inline]] inline static void key_pressure_line(std::int32_t time, std::int16_t channel, std::int16_t key,
                                                            std::int16_t pressure) {
    print_key_line<2, tracked, forms>(time, channel, key, pressure);
}
template <bool tracked, TimeForms forms>
[[gnu::always_inline]] inline static void controller_line(std::int32_t time, std::int16_t channel, std::int16_t controller,
                                                          std::int16_t value) {
    print_line<3, tracked, forms, std::int16_t>(time, channel, controller, value);
}
// msb * 128 + lsb in 16 bits, not centred: 8192 is the middle.
template <bool tracked, TimeForms forms>
[[gnu::always_inline]] inline static void pitch_bend_line(std::int32_t time, std::int16_t channel, std::int16_t lsb, std::int16_t msb) {
    print_line<4, tracked, forms>(time, channel, wrap16(msb * 128 + lsb));
}
template <bool tracked, TimeForms forms>
[[gnu::always_inline]] inline static void program_line(std::int32_t time, std::int16_t channel, std::int16_t program) {
    print_line<5, tracked, forms>(time, channel, program);
}
template <bool tracked, TimeForms forms>
[[gnu::always_inline]] inline static void channel_pressure_line(std::int32_t time, std::int16_t channel, std::int16_t pressure) {
    print_line<6, tracked, forms>(time, channel, pressure);
}

// ---- The printers (midilist.h): the lines of any forms ----

template <bool tracked> void write_note_on(std::int32_t time, std::int16_t channel, std::int16_t key, std::int16_t velocity) {
    note_on_line<tracked, any_forms>(time, channel, key, velocity);
}
template <bool tracked> void write_note_off(std::int32_t time, std::int16_t channel, std::int16_t key, std::int16_t velocity) {
    note_off_line<tracked, any_forms>(time, channel, key, velocity);
}
template <bool tracked>
void write_key_pressure(std::int32_t time, std::int16_t channel, std::int16_t key, std::int16_t pressure) {
    key_pressure_line<tracked, any_forms>(time, channel, key, pressure);
}
template <bool tracked>
void write_controller(std::int32_t time, std::int16_t channel, std::int16_t controller, std::int16_t value) {
    controller_line<tracked, any_forms>(time, channel, controller, value);
}
template <bool tracked> void write_pitch_bend(std::int32_t time, std::int16_t channel, std::int16_t lsb, std::int16_t msb) {
    pitch_bend_line<tracked, any_forms>(time, channel, lsb, msb);
}
template <bool tracked> void write_program(std::int32_t time, std::int16_t channel, std::int16_t program) {
    program_line<tracked, any_forms>(time, channel, program);
}
template <bool tracked> void write_channel_pressure(std::int32_t time, std::int16_t channel, std::int16_t pressure) {
    channel_pressure_line<tracked, any_forms>(time, channel, pressure);
}

// The lines of -a, and those of a caller that gives the time itself (the tests).
template void write_note_on<true>(std::int32_t, std::int16_t, std::int16_t, std::int16_t);
template void write_note_off<true>(std::int32_t, std::int16_t, std::int16_t, std::int16_t);
template void write_key_pressure<true>(std::int32_t, std::int16_t, std::int16_t, std::int16_t);
template void write_controller<true>(std::int32_t, std::int16_t, std::int16_t, std::int16_t);
template void write_pitch_bend<true>(std::int32_t, std::int16_t, std::int16_t, std::int16_t);
template void write_program<true>(std::int32_t, std::int16_t, std::int16_t);
template void write_channel_pressure<true>(std::int32_t, std::int16_t, std::int16_t);
template void write_note_on<false>(std::int32_t, std::int16_t, std::int16_t, std::int16_t);
template void write_note_off<false>(std::int32_t, std::int16_t, std::int16_t, std::int16_t);
template void write_key_pressure<false>(std::int32_t, std::int16_t, std::int16_t, std::int16_t);
template void write_controller<false>(std::int32_t, std::int16_t, std::int16_t, std::int16_t);
template void write_pitch_bend<false>(std::int32_t, std::int16_t, std::int16_t, std::int16_t);
template void write_program<false>(std::int32_t, std::int16_t, std::int16_t);
template void write_channel_pressure<false>(std::int32_t, std::int16_t, std::int16_t);

// ---- The hooks: the untracked lines at Mf_current_time, the printers' code inline ----

// The hooks of the channel lines, the most of every listing, each start at a cache line (64
// bytes): where the code of a hot hook falls otherwise depends on all the code before it, and
// a listing's speed moved by some 5% with changes elsewhere.
[[gnu::aligned(64)]] void print_note_on(std::int16_t channel, std::int16_t key, std::int16_t velocity) {
    note_on_line<false, any_forms>(Mf_current_time, channel, key, velocity);
}
[[gnu::aligned(64)]] void print_note_off(std::int16_t channel, std::int16_t key, std::int16_t velocity) {
    note_off_line<false, any_forms>(Mf_current_time, channel, key, velocity);
}
[[gnu::aligned(64)]] void print_key_pressure(std::int16_t channel, std::int16_t key, std::int16_t pressure) {
    key_pressure_line<false, any_forms>(Mf_current_time, channel, key, pressure);
}
[[gnu::aligned(64)]] void print_controller(std::int16_t channel, std::int16_t controller, std::int16_t value) {
    controller_line<false, any_forms>(Mf_current_time, channel, controller, value);
}
[[gnu::aligned(64)]] void print_pitch_bend(std::int16_t channel, std::int16_t lsb, std::int16_t msb) {
    pitch_bend_line<false, any_forms>(Mf_current_time, channel, lsb, msb);
}
[[gnu::aligned(64)]] void print_program(std::int16_t channel, std::int16_t program) {
    program_line<false, any_forms>(Mf_current_time, channel, program);
}
[[gnu::aligned(64)]] void print_channel_pressure(std::int16_t channel, std::int16_t pressure) {
    channel_pressure_line<false, any_forms>(Mf_current_time, channel, pressure);
}

// ---- The hooks of the lines in the other forms ----

// Once the header has told the forms of the listing's lines, the hooks of the channel lines
// are those of its forms, if they are not ticks: the same lines with the forms given, which
// write a line with no test of them on the way and no second call where the kept texts hold
// the line's time.
template <TimeForms forms>
[[gnu::aligned(64)]] static void print_note_on_in(std::int16_t channel, std::int16_t key, std::int16_t velocity) {
    note_on_line<false, forms>(Mf_current_time, channel, key, velocity);
}
template <TimeForms forms>
[[gnu::aligned(64)]] static void print_note_off_in(std::int16_t channel, std::int16_t key, std::int16_t velocity) {
    note_off_line<false, forms>(Mf_current_time, channel, key, velocity);
}
template <TimeForms forms>
[[gnu::aligned(64)]] static void print_key_pressure_in(std::int16_t channel, std::int16_t key, std::int16_t pressure) {
    key_pressure_line<false, forms>(Mf_current_time, channel, key, pressure);
}
template <TimeForms forms>
[[gnu::aligned(64)]] static void print_controller_in(std::int16_t channel, std::int16_t controller, std::int16_t value) {
    controller_line<false, forms>(Mf_current_time, channel, controller, value);
}
template <TimeForms forms>
[[gnu::aligned(64)]] static void print_pitch_bend_in(std::int16_t channel, std::int16_t lsb, std::int16_t msb) {
    pitch_bend_line<false, forms>(Mf_current_time, channel, lsb, msb);
}
template <TimeForms forms>
[[gnu::aligned(64)]] static void print_program_in(std::int16_t channel, std::int16_t program) {
    program_line<false, forms>(Mf_current_time, channel, program);
}
template <TimeForms forms>
[[gnu::aligned(64)]] static void print_channel_pressure_in(std::int16_t channel, std::int16_t pressure) {
    channel_pressure_line<false, forms>(Mf_current_time, channel, pressure);
}

template <TimeForms forms>
static void install_channel_hooks_in() {
    Mf_on_note_on = print_note_on_in<forms>;
    Mf_on_note_off = print_note_off_in<forms>;
    Mf_on_key_pressure = print_key_pressure_in<forms>;
    Mf_on_controller = print_controller_in<forms>;
    Mf_on_pitch_bend = print_pitch_bend_in<forms>;
    Mf_on_program = print_program_in<forms>;
    Mf_on_channel_pressure = print_channel_pressure_in<forms>;
}

// Where the hooks installed are the converter's own: a program of its own hooks keeps them.
void install_channel_hooks_of_the_forms() {
    if (!hooks_of_the_forms || !call_free_lines || !key_texts_made_ahead || Mf_on_note_on != print_note_on) return;
    switch (listed_time_forms) {
        case measure_form: install_channel_hooks_in<measure_form>(); break;
        case seconds_form: install_channel_hooks_in<seconds_form>(); break;
        case bar_form: install_channel_hooks_in<bar_form>(); break;
        case measure_form | seconds_form: install_channel_hooks_in<measure_form | seconds_form>(); break;
        case measure_form | bar_form: install_channel_hooks_in<measure_form | bar_form>(); break;
        case seconds_form | bar_form: install_channel_hooks_in<seconds_form | bar_form>(); break;
        case every_time_form: install_channel_hooks_in<every_time_form>(); break;
        default: break;  // ticks: the hooks above write them inline
    }
}
