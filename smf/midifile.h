// midifile.h: a reader and a writer of Standard MIDI Files, driven by a table of hooks.
// The application fills the hooks; mfread() pulls every input byte through Mf_getc and
// reports the header, each track boundary and each event through the others, in file order.
// mfmf_write() turns the application's event-writer calls into a file through Mf_putc.
// The header is C (C99) as well as C++, and its names have C linkage either way.
#pragma once

#include <stdint.h>
#include <stdio.h>
#ifdef __cplusplus
#include <cstdint>  // std::int16_t and the rest, for C++ programs that include this header alone
#include <cstdio>
extern "C" {
#endif

// The library's version, that of the midilist package it comes with (the build takes the
// package's version from these three lines). 0.x: a new minor version may change the interface.
#define MF_VERSION_MAJOR 0
#define MF_VERSION_MINOR 1
#define MF_VERSION_PATCH 0
// One number to compare in #if, as in MF_VERSION >= 100 for 0.1.0 and later.
#define MF_VERSION (MF_VERSION_MAJOR * 10000 + MF_VERSION_MINOR * 100 + MF_VERSION_PATCH)

// ---- Hook table, in its fixed order. An empty (null) reporting hook is simply skipped. ----

// Reader: the byte source, called once per input byte; 0..255, or -1 at end of input (and on
// every call after that). The only hook mfread() requires.
extern int16_t (*Mf_getc)(void);
// Every fatal error of reader and writer, just before the process ends with status 1.
extern void (*Mf_on_error)(const char* message);
// Once, after the header chunk's three fields; each is the field's 16 bits taken as signed.
extern void (*Mf_on_header)(int16_t format, int16_t ntracks, int16_t division);
// At each track chunk, after its tag and length.
extern void (*Mf_on_track_start)(void);
// After the last event of each track chunk.
extern void (*Mf_on_track_end)(void);
// Channel messages: channel 0..15, data bytes as read (0..255, never masked).
extern void (*Mf_on_note_on)(int16_t channel, int16_t key, int16_t velocity);         // 0x9n
extern void (*Mf_on_note_off)(int16_t channel, int16_t key, int16_t velocity);        // 0x8n
extern void (*Mf_on_key_pressure)(int16_t channel, int16_t key, int16_t pressure);    // 0xAn
extern void (*Mf_on_controller)(int16_t channel, int16_t controller, int16_t value);  // 0xBn
extern void (*Mf_on_pitch_bend)(int16_t channel, int16_t lsb, int16_t msb);           // 0xEn
extern void (*Mf_on_program)(int16_t channel, int16_t program);                       // 0xCn
extern void (*Mf_on_channel_pressure)(int16_t channel, int16_t pressure);             // 0xDn
// Payload hooks get (length, bytes) of the library's message buffer, valid during the call only;
// bytes may be null when length is 0.
// A complete system-exclusive message; its first byte is 0xF0.
extern void (*Mf_on_sysex)(int32_t length, const uint8_t* bytes);
// An F7 packet that does not continue a system-exclusive message (without the F7 itself).
extern void (*Mf_on_sysex_packet)(int32_t length, const uint8_t* bytes);
// A meta event (type 0..255) that no other meta hook takes.
extern void (*Mf_on_meta_other)(int16_t type, int32_t length, const uint8_t* bytes);
// Meta 0x00: the first two payload bytes, big-endian.
extern void (*Mf_on_sequence_number)(int16_t number);
// Meta 0x2F.
extern void (*Mf_on_end_of_track)(void);
// Meta 0x54: payload bytes 0..4, each widened as a signed 8-bit value.
extern void (*Mf_on_smpte_offset)(int16_t hours, int16_t minutes, int16_t seconds,
                                  int16_t frames, int16_t fractional_frames);
// Meta 0x51: microseconds per quarter note, payload bytes 0..2 big-endian.
extern void (*Mf_on_tempo)(int32_t tempo);
// Meta 0x58: payload bytes 0..3, each widened as a signed 8-bit value; the denominator is
// the exponent of a power of two.
extern void (*Mf_on_time_signature)(int16_t numerator, int16_t denominator_power,
                                    int16_t clocks_per_click, int16_t thirty_seconds_per_quarter);
// Meta 0x59: sharps (negative for flats) and the minor flag, each widened as a signed 8-bit value.
extern void (*Mf_on_key_signature)(int16_t sharps, int16_t minor);
// Meta 0x7F.
extern void (*Mf_on_sequencer_specific)(int32_t length, const uint8_t* bytes);
// Meta 0x01..0x0F.
extern void (*Mf_on_text)(int16_t type, int32_t length, const uint8_t* bytes);
// Writer: the byte sink, once per output byte; returns the byte, or -1 on failure.
extern int16_t (*Mf_putc)(int16_t byte);
// Writer: describes regular track n (from 0) through the event writers.
extern void (*Mf_mf_writetrack)(int16_t track);
// Writer, optional: the tempo track of a format-1 file, called with -1 before the others.
extern void (*Mf_write_tempo_track)(int16_t track);

// ---- Settings and counters ----

// Nonzero: an F0 message that does not end in 0xF7 is continued by the following F7 packets.
extern int16_t Mf_merge_sysex;
// Ticks from the start of the current track to the current event.
extern int32_t Mf_current_time;
// Bytes of the current chunk not yet read; may go negative when an event overruns its chunk.
extern int32_t Mf_bytes_left;
// Bytes sent through Mf_putc since the body of the current track began.
extern int32_t Mf_bytes_written;
// Nonzero: the writer leaves out a channel status byte equal to the previous one, unless the
// event's first data byte has its top bit set (a reader would take it for a status byte).
extern int16_t Mf_use_running_status;

// ---- Entry points ----

// Puts the whole library back as it starts: every hook empty, every setting and counter 0,
// the payload buffer empty (its memory is kept) and the writer's memory of the last status
// and meta type forgotten. For a program that handles many files in one process.
void mf_reset(void);

// Reads the whole input; returns only when the input ends where a chunk tag would begin.
// Every error ends the process (status 1) after Mf_on_error has seen its message, unless
// that hook jumps out of it (longjmp); mf_reset() then readies the library for the next file.
void mfread(void);

// Writes a whole file: the header, then one track chunk per track hook call. The stream is
// the seekable one that Mf_putc writes to; each track's length is filled in by seeking back.
void mfmf_write(int16_t format, int16_t ntracks, int16_t division, FILE* stream);

// The same with the number of track chunks given apart from the header's count: a file can
// hold more or fewer chunks than its header says, and the reader reads them all. The header
// holds ntracks as given; then exactly `chunks` chunks follow (none when chunks <= 0), each
// through Mf_mf_writetrack with 0, 1, 2, ... (wrapped to 16 bits). Mf_write_tempo_track is
// not called.
void mfmf_write_chunks(int16_t format, int16_t ntracks, int16_t division, int32_t chunks, FILE* stream);
// One more track chunk, for a file written a chunk at a time when the number of chunks is not
// known ahead: mfmf_write_chunks(format, ntracks, division, 0, stream) writes the header
// alone, then each call writes the chunk of one call of Mf_mf_writetrack(track).
void mfmf_write_track(int16_t track, FILE* stream);

// Event writers, called from inside the track hooks, each with the ticks since the previous
// event of the track. They return the length written, or -1 when the sink did not echo a
// payload byte; lengths above 32,767 return 32,767, so a result >= 0 always means success.
// A delta time or a length field above 0x0FFFFFFF is fatal before any byte of the event.
// A channel above 15 is reported on stderr and only its low four bits reach the status byte.
// A sysex message of length 0 writes nothing and returns -1.
int16_t mf_write_channel_event(uint32_t delta, int16_t type, int16_t channel, const uint8_t* data, uint32_t length);
int16_t mf_write_meta_event(uint32_t delta, int16_t type, const uint8_t* data, uint32_t length);
int16_t mf_write_sysex_event(uint32_t delta, const uint8_t* data, uint32_t length);
void mf_write_tempo_event(uint32_t delta, uint32_t tempo);
// A payload too long to hold at once, in pieces: the event's head (status 0xFF with the meta
// type, or 0xF0 or 0xF7, whose type is unused; length is the length field, the bytes after the
// status and type), then exactly that many bytes through mf_write_payload, before any other
// event or the end of the track. mf_write_payload returns as the event writers do.
void mf_write_event_head(uint32_t delta, int16_t status, int16_t type, uint32_t length);
int16_t mf_write_payload(const uint8_t* data, uint32_t count);

// Conversions between seconds and ticks; both return 0 where the arithmetic has no result:
// tempo 0, division 0, an SMPTE division with a zero byte, ticks beyond the signed 32-bit range.
int32_t mf_seconds_to_ticks(double seconds, int16_t division, uint16_t tempo);
float mf_ticks_to_seconds(uint32_t ticks, int16_t division, uint32_t tempo);

// ---- Tempo map and meter map ----
// The times of a whole file: the tempo map turns a tick time into microseconds, exactly, and
// the meter map into bar, beat and tick. Both are fed with the tempo events and the time
// signatures as they are read, and each applies from its tick on, to every track. There is one
// of each, inside the library, as for the reader's state; mf_reset empties both and forgets the
// division. Declared in C form, with the C names of <stdint.h>. The rules, bounds and an
// example are in the library's README.

// The bar form of a tick time: bar and beat counted from 1, the tick from 0 within the beat.
// Bar 0 (and beat and tick 0): there are no bars at that tick (an SMPTE or zero division, a
// negative tick, or a signature without a usable bar): show the tick time instead.
typedef struct MfBarTime {
    int64_t bar;
    int32_t beat;
    int32_t tick;
} MfBarTime;

// At the header: empties both maps (500,000 microseconds a quarter note and 4/4 from the very
// start) and takes the file's format and its division word (as Mf_on_header gets it). Until
// the first call the division is 0: no seconds and no bars.
void mf_time_maps_header(int16_t format, int16_t division);
// At each track start: in format 2, whose tracks are independent patterns, empties both maps;
// in every other format it does nothing, so each track sees the maps of the tracks before.
void mf_time_maps_track_start(void);

// A tempo (microseconds per quarter note, its low 24 bits used) from the tick on, to the next
// tempo by tick. A later one at the same tick takes the place of the earlier.
void mf_tempo_map_add(int32_t tick, int32_t tempo);
// Nonzero when the division gives seconds: a positive one (ticks per quarter note), or an
// SMPTE one (negative) with a nonzero tick count in its low byte.
int16_t mf_tempo_map_has_seconds(void);
// The time of a tick from tick 0, in microseconds: the nearest integer to the exact value,
// halves away from zero, negative for a negative tick. Tick division: the sum over the tempo
// segments between tick 0 and the tick of ticks x tempo / division. SMPTE division: ticks x
// 1,000,000 / (frames per second x ticks per frame), 29 meaning 30000/1001 frames a second,
// and the tempo map unused. 0 when the division gives no seconds.
int64_t mf_tempo_map_microseconds(int32_t tick);
// The nearest tick to a time in microseconds; of several equally near (two, or a run under a
// tempo of 0), the one nearest tick 0.
// Returns 1 and stores it in *tick (when tick is not null); returns 0, storing nothing, when
// the division gives no seconds or the time lies outside the times of ticks INT32_MIN to
// INT32_MAX. mf_tempo_map_tick of the time of any tick gives that tick back wherever the ticks
// on both sides of it last 2 microseconds or more.
int16_t mf_tempo_map_tick(int64_t microseconds, int32_t* tick);

// For a program that times every event, as a listing does: the stretch of ticks around a tick
// within which a time is one multiplication away, without a call. For first <= t < first +
// length, mf_tempo_window_microseconds(&window, t) is mf_tempo_map_microseconds(t). A length
// of 0: no such stretch at that tick (a negative tick, a division of no seconds or of 1).
// The window holds until the next mf_tempo_map_add or mf_time_maps_header (or, in format 2,
// mf_time_maps_track_start). The fields after length are the library's arithmetic.
typedef struct MfTempoWindow {
    int64_t first;
    uint64_t length;
    uint64_t at_first;    // the time at first, times the divisor, plus half the divisor
    uint64_t tempo;       // what a tick adds to it
    uint64_t reciprocal;  // of the divisor, for a division by multiplication (mf_window_quotient)
    int32_t shift;
} MfTempoWindow;
MfTempoWindow mf_tempo_map_window(int32_t tick);

// floor(n / d) for n below 2^63, from reciprocal = ceil(2^(64 + shift) / d) and shift = ceil(log2
// d) - 1 (d of 2 or more): the high 64 bits of n x reciprocal, shifted.
static inline uint64_t mf_window_quotient(uint64_t n, uint64_t reciprocal, int32_t shift) {
#ifdef __SIZEOF_INT128__
    __extension__ typedef unsigned __int128 mf_uint128;
    return (uint64_t)(((mf_uint128)n * reciprocal) >> 64) >> shift;
#else
    const uint64_t n_low = n & 0xFFFFFFFFu, n_high = n >> 32;
    const uint64_t r_low = reciprocal & 0xFFFFFFFFu, r_high = reciprocal >> 32;
    const uint64_t low = n_low * r_low, cross = n_high * r_low;
    const uint64_t middle = (low >> 32) + (cross & 0xFFFFFFFFu) + n_low * r_high;
    return (n_high * r_high + (cross >> 32) + (middle >> 32)) >> shift;
#endif
}

static inline int64_t mf_tempo_window_microseconds(const MfTempoWindow* window, int32_t tick) {
    const uint64_t n = window->at_first + (uint64_t)(tick - window->first) * window->tempo;  // below 2^63
    return (int64_t)mf_window_quotient(n, window->reciprocal, window->shift);
}

// A time signature from the tick on (the exponent of its denominator as the reader delivers
// it; a negative one counts as 0). The beat is the denominator's note: 4 x division /
// 2^denominator_power ticks. A bar of numerator beats needs a positive numerator and a beat
// of a whole number of ticks; without them the signature's stretch has no bars and counts as
// one bar. A signature that does not fall on a bar line starts a new bar. A later one at the
// same tick takes the place of the earlier.
void mf_meter_map_add(int32_t tick, int16_t numerator, int16_t denominator_power);
// The bar form of a tick, bars counted from tick 0 (bar 1, beat 1, tick 0), where the
// signature in force at tick 0 starts bar 1 wherever its own tick lies.
MfBarTime mf_meter_map_bar(int32_t tick);
// The tick of a bar form. Returns 1 and stores it in *tick (when tick is not null) when some
// tick has exactly this bar form; returns 0, storing nothing, for any other triple.
int16_t mf_meter_map_tick(int64_t bar, int32_t beat, int32_t tick_in_beat, int32_t* tick);

// The same for bars: the stretch of one meter that holds a tick. For first <= t < first +
// length, mf_meter_window_bar(&window, t) is mf_meter_map_bar(t). A length of 0: no bars at
// that tick, or bars of one tick, or beats of one, which it leaves to mf_meter_map_bar. It holds
// until the next mf_meter_map_add or mf_time_maps_header (or, in format 2,
// mf_time_maps_track_start).
typedef struct MfMeterWindow {
    int64_t first;
    uint64_t length;
    int64_t bar;               // the bar that starts at first
    uint64_t bar_ticks, beat_ticks;
    uint64_t bar_reciprocal, beat_reciprocal;  // for mf_window_quotient
    int32_t bar_shift, beat_shift;
} MfMeterWindow;
MfMeterWindow mf_meter_map_window(int32_t tick);
static inline MfBarTime mf_meter_window_bar(const MfMeterWindow* window, int32_t tick) {
    const uint64_t position = (uint64_t)(tick - window->first);  // below 2^32
    const uint64_t bars = mf_window_quotient(position, window->bar_reciprocal, window->bar_shift);
    const uint64_t in_bar = position - bars * window->bar_ticks;
    const uint64_t beats = mf_window_quotient(in_bar, window->beat_reciprocal, window->beat_shift);
    MfBarTime time;
    time.bar = window->bar + (int64_t)bars;
    time.beat = (int32_t)beats + 1;
    time.tick = (int32_t)(in_bar - beats * window->beat_ticks);
    return time;
}

#ifdef __cplusplus
}  // extern "C"
#endif
