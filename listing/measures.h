// measures.h: measure:beat:tick times and the time-signature state behind them, in the widths
// of the listing. midilist prints the times with it and listmidi reads them back with it, so
// the two agree to the bit.
#pragma once

#include "wrap.h"

#include <cstdint>

struct MeasureTime {
    std::int32_t measure;
    std::int32_t beat;
    std::int32_t tick;
};

// The state belongs to the whole listing, not to a track: a later track is measured against
// the last time signature of the tracks before it.
struct TimeSignatureState {
    std::int16_t beats_per_measure;    // numerator of the last time signature
    std::int16_t ticks_per_beat;       // ticks of the last signature's denominator note
    std::int16_t division;             // the header's division word, ticks per quarter note
    std::int16_t measure_offset;       // whole measures before the last time signature
    std::int32_t last_signature_time;  // track time of the last time signature
};

// 4/4, 96 ticks a beat, until the header gives the division.
inline constexpr TimeSignatureState time_signature_start = {4, 96, 96, 0, 0};

// The header's division, which also gives the ticks of a beat until the first time signature.
constexpr void set_division(TimeSignatureState& state, std::int16_t division) {
    state.division = division;
    state.ticks_per_beat = division;
}

// Measure, beat and tick need both divisors; where either is 0 (a division of 0, a numerator
// of 0, a denominator too large for the division) the listing shows the tick time instead.
constexpr bool has_measures(const TimeSignatureState& state) {
    return state.ticks_per_beat != 0 && state.beats_per_measure != 0;
}

// Ticks from the last time signature to `time`, in signed 32 bits (negative in a later track).
constexpr std::int32_t since_signature(const TimeSignatureState& state, std::int32_t time) {
    return wrap32(std::int64_t{time} - state.last_signature_time);
}

// The measure form of a time `since` ticks after the last time signature, in signed 32 bits,
// every division truncating toward zero. Both divisors must be nonzero (has_measures).
constexpr MeasureTime measure_time(std::int32_t since, std::int16_t ticks_per_beat, std::int16_t beats_per_measure,
                                   std::int16_t measure_offset) {
    const std::int32_t beats = div32(since, ticks_per_beat);
    return {wrap32(std::int64_t{div32(beats, beats_per_measure)} + measure_offset), rem32(beats, beats_per_measure),
            rem32(since, ticks_per_beat)};
}

constexpr MeasureTime measure_time_of(const TimeSignatureState& state, std::int32_t time) {
    return measure_time(since_signature(state, time), state.ticks_per_beat, state.beats_per_measure, state.measure_offset);
}

// 2 to the power dd in signed 16 bits: dd <= 0 gives 1, 15 gives -32768, 16 and more give 0.
constexpr std::int16_t denominator_value(std::int16_t dd) {
    std::int16_t d = 1;
    for (std::int16_t i = 0; i < dd && d != 0; ++i) d = wrap16(d * 2);
    return d;
}

// The measure offset after a time signature `since` ticks after the one before: the whole
// measures of the 16-bit product ticks_per_beat x beats_per_measure are added, in 16 bits.
// div32 makes a zero product add no measures.
constexpr std::int16_t offset_after_signature(std::int16_t measure_offset, std::int32_t since,
                                              std::int16_t ticks_per_beat, std::int16_t beats_per_measure) {
    const std::int16_t measure_ticks = wrap16(ticks_per_beat * beats_per_measure);  // wraps in 16 bits
    return wrap16(measure_offset + wrap16(div32(since, measure_ticks)));
}

// The ticks of a beat under the denominator value d: four times the division (in 16 bits)
// divided by d; a zero d gives 0, and -32768 / -1 wraps back to -32768.
constexpr std::int16_t beat_ticks(std::int16_t division, std::int16_t d) { return wrap16(div32(wrap16(division * 4), d)); }

// A time signature at `time`, from its first two bytes as signed values (the numerator and
// the exponent of the denominator): its moment becomes beat 0 of the measure after the whole
// measures counted so far.
constexpr void apply_time_signature(TimeSignatureState& state, std::int32_t time, std::int16_t nn, std::int16_t dd) {
    state.measure_offset =
        offset_after_signature(state.measure_offset, since_signature(state, time), state.ticks_per_beat, state.beats_per_measure);
    state.last_signature_time = time;
    state.beats_per_measure = nn;
    state.ticks_per_beat = beat_ticks(state.division, denominator_value(dd));
}
