// time_stamps.cpp: the time at the start of every event line, in ticks from the start of the
// track or in the forms that the flags ask for (measure:beat:tick counted from the time
// signatures met so far, seconds and bar.beat.tick of the whole file), with the bookkeeping
// that each tempo and time signature does for the lines after it. The listing's time forms
// (time_forms.h) give every field; this source keeps the text of the beat or the second of the
// last line for the lines after it, and must write what they give.
#include "time_stamps.h"

#include "midilist.h"
#include "output.h"
#include "speed.h"
#include "wrap.h"

#include <cstring>
#include <new>

// The "measure:beat:" of the last measure prefix, kept for the lines after it: most lines
// fall within the beat of the line before, and then only the tick is new and no division is
// needed (nor for a line in the beat after, which is counted on from it). It holds while the
// signature state it was made under holds, for a positive beat length and times that do not
// go back.
struct MeasureBeatText {
    std::uint32_t made_under;  // state_changes when it was made; 0 (never) when it cannot serve
    std::int32_t since;  // of the last line: ticks since the signature, 0 or more
    std::int32_t measure, beat;
    std::int32_t tick;  // its tick within the beat: smaller than ticks_per_beat in magnitude
    std::uint8_t length;
    char text[32];  // two signed 32-bit numbers and their colons, 24 characters at most
};

// ---- The bookkeeping: it belongs to the run, not to a track (but with -a each track has a
// clock of its own, whose state is the run's as the track-by-track listing had it there) ----

struct MapClock {
    MfTimeMap* map;
    MapTexts texts;
};

struct TrackClock {
    ListingTimes times;
    std::uint32_t state_changes;  // raised by every change of the measure state, for the beat text; never 0
    MeasureBeatText measure_beat;
    MeasureWindow measure;
    MapClock* map;
};

static MapClock listing_map{};
static TrackClock listing_clock{};
static TrackClock* clock = &listing_clock;  // the clock of the current line
const ListingTimes& listing_times = listing_clock.times;

KeptTimeTexts kept_times{};
constexpr SecondText no_second_text = {UINT64_MAX, 0, {}};
constexpr TickText no_tick_text = {std::uint32_t{1} << 31, 0, {}};

static const Literal no_track_field{};
const Literal* track_field = &no_track_field;
bool tracked_lines = false;

static void state_changed() {
    if (++clock->state_changes == 0) clock->state_changes = 1;
    clock->measure.length = 0;
}

// The windows of the segments of the library's map around a tick; a segment of a divisor, bar
// or beat below 2 has none (the map then gives every time itself). The divisor is the same for
// a whole file, so its reciprocal is kept.
static SecondsWindow seconds_window_at(std::int32_t tick) {
    static std::int64_t last_divisor = 0;
    static Reciprocal last_reciprocal{};
    const MfTempoSegment s = mf_time_map_tempo_segment(clock->times.map, tick);
    if (s.length == 0 || s.divisor < 2) return SecondsWindow{};
    if (s.divisor != last_divisor) {
        last_reciprocal = reciprocal_of(static_cast<std::uint64_t>(s.divisor));
        last_divisor = s.divisor;
    }
    return SecondsWindow{s.first, static_cast<std::uint64_t>(s.length), static_cast<std::uint64_t>(s.base),
                         static_cast<std::uint64_t>(s.per_tick), last_reciprocal};
}

static bool same_bar(const MfBarTime& a, const MfBarTime& b) { return a.bar == b.bar && a.beat == b.beat && a.tick == b.tick; }

static BarsWindow bars_window_at(std::int32_t tick) {
    MfTimeMap* map = clock->times.map;
    const MfMeterSegment s = mf_time_map_meter_segment(map, tick);
    if (s.length == 0 || s.bar_ticks < 2 || s.beat_ticks < 2) return BarsWindow{};
    const auto first = static_cast<std::int32_t>(s.first);  // 0 to INT32_MAX
    const bool cut = !same_bar(mf_time_map_bar_before_signature(map, first), mf_time_map_bar(map, first));
    return BarsWindow{s.first, static_cast<std::uint64_t>(s.length), s.bar,
                      static_cast<std::uint64_t>(s.bar_ticks), static_cast<std::uint64_t>(s.beat_ticks),
                      reciprocal_of(static_cast<std::uint64_t>(s.bar_ticks)),
                      reciprocal_of(static_cast<std::uint64_t>(s.beat_ticks)), cut};
}

// Whenever a map changes, its window may no longer hold, nor the text of a beat in bars.
static void forget_seconds_window() { kept_times.map->seconds_window = {}; }
static void forget_bars_window() {
    kept_times.map->bars_window = {};
    kept_times.map->bar_beat.first = kept_times.map->bar_beat.end = 0;
    kept_times.map->bar_beat.cut = INT64_MIN;
}

// The hook interface's maps ended the run the same way.
[[noreturn]] static void no_memory_for_the_maps() {
    print_error("malloc error!");
    end_run(1);
}

static const FileTimes* whole_file_times = nullptr;  // of the first pass, if there is one

void reset_time_stamps() {
    whole_file_times = nullptr;
    clock = &listing_clock;
    listing_clock = {};
    listing_times_start(listing_clock.times, no_memory_for_the_maps);
    listing_clock.state_changes = 1;
    listing_map = {listing_clock.times.map, {}};
    listing_clock.map = &listing_map;
    kept_times = {no_tick_text, no_second_text, &listing_clock.measure, &listing_map.texts};
    tracked_lines = false;
    state_changed();
}

void time_stamps_whole_file(const FileTimes* whole) { whole_file_times = whole; }

// The maps of the forms that the flags ask for are made or fed: they grow with every tempo and
// time signature, and a file can hold millions.
void time_stamps_header(std::int16_t format, std::int16_t division) {
    listing_times_header(clock->times, format, division);
    if (whole_file_times != nullptr) listing_times_whole_file(clock->times, *whole_file_times, time_forms);
    state_changed();
    forget_seconds_window();
    forget_bars_window();
}

void time_stamps_track_start() {
    listing_times_track_start(clock->times);
    forget_seconds_window();  // in format 2, the track has maps of its own
    forget_bars_window();
}

void time_stamps_set_state(const TimeSignatureState& any) {
    clock->times.measures = any;
    state_changed();
}

// ---- Measures ----

static bool beat_text_state_holds() { return clock->measure_beat.made_under == clock->state_changes; }

// Whether a line `since` ticks after the last time signature falls within the beat of the
// last measure prefix (which also means that both divisors are nonzero).
static bool beat_text_holds(std::int32_t since) {
    return beat_text_state_holds() && since >= clock->measure_beat.since &&
           since - clock->measure_beat.since < clock->times.measures.ticks_per_beat - clock->measure_beat.tick;
}

static void write_beat_text(std::int32_t measure, std::int32_t beat) {
    char* p = put_signed(clock->measure_beat.text, measure);
    *p++ = ':';
    p = put_signed(p, beat);
    *p++ = ':';
    clock->measure_beat.length = static_cast<std::uint8_t>(p - clock->measure_beat.text);
    clock->measure_beat.measure = measure;
    clock->measure_beat.beat = beat;
}

// The window of the beat of the beat text: from its first tick, the beat's length, but never
// past 2^31 - 1 ticks since the signature. The window is in track times, where a beat that
// holds the 2^31st tick since the signature goes on, while the ticks since it wrap there to
// negative counts (and so to other measures).
static void open_measure_window() {
    MeasureWindow& window = clock->measure;
    if (clock->measure_beat.made_under != clock->state_changes) {
        window.length = 0;
        return;
    }
    const std::int64_t beat_start = std::int64_t{clock->measure_beat.since} - clock->measure_beat.tick;  // since, 0 or more
    const std::int64_t before_wrap = std::int64_t{INT32_MAX} + 1 - beat_start;
    const std::int64_t beat = clock->times.measures.ticks_per_beat;
    window.first = std::int64_t{clock->times.measures.last_signature_time} + beat_start;
    window.length = static_cast<std::uint64_t>(beat < before_wrap ? beat : before_wrap);
    window.text_length = clock->measure_beat.length;
    std::memcpy(window.text, clock->measure_beat.text, sizeof window.text);
}

[[gnu::noinline]] static void make_measure_beat_text(std::int32_t since) {
    const TimeSignatureState& state = clock->times.measures;
    const MeasureTime m = measure_time(since, state.ticks_per_beat, state.beats_per_measure, state.measure_offset);
    write_beat_text(m.measure, m.beat);
    clock->measure_beat.made_under = since >= 0 && state.ticks_per_beat > 0 ? clock->state_changes : 0;
    clock->measure_beat.since = since;
    clock->measure_beat.tick = m.tick;
    open_measure_window();
}

// The beat after the one of the beat text, counted on from it without a division, for a line
// that falls within it (under a positive numerator, as real files have): the tick goes on
// from the last line's, and the beat passes to the next measure after the numerator's last.
// Returns the line's tick within that beat, or -1 for a line elsewhere.
static std::int32_t tick_in_next_beat(std::int32_t since) {
    const TimeSignatureState& state = clock->times.measures;
    if (!beat_text_state_holds() || state.beats_per_measure <= 0 || since < clock->measure_beat.since) return -1;
    const std::int64_t into_next = std::int64_t{since} - clock->measure_beat.since - (state.ticks_per_beat - clock->measure_beat.tick);
    return into_next >= 0 && into_next < state.ticks_per_beat ? static_cast<std::int32_t>(into_next) : -1;
}

static void move_to_next_beat(std::int32_t since, std::int32_t tick) {
    if (clock->measure_beat.beat + 1 < clock->times.measures.beats_per_measure)
        write_beat_text(clock->measure_beat.measure, clock->measure_beat.beat + 1);
    else
        write_beat_text(wrap32(std::int64_t{clock->measure_beat.measure} + 1), 0);
    clock->measure_beat.since = since;
    clock->measure_beat.tick = tick;
    open_measure_window();
}

// The measure field of a line within the beat of the beat text (or at its very time, whatever
// its state), which it becomes the last of.
[[gnu::always_inline]] inline static char* put_prefix_within_beat(char* p, std::int32_t since) {
    clock->measure_beat.tick += since - clock->measure_beat.since;
    clock->measure_beat.since = since;
    std::memcpy(p, clock->measure_beat.text, sizeof clock->measure_beat.text);
    p = put_int16(p + clock->measure_beat.length, static_cast<std::int16_t>(clock->measure_beat.tick));  // |tick| < 32768
    *p = ' ';
    return p + 1;
}

// A beat text is only ever made where the file has measures, and forgotten whenever the
// measure state changes (at a reset and the header too).
static char* put_measure_part(char* p, std::int32_t t) {
    if (!beat_text_kept || (clock->times.valid & measure_form) == 0 || !has_measures(clock->times.measures))
        return put_time_field(p, clock->times, measure_form, t);
    const std::int32_t since = since_signature(clock->times.measures, t);
    if (!beat_text_holds(since)) [[unlikely]] {
        if (const std::int32_t tick = tick_in_next_beat(since); tick >= 0)
            move_to_next_beat(since, tick);
        else
            make_measure_beat_text(since);
    }
    return put_prefix_within_beat(p, since);
}

// ---- Seconds and bars ----

[[gnu::noinline]] static void make_second_text(std::uint64_t at) {
    SecondText& second = kept_times.second;
    second.first = at - at % 1000000;
    char* end = put_below_ten_to_sixteen(second.text, at / 1000000);
    *end++ = '.';
    second.length = static_cast<std::uint8_t>(end - second.text);
}

// Seconds through the window of the tempo map around the time, and the text of its second.
// Where the division gives no seconds, for a negative tick and where the map has no window
// (a division of 1), the plain way.
static char* put_seconds_part(char* p, std::int32_t t) {
    SecondsWindow& window = kept_times.map->seconds_window;
    if (!clock_texts_kept || (clock->times.valid & seconds_form) == 0) return put_time_field(p, clock->times, seconds_form, t);
    if (static_cast<std::uint64_t>(std::int64_t{t} - window.first) >= window.length) window = seconds_window_at(t);
    if (static_cast<std::uint64_t>(std::int64_t{t} - window.first) >= window.length) return put_time_field(p, clock->times, seconds_form, t);
    const auto at = static_cast<std::uint64_t>(window_microseconds(window, t));
    if (at < kept_times.second.first || at - kept_times.second.first >= 1000000) make_second_text(at);
    return put_kept_time_prefix<seconds_form>(p, t);
}

[[gnu::noinline]] static void make_bar_beat_text(std::int32_t t) {
    const BarsWindow& window = kept_times.map->bars_window;
    BarBeatText& beat = kept_times.map->bar_beat;
    const MfBarTime bar = window_bar(window, t);
    const std::int64_t window_end = window.first + static_cast<std::int64_t>(window.length);
    beat.first = std::int64_t{t} - bar.tick;
    beat.end = beat.first + static_cast<std::int64_t>(window.beat_ticks);
    if (beat.end > window_end) beat.end = window_end;
    beat.cut = window.cut_at_first && beat.first == window.first ? beat.first : INT64_MIN;
    char* end = put_uint32(beat.text, static_cast<std::uint32_t>(bar.bar));  // at most 2^31
    *end++ = '.';
    end = put_uint32(end, static_cast<std::uint32_t>(bar.beat));
    *end++ = '.';
    beat.length = static_cast<std::uint8_t>(end - beat.text);
}

// Bars through the window of the meter map around the time, and the text of its beat; where
// the map has no window (no bars, or bars or beats of one tick), the plain way.
static char* put_bar_part(char* p, std::int32_t t) {
    BarsWindow& window = kept_times.map->bars_window;
    const BarBeatText& beat = kept_times.map->bar_beat;
    if (!clock_texts_kept || (clock->times.valid & bar_form) == 0) return put_time_field(p, clock->times, bar_form, t);
    if (t < beat.first || t >= beat.end) {
        if (static_cast<std::uint64_t>(std::int64_t{t} - window.first) >= window.length) {
            forget_bars_window();
            window = bars_window_at(t);
        }
        if (static_cast<std::uint64_t>(std::int64_t{t} - window.first) >= window.length) return put_time_field(p, clock->times, bar_form, t);
        make_bar_beat_text(t);
    }
    if (t == beat.cut) return put_time_field(p, clock->times, bar_form, t);
    return put_kept_time_prefix<bar_form>(p, t);
}

// ---- Ticks ----

[[gnu::noinline]] static void make_tick_text(std::uint32_t t) {
    TickText& kept = kept_times.ticks;
    kept.first = t - t % 10000;
    kept.length = static_cast<std::uint8_t>(put_uint32(kept.text, t / 10000) - kept.text);
}

// A tick time outside the kept text: from 10000 on it makes the text of its ten thousand.
static char* put_tick_part(char* p, std::int32_t t) {
    if (!tick_text_kept || t < 10000) return put_time_field(p, clock->times, 0, t);
    make_tick_text(static_cast<std::uint32_t>(t));
    return put_tick_time(p, t);
}

// ---- The prefix ----

char* put_other_prefix(char* p, std::int32_t t) {
    const TimeForms forms = listed_time_forms;
    if (forms == 0) return put_tick_part(p, t);
    if ((forms & measure_form) != 0) p = put_measure_part(p, t);
    if ((forms & seconds_form) != 0) p = put_seconds_part(p, t);
    if ((forms & bar_form) != 0) p = put_bar_part(p, t);
    return p;
}

void time_prefix(std::int32_t time) {
    char* p = put_time_prefix(listing_room(time_prefix_room + literal_room), time);
    listing_next = tracked_lines ? put_literal(p, *track_field) : p;
}

// The line is stamped with the state from before the signature; then the signature's moment
// becomes beat 0, tick 0 of the measure that follows the whole measures counted so far.
void write_time_signature(std::int32_t time, std::int16_t nn, std::int16_t dd, std::int16_t cc, std::int16_t bb) {
    const std::int32_t values[] = {nn, denominator_value(dd), cc, bb};
    write_fixed_line(time, time_signature_line, values);
    listing_times_signature(clock->times, time, nn, dd);
    state_changed();
}

void print_time_signature(std::int16_t nn, std::int16_t dd, std::int16_t cc, std::int16_t bb) {
    write_time_signature(Mf_current_time, nn, dd, cc, bb);
}

// ---- The clocks of -a ----

MapClock* map_clock_new(MfTimeMap* map) {
    auto* made = new (std::nothrow) MapClock{map, {}};
    return made;
}

void map_clock_free(MapClock* made) { delete made; }

MfTimeMap* map_of_clock(MapClock* made) { return made->map; }

// A copy of the listing's bookkeeping after the header (its forms and its maps), with the
// track's measures and map.
TrackClock* track_clock_new(const TimeSignatureState& start, MapClock* map, std::int32_t track) {
    auto* made = new (std::nothrow) TrackClock{listing_clock.times, 1, {}, {}, map};
    if (made == nullptr) return nullptr;
    made->times.measures = start;
    made->times.map = map->map;
    listing_times_enter_track(made->times, track);
    return made;
}

void track_clock_free(TrackClock* made) { delete made; }

void use_track_clock(TrackClock* to) {
    clock = to != nullptr ? to : &listing_clock;
    kept_times.measure = &clock->measure;
    kept_times.map = &clock->map->texts;
}

const TimeSignatureState& listing_measures() { return listing_clock.times.measures; }
