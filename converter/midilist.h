// midilist.h: what the converter's sources share: the options, the run state and the
// time-stamp state, each with the one source that writes it, and the hooks that each source
// supplies to the MIDI file library.
#pragma once

#include "measures.h"
#include "output.h"
#include "quotient.h"
#include "vocabulary.h"

#include <midilist/midifile.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// ---- Options: written by run.cpp alone, by apply_flag and reset_converter (and
// measure_times once more by print_header, for an SMPTE division) ----
extern std::int16_t fold_width;     // payload folding column; 0: no folding
extern std::int16_t note_names;     // nonzero: keys as note names
// The time form: at most one of these is nonzero, the one of the last flag given; with none,
// times are ticks from the start of the track.
extern std::int16_t measure_times;  // nonzero: times as measure:beat:tick (b, t)
extern std::int16_t seconds_times;  // nonzero: times in seconds from the start of the file (s)
extern std::int16_t bar_times;      // nonzero: times as bar.beat.tick of the whole file (g)
extern std::int16_t other_times;    // nonzero: one of the three is
inline bool tick_times() { return other_times == 0; }

// One channel line in one wording, made ahead from the listing's vocabulary. Every line of a
// channel begins alike up to its last value or two ("On ch=1 n="): that head is made for each
// of the 16 channels; the rest is the values with the literals between and after them.
struct ChannelFormat {
    const LineKind* kind;
    Wording wording;
    char heads[16][32];  // the keyword, the channel and the lead of the next value
    std::uint8_t head_lengths[16];
    Literal between;     // of a line of two data values: the lead of the last one
    Literal after;       // the end of the line
};
// The seven channel-line formats in use, in slot order (vocabulary.h); -v selects the verbose set.
using ChannelFormats = std::array<ChannelFormat, channel_line_count>;
extern const ChannelFormat* channel_formats;
extern const ChannelFormats short_channel_formats;
extern const ChannelFormats verbose_channel_formats;

// ---- Run state: written by run.cpp alone, by its hooks and reset_converter ----
extern std::int16_t tracks_remaining;  // tracks still to come; wraps in 16 bits
extern std::int16_t track_number;      // track starts so far

// ---- Time-stamp state: written by time_stamps.cpp alone (reset_time_stamps, the header's
// division through time_stamps_header, and every time signature); read here by all. The library's
// tempo and meter maps, for the seconds and bars of the whole file, are fed from here too ----
extern const TimeSignatureState& time_stamp_state;

// ---- The run (run.cpp) ----

// The whole run of the program, from the flags to the exit status.
int run_midilist(int argc, char** argv);
// Every option, the run state and the time-stamp state back to their start values.
void reset_converter();
// Applies one flag letter, with the value that follows it for a letter that takes one.
void apply_flag(int letter, const char* value);
// Stores the converter's 22 hooks, from Mf_on_error to Mf_on_text.
void install_hooks();
// Ends the process with a status, after the listing so far has been written out.
[[noreturn]] void end_run(int status);
#ifdef MIDILIST_FUZZ
// Fuzz build only: when set, end_run calls it after the flush instead of ending the process.
// It must not return (the fuzz target jumps back to the start of its input). The library's
// mf_fatal needs no such provision: its error hook can jump back just the same.
extern void (*end_run_hook)(int status);
#endif

// Text of an error number, "Unknown error!" beyond the system's table.
const char* error_reason(int error_number);
// The fold width that the value of -f or -F gives.
std::int16_t parse_fold_width(const char* value);

// ---- Hooks (run.cpp) ----
void print_error(const char* message);
void print_header(std::int16_t format, std::int16_t ntracks, std::int16_t file_division);
void print_track_start();
void print_track_end();

// ---- Time stamps (time_stamps.cpp) ----

// The start values of the time-stamp state.
void reset_time_stamps();
// The file's format and division, from the header.
void time_stamps_header(std::int16_t format, std::int16_t division);
// At every track start: in format 2 each track has maps of its own.
void time_stamps_track_start();
// A tempo, after its line.
void time_stamps_tempo(std::int32_t tempo);
// Any state at all, reachable from a file or not: for the tests of the prefixes.
void time_stamps_set_state(const TimeSignatureState& any);
// The windows of the library's map around the last time in seconds or bars, for the lines
// after it: the map's segments (MfTempoSegment, MfMeterSegment), with their divisions made
// multiplications, so that a time within one takes no call and no division instruction.
// Written by time_stamps.cpp alone, and emptied whenever the map changes.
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
};
extern SecondsWindow seconds_window;
extern BarsWindow bars_window;
extern std::uint32_t clock_window_changes;  // raised whenever either window changes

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

// The beat of the last measure prefix, for the lines after it: the ticks first to first +
// length - 1 begin with text (the measure and beat, their colons) and then the tick minus
// first. Written by time_stamps.cpp alone, and empty where the beat cannot serve (a negative
// time since the signature) and whenever the time-stamp state changes.
struct MeasureWindow {
    std::int64_t first;
    std::uint64_t length;
    std::uint8_t text_length;
    char text[32];  // two signed 32-bit numbers and their colons, 24 characters at most
};
extern MeasureWindow measure_window;
[[gnu::always_inline]] inline bool in_measure_window() {
    return static_cast<std::uint64_t>(std::int64_t{Mf_current_time} - measure_window.first) < measure_window.length;
}

// Whether the current event's time is a tick time of 0 or more, which put_tick_time writes
// inline: that of nearly every line of a listing in ticks.
[[gnu::always_inline]] inline bool tick_time_is_common() { return tick_times() && Mf_current_time >= 0; }
[[gnu::always_inline]] inline char* put_tick_time(char* p) {
    p = put_uint32(p, static_cast<std::uint32_t>(Mf_current_time));
    *p = ' ';
    return p + 1;
}

// Whether the current event's time (in seconds, or in bars) lies within the window of the
// line before: that of nearly every line of a listing in seconds or bars.
template <bool seconds>
[[gnu::always_inline]] inline bool in_clock_window() {
    const std::int64_t t = Mf_current_time;
    if (seconds) return static_cast<std::uint64_t>(t - seconds_window.first) < seconds_window.length;
    return static_cast<std::uint64_t>(t - bars_window.first) < bars_window.length;
}

// Seconds, a point and six decimals: the microseconds given, with a minus sign when negative.
// Written without a call: the seconds of a signed 64-bit count of microseconds have at most 13
// digits, and those of a track's times (below 2^32 ticks of 2^24 us) at most 11.
[[gnu::always_inline]] inline char* put_seconds(char* p, std::int64_t microseconds) {
    if (microseconds < 0) *p++ = '-';
    const std::uint64_t magnitude = microseconds < 0 ? 0 - static_cast<std::uint64_t>(microseconds)
                                                     : static_cast<std::uint64_t>(microseconds);
    p = put_below_ten_to_sixteen(p, magnitude / 1000000);
    const auto fraction = static_cast<std::uint32_t>(magnitude % 1000000);
    p[0] = '.';
    std::memcpy(p + 1, digit_pairs[fraction / 10000].data(), 2);
    put_four_digits(p + 3, fraction % 10000);
    p[7] = ' ';
    return p + 8;
}

// Bar, beat and tick, points between them: three numbers of 0 or more below 2^32.
[[gnu::always_inline]] inline char* put_bars(char* p, std::int64_t bar, std::int32_t beat, std::int64_t tick) {
    p = put_uint32(p, static_cast<std::uint32_t>(bar));
    *p++ = '.';
    p = put_uint32(p, static_cast<std::uint32_t>(beat));
    *p++ = '.';
    p = put_uint32(p, static_cast<std::uint32_t>(tick));
    *p = ' ';
    return p + 1;
}

// Opens the window of the current time in seconds or bars, where its map has one.
void open_clock_window();

// The prefix of the current event, written at p; time_prefix_room bytes at most.
constexpr std::size_t time_prefix_room = 3 * 12 + 3;  // three signed 32-bit numbers, two colons, a space
char* put_other_prefix(char* p);
[[gnu::always_inline]] inline char* put_time_prefix(char* p) {
    if (tick_time_is_common()) [[likely]]
        return put_tick_time(p);
    return put_other_prefix(p);
}
// The prefix as a line of its own begins.
void time_prefix();
void print_time_signature(std::int16_t nn, std::int16_t dd, std::int16_t cc, std::int16_t bb);

// ---- Channel lines (channel_lines.cpp) ----
void print_note_on(std::int16_t channel, std::int16_t key, std::int16_t velocity);
void print_note_off(std::int16_t channel, std::int16_t key, std::int16_t velocity);
void print_key_pressure(std::int16_t channel, std::int16_t key, std::int16_t pressure);
void print_controller(std::int16_t channel, std::int16_t controller, std::int16_t value);
void print_pitch_bend(std::int16_t channel, std::int16_t lsb, std::int16_t msb);
void print_program(std::int16_t channel, std::int16_t program);
void print_channel_pressure(std::int16_t channel, std::int16_t pressure);

// ---- Meta and system-exclusive lines (meta_lines.cpp) ----
void print_sysex(std::int32_t length, const std::uint8_t* bytes);
void print_sysex_packet(std::int32_t length, const std::uint8_t* bytes);
void print_meta_other(std::int16_t type, std::int32_t length, const std::uint8_t* bytes);
void print_sequencer_specific(std::int32_t length, const std::uint8_t* bytes);
void print_text_meta(std::int16_t type, std::int32_t length, const std::uint8_t* bytes);
void print_sequence_number(std::int16_t number);
void print_end_of_track();
void print_key_signature(std::int16_t sf, std::int16_t mi);
void print_tempo(std::int32_t tempo);
void print_smpte_offset(std::int16_t hr, std::int16_t mn, std::int16_t se, std::int16_t fr, std::int16_t ff);
// A line of fixed fields (vocabulary.h) after the time prefix, one value per field.
void print_fixed_line(const LineKind& kind, const std::int32_t* values);
