// times.cpp: the time at the start of every event line, read back into ticks from the start
// of the track. The measure:beat:tick form is undone with the same time-signature bookkeeping
// that midilist keeps while it lists, in the same widths, so every time comes back exactly;
// seconds and bar.beat.tick with the library's tempo and meter maps, fed as midilist feeds
// them, from the listing's own Tempo and TimeSig lines.
#include "listmidi.h"
#include "measures.h"
#include <midilist/midifile.h>
#include "wrap.h"

#include <cstdint>

// ---- The bookkeeping of the listing, as midilist keeps it: it belongs to the whole run ----
static TimeSignatureState state = time_signature_start;
static const char* time_text = nullptr;  // the current line's time, for the reports to quote as written
static std::int16_t file_format = 0;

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
}

void times_header(std::int16_t format, std::int16_t file_division) {
    set_division(state, file_division);
    file_format = format;
    mf_time_maps_header(format, file_division);
}

// In format 2 each track has maps of its own, so what the tracks before missed is no matter.
void times_track_start() {
    mf_time_maps_track_start();
    if (file_format == 2) {
        seconds_feed.missed = false;
        bars_feed.missed = false;
    }
}

void times_tempo(std::int32_t time, std::int32_t tempo) {
    if (seconds_feed.on)
        mf_tempo_map_add(time, tempo);
    else
        seconds_feed.missed = true;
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

// "12.345678": seconds and up to six decimals, to the nearest tick. midilist prints six, and
// keeps to ticks where the division gives no seconds.
static std::int32_t time_of_seconds(bool negative, std::int64_t whole, std::int64_t decimals, std::size_t length) {
    if (length > 6) scan_fail("a time in seconds of more than six decimals (microseconds)");
    start_feed(seconds_feed, "in seconds", "Tempo");
    for (std::size_t i = length; i < 6; ++i) decimals *= 10;
    const std::int64_t microseconds = (negative ? -1 : 1) * (whole * 1000000 + decimals);  // |whole| <= 2^40
    std::int32_t tick = 0;
    if (mf_tempo_map_tick(microseconds, &tick) == 0)
        scan_fail(mf_tempo_map_has_seconds() == 0 ? "a time in seconds in a file whose division gives none"
                                                  : "a time in seconds beyond every tick of a track");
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
    return tick;
}

// A time with a point: seconds, or bars.
static std::int32_t read_whole_file_time(bool negative, std::int64_t first) {
    std::int64_t second = 0;
    std::size_t length = 0;
    if (!scan_digits(second, length)) scan_fail("missing the digits after the point of a time");
    std::int32_t tick = 0;
    if (scan_accept(".")) {
        std::int64_t third = 0;
        if (!scan_digits(third, length)) scan_fail("missing the tick of a bar.beat.tick time");
        scan_expect(" ", "the space after the time");
        tick = negative ? time_of_bars(-first, second, third) : time_of_bars(first, second, third);
    } else {
        scan_expect(" ", "the space after the time");
        tick = time_of_seconds(negative, negative ? -first : first, second, length);
    }
    return tick;
}

// midilist prints ticks where it cannot print measures: for an SMPTE division (a negative
// word) always, and where a divisor is 0. Ticks are taken everywhere, so a listing may mix
// both forms; measure times only where midilist could have printed them.
std::int32_t times_read_prefix() {
    const char* start = scan_next;
    time_text = start;
    std::int64_t number = 0;
    if (!scan_number(number)) scan_fail("missing the time at the start of the line");
    if (scan_accept(".")) return read_whole_file_time(*start == '-', number);
    scan_next = start;
    const std::int32_t first = read_time_field("time ");
    if (!scan_accept(":")) {
        scan_expect(" ", "the space after the time");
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
    return time_of_measure({first, beat, tick});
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
