// times.cpp: the time at the start of every event line, read back into ticks from the start
// of the track. The measure:beat:tick form is undone with the same time-signature bookkeeping
// that midilist keeps while it lists, in the same widths, so every time comes back exactly;
// seconds and bar.beat.tick with the library's tempo and meter maps, fed as midilist feeds
// them, from the listing's own Tempo and TimeSig lines.
#include "listmidi.h"
#include "measures.h"
#include <midilist/midifile.h>
#include "wrap.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>

// ---- The bookkeeping of the listing, as midilist keeps it: it belongs to the whole run ----
static TimeSignatureState state = time_signature_start;
static const char* time_text = nullptr;  // the current line's time, for the reports to quote as written
static std::int16_t file_format = 0;

// The times of the last two lines whose time was not a plain tick count, as written, for the
// reports: that of the current line and that of the event before it. A line not found here
// wrote its time as ticks, and a report shows the number.
struct WrittenTime {
    std::int64_t line;          // the line it was read on; 0: none
    bool in_seconds;            // a time in seconds
    std::size_t length;         // of the text as written, which holds its first 32 bytes
    char text[scan_readable];
};
static WrittenTime written[2]{};
static int written_last = 0;    // the slot of the last one

// The Tempo lines fed into the tempo map so far, by tick (their low 24 bits, which the map
// takes): where a time in seconds stands for several ticks, a Tempo line is kept off the tick of
// another tempo (see times_place_tempo).
static std::map<std::int32_t, std::int32_t> tempo_ticks;

// The library's maps are fed from the first time in their form on, as midilist feeds them
// only for the form that reads them: a listing in another form holds no such times. A Tempo
// (or TimeSig) line read before the first time in seconds (or bars) was not fed, and a later
// time in that form cannot be read true.
struct MapFeed {
    bool on;      // times in this form have been read: every line of its kind is fed
    bool missed;  // a line of its kind passed before that
};
static MapFeed seconds_feed{};
static MapFeed bars_feed{};

void times_reset() {
    state = time_signature_start;
    seconds_feed = {};
    bars_feed = {};
    written[0] = {};
    written[1] = {};
    tempo_ticks.clear();
}

void times_header(std::int16_t format, std::int16_t file_division) {
    set_division(state, file_division);
    file_format = format;
    mf_time_maps_header(format, file_division);
    tempo_ticks.clear();
}

// In format 2 each track has maps of its own, so what the tracks before missed is no matter.
void times_track_start() {
    mf_time_maps_track_start();
    if (file_format == 2) {
        seconds_feed.missed = false;
        bars_feed.missed = false;
        tempo_ticks.clear();
    }
}

void times_tempo(std::int32_t time, std::int32_t tempo) {
    if (seconds_feed.on) {
        mf_tempo_map_add(time, tempo);
        tempo_ticks[time] = tempo & 0xFFFFFF;
    } else {
        seconds_feed.missed = true;
    }
}

// ---- Times as written, for the reports ----

static const WrittenTime* written_on(std::int64_t line) {
    for (const WrittenTime& w : written)
        if (w.line == line && line != 0) return &w;
    return nullptr;
}

// The time of an event as its line wrote it: the text, or the tick count. Two results may be
// used in one report.
static const char* time_as_written(std::int64_t line, std::int32_t tick) {
    if (const WrittenTime* w = written_on(line)) return scan_quote(w->text, w->length, sizeof w->text);
    static char numbers[2][16];
    static int next = 0;
    next = 1 - next;
    std::snprintf(numbers[next], sizeof numbers[next], "%" PRId32, tick);
    return numbers[next];
}

// "the time of the event before it", or the start of the track for the track's first event.
static void name_previous(const TrackPlace& previous, char* out, std::size_t size) {
    if (previous.line == 0)
        std::snprintf(out, size, "the start of the track");
    else
        std::snprintf(out, size, "%s, the time of the event before it", time_as_written(previous.line, previous.tick));
}

void times_fail_going_back(std::int64_t line, std::int32_t tick, const TrackPlace& previous) {
    char before[320];  // a quoted time of at most 131 characters, and the words
    name_previous(previous, before, sizeof before);
    scan_fail_at(line, "time %s goes back before %s (a file's delta times only go forward)", time_as_written(line, tick), before);
}

void times_fail_step(std::int64_t line, std::int32_t tick, const TrackPlace& previous, std::int64_t step) {
    char before[320];  // a quoted time of at most 131 characters, and the words
    name_previous(previous, before, sizeof before);
    scan_fail_at(line, "time %s is %" PRId64 " ticks after %s: above 0x0FFFFFFF, the largest delta time of a file",
                 time_as_written(line, tick), step, before);
}

// Keeps the text of the current line's time, which starts at `start` and ends before the space
// just read.
static void keep_written(const char* start, bool in_seconds) {
    written_last = 1 - written_last;
    WrittenTime& w = written[written_last];
    w.line = scan_line;
    w.in_seconds = in_seconds;
    w.length = static_cast<std::size_t>(scan_next - 1 - start);
    std::memcpy(w.text, start, sizeof w.text);  // readable, the line's end or not (see scan_readable)
}

// The first time of a form turns its feed on.
static void start_feed(MapFeed& feed, const char* form, const char* lines) {
    if (feed.on) return;
    if (feed.missed) scan_fail("a time %s after %s lines that were read in another form", form, lines);
    feed.on = true;
}

static std::int32_t read_time_field(const char* name) {
    return static_cast<std::int32_t>(scan_ranged(name, INT32_MIN, INT32_MAX));
}

// Undoes measure_time_of: the quotient comes back from the measure modulo 2^32, and the rest
// is exact in 64 bits (|beats| < 2^47, |since| < 2^62). A triple that midilist would print
// otherwise (a beat or a tick beyond its divisor, a sign that does not fit) is refused, so
// that every time read is the one time that lists as it was written.
static std::int32_t time_of_measure(const MeasureTime& m) {
    const std::int64_t quotient = wrap32(std::int64_t{m.measure} - state.measure_offset);
    const std::int64_t beats = quotient * state.beats_per_measure + m.beat;
    const std::int64_t since = beats * state.ticks_per_beat + m.tick;
    const std::int32_t time = wrap32(since + state.last_signature_time);
    const MeasureTime back = measure_time_of(state, time);
    if (back.measure != m.measure || back.beat != m.beat || back.tick != m.tick)
        scan_fail("time %s is not one of the current time signature (tick %ld lists as %ld:%ld:%ld)",
                  scan_quote(time_text, static_cast<std::size_t>(scan_next - 1 - time_text), 40), static_cast<long>(time),
                  static_cast<long>(back.measure), static_cast<long>(back.beat), static_cast<long>(back.tick));
    return time;
}

// Digits only, no sign: the parts after a point.
static bool scan_digits(std::int64_t& value, std::size_t& length) {
    const char* start = scan_next;
    if (scan_next == scan_line_end || *scan_next < '0' || *scan_next > '9' || !scan_number(value)) return false;
    length = static_cast<std::size_t>(scan_next - start);
    return true;
}

// A time in microseconds as midilist prints seconds: a sign, the seconds and six decimals.
static const char* seconds_text(std::int64_t microseconds) {
    static char text[40];
    const std::uint64_t magnitude = microseconds < 0 ? 0 - static_cast<std::uint64_t>(microseconds) : static_cast<std::uint64_t>(microseconds);
    std::snprintf(text, sizeof text, "%s%" PRIu64 ".%06" PRIu64, microseconds < 0 ? "-" : "", magnitude / 1000000, magnitude % 1000000);
    return text;
}

static std::int64_t distance(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

// "12.345678": seconds and up to six decimals, to the nearest tick. midilist prints six, and
// keeps to ticks where the division gives no seconds. Under ticks shorter than a microsecond,
// or a tempo of 0, one time stands for a run of ticks, of which the map gives the first; the
// event before it in the track may stand further on in the same run, and then its tick is
// taken, which keeps the track's order (no time goes back that was not written so).
static std::int32_t time_of_seconds(bool negative, std::int64_t whole, std::int64_t decimals, std::size_t length,
                                    const TrackPlace& previous) {
    if (length > 6) scan_fail("a time in seconds of more than six decimals (microseconds)");
    start_feed(seconds_feed, "in seconds", "Tempo");
    for (std::size_t i = length; i < 6; ++i) decimals *= 10;
    const std::int64_t microseconds = (negative ? -1 : 1) * (whole * 1000000 + decimals);  // |whole| <= 2^40
    std::int32_t tick = 0;
    if (mf_tempo_map_tick(microseconds, &tick) == 0) {
        if (mf_tempo_map_has_seconds() == 0) scan_fail("a time in seconds in a file whose division gives none");
        const char* quoted = scan_quote(time_text, static_cast<std::size_t>(scan_next - 1 - time_text), 40);
        const std::int32_t edge = microseconds < 0 ? INT32_MIN : INT32_MAX;
        scan_fail("time %s lies %s every tick (the %s, %" PRId32 ", is at %s)", quoted, microseconds < 0 ? "before" : "beyond",
                  microseconds < 0 ? "first" : "last", edge, seconds_text(mf_tempo_map_microseconds(edge)));
    }
    if (tick < previous.tick &&
        distance(mf_tempo_map_microseconds(previous.tick), microseconds) <= distance(mf_tempo_map_microseconds(tick), microseconds))
        tick = previous.tick;
    keep_written(time_text, true);
    return tick;
}

// "3.2.120": bar and beat from 1, the tick within the beat from 0, as the time signatures
// give them; only a triple that midilist prints.
static std::int32_t time_of_bars(std::int64_t bar, std::int64_t beat, std::int64_t tick_in_beat) {
    start_feed(bars_feed, "in bars", "TimeSig");
    std::int32_t tick = 0;
    if (beat > INT32_MAX || tick_in_beat > INT32_MAX ||
        mf_meter_map_tick(bar, static_cast<std::int32_t>(beat), static_cast<std::int32_t>(tick_in_beat), &tick) == 0)
        scan_fail("time %s is not one of the bars of the time signatures",
                  scan_quote(time_text, static_cast<std::size_t>(scan_next - 1 - time_text), 40));
    keep_written(time_text, false);
    return tick;
}

// A time with a point: seconds, or bars. A bar before the first, with a minus sign, is before
// the start of the track, as a negative time in seconds is, and is refused the same way.
static std::int32_t read_whole_file_time(bool negative, std::int64_t first, const TrackPlace& previous) {
    std::int64_t second = 0;
    std::size_t length = 0;
    if (!scan_digits(second, length)) scan_fail("missing the digits after the point of a time");
    if (scan_accept(".")) {
        std::int64_t third = 0;
        if (!scan_digits(third, length)) scan_fail("missing the tick of a bar.beat.tick time");
        scan_expect(" ", "the space after the time");
        if (negative) {
            keep_written(time_text, false);
            times_fail_going_back(scan_line, 0, previous);
        }
        return time_of_bars(first, second, third);
    }
    scan_expect(" ", "the space after the time");
    return time_of_seconds(negative, negative ? -first : first, second, length, previous);
}

// midilist prints ticks where it cannot print measures: for an SMPTE division (a negative
// word) always, and where a divisor is 0. Ticks are taken everywhere, so a listing may mix
// both forms; measure times only where midilist could have printed them.
std::int32_t times_read_prefix(const TrackPlace& previous) {
    const char* start = scan_next;
    time_text = start;
    std::int64_t number = 0;
    if (!scan_number(number)) scan_fail("missing the time at the start of the line");
    if (scan_accept(".")) return read_whole_file_time(*start == '-', number, previous);
    scan_next = start;
    const std::int32_t first = read_time_field("time ");
    if (!scan_accept(":")) {
        scan_expect(" ", "the space after the time");
        keep_written(start, false);  // a sign, or more digits than the quick way reads
        return first;
    }
    const std::int32_t beat = read_time_field("beat ");
    scan_expect(":", "the ':' before the tick of a measure:beat:tick time");
    const std::int32_t tick = read_time_field("tick ");
    scan_expect(" ", "the space after the time");
    if (state.division < 0) scan_fail("a measure:beat:tick time in a file with an SMPTE division");
    if (!has_measures(state))
        scan_fail("a measure:beat:tick time where the time signature gives %s of 0 (midilist prints ticks there)",
                  state.ticks_per_beat == 0 ? "ticks per beat" : "beats per measure");
    const std::int32_t time = time_of_measure({first, beat, tick});
    keep_written(start, false);
    return time;
}

// The tick of a Tempo line. Where its time in seconds stands for a run of ticks, the one that
// it was read as may hold a tempo of another value, put there by an earlier line: the new one
// would take its place (of two tempos at one tick the last holds), and the times after it,
// which midilist listed under both, would lose their ticks (a listing of tempos of 0 in two
// tracks could not be read back at all). It goes to the nearest tick of the same time that
// holds no other tempo instead, after it or else before it, down to the event before it in the
// track; 64 ticks at most each way (a hostile listing could make it search long), after which it
// takes the place all the same.
std::int32_t times_place_tempo(std::int32_t tick, std::int32_t tempo, std::int64_t line, const TrackPlace& previous) {
    const WrittenTime* w = written_on(line);
    if (w == nullptr || !w->in_seconds) return tick;
    const auto holds_another = [&](std::int32_t at) {
        const auto found = tempo_ticks.find(at);
        return found != tempo_ticks.end() && found->second != (tempo & 0xFFFFFF);
    };
    if (!holds_another(tick)) return tick;
    const std::int64_t time = mf_tempo_map_microseconds(tick);
    for (std::int64_t at = std::int64_t{tick} + 1; at <= INT32_MAX && at <= tick + 64; ++at) {
        if (mf_tempo_map_microseconds(static_cast<std::int32_t>(at)) != time) break;
        if (!holds_another(static_cast<std::int32_t>(at))) return static_cast<std::int32_t>(at);
    }
    for (std::int64_t at = std::int64_t{tick} - 1; at >= previous.tick && at >= tick - 64; --at) {
        if (mf_tempo_map_microseconds(static_cast<std::int32_t>(at)) != time) break;
        if (!holds_another(static_cast<std::int32_t>(at))) return static_cast<std::int32_t>(at);
    }
    return tick;
}

// As midilist does after a time signature's line: the signature's moment becomes beat 0 of
// the measure after the whole measures counted so far.
void times_signature(std::int32_t time, std::int16_t nn, std::int16_t dd) {
    apply_time_signature(state, time, nn, dd);
    if (bars_feed.on)
        mf_meter_map_add(time, nn, dd);
    else
        bars_feed.missed = true;
}
