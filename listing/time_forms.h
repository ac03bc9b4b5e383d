// time_forms.h: the time at the head of an event line, in every form of the listing, once for
// both programs. Ticks count from the start of the track; measure:beat:tick from the time
// signatures met so far, in the order of the file; seconds and bar.beat.tick are those of the
// whole file, from the library's tempo and meter maps. midilist writes the times from here,
// listmidi reads them back to ticks here, and both feed the maps by the one rule below, so that
// every time comes back exactly.
#pragma once

#include "measures.h"

#include <midilist/midifile.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The forms besides ticks, a bit each. A line holds a field for every form asked, in the order
// of the bits (measures, seconds, bars), each followed by a space; with none, its time in ticks.
// A form that has no value at a line's tick (no bars there, a divisor of 0) or in the whole
// file (measures or bars of an SMPTE division, seconds of a division of 0) gives the tick time
// in its field.
using TimeForms = std::uint8_t;
inline constexpr TimeForms measure_form = 1;  // -b, -t: measure:beat:tick
inline constexpr TimeForms seconds_form = 2;  // -s: seconds and six decimals
inline constexpr TimeForms bar_form = 4;      // -g: bar.beat.tick, bar and beat from 1
inline constexpr TimeForms every_time_form = measure_form | seconds_form | bar_form;
inline constexpr std::size_t time_form_count = 3;

// ---- Whose tempo, whose meter ----

// Every tempo and every time signature of a file applies from its tick on to every line of
// every track, as a sequencer plays them; in format 2, whose tracks are patterns of their own,
// a track's apply to its own lines alone. So the maps of seconds and bars are made ahead from
// all of them: midilist gathers them in a first pass over the file, listmidi in one over the
// listing. Of several at one tick, the one the file holds last stands: the highest track's,
// and in one track the later. A tick then has one time in seconds in every track.
//
// A time signature in the middle of a bar starts a new bar at its tick, and so a line at that
// very tick is stamped in the new bar only once a signature at that tick has been listed before
// it, in the order of a listing of all tracks: at one tick the lower track first, within a
// track the file's order. The lines of that tick before the first such signature, and the
// signature's own line, stand at the place in the bar in progress there, which it cuts short:
// 4/4, then 3/4 at beat 2 of bar 3, lists "3.2.0 TimeSig 3/4 ..." and 4.1.0 after it. The bars
// and seconds of a listing of all tracks never go back (but where a track's own times do), and
// a listing read back gives every line its tick again.

// A tempo or a time signature of the file, as the first pass finds it.
struct TimeEntry {
    std::int32_t tick;
    std::int32_t track;      // from 0
    std::int32_t kind;       // MF_TEMPO or MF_TIME_SIGNATURE
    std::int32_t values[2];  // the tempo; the numerator and the exponent of the denominator
};

// The first time signature at a tick: in format 2 of each track apart (key: the track), of the
// whole file otherwise (key 0); where it stands among the signatures of its track, from 0.
struct FirstSignature {
    std::int32_t key;
    std::int32_t tick;
    std::int32_t track;
    std::int32_t ordinal;
};

// The tempos and signatures of a whole file, in the file's order, a track's together.
struct FileTimes {
    std::int16_t format;
    std::vector<TimeEntry> entries;
    std::vector<std::size_t> track_entries;       // where each track's begin in entries
    std::vector<FirstSignature> first_signatures;  // by key and tick, once file_times_finish has run
    std::int32_t ordinal;                          // the signatures of the last track so far
    std::int32_t ordinal_track;                    // that track
};

// A first pass fills one: the header's format, then each track's start and its tempos and
// signatures, as they come; then the table of first signatures is made.
void file_times_start(FileTimes& times, std::int16_t format);
void file_times_track(FileTimes& times);
void file_times_add(FileTimes& times, const TimeEntry& entry);
void file_times_finish(FileTimes& times);
// The track's tempos and signatures (the whole file's outside format 2) into an emptied map,
// those of the forms given: tempos for seconds, signatures for bars. False without memory.
bool fill_map(MfTimeMap* map, const FileTimes& times, std::int32_t track, TimeForms forms);

// ---- The bookkeeping of one listing's times ----

// Measures are counted through every time signature, in the order of the lines. The maps of
// seconds and bars hold the tempos and signatures of the whole file (see above), made ahead of
// the lines that read them.
struct ListingTimes {
    TimeSignatureState measures;  // the measure bookkeeping: it belongs to the whole listing
    TimeForms valid;              // the forms that the header's division gives values for
    std::int16_t format;          // the header's: in format 2 each track has maps of its own
    MfTimeMap* map;               // the tempo and meter maps: the library's own one, unless a
                                  // program keeps maps of its own (midilist -a in format 2)
    void (*no_memory)();          // what a map that cannot grow does: ends the run
    const FileTimes* whole;       // the tempos and signatures of the whole file, which the maps
                                  // hold; null: the maps have none (the lines read no map)
    TimeForms made;               // the forms whose maps hold the whole file's
    std::int32_t track;           // the current track, from 0; -1 before the first
    std::int32_t signatures;      // the time signatures of the track listed so far
};

// Before the header: the bookkeeping back to its start (measures of 4/4 and 96 ticks a beat),
// with the library's map and the program's way to end a run that has run out of memory.
void listing_times_start(ListingTimes& times, void (*no_memory)());
// The header's format and division (as the reader delivers the word); the maps start afresh.
void listing_times_header(ListingTimes& times, std::int16_t format, std::int16_t division);
// The forms that a division gives values for, with the map that has taken it.
TimeForms forms_of_division(MfTimeMap* map, std::int16_t division);
// After the header: the maps of the forms given hold the tempos and signatures of the whole
// file from here on (in format 2, each track's from its start), and no line feeds them.
void listing_times_whole_file(ListingTimes& times, const FileTimes& whole, TimeForms forms);
// At every track start: in format 2 the track has maps of its own.
void listing_times_track_start(ListingTimes& times);
// The maps of a track of a listing of all tracks, whose times are kept apart (midilist -a): the
// track's own maps in format 2, made from the whole file's.
void listing_times_enter_track(ListingTimes& times, std::int32_t track);
// Whether a time signature stands at the tick that has not yet been listed before the current
// line (see above): lines there are stamped in the bar that it cuts short.
bool listing_times_signature_ahead(const ListingTimes& times, std::int32_t tick);
// The bar form of a line at the tick, by that rule.
MfBarTime listing_times_bar(const ListingTimes& times, std::int32_t tick);
// A time signature at its time, from its first two bytes as signed values, after its line:
// the measures count from it, and the lines after it at its tick are in the bar it begins.
void listing_times_signature(ListingTimes& times, std::int32_t time, std::int16_t nn, std::int16_t dd);

// ---- Writing ----

// Each form's field as the listing writes it, without the space after it.
char* put_tick_field(char* p, std::int32_t tick);                 // "1920", "-1"
char* put_measure_field(char* p, const MeasureTime& time);         // "2:1:0", each part signed
char* put_seconds_field(char* p, std::int64_t microseconds);       // "12.345678", "-0.005208"
char* put_bar_field(char* p, const MfBarTime& time);               // "3.2.120"

// The field of one form at a tick, from the bookkeeping and the maps, and a space: what every
// line of a listing shows in that form.
char* put_time_field(char* p, const ListingTimes& times, TimeForms form, std::int32_t tick);
// The time at the head of a line: the fields of the forms, in order, each with its space; the
// tick time and a space for no form.
char* put_time_fields(char* p, const ListingTimes& times, TimeForms forms, std::int32_t tick);
// The most that put_time_fields writes: three fields of up to 35 characters and their spaces.
inline constexpr std::size_t time_fields_room = 3 * 36;

// ---- Reading ----

// One time field of a line as written, told apart by its shape: a number is ticks, three with
// colons are measures, two with a point seconds, three with points bars.
struct TimeField {
    TimeForms form;            // 0 for ticks
    bool negative;             // seconds and bars: a minus sign before the first number
    std::int64_t numbers[3];   // their magnitudes for seconds and bars (below 2^41), signed otherwise
    std::size_t decimals;      // seconds: the digits after the point
    const char* text;          // the field as written, for the reports
    std::size_t length;
};

// Both return null, or the report of what is wrong, which holds until the next call of either.
//
// The tick of a field: measures by the bookkeeping, seconds and bars by the maps; a field that
// no tick of midilist's listing has is refused. `previous` is the tick of the event before it
// in its track (0 for the first): where a time in seconds stands for a run of ticks, it keeps
// the track's order.
const char* time_field_tick(ListingTimes& times, const TimeField& field, std::int32_t previous, std::int32_t& tick);
// Whether the field is the one that the listing writes in its form at `tick`, which another
// field of its line (`reference`) gives; a report of the two when they disagree.
const char* time_field_disagreement(ListingTimes& times, const TimeField& field, std::int32_t tick,
                                    const TimeField& reference);
// The field of a line whose tick the others are checked against: the first that gives its
// tick exactly, for a time in seconds under ticks shorter than a microsecond stands for
// several ticks; the first of all when every one is in seconds.
std::size_t reference_time_field(const TimeField* fields, std::size_t count);

// ---- Reading a listing's tempos and signatures ahead ----

// A Tempo or TimeSig line of a listing (or a meta line that holds a tempo or a signature), as a
// first pass over the listing gathers it: what it holds, where it stands, and the time field
// that gives its tick (reference_time_field), which resolve_gathered turns into its tick.
struct GatheredLine {
    TimeEntry entry;                 // its tick once resolved
    std::int64_t line;               // the line it begins on
    std::int32_t signatures_before;  // the time signatures of its track before it
    TimeField field;                 // its text in `text`, once bound (resolve_gathered)
    char text[48];                   // the field's first bytes as written, for the reports
};

// Keeps the field of a line's time fields that gives its tick, with its first bytes.
void keep_gathered_field(GatheredLine& gathered, const TimeField* fields, std::size_t count);

// Gives every gathered line its tick, in the listing's order of tracks and in each track's
// order, as midilist listed it: a time in ticks or measures as it is (the measures counted
// through the signatures in that order); time signatures in bars in the order of their bars,
// each under those before it, and tempos in seconds in the order of their seconds, each under
// the tempos before it; the rest under the maps of them all. `times` is the listing's after its
// header. Null, or the report of a line that no tick has, whose number goes to `line`.
const char* resolve_gathered(const ListingTimes& times, std::vector<GatheredLine>& lines, std::int64_t& line);

