// midifile.h: a reader and a writer of Standard MIDI Files.
// Objects first: a reader (MfReader) pulls one event at a time out of a file in memory, a
// FILE*, a descriptor or a caller's function; a time map (MfTimeMap) turns tick times into
// microseconds and bars; a writer (MfWriter) turns event calls into a file. Each is a C
// structure behind functions: any number at once, each in any thread, errors as values.
// Then the hook interface, a layer over one default reader and writer: the application fills a
// table of hooks, mfread() pulls every input byte through Mf_getc and reports each item
// through the others, mfmf_write() writes through Mf_putc, and every error ends the process.
// The header is C (C99) as well as C++, and its names have C linkage either way.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#ifdef __cplusplus
#include <cstddef>
#include <cstdint>  // std::int16_t and the rest, for C++ programs that include this header alone
#include <cstdio>
extern "C" {
#endif

// The library's version, that of the midilist package it comes with (the build takes the
// package's version from these three lines). 0.x: a new minor version may change the
// interface, and the shared library's soname changes with it (libmidilist-smf.so.0.2).
#define MF_VERSION_MAJOR 0
#define MF_VERSION_MINOR 2
#define MF_VERSION_PATCH 0
// One number to compare in #if, as in MF_VERSION >= 200 for 0.2.0 and later.
#define MF_VERSION (MF_VERSION_MAJOR * 10000 + MF_VERSION_MINOR * 100 + MF_VERSION_PATCH)

// What the shared library exports: every name of this header, and nothing else.
#ifndef MF_API
#if defined(__GNUC__)
#define MF_API __attribute__((visibility("default")))
#else
#define MF_API
#endif
#endif

// ---- Results ----
// Every call of the objects that can fail returns one of these; the words of an error and
// where it was found are kept in the object (mf_reader_error, mf_writer_error).
enum {
    MF_OK = 0,      // done
    MF_ERROR = 1,   // failed; the object reports the end (a reader) or nothing more (a writer)
    MF_EVENT = 100, // mf_reader_next filled an event
    MF_END = 101    // mf_reader_next: the input has ended where a chunk tag would begin
};

// An error: the library's message ("premature EOF", "expecting MTrk", ...), the text that a
// listing reports for it (the message, or "Garbage at end" once every track that the header
// announced has ended), the byte offset where it was found (the offending byte, or where a
// byte was missing), the track chunk (from 0; -1 for the header), and the system's error
// number (errno) of a read or write that failed, 0 for any other error. message is null when
// no error has happened. The texts stay valid while the object does.
typedef struct MfError {
    const char* message;
    const char* report;
    int64_t offset;
    int32_t track;
    int32_t system_error;
} MfError;

// The message of an RMID file whose data chunk claims more bytes than the file has: the file
// has been cut, and its report is this message even after every announced track has ended.
#define MF_RMID_CUT_SHORT "RMID data chunk runs past the end of the file"

// ---- Reading: MfReader ----

// What an item of a file is. The header and the two track boundaries frame the events; the
// rest are the events themselves, one kind for each event hook of the hook interface.
typedef enum MfKind {
    MF_HEADER = 1,          // value: format, track count, division (each 16 bits, signed)
    MF_TRACK_START,         // a track chunk begins; offset: its tag; value: its length field
    MF_TRACK_END,           // the chunk's byte count has run out; time: its last event's
    MF_NOTE_OFF,            // channel messages, in the order of their status 0x8n..0xEn:
    MF_NOTE_ON,             // MF_NOTE_OFF + (status >> 4) - 8; status, channel and data bytes
    MF_KEY_PRESSURE,
    MF_CONTROLLER,
    MF_PROGRAM,
    MF_CHANNEL_PRESSURE,
    MF_PITCH_BEND,          // data: the first (low 7 bits) and the second data byte
    MF_SYSEX,               // a complete system-exclusive message: bytes begin with 0xF0
    MF_SYSEX_PACKET,        // an F7 packet that continues no message, without its F7
    MF_META_OTHER,          // a meta event of a type that no other kind takes; type
    MF_SEQUENCE_NUMBER,     // meta 0x00; value: payload bytes 0 and 1, big-endian
    MF_END_OF_TRACK,        // meta 0x2F
    MF_SMPTE_OFFSET,        // meta 0x54; value: payload bytes 0..4, each a signed byte
    MF_TEMPO,               // meta 0x51; value: microseconds per quarter note, bytes 0..2
    MF_TIME_SIGNATURE,      // meta 0x58; value: payload bytes 0..3, each a signed byte
    MF_KEY_SIGNATURE,       // meta 0x59; value: payload bytes 0 and 1, each a signed byte
    MF_SEQUENCER_SPECIFIC,  // meta 0x7F
    MF_TEXT                 // meta 0x01..0x0F; type
} MfKind;

// One item, as mf_reader_next fills it. A fixed-layout meta event (0x00, 0x51, 0x54, 0x58,
// 0x59) whose payload is shorter than its layout comes as MF_META_OTHER with what it has.
typedef struct MfEvent {
    int32_t kind;          // an MfKind
    int32_t track;         // the track chunk, from 0 (-1 for the header)
    int32_t time;          // ticks from the start of the track, wrapping in 32 bits
    int16_t status;        // the status byte: 0x80..0xEF (running status applied), 0xF0, 0xF7
                           // or 0xFF; 0 for the header and the track boundaries
    int16_t type;          // meta events: the type byte, 0..255
    int16_t channel;       // channel messages: 0..15
    int16_t data[2];       // channel messages: the data bytes as read, 0..255, never masked;
                           // the second is 0 for a program or channel pressure
    int32_t value[5];      // the numbers of the header and of the fixed-layout meta events
    int32_t length;        // payload events: its length, and its bytes; valid until the next
    const uint8_t* bytes;  // call on the reader (bytes may be null when length is 0)
    int64_t offset;        // the byte offset where the item begins (an event: its delta time)
} MfEvent;

typedef struct MfReader MfReader;

// A caller's source of bytes: stores up to size bytes at buffer and returns how many (1 or
// more), 0 at the end of the input (it is not asked again), or -1 when reading failed.
typedef int64_t (*MfReadFunction)(void* user, uint8_t* buffer, size_t size);

// A new reader, with no input yet; null when there is no memory for it. A reader holds at most
// 64 KiB (with its block of input) plus the largest payload it has held.
MF_API MfReader* mf_reader_new(void);
// Frees the reader and everything it holds; it never closes the input. Null does nothing.
MF_API void mf_reader_free(MfReader* reader);

// Each of these gives the reader an input and readies it to read a file from there: the
// state, the counters and the error of any earlier input are forgotten, the setting and the
// memory kept. Offsets count from where the reader begins.
// The size bytes at bytes, which must stay as they are while the reader reads them (payloads
// then point into them).
MF_API void mf_reader_from_memory(MfReader* reader, const void* bytes, size_t size);
// A stream, from its current position, read in blocks (fread).
MF_API void mf_reader_from_file(MfReader* reader, FILE* stream);
// A descriptor, from its current position, read in blocks (read).
MF_API void mf_reader_from_fd(MfReader* reader, int fd);
// A file, from the byte at offset, read in blocks at positions of the reader's own (pread):
// the descriptor's own position is never used or moved, so any number of readers can read one
// descriptor at once. Offsets in events and errors are offsets in the file.
MF_API void mf_reader_from_fd_at(MfReader* reader, int fd, int64_t offset);
// The caller's function, asked for block after block.
MF_API void mf_reader_from_function(MfReader* reader, MfReadFunction read, void* user);

// Nonzero: an F0 message that does not end in 0xF7 is held and continued by the F7 packets
// that follow, and comes as one MF_SYSEX. 0, the default: every F0 message and F7 packet
// comes as it stands. Consulted at the end of each F0 message.
MF_API void mf_reader_merge_sysex(MfReader* reader, int merge);
// For a reader placed at a track chunk (one of several over one file, say): it reads no
// header, and the chunk where it begins is track number `track`. Set after the input.
MF_API void mf_reader_start_at_track(MfReader* reader, int32_t track);
// For a reader placed at a track chunk: how many tracks the header announces from that one on
// (the header's count less the tracks before, wrapping in 16 bits), so that its error reports
// as a reader of the whole file would ("Garbage at end" once they have all ended). Set after
// the input.
MF_API void mf_reader_tracks_left(MfReader* reader, int16_t tracks);
// The input ends at that offset for the reader, as it does at the end of an RMID file's data
// chunk (which mf_reader_input_end gives), and the reader fails if the input itself ends
// first. For a reader placed at a track of such a file. Set after the input.
MF_API void mf_reader_end_at(MfReader* reader, int64_t offset);
// Where the input ends for the reader: the end of an RMID file's data chunk once its wrapper
// has been read, or that of mf_reader_end_at; -1 for the input's own end.
MF_API int64_t mf_reader_input_end(const MfReader* reader);
// The size of the block in which every input but memory is read: from 256 bytes up to the
// default, 64 KiB less the reader itself. A program that holds many readers at once gives them
// less, and more again as they become fewer. It takes effect at the next input, and at the
// next block that the reader reads.
MF_API void mf_reader_block_size(MfReader* reader, size_t size);

// The next item: MF_EVENT when *event has been filled, MF_END when the input has ended where a
// chunk tag would begin (also inside such a tag), MF_ERROR when the file is damaged or the
// input failed (mf_reader_error says what and where). After MF_END or MF_ERROR it returns
// MF_END. Reading goes strictly forward; a payload stays valid until the next call.
MF_API int mf_reader_next(MfReader* reader, MfEvent* event);
// As mf_reader_next, but channel messages are read and passed over (their times counted):
// the next item of any other kind, MF_END or MF_ERROR. A first look at a file, at where its
// tracks begin and end, its tempos and its errors, in a fraction of the time.
MF_API int mf_reader_skim(MfReader* reader, MfEvent* event);
// The reader's error, or one whose message is null.
MF_API MfError mf_reader_error(const MfReader* reader);
// Bytes read so far, from where the reader began (plus the offset given to mf_reader_from_fd_at):
// after an item, where the next one begins.
MF_API int64_t mf_reader_offset(const MfReader* reader);
// Bytes of memory that the reader holds now: itself, its block and its payload buffer.
MF_API size_t mf_reader_memory(const MfReader* reader);
// The name of a kind ("note_on", "tempo", ...), "?" for a number that is none.
MF_API const char* mf_kind_name(int kind);

// ---- Times of a whole file: MfTimeMap ----
// A tempo map and a meter map in one object: fed with the header, the track starts, the tempos
// and the time signatures of a file as they are read (mf_time_map_event does it from events), it
// turns the tick time of any event into microseconds from the start of the file, exactly, and
// into bar, beat and tick; both also go the other way. A lookup moves a cursor inside the map,
// so a map is used by one thread at a time. The rules are those of the library's README.

// The bar form of a tick time: bar and beat counted from 1, the tick from 0 within the beat.
// Bar 0 (and beat and tick 0): there are no bars at that tick (an SMPTE or zero division, a
// negative tick, or a signature without a usable bar): show the tick time instead.
typedef struct MfBarTime {
    int64_t bar;
    int32_t beat;
    int32_t tick;
} MfBarTime;

typedef struct MfTimeMap MfTimeMap;
// Every call below takes a null map safely: those that change a map do nothing (MF_ERROR where
// they return a status; mf_time_map_copy gives null), and the lookups find nothing (0, no tick
// stored, bar 0, a segment of length 0). mf_time_map_event takes a null event the same way.

// A new map, empty and with no division (no seconds and no bars); null when there is no memory.
MF_API MfTimeMap* mf_time_map_new(void);
// A new map that holds what the map holds; null when there is no memory.
MF_API MfTimeMap* mf_time_map_copy(const MfTimeMap* map);
MF_API void mf_time_map_free(MfTimeMap* map);
// At the header: empties the map (500,000 microseconds a quarter note and 4/4 from the very
// start) and takes the file's format and its division word.
MF_API void mf_time_map_header(MfTimeMap* map, int16_t format, int16_t division);
// At each track start: in format 2, whose tracks are independent patterns, empties the map; in
// every other format each track sees the tempos and signatures of the tracks before.
MF_API void mf_time_map_track_start(MfTimeMap* map);
// A tempo (microseconds per quarter note, its low 24 bits used) from the tick on; a later one
// at the same tick takes the place of the earlier. MF_ERROR, the map unchanged, without memory.
MF_API int mf_time_map_add_tempo(MfTimeMap* map, int32_t tick, int32_t tempo);
// A time signature from the tick on: the numerator and the exponent of the denominator, as
// the reader delivers them. MF_ERROR, the map unchanged, without memory.
MF_API int mf_time_map_add_meter(MfTimeMap* map, int32_t tick, int16_t numerator, int16_t denominator_power);
// Feeds the map from an event of a reader: the header, a track start, a tempo or a time
// signature at its time; any other kind leaves it alone. MF_OK, or MF_ERROR without memory.
MF_API int mf_time_map_event(MfTimeMap* map, const MfEvent* event);
// Nonzero when the division gives seconds.
MF_API int16_t mf_time_map_has_seconds(const MfTimeMap* map);
// The time of a tick from tick 0, in microseconds, rounded to the nearest (halves away from 0).
MF_API int64_t mf_time_map_microseconds(MfTimeMap* map, int32_t tick);
// The nearest tick to a time in microseconds; 1 and *tick (when tick is not null), or 0, storing
// nothing, where there is none.
MF_API int16_t mf_time_map_tick(MfTimeMap* map, int64_t microseconds, int32_t* tick);
// The bar form of a tick.
MF_API MfBarTime mf_time_map_bar(MfTimeMap* map, int32_t tick);
// The tick of a bar form: 1 and *tick, or 0, storing nothing, for a triple that no tick has.
MF_API int16_t mf_time_map_bar_tick(MfTimeMap* map, int64_t bar, int32_t beat, int32_t tick_in_beat, int32_t* tick);
// The bar form of a tick before a time signature at that very tick: where one stands there in
// the middle of a bar, the place in the bar that it cuts short (4/4, then 3/4 at beat 2 of bar
// 3: 3.2.0, where mf_time_map_bar gives 4.1.0); elsewhere the bar form of the tick. What a
// listing shows on the lines of that tick before the signature's own, and on that line itself.
MF_API MfBarTime mf_time_map_bar_before_signature(MfTimeMap* map, int32_t tick);
// The tick whose bar form before a signature there (mf_time_map_bar_before_signature) is the
// triple: 1 and *tick, or 0, storing nothing, for a triple that no tick has in that form.
MF_API int16_t mf_time_map_bar_tick_before_signature(MfTimeMap* map, int64_t bar, int32_t beat, int32_t tick_in_beat,
                                                     int32_t* tick);

// For a program that times every event and would do the arithmetic itself: the stretch of
// ticks around a tick where the time is one linear expression. For first <= t < first +
// length, the time in microseconds is floor((base + (t - first) x per_tick) / divisor), each
// term 0 or more and below 2^63. A length of 0: no such stretch at that tick (a negative tick,
// a division of no seconds).
typedef struct MfTempoSegment {
    int64_t first;
    int64_t length;
    int64_t base;
    int64_t per_tick;
    int64_t divisor;
} MfTempoSegment;
MF_API MfTempoSegment mf_time_map_tempo_segment(MfTimeMap* map, int32_t tick);
// The same for bars: for first <= t < first + length, with p = t - first, the bar is bar + p /
// bar_ticks, and of the rest r = p mod bar_ticks, the beat is r / beat_ticks + 1 and the tick
// r mod beat_ticks. A length of 0: no bars at that tick (or bars or beats of one tick).
typedef struct MfMeterSegment {
    int64_t first;
    int64_t length;
    int64_t bar;
    int64_t bar_ticks;
    int64_t beat_ticks;
} MfMeterSegment;
MF_API MfMeterSegment mf_time_map_meter_segment(MfTimeMap* map, int32_t tick);

// ---- Writing: MfWriter ----
// A writer turns calls into a file: the header, then for each track chunk its events between
// mf_writer_track_start and mf_writer_track_end, each event with its delta time since the
// previous one of its track. A chunk's length is known only at its end: a sink that can seek
// (a regular file) gets the chunk in place and its length written back; any other gets the
// chunk whole at its end, held in memory up to a megabyte and beyond that in an anonymous
// temporary file. Every call returns MF_OK or MF_ERROR; after an error every call returns
// MF_ERROR and writes nothing more.

typedef struct MfWriter MfWriter;

// A caller's sink: takes size bytes, returns 0, or -1 when writing failed.
typedef int (*MfWriteFunction)(void* user, const uint8_t* bytes, size_t size);

// A new writer with no sink; null without memory.
MF_API MfWriter* mf_writer_new(void);
// Frees the writer and what it holds; it never closes the sink, and writes nothing more.
MF_API void mf_writer_free(MfWriter* writer);
// Each gives the writer a sink and readies it for a new file (the setting kept).
MF_API void mf_writer_to_function(MfWriter* writer, MfWriteFunction write, void* user);
MF_API void mf_writer_to_file(MfWriter* writer, FILE* stream);
MF_API void mf_writer_to_fd(MfWriter* writer, int fd);
// Nonzero: a channel status byte equal to the one before it in the track is left out (not
// after a meta or system-exclusive event, nor before a first data byte of 0x80 or above).
MF_API void mf_writer_running_status(MfWriter* writer, int on);

// The header chunk: "MThd", length 6, the three values as given.
MF_API int mf_writer_header(MfWriter* writer, int16_t format, int16_t ntracks, int16_t division);
MF_API int mf_writer_track_start(MfWriter* writer);
// Closes the track with an End of Track at delta 0, unless its last event was one, and
// sends the chunk on.
MF_API int mf_writer_track_end(MfWriter* writer);
// The event writers of the hook interface, for a writer: a channel message of status type |
// channel (0..15) and its data bytes, of type 0x80, 0x90 ... 0xE0; a meta event; a
// system-exclusive message or packet whose first byte is its status (0xF0 or 0xF7), at least
// one byte; a tempo; and a payload in pieces, its event's head first, then exactly `length`
// bytes through mf_writer_payload. Another type or status is refused (MF_ERROR).
MF_API int mf_writer_channel_event(MfWriter* writer, uint32_t delta, int16_t type, int16_t channel,
                                   const uint8_t* data, uint32_t length);
MF_API int mf_writer_meta_event(MfWriter* writer, uint32_t delta, int16_t type, const uint8_t* data, uint32_t length);
MF_API int mf_writer_sysex_event(MfWriter* writer, uint32_t delta, const uint8_t* data, uint32_t length);
MF_API int mf_writer_tempo_event(MfWriter* writer, uint32_t delta, uint32_t tempo);
MF_API int mf_writer_event_head(MfWriter* writer, uint32_t delta, int16_t status, int16_t type, uint32_t length);
MF_API int mf_writer_payload(MfWriter* writer, const uint8_t* data, uint32_t count);
// The file is complete: everything goes out to the sink (a stream is flushed). MF_ERROR when
// a track is still open or anything failed.
MF_API int mf_writer_finish(MfWriter* writer);
// The writer's error (its track: the chunk from 0, or -1 outside one; its offset: the bytes
// of the file written or held before it), or one whose message is null.
MF_API MfError mf_writer_error(const MfWriter* writer);
// Bytes of the file so far, held or sent.
MF_API int64_t mf_writer_offset(const MfWriter* writer);

// ---- The hook interface ----
// Hook table, in its fixed order. An empty (null) reporting hook is simply skipped.

// Reader: the byte source, called once per input byte; 0..255, or -1 at end of input (and on
// every call after that). The only hook mfread() requires.
MF_API extern int16_t (*Mf_getc)(void);
// Every fatal error of reader and writer, just before the process ends with status 1.
MF_API extern void (*Mf_on_error)(const char* message);
// Once, after the header chunk's three fields; each is the field's 16 bits taken as signed.
MF_API extern void (*Mf_on_header)(int16_t format, int16_t ntracks, int16_t division);
// At each track chunk, after its tag and length.
MF_API extern void (*Mf_on_track_start)(void);
// After the last event of each track chunk.
MF_API extern void (*Mf_on_track_end)(void);
// Channel messages: channel 0..15, data bytes as read (0..255, never masked).
MF_API extern void (*Mf_on_note_on)(int16_t channel, int16_t key, int16_t velocity);         // 0x9n
MF_API extern void (*Mf_on_note_off)(int16_t channel, int16_t key, int16_t velocity);        // 0x8n
MF_API extern void (*Mf_on_key_pressure)(int16_t channel, int16_t key, int16_t pressure);    // 0xAn
MF_API extern void (*Mf_on_controller)(int16_t channel, int16_t controller, int16_t value);  // 0xBn
MF_API extern void (*Mf_on_pitch_bend)(int16_t channel, int16_t lsb, int16_t msb);           // 0xEn
MF_API extern void (*Mf_on_program)(int16_t channel, int16_t program);                       // 0xCn
MF_API extern void (*Mf_on_channel_pressure)(int16_t channel, int16_t pressure);             // 0xDn
// Payload hooks get (length, bytes) of the library's message buffer, valid during the call only;
// bytes may be null when length is 0.
// A complete system-exclusive message; its first byte is 0xF0.
MF_API extern void (*Mf_on_sysex)(int32_t length, const uint8_t* bytes);
// An F7 packet that does not continue a system-exclusive message (without the F7 itself).
MF_API extern void (*Mf_on_sysex_packet)(int32_t length, const uint8_t* bytes);
// A meta event (type 0..255) that no other meta hook takes.
MF_API extern void (*Mf_on_meta_other)(int16_t type, int32_t length, const uint8_t* bytes);
// Meta 0x00: the first two payload bytes, big-endian.
MF_API extern void (*Mf_on_sequence_number)(int16_t number);
// Meta 0x2F.
MF_API extern void (*Mf_on_end_of_track)(void);
// Meta 0x54: payload bytes 0..4, each widened as a signed 8-bit value.
MF_API extern void (*Mf_on_smpte_offset)(int16_t hours, int16_t minutes, int16_t seconds,
                                  int16_t frames, int16_t fractional_frames);
// Meta 0x51: microseconds per quarter note, payload bytes 0..2 big-endian.
MF_API extern void (*Mf_on_tempo)(int32_t tempo);
// Meta 0x58: payload bytes 0..3, each widened as a signed 8-bit value; the denominator is
// the exponent of a power of two.
MF_API extern void (*Mf_on_time_signature)(int16_t numerator, int16_t denominator_power,
                                    int16_t clocks_per_click, int16_t thirty_seconds_per_quarter);
// Meta 0x59: sharps (negative for flats) and the minor flag, each widened as a signed 8-bit value.
MF_API extern void (*Mf_on_key_signature)(int16_t sharps, int16_t minor);
// Meta 0x7F.
MF_API extern void (*Mf_on_sequencer_specific)(int32_t length, const uint8_t* bytes);
// Meta 0x01..0x0F.
MF_API extern void (*Mf_on_text)(int16_t type, int32_t length, const uint8_t* bytes);
// Writer: the byte sink, once per output byte; returns the byte, or -1 on failure.
MF_API extern int16_t (*Mf_putc)(int16_t byte);
// Writer: describes regular track n (from 0) through the event writers.
MF_API extern void (*Mf_mf_writetrack)(int16_t track);
// Writer, optional: the tempo track of a format-1 file, called with -1 before the others.
MF_API extern void (*Mf_write_tempo_track)(int16_t track);

// ---- Settings and counters ----

// Nonzero: an F0 message that does not end in 0xF7 is continued by the following F7 packets.
MF_API extern int16_t Mf_merge_sysex;
// Ticks from the start of the current track to the current event.
MF_API extern int32_t Mf_current_time;
// Bytes of the current chunk not yet read; may go negative when an event overruns its chunk.
MF_API extern int32_t Mf_bytes_left;
// Bytes sent through Mf_putc since the body of the current track began.
MF_API extern int32_t Mf_bytes_written;
// Nonzero: the writer leaves out a channel status byte equal to the previous one, unless the
// event's first data byte has its top bit set (a reader would take it for a status byte).
MF_API extern int16_t Mf_use_running_status;

// ---- Entry points ----

// Puts the whole hook interface back as it starts: every hook empty, every setting and counter
// 0, the payload buffer empty (its memory is kept), the reader's and the writer's state (the
// writer's memory of the last status and meta type) forgotten, and its time map empty. For a
// program that handles many files in one process; objects are not touched.
MF_API void mf_reset(void);

// Reads the whole input; returns only when the input ends where a chunk tag would begin.
// Every error ends the process (status 1) after Mf_on_error has seen its message, unless
// that hook jumps out of it (longjmp); mf_reset() then readies the library for the next file.
MF_API void mfread(void);

// Writes a whole file: the header, then one track chunk per track hook call. The stream is
// the seekable one that Mf_putc writes to; each track's length is filled in by seeking back.
MF_API void mfmf_write(int16_t format, int16_t ntracks, int16_t division, FILE* stream);

// The same with the number of track chunks given apart from the header's count: a file can
// hold more or fewer chunks than its header says, and the reader reads them all. The header
// holds ntracks as given; then exactly `chunks` chunks follow (none when chunks <= 0), each
// through Mf_mf_writetrack with 0, 1, 2, ... (wrapped to 16 bits). Mf_write_tempo_track is
// not called.
MF_API void mfmf_write_chunks(int16_t format, int16_t ntracks, int16_t division, int32_t chunks, FILE* stream);
// One more track chunk, for a file written a chunk at a time when the number of chunks is not
// known ahead: mfmf_write_chunks(format, ntracks, division, 0, stream) writes the header
// alone, then each call writes the chunk of one call of Mf_mf_writetrack(track).
MF_API void mfmf_write_track(int16_t track, FILE* stream);

// Event writers, called from inside the track hooks, each with the ticks since the previous
// event of the track. They return the length written, or -1 when the sink did not echo a
// payload byte; lengths above 32,767 return 32,767, so a result >= 0 always means success.
// A delta time or a length field above 0x0FFFFFFF is fatal before any byte of the event.
// A channel above 15 is reported on stderr and only its low four bits reach the status byte.
// A sysex message of length 0 writes nothing and returns -1.
MF_API int16_t mf_write_channel_event(uint32_t delta, int16_t type, int16_t channel, const uint8_t* data, uint32_t length);
MF_API int16_t mf_write_meta_event(uint32_t delta, int16_t type, const uint8_t* data, uint32_t length);
MF_API int16_t mf_write_sysex_event(uint32_t delta, const uint8_t* data, uint32_t length);
MF_API void mf_write_tempo_event(uint32_t delta, uint32_t tempo);
// A payload too long to hold at once, in pieces: the event's head (status 0xFF with the meta
// type, or 0xF0 or 0xF7, whose type is unused; length is the length field, the bytes after the
// status and type), then exactly that many bytes through mf_write_payload, before any other
// event or the end of the track. mf_write_payload returns as the event writers do.
MF_API void mf_write_event_head(uint32_t delta, int16_t status, int16_t type, uint32_t length);
MF_API int16_t mf_write_payload(const uint8_t* data, uint32_t count);

// Conversions between seconds and ticks; both return 0 where the arithmetic has no result:
// tempo 0, division 0, an SMPTE division with a zero byte, ticks beyond the signed 32-bit range.
MF_API int32_t mf_seconds_to_ticks(double seconds, int16_t division, uint16_t tempo);
MF_API float mf_ticks_to_seconds(uint32_t ticks, int16_t division, uint32_t tempo);

// ---- The tempo map and the meter map of the hook interface ----
// One MfTimeMap inside the library, as for the rest of its state, with calls of the names they
// have always had; mf_reset empties it and forgets the division. An allocation that fails ends
// the process, as every error of the hook interface does.
MF_API void mf_time_maps_header(int16_t format, int16_t division);
MF_API void mf_time_maps_track_start(void);
MF_API void mf_tempo_map_add(int32_t tick, int32_t tempo);
MF_API int16_t mf_tempo_map_has_seconds(void);
MF_API int64_t mf_tempo_map_microseconds(int32_t tick);
MF_API int16_t mf_tempo_map_tick(int64_t microseconds, int32_t* tick);
MF_API void mf_meter_map_add(int32_t tick, int16_t numerator, int16_t denominator_power);
MF_API MfBarTime mf_meter_map_bar(int32_t tick);
MF_API int16_t mf_meter_map_tick(int64_t bar, int32_t beat, int32_t tick_in_beat, int32_t* tick);
// The library's own map, for a program that mixes these calls with those of MfTimeMap.
MF_API MfTimeMap* mf_time_maps_default(void);

#ifdef __cplusplus
}  // extern "C"
#endif
