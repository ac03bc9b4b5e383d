// times.cpp: the time at the start of every event line, read back into ticks from the start
// of the track. A line holds the fields of one or more time forms (ticks, measure:beat:tick,
// seconds, bar.beat.tick), each told by its shape and turned back by the listing's own
// bookkeeping and maps (time_forms.h), fed from the listing's Tempo and TimeSig lines as
// midilist feeds them; of several fields one gives the tick, and the others must agree with it.
#include "listmidi.h"
#include "time_forms.h"
#include "vocabulary.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

// ---- The bookkeeping of the listing, as midilist keeps it: it belongs to the whole run ----
static ListingTimes times{};

// The times of the last two lines whose time was not a plain tick count, as written (the field
// that gave the tick), for the reports: that of the current line and that of the event before
// it. A line not found here wrote its time as ticks, and a report shows the number.
struct WrittenTime {
    std::int64_t line;          // the line it was read on; 0: none
    bool in_seconds;            // a time in seconds
    std::size_t length;         // of the text as written, which holds its first 32 bytes
    char text[scan_readable];
};
static WrittenTime written[2]{};
static int written_last = 0;    // the slot of the last one

// ---- The tempos and signatures of the whole file, gathered ahead ----
static std::vector<GatheredLine> gathered;           // every Tempo and TimeSig line of the listing
static std::vector<std::int32_t> signatures_of_track;  // of each track, gathered so far
static FileTimes whole_times{};                      // of the gathered lines, once resolved
static std::size_t gathered_next = 0;                // the next one that the reading meets
static bool whole = false;                           // the maps hold the whole file's

[[noreturn]] static void no_memory_for_the_maps() { fail_with("out of memory for the tempo and meter maps"); }

void times_reset() {
    listing_times_start(times, no_memory_for_the_maps);
    written[0] = {};
    written[1] = {};
    gathered.clear();
    signatures_of_track.clear();
    gathered_next = 0;
    whole = false;
}

// Each map is fed from the first time in its form on.
void times_header(std::int16_t format, std::int16_t file_division) {
    listing_times_header(times, format, file_division);
}

void times_track_start() { listing_times_track_start(times); }

static void gather(std::int32_t track, std::int64_t line, std::int32_t kind, const std::int32_t values[2], const TimeField* fields,
                   std::size_t count) {
    if (track < 0) track = 0;  // a line before any MTrk is refused when it is read
    const auto index = static_cast<std::size_t>(track);
    if (signatures_of_track.size() <= index) signatures_of_track.resize(index + 1, 0);
    GatheredLine g{};
    g.entry = {0, track, kind, {values[0], values[1]}};
    g.line = line;
    g.signatures_before = signatures_of_track[index];
    if (kind == MF_TIME_SIGNATURE) ++signatures_of_track[index];
    keep_gathered_field(g, fields, count);
    gathered.push_back(std::move(g));
}

// A tempo or signature read before the maps of the whole file were made has a time in ticks or
// measures: it is gathered with its tick.
static void gather_read(std::int32_t kind, std::int32_t time, const std::int32_t values[2], std::int64_t line) {
    if (whole) return;
    char text[16];
    const auto length = static_cast<std::size_t>(put_tick_field(text, time) - text);
    const TimeField field{0, time < 0, {time, 0, 0}, 0, text, length};
    gather(times.track, line, kind, values, &field, 1);
    gathered_next = gathered.size();
}

void times_tempo(std::int32_t time, std::int32_t tempo, std::int64_t line) {
    const std::int32_t values[2] = {tempo, 0};
    gather_read(MF_TEMPO, time, values, line);
}

void times_signature(std::int32_t time, std::int16_t nn, std::int16_t dd, std::int64_t line) {
    const std::int32_t values[2] = {nn, dd};
    gather_read(MF_TIME_SIGNATURE, time, values, line);
    listing_times_signature(times, time, nn, dd);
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

void times_check_boundary(std::int32_t tick, const char* boundary, const TrackPlace& previous) {
    const bool start = std::strcmp(boundary, track_start_line) == 0;
    const std::int32_t due = start ? 0 : previous.tick;
    if (tick == due) return;
    char track[80];
    if (start)
        std::snprintf(track, sizeof track, "the track starts at tick 0");
    else if (previous.line == 0)
        std::snprintf(track, sizeof track, "the track has no event, and ends at tick 0");
    else
        std::snprintf(track, sizeof track, "the last event of the track is at tick %" PRId32, due);
    scan_fail("the time of %s disagrees with its track: %s is tick %" PRId32 ", %s", boundary, time_as_written(scan_line, tick),
              tick, track);
}

// Keeps the text of the current line's time: the field that gives its tick.
static void keep_written(const TimeField& field) {
    written_last = 1 - written_last;
    WrittenTime& w = written[written_last];
    w.line = scan_line;
    w.in_seconds = field.form == seconds_form;
    w.length = field.length;
    std::memcpy(w.text, field.text, sizeof w.text);  // readable, the line's end or not (see scan_readable)
}

// ---- Reading the fields ----

static std::int64_t read_time_part(const char* name) { return scan_ranged(name, INT32_MIN, INT32_MAX); }

// Digits only, no sign: the parts after a point.
static bool scan_digits(std::int64_t& value, std::size_t& length) {
    const char* start = scan_next;
    if (scan_next == scan_line_end || *scan_next < '0' || *scan_next > '9' || !scan_number(value)) return false;
    length = static_cast<std::size_t>(scan_next - start);
    return true;
}

// One time field and the space after it: ticks and measures of 32-bit parts, or, after a point,
// seconds ("12.345678") or bars ("3.2.120"), whose parts are checked by their conversion.
static void scan_time_field(TimeField& field, bool first) {
    const char* start = scan_next;
    field = {0, *start == '-', {0, 0, 0}, 0, start, 0};
    std::int64_t number = 0;
    if (!scan_number(number)) scan_fail(first ? "missing the time at the start of the line" : "missing the digits of a time after '-'");
    if (scan_accept(".")) {
        field.numbers[0] = number < 0 ? -number : number;
        std::size_t length = 0;
        if (!scan_digits(field.numbers[1], length)) scan_fail("missing the digits after the point of a time");
        if (scan_accept(".")) {
            field.form = bar_form;
            if (!scan_digits(field.numbers[2], length)) scan_fail("missing the tick of a bar.beat.tick time");
        } else {
            field.form = seconds_form;
            field.decimals = length;
        }
    } else {
        scan_next = start;
        field.numbers[0] = read_time_part("time ");
        if (scan_accept(":")) {
            field.form = measure_form;
            field.numbers[1] = read_time_part("beat ");
            scan_expect(":", "the ':' before the tick of a measure:beat:tick time");
            field.numbers[2] = read_time_part("tick ");
        }
    }
    field.length = static_cast<std::size_t>(scan_next - start);
    scan_expect(" ", "the space after the time");
}

// Another time field comes next: a keyword begins with a letter, a time with a digit or a sign.
static bool time_follows() {
    return scan_next != scan_line_end && (*scan_next == '-' || static_cast<unsigned char>(*scan_next - '0') <= 9);
}

// midilist prints ticks where a form has no value (measures and bars of an SMPTE division, a
// divisor of 0, a stretch without bars), so ticks are taken in any field; the other forms only
// where midilist could have printed them. Of several fields, the first that gives its tick
// exactly is the one the others are checked against. A bar before the first, with a minus
// sign, is before the start of the track, as a negative time in seconds is, and is refused the
// same way.
// The time fields of a line up to its keyword, or up to `end`.
static std::size_t scan_time_fields(TimeField (&fields)[time_form_count], const char* end) {
    std::size_t count = 0;
    do {
        if (count == time_form_count) scan_fail("more than %zu times at the start of the line", time_form_count);
        scan_time_field(fields[count], count == 0);
        ++count;
    } while (scan_next < end && time_follows());
    return count;
}

static bool of_a_map(const TimeField* fields, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if ((fields[i].form & (seconds_form | bar_form)) != 0) return true;
    return false;
}

// The first time in seconds or bars of a track-by-track listing: the tempos and signatures of
// all its tracks must be known before it is read, and it is read again after them.
std::int32_t times_read_prefix(const TrackPlace& previous) {
    TimeField fields[time_form_count];
    const char* start = scan_next;
    const std::size_t count = scan_time_fields(fields, scan_line_end);
    if (!whole && of_a_map(fields, count)) {
        scan_next = start;
        hold_rest_of_listing(times.track);
        return times_read_prefix(previous);
    }
    for (std::size_t i = 0; i < count; ++i)
        if (fields[i].form == bar_form && fields[i].negative) {
            keep_written(fields[i]);
            times_fail_going_back(scan_line, 0, previous);
        }
    const TimeField& reference = fields[reference_time_field(fields, count)];
    keep_written(reference);
    std::int32_t tick = 0;
    if (const char* fault = time_field_tick(times, reference, previous.tick, tick)) scan_fail("%s", fault);
    for (std::size_t i = 0; i < count; ++i)
        if (&fields[i] != &reference)
            if (const char* fault = time_field_disagreement(times, fields[i], tick, reference)) scan_fail("%s", fault);
    return tick;
}

// ---- The times of the whole file ----

bool times_whole() { return whole; }

void times_gather(std::int32_t track, const char* fields, const char* fields_end, const char* keyword) {
    const char* const saved = scan_next;
    scan_next = fields;
    TimeField read[time_form_count];
    std::size_t count = 0;
    if (fields != fields_end && time_follows()) count = scan_time_fields(read, fields_end);
    scan_next = keyword;
    std::int32_t kind = 0, values[2] = {0, 0};
    if (count > 0 && read_time_meta(kind, values)) gather(track, scan_line, kind, values, read, count);
    scan_next = saved;
}

void times_resolve() {
    std::stable_sort(gathered.begin(), gathered.end(),
                     [](const GatheredLine& a, const GatheredLine& b) { return a.entry.track < b.entry.track; });
    std::int64_t line = 0;
    if (const char* fault = resolve_gathered(times, gathered, line)) scan_fail_at(line, "%s", fault);
    file_times_start(whole_times, times.format);
    std::int32_t tracks = 0;
    for (const GatheredLine& g : gathered) {
        for (; tracks <= g.entry.track; ++tracks) file_times_track(whole_times);
        file_times_add(whole_times, g.entry);
    }
    file_times_finish(whole_times);
    listing_times_whole_file(times, whole_times, every_time_form);
    whole = true;
}

// A line's time as the reading found it is that of its gathered tick; in seconds, any tick of
// the same microsecond is one (where ticks are shorter, one time stands for several).
std::int32_t times_gathered_tick(std::int32_t tick, std::int64_t line) {
    if (gathered_next >= gathered.size() || gathered[gathered_next].line != line)
        scan_fail_at(line, "a tempo or time signature whose bytes are folded onto the lines after it: its time cannot be "
                           "placed among the others (write it as a Tempo or TimeSig line)");
    const GatheredLine& g = gathered[gathered_next++];
    const bool in_seconds = g.field.form == seconds_form;
    if (g.entry.tick != tick &&
        !(in_seconds && mf_time_map_microseconds(times.map, g.entry.tick) == mf_time_map_microseconds(times.map, tick)))
        scan_fail_at(line, "time %s cannot come from the listing's Tempo and TimeSig lines: those before it in time give "
                           "it tick %" PRId32 ", the lines before it in its track tick %" PRId32,
                     time_as_written(line, tick), g.entry.tick, tick);
    return g.entry.tick;
}
