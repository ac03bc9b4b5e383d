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

MeasureWindow measure_window{};

static void state_changed() {
    if (++state_changes == 0) state_changes = 1;
    measure_window.length = 0;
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

SecondsWindow seconds_window{};
BarsWindow bars_window{};
std::uint32_t clock_window_changes = 0;

// The windows of the segments of the library's map around a tick; a segment of a divisor, bar
// or beat below 2 has none (the map then gives every time itself). The divisor is the same for
// a whole file, so its reciprocal is kept.
static SecondsWindow seconds_window_at(std::int32_t tick) {
    static std::int64_t last_divisor = 0;
    static Reciprocal last_reciprocal{};
    const MfTempoSegment s = mf_time_map_tempo_segment(mf_time_maps_default(), tick);
    if (s.length == 0 || s.divisor < 2) return SecondsWindow{};
    if (s.divisor != last_divisor) {
        last_reciprocal = reciprocal_of(static_cast<std::uint64_t>(s.divisor));
        last_divisor = s.divisor;
    }
    return SecondsWindow{s.first, static_cast<std::uint64_t>(s.length), static_cast<std::uint64_t>(s.base),
                         static_cast<std::uint64_t>(s.per_tick), last_reciprocal};
}

static BarsWindow bars_window_at(std::int32_t tick) {
    const MfMeterSegment s = mf_time_map_meter_segment(mf_time_maps_default(), tick);
    if (s.length == 0 || s.bar_ticks < 2 || s.beat_ticks < 2) return BarsWindow{};
    return BarsWindow{s.first, static_cast<std::uint64_t>(s.length), s.bar,
                      static_cast<std::uint64_t>(s.bar_ticks), static_cast<std::uint64_t>(s.beat_ticks),
                      reciprocal_of(static_cast<std::uint64_t>(s.bar_ticks)),
                      reciprocal_of(static_cast<std::uint64_t>(s.beat_ticks))};
}

// Whenever a map changes, its window may no longer hold.
static void forget_windows() {
    seconds_window = {};
    bars_window = {};
    ++clock_window_changes;
}

void reset_time_stamps() {
    state = time_signature_start;
    beat_text = {};
    measure_window = {};
    forget_windows();
    state_changed();
}

// The library's maps are fed only for the forms that read them: they grow with every tempo
// and time signature, and a file can hold millions.
void time_stamps_header(std::int16_t format, std::int16_t division) {
    set_division(state, division);
    state_changed();
    mf_time_maps_header(format, division);
    forget_windows();
}

void time_stamps_track_start() {
    mf_time_maps_track_start();
    forget_windows();  // in format 2, the track has maps of its own
}

void time_stamps_tempo(std::int32_t tempo) {
    if (seconds_times == 0) return;
    mf_tempo_map_add(Mf_current_time, tempo);
    forget_windows();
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

// The window of the beat of the beat text: from its first tick, the beat's length.
static void open_measure_window() {
    if (beat_text.made_under != state_changes) {
        measure_window.length = 0;
        return;
    }
    measure_window.first = std::int64_t{state.last_signature_time} + beat_text.since - beat_text.tick;
    measure_window.length = static_cast<std::uint64_t>(state.ticks_per_beat);
    measure_window.text_length = beat_text.length;
    std::memcpy(measure_window.text, beat_text.text, sizeof measure_window.text);
}

[[gnu::noinline]] static void make_beat_text(std::int32_t since) {
    const MeasureTime m = measure_time(since, state.ticks_per_beat, state.beats_per_measure, state.measure_offset);
    write_beat_text(m.measure, m.beat);
    beat_text.made_under = since >= 0 && state.ticks_per_beat > 0 ? state_changes : 0;
    beat_text.since = since;
    beat_text.tick = m.tick;
    open_measure_window();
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
    open_measure_window();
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

// Seconds where the division gives them (print_header keeps to ticks otherwise), for a time
// outside the window of the line before; it opens the window for the lines after.
[[gnu::noinline]] static char* put_seconds_afresh(char* p, std::int32_t t) {
    seconds_window = seconds_window_at(t);
    return put_seconds(p, mf_tempo_map_microseconds(t));
}

// Bars where the time signatures give them (not for an SMPTE or zero division, a negative
// tick, or a signature of no usable bar), the same way; the tick time elsewhere.
[[gnu::noinline]] static char* put_bars_afresh(char* p, std::int32_t t) {
    bars_window = bars_window_at(t);
    ++clock_window_changes;
    const MfBarTime bar = mf_meter_map_bar(t);
    return bar.bar != 0 ? put_bars(p, bar.bar, bar.beat, bar.tick) : put_tick_prefix(p);
}

void open_clock_window() {
    if (seconds_times != 0)
        seconds_window = seconds_window_at(Mf_current_time);
    else if (bar_times != 0)
        bars_window = bars_window_at(Mf_current_time);
    ++clock_window_changes;
}

// Measures (most fall within the beat of the line before: a beat text is only ever made for
// the measure form, and it is forgotten whenever the form can change, at a reset or the
// header), seconds and bars outside their windows, and negative tick times.
char* put_other_prefix(char* p) {
    const std::int32_t t = Mf_current_time;
    if (measure_times != 0) {
        const std::int32_t since = since_signature(state, t);
        if (beat_text_kept && beat_text_holds(since)) [[likely]]
            return put_prefix_within_beat(p, since);
        return put_prefix_afresh(p, since);
    }
    if (seconds_times != 0) return put_seconds_afresh(p, t);
    if (bar_times != 0) return put_bars_afresh(p, t);
    return put_tick_prefix(p);  // a negative tick time
}

void time_prefix() { listing_next = put_time_prefix(listing_room(time_prefix_room)); }

// The line is stamped with the state from before the signature; then the signature's moment
// becomes beat 0, tick 0 of the measure that follows the whole measures counted so far.
void print_time_signature(std::int16_t nn, std::int16_t dd, std::int16_t cc, std::int16_t bb) {
    const std::int32_t values[] = {nn, denominator_value(dd), cc, bb};
    print_fixed_line(time_signature_line, values);
    apply_time_signature(state, Mf_current_time, nn, dd);
    state_changed();
    if (bar_times != 0) {
        mf_meter_map_add(Mf_current_time, nn, dd);
        forget_windows();
    }
}
