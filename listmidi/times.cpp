// times.cpp: the time at the start of every event line, read back into ticks from the start
// of the track. A line holds the fields of one or more time forms (ticks, measure:beat:tick,
// seconds, bar.beat.tick), each told by its shape and turned back by the listing's own
// bookkeeping and maps (time_forms.h), fed from the listing's Tempo and TimeSig lines as
// midilist feeds them; of several fields one gives the tick, and the others must agree with it.
#include "listmidi.h"
#include "time_forms.h"

#include <cstdint>

// ---- The bookkeeping of the listing, as midilist keeps it: it belongs to the whole run ----
static ListingTimes times{};

void times_reset() { listing_times_start(times); }

// Each map is fed from the first time in its form on.
void times_header(std::int16_t format, std::int16_t file_division) { listing_times_header(times, format, file_division, 0); }

void times_track_start() { listing_times_track_start(times); }

void times_tempo(std::int32_t time, std::int32_t tempo) { listing_times_tempo(times, time, tempo); }

void times_signature(std::int32_t time, std::int16_t nn, std::int16_t dd) { listing_times_signature(times, time, nn, dd); }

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
// exactly is the one the others are checked against.
std::int32_t times_read_prefix() {
    TimeField fields[time_form_count];
    std::size_t count = 0;
    do {
        if (count == time_form_count) scan_fail("more than %zu times at the start of the line", time_form_count);
        scan_time_field(fields[count], count == 0);
        ++count;
    } while (time_follows());
    const std::size_t reference = reference_time_field(fields, count);
    std::int32_t tick = 0;
    if (const char* fault = time_field_tick(times, fields[reference], tick)) scan_fail("%s", fault);
    for (std::size_t i = 0; i < count; ++i)
        if (i != reference)
            if (const char* fault = time_field_disagreement(times, fields[i], tick, fields[reference])) scan_fail("%s", fault);
    return tick;
}
