// midifile.h: a reader and a writer of Standard MIDI Files, driven by a table of hooks.
// The application fills the hooks; mfread() pulls every input byte through Mf_getc and
// reports the header, each track boundary and each event through the others, in file order.
// mfmf_write() turns the application's event-writer calls into a file through Mf_putc.
#pragma once

#include <cstdint>
#include <cstdio>

// ---- Hook table, in its fixed order. An empty (null) reporting hook is simply skipped. ----

// Reader: the byte source, called once per input byte; 0..255, or -1 at end of input (and on
// every call after that). The only hook mfread() requires.
extern std::int16_t (*Mf_getc)();
// Every fatal error of reader and writer, just before the process ends with status 1.
extern void (*Mf_on_error)(const char* message);
// Once, after the header chunk's three fields; each is the field's 16 bits taken as signed.
extern void (*Mf_on_header)(std::int16_t format, std::int16_t ntracks, std::int16_t division);
// At each track chunk, after its tag and length.
extern void (*Mf_on_track_start)();
// After the last event of each track chunk.
extern void (*Mf_on_track_end)();
// Channel messages: channel 0..15, data bytes as read (0..255, never masked).
extern void (*Mf_on_note_on)(std::int16_t channel, std::int16_t key, std::int16_t velocity);   // 0x9n
extern void (*Mf_on_note_off)(std::int16_t channel, std::int16_t key, std::int16_t velocity);  // 0x8n
extern void (*Mf_on_key_pressure)(std::int16_t channel, std::int16_t key, std::int16_t pressure);  // 0xAn
extern void (*Mf_on_controller)(std::int16_t channel, std::int16_t controller, std::int16_t value);  // 0xBn
extern void (*Mf_on_pitch_bend)(std::int16_t channel, std::int16_t lsb, std::int16_t msb);      // 0xEn
extern void (*Mf_on_program)(std::int16_t channel, std::int16_t program);                      // 0xCn
extern void (*Mf_on_channel_pressure)(std::int16_t channel, std::int16_t pressure);            // 0xDn
// Payload hooks get (length, bytes) of the library's message buffer, valid during the call only;
// bytes may be null when length is 0.
// A complete system-exclusive message; its first byte is 0xF0.
extern void (*Mf_on_sysex)(std::int32_t length, const std::uint8_t* bytes);
// An F7 packet that does not continue a system-exclusive message (without the F7 itself).
extern void (*Mf_on_sysex_packet)(std::int32_t length, const std::uint8_t* bytes);
// A meta event (type 0..255) that no other meta hook takes.
extern void (*Mf_on_meta_other)(std::int16_t type, std::int32_t length, const std::uint8_t* bytes);
// Meta 0x00: the first two payload bytes, big-endian.
extern void (*Mf_on_sequence_number)(std::int16_t number);
// Meta 0x2F.
extern void (*Mf_on_end_of_track)();
// Meta 0x54: payload bytes 0..4, each widened as a signed 8-bit value.
extern void (*Mf_on_smpte_offset)(std::int16_t hours, std::int16_t minutes, std::int16_t seconds,
                                  std::int16_t frames, std::int16_t fractional_frames);
// Meta 0x51: microseconds per quarter note, payload bytes 0..2 big-endian.
extern void (*Mf_on_tempo)(std::int32_t tempo);
// Meta 0x58: payload bytes 0..3, each widened as a signed 8-bit value; the denominator is
// the exponent of a power of two.
extern void (*Mf_on_time_signature)(std::int16_t numerator, std::int16_t denominator_power,
                                    std::int16_t clocks_per_click, std::int16_t thirty_seconds_per_quarter);
// Meta 0x59: sharps (negative for flats) and the minor flag, each widened as a signed 8-bit value.
extern void (*Mf_on_key_signature)(std::int16_t sharps, std::int16_t minor);
// Meta 0x7F.
extern void (*Mf_on_sequencer_specific)(std::int32_t length, const std::uint8_t* bytes);
// Meta 0x01..0x0F.
extern void (*Mf_on_text)(std::int16_t type, std::int32_t length, const std::uint8_t* bytes);
// Writer: the byte sink, once per output byte; returns the byte, or -1 on failure.
extern std::int16_t (*Mf_putc)(std::int16_t byte);
// Writer: describes regular track n (from 0) through the event writers.
extern void (*Mf_mf_writetrack)(std::int16_t track);
// Writer, optional: the tempo track of a format-1 file, called with -1 before the others.
extern void (*Mf_write_tempo_track)(std::int16_t track);

// ---- Settings and counters ----

// Nonzero: an F0 message that does not end in 0xF7 is continued by the following F7 packets.
extern std::int16_t Mf_merge_sysex;
// Ticks from the start of the current track to the current event.
extern std::int32_t Mf_current_time;
// Bytes of the current chunk not yet read; may go negative when an event overruns its chunk.
extern std::int32_t Mf_bytes_left;
// Bytes sent through Mf_putc since the body of the current track began.
extern std::int32_t Mf_bytes_written;
// Nonzero: the writer leaves out a channel status byte equal to the previous one, unless the
// event's first data byte has its top bit set (a reader would take it for a status byte).
extern std::int16_t Mf_use_running_status;

// ---- Entry points ----

// Puts the whole library back as it starts: every hook empty, every setting and counter 0,
// the payload buffer empty (its memory is kept) and the writer's memory of the last status
// and meta type forgotten. For a program that handles many files in one process.
void mf_reset();

// Reads the whole input; returns only when the input ends where a chunk tag would begin.
// Every error ends the process (status 1) after Mf_on_error has seen its message.
void mfread();

// Writes a whole file: the header, then one track chunk per track hook call. The stream is
// the seekable one that Mf_putc writes to; each track's length is filled in by seeking back.
void mfmf_write(std::int16_t format, std::int16_t ntracks, std::int16_t division, std::FILE* stream);

// The same with the number of track chunks given apart from the header's count: a file can
// hold more or fewer chunks than its header says, and the reader reads them all. The header
// holds ntracks as given; then exactly `chunks` chunks follow (none when chunks <= 0), each
// through Mf_mf_writetrack with 0, 1, 2, ... (wrapped to 16 bits). Mf_write_tempo_track is
// not called.
void mfmf_write_chunks(std::int16_t format, std::int16_t ntracks, std::int16_t division, std::int32_t chunks,
                       std::FILE* stream);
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
std::int16_t mf_write_channel_event(std::uint32_t delta, std::int16_t type, std::int16_t channel,
                                    const std::uint8_t* data, std::uint32_t length);
std::int16_t mf_write_meta_event(std::uint32_t delta, std::int16_t type, const std::uint8_t* data,
                                 std::uint32_t length);
std::int16_t mf_write_sysex_event(std::uint32_t delta, const std::uint8_t* data, std::uint32_t length);
void mf_write_tempo_event(std::uint32_t delta, std::uint32_t tempo);
// A payload too long to hold at once, in pieces: the event's head (status 0xFF with the meta
// type, or 0xF0 or 0xF7, whose type is unused; length is the length field, the bytes after the
// status and type), then exactly that many bytes through mf_write_payload, before any other
// event or the end of the track. mf_write_payload returns as the event writers do.
void mf_write_event_head(uint32_t delta, int16_t status, int16_t type, uint32_t length);
int16_t mf_write_payload(const uint8_t* data, uint32_t count);

// Conversions between seconds and ticks; both return 0 where the arithmetic has no result:
// tempo 0, division 0, an SMPTE division with a zero byte, ticks beyond the signed 32-bit range.
std::int32_t mf_seconds_to_ticks(double seconds, std::int16_t division, std::uint16_t tempo);
float mf_ticks_to_seconds(std::uint32_t ticks, std::int16_t division, std::uint32_t tempo);
