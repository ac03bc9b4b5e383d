// times.cpp: the time at the start of every event line, read back into ticks from the start
// of the track. The measure:beat:tick form is undone with the same time-signature bookkeeping
// that midilist keeps while it lists, in the same widths, so every time comes back exactly.
#include "listmidi.h"
#include "wrap.h"

#include <cstdint>

// ---- The bookkeeping of the listing: it belongs to the whole run, not to a track ----
static std::int16_t beats_per_measure = 4;     // numerator of the last time signature
static std::int16_t ticks_per_beat = 96;       // ticks of the last signature's denominator note
static std::int16_t division = 96;             // the header's division word
static std::int16_t measure_offset = 0;        // whole measures before the last time signature
static std::int32_t last_signature_time = 0;   // track time of the last time signature

void times_reset() {
    beats_per_measure = 4;
    ticks_per_beat = 96;
    division = 96;
    measure_offset = 0;
    last_signature_time = 0;
}

void times_set_division(std::int16_t file_division) {
    division = file_division;
    ticks_per_beat = file_division;
}

struct MeasureTime {
    std::int32_t measure;
    std::int32_t beat;
    std::int32_t tick;
};

// The measure form that midilist prints for a time: signed 32-bit, every division truncating
// toward zero. Only called with both divisors nonzero.
static MeasureTime measure_time_of(std::int32_t time) {
    const std::int32_t since = wrap32(std::int64_t{time} - last_signature_time);
    const std::int32_t beats = div32(since, ticks_per_beat);
    return {wrap32(std::int64_t{div32(beats, beats_per_measure)} + measure_offset), rem32(beats, beats_per_measure),
            rem32(since, ticks_per_beat)};
}

static std::int32_t read_time_field(const char* name) {
    return static_cast<std::int32_t>(scan_ranged(name, INT32_MIN, INT32_MAX));
}

// Undoes measure_time_of: the quotient comes back from the measure modulo 2^32, and the rest
// is exact in 64 bits (|beats| < 2^47, |since| < 2^62). A triple that midilist would print
// otherwise (a beat or a tick beyond its divisor, a sign that does not fit) is refused, so
// that every time read is the one time that lists as it was written.
static std::int32_t time_of_measure(const MeasureTime& m) {
    const std::int64_t quotient = wrap32(std::int64_t{m.measure} - measure_offset);
    const std::int64_t beats = quotient * beats_per_measure + m.beat;
    const std::int64_t since = beats * ticks_per_beat + m.tick;
    const std::int32_t time = wrap32(since + last_signature_time);
    const MeasureTime back = measure_time_of(time);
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
    if (division < 0) scan_fail("a measure:beat:tick time in a file with an SMPTE division");
    if (ticks_per_beat == 0 || beats_per_measure == 0)
        scan_fail("a measure:beat:tick time where the time signature gives %s of 0 (midilist prints ticks there)",
                  ticks_per_beat == 0 ? "ticks per beat" : "beats per measure");
    return time_of_measure({first, beat, tick});
}

// 2 to the power dd in signed 16 bits: dd <= 0 gives 1, 15 gives -32768, 16 and more give 0.
static std::int16_t denominator_value(std::int16_t dd) {
    std::int16_t d = 1;
    for (std::int16_t i = 0; i < dd; ++i) d = wrap16(d * 2);
    return d;
}

// As midilist does after a time signature's line: the signature's moment becomes beat 0 of
// the measure after the whole measures counted so far. div32 makes a zero product add no
// measures and a zero denominator value give 0 ticks per beat.
void times_signature(std::int32_t time, std::int16_t nn, std::int16_t dd) {
    const std::int16_t d = denominator_value(dd);
    const std::int16_t measure_ticks = wrap16(ticks_per_beat * beats_per_measure);  // wraps in 16 bits
    const std::int32_t since = wrap32(std::int64_t{time} - last_signature_time);
    measure_offset = wrap16(measure_offset + wrap16(div32(since, measure_ticks)));
    last_signature_time = time;
    beats_per_measure = nn;
    ticks_per_beat = wrap16(div32(wrap16(division * 4), d));  // -32768 / -1 wraps back to -32768
}
