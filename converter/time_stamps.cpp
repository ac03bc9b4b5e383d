// time_stamps.cpp: the time at the start of every event line, as ticks from the start of
// the track or as measure:beat:tick counted from the time signatures met so far, and the
// bookkeeping that each time signature does for the lines after it.
#include "measures.h"
#include "midilist.h"
#include "output.h"
#include "speed.h"
#include "wrap.h"

#include <cstring>

// ---- Time-stamp state: it belongs to the run, not to a track ----
static TimeSignatureState state = time_signature_start;
const TimeSignatureState& time_stamp_state = state;
static std::uint32_t state_changes = 1;  // raised by every change of the state, for the beat text; never 0

static void state_changed() {
    if (++state_changes == 0) state_changes = 1;
}

// The "measure:beat:" of the last measure prefix, kept for the lines after it: most lines
// fall within the beat of the line before, and then only the tick is new and no division is
// needed (nor for a line in the beat after, which is counted on from it). It holds while the
// signature state it was made under holds, for a positive beat length and times that do not
// go back.
struct BeatText {
    std::uint32_t made_under;  // state_changes when it was made; 0 (never) when it cannot serve
    std::int32_t since;  // of the last line: ticks since the signature, 0 or more
    std::int32_t measure, beat;
    std::int32_t tick;  // its tick within the beat: smaller than ticks_per_beat in magnitude
    std::uint8_t length;
    char text[32];  // two signed 32-bit numbers and their colons, 24 characters at most
};
static BeatText beat_text{};

// The whole seconds of the last seconds prefix, "12.", kept for the lines after it: most lines
// fall within the second of the line before, and then only the six decimals are new.
struct SecondText {
    std::uint64_t start;  // the second's first microsecond; kept only for times of 0 or more
    std::uint8_t length;
    char text[24];        // up to 20 digits and the point
};
static SecondText second_text{UINT64_MAX, 0, {}};

// The "bar.beat." of the last bar prefix, kept for the lines in its beat.
struct BarText {
    std::int64_t bar;  // 0: none yet (bars count from 1)
    std::int32_t beat;
    std::uint8_t length;
    char text[32];  // a 64-bit and a 32-bit number and their points
};
static BarText bar_text{};

void reset_time_stamps() {
    state = time_signature_start;
    beat_text = {};
    second_text.start = UINT64_MAX;
    bar_text = {};
    state_changed();
}

// The library's maps are fed only for the forms that read them: they grow with every tempo
// and time signature, and a file can hold millions.
void time_stamps_header(std::int16_t format, std::int16_t division) {
    set_division(state, division);
    state_changed();
    mf_time_maps_header(format, division);
}

void time_stamps_track_start() { mf_time_maps_track_start(); }

void time_stamps_tempo(std::int32_t tempo) {
    if (seconds_times != 0) mf_tempo_map_add(Mf_current_time, tempo);
}

void time_stamps_set_state(const TimeSignatureState& any) {
    state = any;
    state_changed();
}

static bool beat_text_state_holds() { return beat_text.made_under == state_changes; }

// Whether a line `since` ticks after the last time signature falls within the beat of the
// last measure prefix (which also means that both divisors are nonzero).
static bool beat_text_holds(std::int32_t since) {
    return beat_text_state_holds() && since >= beat_text.since &&
           since - beat_text.since < state.ticks_per_beat - beat_text.tick;
}

static void write_beat_text(std::int32_t measure, std::int32_t beat) {
    char* p = put_signed(beat_text.text, measure);
    *p++ = ':';
    p = put_signed(p, beat);
    *p++ = ':';
    beat_text.length = static_cast<std::uint8_t>(p - beat_text.text);
    beat_text.measure = measure;
    beat_text.beat = beat;
}

[[gnu::noinline]] static void make_beat_text(std::int32_t since) {
    const MeasureTime m = measure_time(since, state.ticks_per_beat, state.beats_per_measure, state.measure_offset);
    write_beat_text(m.measure, m.beat);
    beat_text.made_under = since >= 0 && state.ticks_per_beat > 0 ? state_changes : 0;
    beat_text.since = since;
    beat_text.tick = m.tick;
}

// The beat after the one of the beat text, counted on from it without a division, for a line
// that falls within it (under a positive numerator, as real files have): the tick goes on
// from the last line's, and the beat passes to the next measure after the numerator's last.
// Returns the line's tick within that beat, or -1 for a line elsewhere.
static std::int32_t tick_in_next_beat(std::int32_t since) {
    if (!beat_text_state_holds() || state.beats_per_measure <= 0 || since < beat_text.since) return -1;
    const std::int64_t into_next = std::int64_t{since} - beat_text.since - (state.ticks_per_beat - beat_text.tick);
    return into_next >= 0 && into_next < state.ticks_per_beat ? static_cast<std::int32_t>(into_next) : -1;
}

static void move_to_next_beat(std::int32_t since, std::int32_t tick) {
    if (beat_text.beat + 1 < state.beats_per_measure)
        write_beat_text(beat_text.measure, beat_text.beat + 1);
    else
        write_beat_text(wrap32(std::int64_t{beat_text.measure} + 1), 0);
    beat_text.since = since;
    beat_text.tick = tick;
}

static char* put_tick_prefix(char* p) {
    p = put_signed(p, Mf_current_time);
    *p = ' ';
    return p + 1;
}

// The measure prefix of a line within the beat of beat_text (or at its very time, whatever
// its state), which it becomes the last of.
[[gnu::always_inline]] inline static char* put_prefix_within_beat(char* p, std::int32_t since) {
    beat_text.tick += since - beat_text.since;
    beat_text.since = since;
    std::memcpy(p, beat_text.text, sizeof beat_text.text);
    p = put_int16(p + beat_text.length, static_cast<std::int16_t>(beat_text.tick));  // |tick| < 32768
    *p = ' ';
    return p + 1;
}

// Six decimals, with their leading zeros, and the space after them.
static char* put_microseconds(char* p, std::uint32_t fraction) {
    std::memcpy(p, digit_pairs[fraction / 10000].data(), 2);
    put_four_digits(p + 2, fraction % 10000);
    p[6] = ' ';
    return p + 7;
}

// Seconds and six decimals: the nearest microsecond, with a minus sign before a negative time.
static char* put_seconds_prefix(char* p, std::int64_t microseconds) {
    if (microseconds >= 0) {
        const auto at = static_cast<std::uint64_t>(microseconds);
        if (at < second_text.start || at - second_text.start >= 1000000) {  // another second
            second_text.start = at - at % 1000000;
            char* end = put_unsigned(second_text.text, at / 1000000);
            *end++ = '.';
            second_text.length = static_cast<std::uint8_t>(end - second_text.text);
        }
        std::memcpy(p, second_text.text, sizeof second_text.text);
        return put_microseconds(p + second_text.length, static_cast<std::uint32_t>(at - second_text.start));
    }
    const std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(microseconds);
    *p++ = '-';
    p = put_unsigned(p, magnitude / 1000000);
    *p++ = '.';
    return put_microseconds(p, static_cast<std::uint32_t>(magnitude % 1000000));
}

// Bar, beat and tick of the whole file, counted from 1, 1 and 0; the "bar.beat." text of the
// line before serves the lines in its beat.
static char* put_bar_prefix(char* p, const MfBarTime& bar) {
    if (bar.bar != bar_text.bar || bar.beat != bar_text.beat) {
        char* end = put_signed(bar_text.text, bar.bar);
        *end++ = '.';
        end = put_signed(end, bar.beat);
        *end++ = '.';
        bar_text.length = static_cast<std::uint8_t>(end - bar_text.text);
        bar_text.bar = bar.bar;
        bar_text.beat = bar.beat;
    }
    std::memcpy(p, bar_text.text, sizeof bar_text.text);
    p = put_uint32(p + bar_text.length, static_cast<std::uint32_t>(bar.tick));  // 0 or more
    *p = ' ';
    return p + 1;
}

// A negative tick time, any measure time outside the beat of the last one, and the lines of a
// zero divisor.
[[gnu::noinline]] static char* put_prefix_afresh(char* p, std::int32_t since) {
    if (measure_times == 0 || !has_measures(state)) return put_tick_prefix(p);
    if (!beat_text_kept) {
        const MeasureTime m = measure_time(since, state.ticks_per_beat, state.beats_per_measure, state.measure_offset);
        p = put_signed(p, m.measure);
        *p++ = ':';
        p = put_signed(p, m.beat);
        *p++ = ':';
        p = put_signed(p, m.tick);
        *p = ' ';
        return p + 1;
    }
    if (const std::int32_t tick = tick_in_next_beat(since); tick >= 0)
        move_to_next_beat(since, tick);
    else
        make_beat_text(since);
    return put_prefix_within_beat(p, since);
}

// Seconds (where the division gives them: print_header keeps to ticks otherwise), bars where
// the time signatures give them (not for an SMPTE or zero division, a negative tick, or a
// signature of no usable bar), measures. Most measure times fall within the beat of the line
// before. A beat text is only ever made for the measure form, and it is forgotten whenever the
// form can change (a reset, the header).
char* put_other_prefix(char* p) {
    if (seconds_times != 0) return put_seconds_prefix(p, mf_tempo_map_microseconds(Mf_current_time));
    if (bar_times != 0) {
        const MfBarTime bar = mf_meter_map_bar(Mf_current_time);
        return bar.bar != 0 ? put_bar_prefix(p, bar) : put_tick_prefix(p);
    }
    const std::int32_t since = since_signature(state, Mf_current_time);
    if (beat_text_kept && beat_text_holds(since)) [[likely]]
        return put_prefix_within_beat(p, since);
    return put_prefix_afresh(p, since);
}

void time_prefix() { listing_next = put_time_prefix(listing_room(time_prefix_room)); }

// The line is stamped with the state from before the signature; then the signature's moment
// becomes beat 0, tick 0 of the measure that follows the whole measures counted so far.
void print_time_signature(std::int16_t nn, std::int16_t dd, std::int16_t cc, std::int16_t bb) {
    const std::int32_t values[] = {nn, denominator_value(dd), cc, bb};
    print_fixed_line(time_signature_line, values);
    apply_time_signature(state, Mf_current_time, nn, dd);
    state_changed();
    if (bar_times != 0) mf_meter_map_add(Mf_current_time, nn, dd);
}
