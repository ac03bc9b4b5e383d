// measures.h: the arithmetic of measure:beat:tick times, in the widths of the listing. midilist
// prints the times with it and listmidi reads them back with it, so the two agree to the bit.
#pragma once

#include "wrap.h"

#include <cstdint>

struct MeasureTime {
    std::int32_t measure;
    std::int32_t beat;
    std::int32_t tick;
};

// The measure form of a time `since` ticks after the last time signature, in signed 32 bits,
// every division truncating toward zero. Both divisors must be nonzero: where one is 0 the
// listing shows the tick time instead.
constexpr MeasureTime measure_time(std::int32_t since, std::int16_t ticks_per_beat, std::int16_t beats_per_measure,
                                   std::int16_t measure_offset) {
    const std::int32_t beats = div32(since, ticks_per_beat);
    return {wrap32(std::int64_t{div32(beats, beats_per_measure)} + measure_offset), rem32(beats, beats_per_measure),
            rem32(since, ticks_per_beat)};
}

// 2 to the power dd in signed 16 bits: dd <= 0 gives 1, 15 gives -32768, 16 and more give 0.
constexpr std::int16_t denominator_value(std::int16_t dd) {
    std::int16_t d = 1;
    for (std::int16_t i = 0; i < dd; ++i) d = wrap16(d * 2);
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
