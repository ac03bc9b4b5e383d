// time_forms.cpp: the times of the listing in their four forms, written from ticks and read
// back to ticks, with the bookkeeping of measures and the feeding of the library's maps that
// both directions share. The writing here is the plain way, a division for every field;
// midilist keeps the texts of the line before to spare most of them, and must write the same.
#include "time_forms.h"

#include "wrap.h"

#include <algorithm>
#include <cstdarg>
#include <charconv>
#include <cstdio>
#include <cstring>

// ---- The tempos and signatures of a whole file ----

void file_times_start(FileTimes& times, std::int16_t format) {
    times.format = format;
    times.entries.clear();
    times.track_entries.clear();
    times.first_signatures.clear();
    times.ordinal = 0;
}

void file_times_track(FileTimes& times) {
    times.track_entries.push_back(times.entries.size());
    times.ordinal = 0;
}

void file_times_add(FileTimes& times, const TimeEntry& entry) {
    times.entries.push_back(entry);
    if (entry.kind != MF_TIME_SIGNATURE) return;
    times.first_signatures.push_back({times.format == 2 ? entry.track : 0, entry.tick, entry.track, times.ordinal});
    ++times.ordinal;
}

static bool key_and_tick_before(const FirstSignature& a, const FirstSignature& b) {
    return a.key != b.key ? a.key < b.key : a.tick < b.tick;
}

// The signatures came in the file's order, so of those at one key and tick the first is the
// first that a stable sort keeps.
void file_times_finish(FileTimes& times) {
    std::vector<FirstSignature>& firsts = times.first_signatures;
    std::stable_sort(firsts.begin(), firsts.end(), key_and_tick_before);
    firsts.erase(std::unique(firsts.begin(), firsts.end(),
                             [](const FirstSignature& a, const FirstSignature& b) { return a.key == b.key && a.tick == b.tick; }),
                 firsts.end());
}

static bool feeds(const TimeEntry& entry, TimeForms forms) {
    return entry.kind == MF_TEMPO ? (forms & seconds_form) != 0 : (forms & bar_form) != 0;
}

bool fill_map(MfTimeMap* map, const FileTimes& times, std::int32_t track, TimeForms forms) {
    std::size_t first = 0, end = times.entries.size();
    if (times.format == 2) {
        if (track < 0 || static_cast<std::size_t>(track) >= times.track_entries.size()) return true;  // a track the pass did not reach
        first = times.track_entries[static_cast<std::size_t>(track)];
        if (static_cast<std::size_t>(track) + 1 < times.track_entries.size()) end = times.track_entries[static_cast<std::size_t>(track) + 1];
    }
    for (std::size_t i = first; i < end; ++i) {
        const TimeEntry& e = times.entries[i];
        if (!feeds(e, forms)) continue;
        const int status = e.kind == MF_TEMPO ? mf_time_map_add_tempo(map, e.tick, e.values[0])
                                              : mf_time_map_add_meter(map, e.tick, wrap16(e.values[0]), wrap16(e.values[1]));
        if (status != MF_OK) return false;
    }
    return true;
}

// ---- The bookkeeping ----

// Until the header, measures of the start state, and no seconds or bars: the maps have no division.
void listing_times_start(ListingTimes& times, void (*no_memory)()) {
    times = {time_signature_start, measure_form, 0, 0, 0, mf_time_maps_default(), no_memory, nullptr, 0, -1, 0};
}

void listing_times_header(ListingTimes& times, std::int16_t format, std::int16_t division, TimeForms fed) {
    set_division(times.measures, division);
    times.fed = static_cast<TimeForms>(fed & (seconds_form | bar_form));
    times.format = format;
    mf_time_map_header(times.map, format, division);
    times.valid = forms_of_division(times.map, division);
    times.fed &= times.valid;  // a map of no values need not grow
}

TimeForms forms_of_division(MfTimeMap* map, std::int16_t division) {
    // No measures nor bars for an SMPTE division (negative), nor bars for one of 0; seconds
    // wherever the library's tempo map has them.
    return static_cast<TimeForms>((division >= 0 ? measure_form : 0) | (mf_time_map_has_seconds(map) != 0 ? seconds_form : 0) |
                                  (division > 0 ? bar_form : 0));
}

void listing_times_whole_file(ListingTimes& times, const FileTimes& whole, TimeForms forms) {
    times.whole = &whole;
    times.made = static_cast<TimeForms>(forms & times.valid & (seconds_form | bar_form));
    times.fed = 0;
    if (times.format != 2 && !fill_map(times.map, whole, -1, times.made)) times.no_memory();
}

void listing_times_track_start(ListingTimes& times) {
    mf_time_map_track_start(times.map);
    if (times.format == 2) times.missed = 0;
    listing_times_enter_track(times, wrap32(std::int64_t{times.track} + 1));
}

void listing_times_enter_track(ListingTimes& times, std::int32_t track) {
    times.track = track;
    times.signatures = 0;
    if (times.whole != nullptr && times.format == 2 && !fill_map(times.map, *times.whole, track, times.made)) times.no_memory();
}

bool listing_times_signature_ahead(const ListingTimes& times, std::int32_t tick) {
    if (times.whole == nullptr) return false;
    const std::vector<FirstSignature>& firsts = times.whole->first_signatures;
    const FirstSignature wanted{times.format == 2 ? times.track : 0, tick, 0, 0};
    const auto found = std::lower_bound(firsts.begin(), firsts.end(), wanted, key_and_tick_before);
    if (found == firsts.end() || found->key != wanted.key || found->tick != tick) return false;
    return found->track > times.track || (found->track == times.track && found->ordinal >= times.signatures);
}

MfBarTime listing_times_bar(const ListingTimes& times, std::int32_t tick) {
    return listing_times_signature_ahead(times, tick) ? mf_time_map_bar_before_signature(times.map, tick)
                                                      : mf_time_map_bar(times.map, tick);
}

bool listing_times_tempo(ListingTimes& times, std::int32_t time, std::int32_t tempo) {
    if (times.whole != nullptr) return false;
    if ((times.fed & seconds_form) == 0) {
        times.missed |= seconds_form;
        return false;
    }
    if (mf_time_map_add_tempo(times.map, time, tempo) != MF_OK) times.no_memory();
    return true;
}

bool listing_times_signature(ListingTimes& times, std::int32_t time, std::int16_t nn, std::int16_t dd) {
    apply_time_signature(times.measures, time, nn, dd);
    times.signatures = wrap32(std::int64_t{times.signatures} + 1);
    if (times.whole != nullptr) return false;
    if ((times.fed & bar_form) == 0) {
        times.missed |= bar_form;
        return false;
    }
    if (mf_time_map_add_meter(times.map, time, nn, dd) != MF_OK) times.no_memory();
    return true;
}

// A time in a form of a map is read: the map is fed from now on. False when a line of its kind
// passed unfed before.
static bool feed(ListingTimes& times, TimeForms form) {
    if ((times.fed & form) != 0) return true;
    times.fed |= form;
    return (times.missed & form) == 0;
}

// ---- Writing ----

char* put_tick_field(char* p, std::int32_t tick) { return std::to_chars(p, p + 11, tick).ptr; }

char* put_measure_field(char* p, const MeasureTime& time) {
    p = std::to_chars(p, p + 11, time.measure).ptr;
    *p++ = ':';
    p = std::to_chars(p, p + 11, time.beat).ptr;
    *p++ = ':';
    return std::to_chars(p, p + 11, time.tick).ptr;
}

// The magnitude's seconds (13 digits at most) and its six decimals.
char* put_seconds_field(char* p, std::int64_t microseconds) {
    if (microseconds < 0) *p++ = '-';
    const std::uint64_t magnitude =
        microseconds < 0 ? 0 - static_cast<std::uint64_t>(microseconds) : static_cast<std::uint64_t>(microseconds);
    p = std::to_chars(p, p + 20, magnitude / 1000000).ptr;
    *p++ = '.';
    char decimals[8];
    std::snprintf(decimals, sizeof decimals, "%06u", static_cast<unsigned>(magnitude % 1000000));
    std::memcpy(p, decimals, 6);
    return p + 6;
}

char* put_bar_field(char* p, const MfBarTime& time) {
    p = std::to_chars(p, p + 20, time.bar).ptr;
    *p++ = '.';
    p = std::to_chars(p, p + 11, time.beat).ptr;
    *p++ = '.';
    return std::to_chars(p, p + 11, time.tick).ptr;
}

char* put_time_field(char* p, const ListingTimes& times, TimeForms form, std::int32_t tick) {
    const bool valid = (times.valid & form) != 0;
    if (form == measure_form && valid && has_measures(times.measures)) {
        p = put_measure_field(p, measure_time_of(times.measures, tick));
    } else if (form == seconds_form && valid) {
        p = put_seconds_field(p, mf_time_map_microseconds(times.map, tick));
    } else if (const MfBarTime bar = form == bar_form && valid ? listing_times_bar(times, tick) : MfBarTime{0, 0, 0}; bar.bar != 0) {
        p = put_bar_field(p, bar);
    } else {
        p = put_tick_field(p, tick);
    }
    *p = ' ';
    return p + 1;
}

char* put_time_fields(char* p, const ListingTimes& times, TimeForms forms, std::int32_t tick) {
    if (forms == 0) return put_time_field(p, times, 0, tick);
    for (TimeForms form = measure_form; form <= bar_form; form = static_cast<TimeForms>(form << 1))
        if ((forms & form) != 0) p = put_time_field(p, times, form, tick);
    return p;
}

// ---- Reading ----

static char report[256];  // the last report of a field

// A field as a report quotes it: at most 40 characters, "..." after a longer one. A field holds
// digits, signs, colons and points only, which need no escape.
static const char* quoted(const TimeField& field, char (&room)[48]) {
    const std::size_t shown = field.length < 40 ? field.length : 40;
    std::memcpy(room, field.text, shown);
    std::strcpy(room + shown, field.length > shown ? "..." : "");
    return room;
}

[[gnu::format(printf, 1, 2)]] static const char* refuse(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(report, sizeof report, format, args);
    va_end(args);
    return report;
}

// Undoes measure_time_of: the quotient comes back from the measure modulo 2^32, and the rest
// is exact in 64 bits (|beats| < 2^47, |since| < 2^62). A triple that midilist would print
// otherwise (a beat or a tick beyond its divisor, a sign that does not fit) is refused, so
// that every time read is the one time that lists as it was written.
static const char* tick_of_measures(const ListingTimes& times, const TimeField& field, std::int32_t& tick) {
    const TimeSignatureState& state = times.measures;
    if ((times.valid & measure_form) == 0) return refuse("a measure:beat:tick time in a file with an SMPTE division");
    if (!has_measures(state))
        return refuse("a measure:beat:tick time where the time signature gives %s of 0 (midilist prints ticks there)",
                      state.ticks_per_beat == 0 ? "ticks per beat" : "beats per measure");
    const MeasureTime m = {wrap32(field.numbers[0]), wrap32(field.numbers[1]), wrap32(field.numbers[2])};
    const std::int64_t quotient = wrap32(std::int64_t{m.measure} - state.measure_offset);
    const std::int64_t beats = quotient * state.beats_per_measure + m.beat;
    const std::int64_t since = beats * state.ticks_per_beat + m.tick;
    const std::int32_t time = wrap32(since + state.last_signature_time);
    const MeasureTime back = measure_time_of(state, time);
    if (back.measure != m.measure || back.beat != m.beat || back.tick != m.tick) {
        char text[48];
        return refuse("time %s is not one of the current time signature (tick %ld lists as %ld:%ld:%ld)", quoted(field, text),
                      static_cast<long>(time), static_cast<long>(back.measure), static_cast<long>(back.beat),
                      static_cast<long>(back.tick));
    }
    tick = time;
    return nullptr;
}

// The microseconds of "12.345678" (up to six decimals), after the checks that the form allows it.
static const char* microseconds_of(ListingTimes& times, const TimeField& field, std::int64_t& microseconds) {
    if (field.decimals > 6) return refuse("a time in seconds of more than six decimals (microseconds)");
    if (!feed(times, seconds_form)) return refuse("a time in seconds after Tempo lines that were read in another form");
    std::int64_t decimals = field.numbers[1];
    for (std::size_t i = field.decimals; i < 6; ++i) decimals *= 10;
    microseconds = (field.negative ? -1 : 1) * (field.numbers[0] * 1000000 + decimals);  // |whole| <= 2^40
    return nullptr;
}

static std::int64_t distance(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

// Seconds to the nearest tick. midilist prints six decimals, and keeps to ticks where the
// division gives no seconds. Under ticks shorter than a microsecond, or a tempo of 0, one time
// stands for a run of ticks, of which the map gives the first; the event before it in the
// track may stand further on in the same run, and then its tick is taken, which keeps the
// track's order (no time goes back that was not written so).
static const char* tick_of_seconds(ListingTimes& times, const TimeField& field, std::int32_t previous, std::int32_t& tick) {
    std::int64_t microseconds = 0;
    if (const char* fault = microseconds_of(times, field, microseconds)) return fault;
    if (mf_time_map_tick(times.map, microseconds, &tick) == 0) {
        if (mf_time_map_has_seconds(times.map) == 0) return refuse("a time in seconds in a file whose division gives none");
        const std::int32_t edge = microseconds < 0 ? INT32_MIN : INT32_MAX;
        char text[48], edge_time[32];
        *put_seconds_field(edge_time, mf_time_map_microseconds(times.map, edge)) = '\0';
        return refuse("time %s lies %s every tick (the %s, %ld, is at %s)", quoted(field, text),
                      microseconds < 0 ? "before" : "beyond", microseconds < 0 ? "first" : "last", static_cast<long>(edge),
                      edge_time);
    }
    if (tick < previous &&
        distance(mf_time_map_microseconds(times.map, previous), microseconds) <=
            distance(mf_time_map_microseconds(times.map, tick), microseconds))
        tick = previous;
    return nullptr;
}

// "3.2.120": bar and beat from 1, the tick within the beat from 0, as the time signatures give
// them; only a triple that midilist prints.
static const char* tick_of_bars(ListingTimes& times, const TimeField& field, std::int32_t& tick) {
    if (!feed(times, bar_form)) return refuse("a time in bars after TimeSig lines that were read in another form");
    const std::int64_t bar = field.negative ? -field.numbers[0] : field.numbers[0];
    if (field.numbers[1] > INT32_MAX || field.numbers[2] > INT32_MAX ||
        mf_time_map_bar_tick(times.map, bar, static_cast<std::int32_t>(field.numbers[1]), static_cast<std::int32_t>(field.numbers[2]),
                             &tick) == 0) {
        char text[48];
        return refuse("time %s is not one of the bars of the time signatures", quoted(field, text));
    }
    return nullptr;
}

const char* time_field_tick(ListingTimes& times, const TimeField& field, std::int32_t previous, std::int32_t& tick) {
    switch (field.form) {
        case measure_form: return tick_of_measures(times, field, tick);
        case seconds_form: return tick_of_seconds(times, field, previous, tick);
        case bar_form: return tick_of_bars(times, field, tick);
        default: tick = wrap32(field.numbers[0]); return nullptr;  // ticks, which the reader keeps to 32 bits
    }
}

// A field in seconds is compared in microseconds: the time of a tick is exact, while the tick of
// a time is only the nearest where ticks are shorter than a microsecond.
const char* time_field_disagreement(ListingTimes& times, const TimeField& field, std::int32_t tick, const TimeField& reference) {
    char field_text[48], reference_text[48];
    if (field.form == seconds_form) {
        std::int64_t microseconds = 0;
        if (const char* fault = microseconds_of(times, field, microseconds)) return fault;
        if (mf_time_map_has_seconds(times.map) == 0) return refuse("a time in seconds in a file whose division gives none");
        const std::int64_t at_tick = mf_time_map_microseconds(times.map, tick);
        if (at_tick == microseconds) return nullptr;
        char seconds[32];
        *put_seconds_field(seconds, at_tick) = '\0';
        return refuse("the times of the line disagree: %s is tick %ld, at %s seconds, not %s", quoted(reference, reference_text),
                      static_cast<long>(tick), seconds, quoted(field, field_text));
    }
    std::int32_t own = 0;
    if (const char* fault = time_field_tick(times, field, tick, own)) return fault;
    if (own == tick) return nullptr;
    return refuse("the times of the line disagree: %s is tick %ld, %s is tick %ld", quoted(reference, reference_text),
                  static_cast<long>(tick), quoted(field, field_text), static_cast<long>(own));
}

std::size_t reference_time_field(const TimeField* fields, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (fields[i].form != seconds_form) return i;
    return 0;
}
