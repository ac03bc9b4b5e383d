// midilist.h: what the converter's sources share: the options and the run state, each with the
// one source that writes it, the time stamps (time_stamps.h), and the hooks that each source
// supplies to the MIDI file library.
#pragma once

#include "output.h"
#include "time_stamps.h"
#include "vocabulary.h"

#include <midilist/midifile.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// ---- Options: written by run.cpp alone, by apply_flag and reset_converter (and the time
// forms of the lines once more by print_header; see time_stamps.h) ----
extern std::int16_t fold_width;     // payload folding column; 0: no folding
extern std::int16_t note_names;     // nonzero: keys as note names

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

// ---- Where a fault of the file lies, -w (run.cpp) ----
extern std::int16_t fault_positions;  // nonzero: -w
// Room for the words of a report after "Error: ", the NUL included: the longest message and
// report of the library, two numbers of 20 digits and the words between them.
constexpr std::size_t fault_words_room = 192;
// The words of a report of a fault of the file after "Error: ": the report as it stands, and
// with -w, when `where` is the error of a reader object that met that fault, where it lies:
// "MESSAGE (byte N, track T)", "MESSAGE (byte N, header)", or for garbage after the tracks
// "Garbage at end (MESSAGE at byte N, in track T)"; T is the track chunk counted from 1.
void fault_words(char (&text)[fault_words_room], const char* report_text, const MfError* where);
// The error of the first pass's reader when it is the fault that the listing reports (the same
// message and report), else null: where they differ the input has changed since the pass, and
// the report says no more than it would without -w.
const MfError* same_fault(const MfError& found, const char* report_text, const char* message);

// ---- Hooks (run.cpp) ----
void print_error(const char* message);
void print_header(std::int16_t format, std::int16_t ntracks, std::int16_t file_division);
void print_track_start();
void print_track_end();

// ---- All tracks in one time order, -a (all_tracks.cpp) ----
extern std::int16_t all_tracks;  // nonzero: -a
// The whole listing of -a from the input's descriptor, its report included; the status.
int list_across_tracks(int fd);

// ---- One event path: a printer writes the line of an event from the event's time (its
// tick time in its track) and fields, given as arguments. The hooks of the hook interface
// (print_...) are thin adapters that pass the library's Mf_current_time; -a calls the
// printers with the time of its reader's event, and sets none of the library's state. ----

// ---- Channel lines (channel_lines.cpp) ----
// Tracked: with the track field of -a after the time (a template parameter, for speed).
template <bool tracked> void write_note_on(std::int32_t time, std::int16_t channel, std::int16_t key, std::int16_t velocity);
template <bool tracked> void write_note_off(std::int32_t time, std::int16_t channel, std::int16_t key, std::int16_t velocity);
template <bool tracked>
void write_key_pressure(std::int32_t time, std::int16_t channel, std::int16_t key, std::int16_t pressure);
template <bool tracked>
void write_controller(std::int32_t time, std::int16_t channel, std::int16_t controller, std::int16_t value);
template <bool tracked> void write_pitch_bend(std::int32_t time, std::int16_t channel, std::int16_t lsb, std::int16_t msb);
template <bool tracked> void write_program(std::int32_t time, std::int16_t channel, std::int16_t program);
template <bool tracked> void write_channel_pressure(std::int32_t time, std::int16_t channel, std::int16_t pressure);
// The hooks.
void print_note_on(std::int16_t channel, std::int16_t key, std::int16_t velocity);
void print_note_off(std::int16_t channel, std::int16_t key, std::int16_t velocity);
void print_key_pressure(std::int16_t channel, std::int16_t key, std::int16_t pressure);
void print_controller(std::int16_t channel, std::int16_t controller, std::int16_t value);
void print_pitch_bend(std::int16_t channel, std::int16_t lsb, std::int16_t msb);
void print_program(std::int16_t channel, std::int16_t program);
void print_channel_pressure(std::int16_t channel, std::int16_t pressure);
// After the header: the hooks of the channel lines become those of the listing's forms, where
// they are not ticks and the hooks are the converter's own (the same printers, with the forms
// as a template parameter).
void install_channel_hooks_of_the_forms();

// ---- Meta and system-exclusive lines (meta_lines.cpp) ----
void write_sysex(std::int32_t time, std::int32_t length, const std::uint8_t* bytes);
void write_sysex_packet(std::int32_t time, std::int32_t length, const std::uint8_t* bytes);
void write_meta_other(std::int32_t time, std::int16_t type, std::int32_t length, const std::uint8_t* bytes);
void write_sequencer_specific(std::int32_t time, std::int32_t length, const std::uint8_t* bytes);
// A text of type 3 in the first track (track_number 1) is the sequence name.
void write_text_meta(std::int32_t time, std::int16_t type, std::int32_t length, const std::uint8_t* bytes);
void write_sequence_number(std::int32_t time, std::int16_t number);
void write_end_of_track(std::int32_t time);
void write_key_signature(std::int32_t time, std::int16_t sf, std::int16_t mi);
void write_tempo(std::int32_t time, std::int32_t tempo);
void write_smpte_offset(std::int32_t time, std::int16_t hr, std::int16_t mn, std::int16_t se, std::int16_t fr, std::int16_t ff);
// A line of fixed fields (vocabulary.h) after the time prefix, one value per field.
void write_fixed_line(std::int32_t time, const LineKind& kind, const std::int32_t* values);
// The hooks.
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
