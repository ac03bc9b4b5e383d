// midilist.h: the options and the run and time-stamp state that the converter's sources
// share, and the hooks each of them supplies to the MIDI file library.
#pragma once

#include "listing.h"
#include "midifile.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---- Options, set while the flags are scanned ----
extern std::int16_t fold_width;               // payload folding column; 0: no folding
extern std::int16_t note_names;               // nonzero: keys as note names
extern std::int16_t measure_times;            // nonzero: times as measure:beat:tick
extern const char* const* channel_formats;    // the seven channel-line formats in use
extern const char* const short_channel_formats[7];
extern const char* const verbose_channel_formats[7];

// ---- Run state ----
extern std::int16_t tracks_remaining;  // tracks still to come; wraps in 16 bits
extern std::int16_t track_number;      // track starts so far

// ---- Time-stamp state ----
extern std::int16_t beats_per_measure;
extern std::int16_t ticks_per_beat;
extern std::int16_t division;
extern std::int16_t measure_offset;
extern std::int32_t last_signature_time;

// The "measure:beat:" of the last measure prefix, kept for the lines after it: most lines
// fall within the beat of the line before, and then only the tick is new and no division
// is needed (nor for a line in the beat after, which is counted on from it). It holds while the signature state it was made under holds, for a positive
// beat length and times that do not go back.
struct BeatText {
    bool valid;
    std::int16_t ticks_per_beat, beats_per_measure, measure_offset;
    std::int32_t last_signature_time;
    std::int32_t since;  // of the last line: ticks since the signature, 0 or more
    std::int32_t measure, beat;
    std::int32_t tick;  // its tick within the beat: smaller than ticks_per_beat in magnitude
    std::uint8_t length;
    char text[32];  // two signed 32-bit numbers and their colons, 24 characters at most
};
extern BeatText beat_text;

// Whether a line `since` ticks after the last time signature falls within the beat of the
// last measure prefix (which also means that both divisors are nonzero).
inline bool beat_text_state_holds() {
    const BeatText& b = beat_text;
    return b.valid && b.ticks_per_beat == ticks_per_beat && b.beats_per_measure == beats_per_measure &&
           b.measure_offset == measure_offset && b.last_signature_time == last_signature_time;
}
inline bool beat_text_holds(std::int32_t since) {
    return beat_text_state_holds() && since >= beat_text.since && since - beat_text.since < ticks_per_beat - beat_text.tick;
}

// The measure prefix of a line within the beat of beat_text (or at its very time, whatever
// its state), which it becomes the last of.
inline char* put_prefix_within_beat(char* p, std::int32_t since) {
    beat_text.tick += since - beat_text.since;
    beat_text.since = since;
    std::memcpy(p, beat_text.text, sizeof beat_text.text);
    p = put_int16(p + beat_text.length, static_cast<std::int16_t>(beat_text.tick));  // |tick| < 32768
    *p = ' ';
    return p + 1;
}

// The whole run of the program, from the flags to the exit status.
int run_midilist(int argc, char** argv);
// Stores the converter's 22 hooks, from Mf_on_error to Mf_on_text.
void install_hooks();
// The start values of the time-stamp state.
void reset_time_stamps();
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
void time_prefix();
// The time prefix written at p, for a line written in parts; time_prefix_room bytes at most.
// The tick form is inline: nearly every line of a listing begins with it.
char* put_measure_prefix(char* p);
inline char* put_tick_prefix(char* p) {
    p = listing_put_decimal(p, Mf_current_time);
    *p = ' ';
    return p + 1;
}
inline char* put_time_prefix(char* p) { return measure_times == 0 ? put_tick_prefix(p) : put_measure_prefix(p); }
constexpr std::size_t time_prefix_room = 3 * 12 + 3;  // three signed 32-bit numbers, two colons, a space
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
