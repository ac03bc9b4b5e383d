// times.cpp: the time at the start of every event line, read back into ticks from the start
// of the track. The measure:beat:tick form is undone with the same time-signature bookkeeping
// that midilist keeps while it lists, in the same widths, so every time comes back exactly.
#include "listmidi.h"
#include "measures.h"
#include "wrap.h"

#include <cstdint>

// ---- The bookkeeping of the listing, as midilist keeps it: it belongs to the whole run ----
static TimeSignatureState state = time_signature_start;

void times_reset() { state = time_signature_start; }

void times_set_division(std::int16_t file_division) { set_division(state, file_division); }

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
        scan_fail("time %ld:%ld:%ld is not one of the current time signature (tick %ld lists as %ld:%ld:%ld)",
                  static_cast<long>(m.measure), static_cast<long>(m.beat), static_cast<long>(m.tick),
                  static_cast<long>(time), static_cast<long>(back.measure), static_cast<long>(back.beat),
                  static_cast<long>(back.tick));
    return time;
}

// midilist prints ticks where it cannot print measures: for an SMPTE division (a negative
// word) always, and where a divisor is 0. Ticks are taken everywhere, so a listing may mix
// both forms; measure times only where midilist could have printed them.
std::int32_t times_read_prefix() {
    const char* start = scan_next;
    std::int64_t number = 0;
    if (!scan_number(number)) scan_fail("missing the time at the start of the line");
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
void times_signature(std::int32_t time, std::int16_t nn, std::int16_t dd) { apply_time_signature(state, time, nn, dd); }
