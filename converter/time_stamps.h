// time_stamps.h: the time prefix of every event line: the listing's time forms (time_forms.h),
// written fast. Most lines fall within the beat or the second of the line before, so the text
// of that beat or second is kept, and such a line needs no division, nor a channel line any
// call. The kept texts are the time stamps' own: time_stamps.cpp makes and forgets them, and the
// rest of the converter reads them only through the writers of this header.
#pragma once

#include "decimal.h"
#include "output.h"
#include "quotient.h"
#include "speed.h"
#include "time_forms.h"

#include <midilist/midifile.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---- The time forms: written by run.cpp alone, from the flags and the header ----
extern TimeForms time_forms;         // the forms that the flags ask for; none: ticks
extern TimeForms listed_time_forms;  // the forms of this file's lines, read on every line:
                                     // none where the one form asked has no value in the file
inline bool tick_times() { return listed_time_forms == 0; }

// ---- The bookkeeping of the listing's times: written by time_stamps.cpp alone ----
extern const ListingTimes& listing_times;

// The start values, before the header.
void reset_time_stamps();
// The tempos and signatures of the whole file, found by a first pass before the listing: the
// maps of seconds and bars are made of them at the header. Null (the start): no first pass.
void time_stamps_whole_file(const FileTimes* whole);
// The file's format and division, from the header; the maps of time_forms are made or fed from
// here on.
void time_stamps_header(std::int16_t format, std::int16_t division);
// At every track start: in format 2 each track has maps of its own.
void time_stamps_track_start();
// Any measure state at all, reachable from a file or not: for the tests of the prefixes.
void time_stamps_set_state(const TimeSignatureState& any);
// The line of a time signature, stamped with the state before it, then the bookkeeping.
void write_time_signature(std::int32_t time, std::int16_t nn, std::int16_t dd, std::int16_t cc, std::int16_t bb);
// Its hook, at Mf_current_time.
void print_time_signature(std::int16_t nn, std::int16_t dd, std::int16_t cc, std::int16_t bb);

// ---- The kept texts: time_stamps.cpp's own, read only by the writers below ----

// The beat of the last measure prefix: the ticks first to first + length - 1 begin with text
// (the measure and beat, their colons) and then the tick minus first. Empty where the beat
// cannot serve (a negative time since the signature) and whenever the measure state changes.
struct MeasureWindow {
    std::int64_t first;
    std::uint64_t length;
    std::uint8_t text_length;
    char text[32];  // two signed 32-bit numbers and their colons, 24 characters at most
};

// The last time in seconds before its six decimals: the text of the second alone, so it never
// needs forgetting.
struct SecondText {
    std::uint64_t first;  // the second's first microsecond; UINT64_MAX: none
    std::uint8_t length;
    char text[24];        // up to 16 digits and the point; 12 for any tick of a track
};

// The last time in bars before its tick ("bar.beat."), for the ticks first to end - 1 of its
// beat within the meter window; forgotten (empty) whenever that window changes. At the tick of
// a time signature that cuts a bar short, a line's bar depends on whether the signature has
// been listed before it (time_forms.h): that tick takes the plain way.
struct BarBeatText {
    std::int64_t first, end;
    std::int64_t cut;  // first, where such a signature stands; INT64_MIN otherwise
    std::uint8_t length;
    char text[24];  // two numbers below 2^32 and their points
};

// The digits of the last tick time from 10000 on above its last four, for the ticks first to
// first + 9999: the text of the ten thousands alone, so it never needs forgetting.
struct TickText {
    std::uint32_t first;  // a multiple of 10000 from 10000 on; none: 2^31, which no tick reaches
    std::uint8_t length;
    char text[8];         // at most six digits: 214748 for the largest tick
};

// The windows of the library's map around the last time in seconds or bars, for the lines
// after it: the map's segments (MfTempoSegment, MfMeterSegment), with their divisions made
// multiplications, so that a time within one takes no call and no division instruction.
// Emptied whenever the map changes.
struct SecondsWindow {
    std::int64_t first;
    std::uint64_t length;  // 0: none
    std::uint64_t base, per_tick;
    Reciprocal divisor;
};
struct BarsWindow {
    std::int64_t first;
    std::uint64_t length;  // 0: none
    std::int64_t bar;      // the bar that starts at first
    std::uint64_t bar_ticks, beat_ticks;
    Reciprocal per_bar, per_beat;
    bool cut_at_first;     // a time signature at first cuts the bar before it short
};

// The time of a tick within the window, as mf_time_map_microseconds gives it.
[[gnu::always_inline]] inline std::int64_t window_microseconds(const SecondsWindow& w, std::int32_t tick) {
    const std::uint64_t n = w.base + static_cast<std::uint64_t>(tick - w.first) * w.per_tick;  // below 2^63
    return static_cast<std::int64_t>(quotient(n, w.divisor));
}

// The bar form of a tick within the window, as mf_time_map_bar gives it.
[[gnu::always_inline]] inline MfBarTime window_bar(const BarsWindow& w, std::int32_t tick) {
    const auto position = static_cast<std::uint64_t>(tick - w.first);  // below 2^32
    const std::uint64_t bars = quotient(position, w.per_bar);
    const std::uint64_t in_bar = position - bars * w.bar_ticks;
    const std::uint64_t beats = quotient(in_bar, w.per_beat);
    MfBarTime time;
    time.bar = w.bar + static_cast<std::int64_t>(bars);
    time.beat = static_cast<std::int32_t>(beats) + 1;
    time.tick = static_cast<std::int32_t>(in_bar - beats * w.beat_ticks);
    return time;
}

// What is kept of a map: its stretches around the last time in seconds and in bars, and the
// text of that beat in bars. Forgotten whenever the map changes.
struct MapTexts {
    SecondsWindow seconds_window;  // the tempo map's stretch around the last time in seconds
    BarsWindow bars_window;        // the meter map's stretch around the last time in bars
    BarBeatText bar_beat;
};

// The texts of ticks and seconds are those of the times alone, whatever the track and its map;
// the beat of a measure prefix belongs to the measure state of a track (of the listing, or of
// each track with -a) and the others to a map (one a listing, or one of a few with -a).
struct KeptTimeTexts {
    TickText ticks;
    SecondText second;
    MeasureWindow* measure;  // the current track's
    MapTexts* map;           // the current track's map's
};
extern KeptTimeTexts kept_times;

// ---- Writing the prefix ----

// The most that a prefix takes: a field of each form, each written at most 40 bytes on from
// its start (a kept text is copied whole, as its room, and cut back after).
constexpr std::size_t time_prefix_room = time_form_count * 40;

// Every writer of a prefix takes the line's time, the event's tick time in its track, as an
// argument: the hooks pass the library's Mf_current_time, -a the time of its reader's event.

// A tick time of 0 or more below 10000, or one within the ten thousand of the kept text: that
// of nearly every line of a listing in ticks, written inline.
[[gnu::always_inline]] inline bool tick_time_is_kept(std::int32_t time) {
    const auto t = static_cast<std::uint32_t>(time);
    return t < 10000 || !tick_text_kept || t - kept_times.ticks.first < 10000;
}
[[gnu::always_inline]] inline bool tick_time_is_common(std::int32_t time) {
    return tick_times() && time >= 0 && tick_time_is_kept(time);
}
[[gnu::always_inline]] inline char* put_tick_time(char* p, std::int32_t time) {
    const auto t = static_cast<std::uint32_t>(time);
    if (!tick_text_kept) {
        p = put_uint32(p, t);
    } else if (t < 10000) {
        p = put_up_to_four_digits(p, t);
    } else {
        const TickText& kept = kept_times.ticks;
        std::memcpy(p, kept.text, sizeof kept.text);
        put_four_digits(p + kept.length, t - kept.first);
        p += kept.length + 4;
    }
    *p = ' ';
    return p + 1;
}

// The prefix of the forms at the time from the kept texts alone, without a call; null when any
// of them does not hold there (its text is then made by put_other_prefix). What it wrote
// before it failed is of no account: the caller writes the prefix again in its place.
template <TimeForms forms>
[[gnu::always_inline]] inline char* put_kept_time_prefix(char* p, std::int32_t time) {
    const std::int64_t t = time;
    if constexpr ((forms & measure_form) != 0) {
        const MeasureWindow& m = *kept_times.measure;
        if (static_cast<std::uint64_t>(t - m.first) >= m.length) return nullptr;
        std::memcpy(p, m.text, sizeof m.text);
        p = put_int16(p + m.text_length, static_cast<std::int16_t>(t - m.first));  // below the beat's ticks
        *p++ = ' ';
    }
    if constexpr ((forms & seconds_form) != 0) {
        const SecondsWindow& window = kept_times.map->seconds_window;
        const SecondText& second = kept_times.second;
        if (static_cast<std::uint64_t>(t - window.first) >= window.length) return nullptr;
        const auto at = static_cast<std::uint64_t>(window_microseconds(window, time));
        if (at < second.first || at - second.first >= 1000000) return nullptr;
        std::memcpy(p, second.text, 16);
        p += second.length;
        const auto fraction = static_cast<std::uint32_t>(at - second.first);
        std::memcpy(p, digit_pairs[fraction / 10000].data(), 2);
        put_four_digits(p + 2, fraction % 10000);
        p[6] = ' ';
        p += 7;
    }
    if constexpr ((forms & bar_form) != 0) {
        const BarBeatText& beat = kept_times.map->bar_beat;
        if (t < beat.first || t >= beat.end || t == beat.cut) return nullptr;
        std::memcpy(p, beat.text, sizeof beat.text);
        p = put_uint32(p + beat.length, static_cast<std::uint32_t>(t - beat.first));
        *p++ = ' ';
    }
    return p;
}

// The prefix of any other line: a tick time outside the kept text or negative, or any time in
// the other forms. It makes the kept texts that the lines after it can use.
char* put_other_prefix(char* p, std::int32_t time);

[[gnu::always_inline]] inline char* put_time_prefix(char* p, std::int32_t time) {
    if (tick_time_is_common(time)) [[likely]]
        return put_tick_time(p, time);
    return put_other_prefix(p, time);
}
// The prefix as a line of its own begins, with the track field of -a after it.
void time_prefix(std::int32_t time);

// ---- The times of the tracks of -a: each line's times as the track-by-track listing had
// them, from the measure state and the maps that it had at that line ----

// The track field: the track's number and a space, after the time of every line of -a; the
// merge points it at the literal of the track whose lines come.
extern const Literal* track_field;
extern bool tracked_lines;  // the lines have a track field

struct MapClock;    // a map and what is kept of it, which a run of tracks may share
struct TrackClock;  // a track's measure state and kept beat, and its map

// A map of the listing's (its header given), kept by the new clock; null without memory.
MapClock* map_clock_new(MfTimeMap* map);
void map_clock_free(MapClock* clock);
MfTimeMap* map_of_clock(MapClock* clock);
// A track's clock: the measure state at its start, and its map (in format 2 filled here with
// the track's own tempos and signatures). Null without memory.
TrackClock* track_clock_new(const TimeSignatureState& start, MapClock* map, std::int32_t track);
void track_clock_free(TrackClock* clock);
// The times of the lines from now on are those of the track's clock; null: the listing's own.
void use_track_clock(TrackClock* clock);
// The measure state of the listing after its header, which the first track starts from.
const TimeSignatureState& listing_measures();
