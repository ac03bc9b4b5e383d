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
#include <map>

// ---- The tempos and signatures of a whole file ----

void file_times_start(FileTimes& times, std::int16_t format) {
    times.format = format;
    times.entries.clear();
    times.track_entries.clear();
    times.first_signatures.clear();
    times.ordinal = 0;
    times.ordinal_track = -1;
}

void file_times_track(FileTimes& times) { times.track_entries.push_back(times.entries.size()); }

// The signatures of a track are counted from 0, as a listing counts them in its lines.
void file_times_add(FileTimes& times, const TimeEntry& entry) {
    times.entries.push_back(entry);
    if (entry.kind != MF_TIME_SIGNATURE) return;
    if (entry.track != times.ordinal_track) {
        times.ordinal_track = entry.track;
        times.ordinal = 0;
    }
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
    times = {time_signature_start, measure_form, 0, mf_time_maps_default(), no_memory, nullptr, 0, -1, 0};
}

void listing_times_header(ListingTimes& times, std::int16_t format, std::int16_t division) {
    set_division(times.measures, division);
    times.format = format;
    mf_time_map_header(times.map, format, division);
    times.valid = forms_of_division(times.map, division);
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
    if (times.format != 2) {
        if (!fill_map(times.map, whole, -1, times.made)) times.no_memory();
    } else if (times.track >= 0) {  // within a track, which has maps of its own
        mf_time_map_track_start(times.map);
        if (!fill_map(times.map, whole, times.track, times.made)) times.no_memory();
    }
}

void listing_times_track_start(ListingTimes& times) {
    mf_time_map_track_start(times.map);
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

void listing_times_signature(ListingTimes& times, std::int32_t time, std::int16_t nn, std::int16_t dd) {
    apply_time_signature(times.measures, time, nn, dd);
    times.signatures = wrap32(std::int64_t{times.signatures} + 1);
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
static std::int64_t microseconds_in(const TimeField& field) {
    std::int64_t decimals = field.numbers[1];
    for (std::size_t i = field.decimals; i < 6; ++i) decimals *= 10;
    return (field.negative ? -1 : 1) * (field.numbers[0] * 1000000 + decimals);  // |whole| <= 2^40
}

static const char* microseconds_of(const TimeField& field, std::int64_t& microseconds) {
    if (field.decimals > 6) return refuse("a time in seconds of more than six decimals (microseconds)");
    microseconds = microseconds_in(field);
    return nullptr;
}

static std::int64_t distance(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

// Seconds to the nearest tick. midilist prints six decimals, and keeps to ticks where the
// division gives no seconds. Under ticks shorter than a microsecond, or a tempo of 0, one time
// stands for a run of ticks, of which the map gives the first; the event before it in the
// track may stand further on in the same run, and then its tick is taken, which keeps the
// track's order (no time goes back that was not written so).
//
// Where the ticks end in a tempo of 0, time stands still from its tick on, and a listing gives
// every later line the time of that Tempo line. The tick taken for the Tempo line may lie up to
// a tick of the tempo before it away from the time listed (ticks shorter than a microsecond
// earlier may have put a tempo a few ticks off), so a time that far past the standstill is
// taken as its first tick; one further is refused.
static bool within_standstill_at_end(MfTimeMap* map, std::int64_t microseconds, std::int32_t& tick) {
    const MfTempoSegment still = mf_time_map_tempo_segment(map, INT32_MAX);
    if (still.length == 0 || still.per_tick != 0 || still.first <= 0) return false;
    const auto first = static_cast<std::int32_t>(still.first);
    const MfTempoSegment before = mf_time_map_tempo_segment(map, first - 1);
    if (before.length == 0 || before.divisor == 0) return false;
    const std::int64_t slack = (before.per_tick + before.divisor - 1) / before.divisor;  // one tick, rounded up
    const std::int64_t past = microseconds - mf_time_map_microseconds(map, first);
    if (past < 0 || past > slack) return false;
    tick = first;
    return true;
}

static const char* tick_of_seconds(ListingTimes& times, const TimeField& field, std::int32_t previous, std::int32_t& tick) {
    std::int64_t microseconds = 0;
    if (const char* fault = microseconds_of(field, microseconds)) return fault;
    if (mf_time_map_tick(times.map, microseconds, &tick) == 0 && !within_standstill_at_end(times.map, microseconds, tick)) {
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
    const std::int64_t bar = field.negative ? -field.numbers[0] : field.numbers[0];
    if (field.numbers[1] <= INT32_MAX && field.numbers[2] <= INT32_MAX) {
        const auto beat = static_cast<std::int32_t>(field.numbers[1]), in_beat = static_cast<std::int32_t>(field.numbers[2]);
        // The line's tick is the one whose form at this line is the field: a time signature's tick
        // stands in the bar it cuts short until one there has been listed (see above).
        const auto listed_so = [&](std::int32_t t) {
            const MfBarTime b = listing_times_bar(times, t);
            return b.bar == bar && b.beat == beat && b.tick == in_beat;
        };
        std::int32_t t = 0;
        if (mf_time_map_bar_tick(times.map, bar, beat, in_beat, &t) != 0 && listed_so(t)) {
            tick = t;
            return nullptr;
        }
        if (times.whole != nullptr && mf_time_map_bar_tick_before_signature(times.map, bar, beat, in_beat, &t) != 0 && listed_so(t)) {
            tick = t;
            return nullptr;
        }
    }
    char text[48];
    return refuse("time %s is not one of the bars of the time signatures", quoted(field, text));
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
        if (const char* fault = microseconds_of(field, microseconds)) return fault;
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

// ---- Reading a listing's tempos and signatures ahead ----

void keep_gathered_field(GatheredLine& gathered, const TimeField* fields, std::size_t count) {
    const TimeField& reference = fields[reference_time_field(fields, count)];
    gathered.field = reference;
    const std::size_t kept = reference.length < sizeof gathered.text ? reference.length : sizeof gathered.text;
    std::memcpy(gathered.text, reference.text, kept);  // a report shows 40 bytes at most
    gathered.field.text = nullptr;
}

// The text of a gathered line's field, where the line stands now.
static void bind_text(GatheredLine& gathered) { gathered.field.text = gathered.text; }

namespace {

// The lines in the order of their ticks where those are known, or of their times in one form
// where they are not: ticks, bars and seconds all rise with the ticks (bars and seconds never
// go back in a listing of all tracks), and of one time the earlier line first, the lower track's.
struct Resolving {
    ListingTimes times;  // the listing's bookkeeping, with a map of the lines resolved so far
    std::vector<GatheredLine>* lines;
    std::int64_t* fault_line;
};

const TimeField& reference_of(const GatheredLine& g) { return g.field; }

bool is_signature(const GatheredLine& g) { return g.entry.kind == MF_TIME_SIGNATURE; }

// Where the tick of a line is known at once: a time in ticks or in measures.
bool known_at_once(const GatheredLine& g) { return reference_of(g).form == 0 || reference_of(g).form == measure_form; }

bool bars_before(const TimeField& a, const TimeField& b) {
    const std::int64_t bar_a = a.negative ? -a.numbers[0] : a.numbers[0], bar_b = b.negative ? -b.numbers[0] : b.numbers[0];
    if (bar_a != bar_b) return bar_a < bar_b;
    return a.numbers[1] != b.numbers[1] ? a.numbers[1] < b.numbers[1] : a.numbers[2] < b.numbers[2];
}

// Ticks and measures, through the measures of every signature in the listing's order.
const char* resolve_at_once(Resolving& r) {
    bool measures_lost = false;  // a signature before whose tick is not yet known
    for (GatheredLine& g : *r.lines) {
        const TimeField& field = reference_of(g);
        *r.fault_line = g.line;
        if (known_at_once(g)) {
            if (field.form == measure_form && measures_lost)
                return refuse("a measure:beat:tick time after a TimeSig line whose time is in seconds or bars alone");
            if (const char* fault = time_field_tick(r.times, field, 0, g.entry.tick)) return fault;
        }
        if (!is_signature(g)) continue;
        if (known_at_once(g))
            apply_time_signature(r.times.measures, g.entry.tick, wrap16(g.entry.values[0]), wrap16(g.entry.values[1]));
        else
            measures_lost = true;
    }
    return nullptr;
}

// The lines of one kind whose ticks are known, by tick and order, and the others by their
// time and order: the next of the two in time, until both are gone. `resolve` gives the tick of
// a line of the others under the map so far; `add` puts a line into the map.
template <typename Before, typename Resolve, typename Add>
const char* merge_in_time(Resolving& r, const std::vector<std::size_t>& known, std::vector<std::size_t> others, Before before,
                          Resolve resolve, Add add) {
    std::vector<GatheredLine>& lines = *r.lines;
    std::stable_sort(others.begin(), others.end(), [&](std::size_t a, std::size_t b) {
        return before(reference_of(lines[a]), reference_of(lines[b]));
    });
    std::vector<std::size_t> by_tick = known;
    std::stable_sort(by_tick.begin(), by_tick.end(), [&](std::size_t a, std::size_t b) { return lines[a].entry.tick < lines[b].entry.tick; });
    std::size_t k = 0, o = 0;
    while (k < by_tick.size() || o < others.size()) {
        if (o < others.size()) {
            GatheredLine& g = lines[others[o]];
            if (const char* fault = resolve(g)) {
                // A time that no tick has under the lines so far may be after one of those
                // whose tick is known: that one comes first, then the time is tried again.
                if (k < by_tick.size()) {
                    add(lines[by_tick[k++]]);
                    continue;
                }
                *r.fault_line = g.line;
                return fault;
            }
            const bool known_first = k < by_tick.size() && (lines[by_tick[k]].entry.tick < g.entry.tick ||
                                                            (lines[by_tick[k]].entry.tick == g.entry.tick && by_tick[k] < others[o]));
            if (!known_first) {
                add(g);
                ++o;
                continue;
            }
        }
        add(lines[by_tick[k++]]);
    }
    return nullptr;
}

[[noreturn]] void no_memory_of(const Resolving& r) { r.times.no_memory(); __builtin_unreachable(); }

// The tempos placed so far by tick: the tempo (its low 24 bits) and the line's index.
using Placed = std::map<std::int32_t, std::pair<std::int32_t, std::size_t>>;

// The tempos of one time, from the first tick of that time on, each track's in its order.
// Where several tracks have one, the next is that of the lowest track whose tempo is the one in
// force already (of the first 64 tracks), or else the lowest track's.
template <typename Place>
void place_run(Resolving& r, Placed& tempos, const std::vector<std::size_t>& run, std::int32_t first, Place place) {
    std::vector<GatheredLine>& lines = *r.lines;
    MfTimeMap* map = r.times.map;
    const std::int64_t at_time = mf_time_map_microseconds(map, first);
    const auto of_the_time = [&](std::int64_t t) {
        return t <= INT32_MAX && mf_time_map_microseconds(map, static_cast<std::int32_t>(t)) == at_time;
    };
    const auto value_of = [&](std::size_t index) { return lines[index].entry.values[0] & 0xFFFFFF; };
    // The run's tempos of each track, in order (the run is in the listing's order of tracks).
    std::vector<std::vector<std::size_t>> queues;
    for (const std::size_t index : run) {
        if (queues.empty() || lines[queues.back().front()].entry.track != lines[index].entry.track) queues.emplace_back();
        queues.back().push_back(index);
    }
    std::vector<std::size_t> taken(queues.size(), 0);
    std::int64_t last = first;
    for (std::size_t left = run.size(); left > 0; --left) {
        const MfTempoSegment in_force = mf_time_map_tempo_segment(map, static_cast<std::int32_t>(last));
        std::size_t chosen = queues.size(), examined = 0;
        for (std::size_t q = 0; q < queues.size() && examined < 64; ++q) {
            if (taken[q] == queues[q].size()) continue;
            if (chosen == queues.size()) chosen = q;  // the lowest track's, unless another changes nothing
            ++examined;
            if (in_force.length > 0 && in_force.per_tick == value_of(queues[q][taken[q]])) {
                chosen = q;
                break;
            }
        }
        GatheredLine& g = lines[queues[chosen][taken[chosen]++]];
        std::int64_t t = last;
        for (; t <= last + 64 && of_the_time(t); ++t) {
            const auto found = tempos.find(static_cast<std::int32_t>(t));
            if (found == tempos.end() || found->second.first == (g.entry.values[0] & 0xFFFFFF)) break;
        }
        if (!of_the_time(t)) t = last;  // the run is over: at one tick the last stands
        g.entry.tick = static_cast<std::int32_t>(t);
        place(g);
        last = t;
    }
}

// Tempos in seconds, in the order of their times, each under the tempos before it, among those
// whose ticks are known. Where one time stands for a run of ticks (ticks shorter than a
// microsecond, a tempo of 0), the map gives the first of them, and the tempos of that time go
// on ticks of the run one after another (place_run), off the tick of another tempo, so that
// each moves no time of those before it.
const char* resolve_tempos_in_seconds(Resolving& r, std::vector<std::size_t> known, std::vector<std::size_t> timed) {
    std::vector<GatheredLine>& lines = *r.lines;
    MfTimeMap* map = r.times.map;
    Placed tempos;
    // Of several at one tick the one that the listing holds last stands, in whatever order they
    // are placed.
    const auto place = [&](const GatheredLine& g) {
        const auto index = static_cast<std::size_t>(&g - lines.data());
        const auto found = tempos.find(g.entry.tick);
        if (found != tempos.end() && found->second.second > index) return;
        if (mf_time_map_add_tempo(map, g.entry.tick, g.entry.values[0]) != MF_OK) no_memory_of(r);
        tempos[g.entry.tick] = {g.entry.values[0] & 0xFFFFFF, index};
    };
    const auto us_of = [&](std::size_t i) { return microseconds_in(reference_of(lines[i])); };
    std::stable_sort(timed.begin(), timed.end(), [&](std::size_t a, std::size_t b) { return us_of(a) < us_of(b); });
    std::stable_sort(known.begin(), known.end(), [&](std::size_t a, std::size_t b) { return lines[a].entry.tick < lines[b].entry.tick; });
    std::size_t k = 0;
    for (std::size_t i = 0; i < timed.size();) {
        GatheredLine& head = lines[timed[i]];
        std::int32_t first = 0;
        if (const char* fault = time_field_tick(r.times, reference_of(head), INT32_MIN, first)) {
            if (k < known.size()) {  // it may come after a tempo whose tick is known (see merge_in_time)
                place(lines[known[k++]]);
                continue;
            }
            *r.fault_line = head.line;
            return fault;
        }
        if (k < known.size() && (lines[known[k]].entry.tick < first || (lines[known[k]].entry.tick == first && known[k] < timed[i]))) {
            place(lines[known[k++]]);
            continue;
        }
        std::size_t end = i + 1;
        const std::int64_t time = us_of(timed[i]);
        while (end < timed.size() && us_of(timed[end]) == time) ++end;
        const std::vector<std::size_t> run(timed.begin() + static_cast<std::ptrdiff_t>(i), timed.begin() + static_cast<std::ptrdiff_t>(end));
        place_run(r, tempos, run, first, place);
        i = end;
    }
    while (k < known.size()) place(lines[known[k++]]);
    return nullptr;
}

// The lines of one track in format 2, or of the whole file: signatures, then tempos, then
// the signatures in seconds, each kind in the order of its times.
const char* resolve_scope(Resolving& r, const std::vector<std::size_t>& scope) {
    std::vector<GatheredLine>& lines = *r.lines;
    MfTimeMap* map = r.times.map;
    mf_time_map_header(map, r.times.format, r.times.measures.division);
    std::vector<std::size_t> known[2], in_bars[2], in_seconds[2];  // [0] tempos, [1] signatures
    for (const std::size_t i : scope) {
        const int kind = is_signature(lines[i]) ? 1 : 0;
        if (known_at_once(lines[i]))
            known[kind].push_back(i);
        else if (reference_of(lines[i]).form == bar_form)
            in_bars[kind].push_back(i);
        else
            in_seconds[kind].push_back(i);
    }
    const GatheredLine* last_signature = nullptr;  // the last signature put into the map
    const auto add_meter = [&](std::int32_t tick, std::int32_t numerator, std::int32_t power) {
        if (mf_time_map_add_meter(map, tick, wrap16(numerator), wrap16(power)) != MF_OK) no_memory_of(r);
    };
    const auto add_signature = [&](const GatheredLine& g) {
        add_meter(g.entry.tick, g.entry.values[0], g.entry.values[1]);
        last_signature = &g;
    };
    // A signature listed after another at its tick is stamped in the bar that begins there, as
    // the last one at that tick counts it. Where the map's one there so far has no bars, the
    // map has no such bar: a meter of bars there for a moment tells its number.
    const auto starts_the_bar_at_the_last = [&](std::int64_t bar, std::int64_t beat, std::int64_t in_beat) {
        if (last_signature == nullptr || last_signature->entry.tick < 0 || beat != 1 || in_beat != 0) return false;
        const TimeEntry& last = last_signature->entry;
        add_meter(last.tick, 4, 2);
        const MfBarTime begun = mf_time_map_bar(map, last.tick);
        add_meter(last.tick, last.values[0], last.values[1]);  // of two at one tick the later holds
        return begun.bar == bar;
    };
    const auto signature_in_bars = [&](GatheredLine& g) {
        const TimeField& f = reference_of(g);
        const std::int64_t bar = f.negative ? -f.numbers[0] : f.numbers[0];
        if (f.numbers[1] <= INT32_MAX && f.numbers[2] <= INT32_MAX &&
            mf_time_map_bar_tick(map, bar, static_cast<std::int32_t>(f.numbers[1]), static_cast<std::int32_t>(f.numbers[2]),
                                 &g.entry.tick) != 0)
            return static_cast<const char*>(nullptr);
        if (starts_the_bar_at_the_last(bar, f.numbers[1], f.numbers[2])) {
            g.entry.tick = last_signature->entry.tick;
            return static_cast<const char*>(nullptr);
        }
        char text[48];
        return refuse("time %s of the TimeSig line is not one of the bars of the time signatures before it", quoted(f, text));
    };
    if (const char* fault = merge_in_time(r, known[1], in_bars[1], bars_before, signature_in_bars, add_signature)) return fault;
    // Tempos in bars: under the meter map of every signature, by the rule of their own lines.
    FileTimes meters{};
    file_times_start(meters, r.times.format);
    for (const std::size_t i : scope)
        if (is_signature(lines[i])) file_times_add(meters, lines[i].entry);
    file_times_finish(meters);
    ListingTimes at_line = r.times;
    at_line.whole = &meters;
    for (const std::size_t i : in_bars[0]) {
        GatheredLine& g = lines[i];
        at_line.track = g.entry.track;
        at_line.signatures = g.signatures_before;
        if (const char* fault = time_field_tick(at_line, reference_of(g), 0, g.entry.tick)) {
            *r.fault_line = g.line;
            return fault;
        }
        known[0].push_back(i);
    }
    // Tempos in seconds, each under the tempos before it.
    if (const char* fault = resolve_tempos_in_seconds(r, known[0], in_seconds[0])) return fault;
    // Signatures in seconds, under the whole tempo map.
    for (const std::size_t i : in_seconds[1]) {
        GatheredLine& g = lines[i];
        if (const char* fault = time_field_tick(r.times, reference_of(g), 0, g.entry.tick)) {
            *r.fault_line = g.line;
            return fault;
        }
    }
    return nullptr;
}

}  // namespace

const char* resolve_gathered(const ListingTimes& times, std::vector<GatheredLine>& lines, std::int64_t& fault_line) {
    MfTimeMap* map = mf_time_map_new();
    if (map == nullptr) times.no_memory();
    Resolving r{times, &lines, &fault_line};
    r.times.map = map;
    r.times.whole = nullptr;
    r.times.measures = time_signature_start;
    set_division(r.times.measures, times.measures.division);
    for (GatheredLine& g : lines) bind_text(g);
    const char* fault = resolve_at_once(r);
    std::vector<std::vector<std::size_t>> scopes(1);
    for (std::size_t i = 0; i < lines.size() && fault == nullptr; ++i) {
        const auto track = static_cast<std::size_t>(lines[i].entry.track < 0 ? 0 : lines[i].entry.track);
        if (times.format == 2 && scopes.size() <= track) scopes.resize(track + 1);
        scopes[times.format == 2 ? track : 0].push_back(i);
    }
    for (const std::vector<std::size_t>& scope : scopes)
        if (fault == nullptr && !scope.empty()) fault = resolve_scope(r, scope);
    mf_time_map_free(map);
    return fault;
}
