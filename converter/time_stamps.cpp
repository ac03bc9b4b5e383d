// time_stamps.cpp: the time at the start of every event line, as ticks from the start of
// the track or as measure:beat:tick counted from the time signatures met so far, and the
// bookkeeping that each time signature does for the lines after it.
#include "listing.h"
#include "measures.h"
#include "midilist.h"
#include "midifile.h"
#include "wrap.h"

// ---- Time-stamp state: it belongs to the run, not to a track ----
std::int16_t beats_per_measure = 4;     // numerator of the last time signature
std::int16_t ticks_per_beat = 96;       // ticks of the last signature's denominator note
std::int16_t division = 96;             // the header's division, ticks per quarter note
std::int16_t measure_offset = 0;        // whole measures before the last time signature
std::int32_t last_signature_time = 0;   // Mf_current_time of the last time signature

void reset_time_stamps() {
    beats_per_measure = 4;
    ticks_per_beat = 96;
    division = 96;
    measure_offset = 0;
    last_signature_time = 0;
}

BeatText beat_text{};

static void write_beat_text(std::int32_t measure, std::int32_t beat) {
    char* p = listing_put_decimal(beat_text.text, measure);
    *p++ = ':';
    p = listing_put_decimal(p, beat);
    *p++ = ':';
    beat_text.length = static_cast<std::uint8_t>(p - beat_text.text);
    beat_text.measure = measure;
    beat_text.beat = beat;
}

[[gnu::noinline]] static void make_beat_text(std::int32_t since) {
    const MeasureTime m = measure_time(since, ticks_per_beat, beats_per_measure, measure_offset);
    write_beat_text(m.measure, m.beat);
    beat_text.valid = since >= 0 && ticks_per_beat > 0;
    beat_text.ticks_per_beat = ticks_per_beat;
    beat_text.beats_per_measure = beats_per_measure;
    beat_text.measure_offset = measure_offset;
    beat_text.last_signature_time = last_signature_time;
    beat_text.since = since;
    beat_text.tick = m.tick;
}

// The beat after the one of the beat text, counted on from it without a division, for a line
// that falls within it (under a positive numerator, as real files have): the tick goes on
// from the last line's, and the beat passes to the next measure after the numerator's last.
// Returns the line's tick within that beat, or -1 for a line elsewhere.
static std::int32_t tick_in_next_beat(std::int32_t since) {
    if (!beat_text_state_holds() || beats_per_measure <= 0 || since < beat_text.since) return -1;
    const std::int64_t into_next = std::int64_t{since} - beat_text.since - (ticks_per_beat - beat_text.tick);
    return into_next >= 0 && into_next < ticks_per_beat ? static_cast<std::int32_t>(into_next) : -1;
}

static void move_to_next_beat(std::int32_t since, std::int32_t tick) {
    if (beat_text.beat + 1 < beats_per_measure)
        write_beat_text(beat_text.measure, beat_text.beat + 1);
    else
        write_beat_text(wrap32(std::int64_t{beat_text.measure} + 1), 0);
    beat_text.since = since;
    beat_text.tick = tick;
}

// Measure, beat and tick need both divisors; where either is 0 (a division of 0, a numerator
// of 0, a denominator too large for the division) the line falls back to its tick time.
char* put_measure_prefix(char* p) {
    if (ticks_per_beat == 0 || beats_per_measure == 0) return put_tick_prefix(p);
    const std::int32_t since = wrap32(std::int64_t{Mf_current_time} - last_signature_time);
    if (const std::int32_t tick = tick_in_next_beat(since); tick >= 0)
        move_to_next_beat(since, tick);
    else if (!beat_text_holds(since))
        make_beat_text(since);
    return put_prefix_within_beat(p, since);
}

void time_prefix() { listing_next = put_time_prefix(listing_room(time_prefix_room)); }

// The line is stamped with the state from before the signature; then the signature's moment
// becomes beat 0, tick 0 of the measure that follows the whole measures counted so far.
void print_time_signature(std::int16_t nn, std::int16_t dd, std::int16_t cc, std::int16_t bb) {
    const std::int16_t d = denominator_value(dd);
    time_prefix();
    listing_printf("TimeSig %d/%d %d %d\n", nn, d, cc, bb);

    const std::int32_t since = wrap32(std::int64_t{Mf_current_time} - last_signature_time);
    measure_offset = offset_after_signature(measure_offset, since, ticks_per_beat, beats_per_measure);
    last_signature_time = Mf_current_time;
    beats_per_measure = nn;
    ticks_per_beat = beat_ticks(division, d);
}
