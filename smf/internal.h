// internal.h: the library's own services, shared by the reader core, the track decoder,
// the writer and their tests; not part of the installed interface.
#pragma once

#include "midifile.h"
#include "wrap.h"

#include <cstdint>
#include <cstdio>

// ---- Reader core ----

// Reports through Mf_on_error and ends the process with status 1; the only error path.
[[noreturn]] void mf_fatal(const char* message);

// Matches a 4-character chunk tag through Mf_getc, uncounted. Returns -1 when the input
// ends before or inside the tag; any other value when all four bytes matched.
std::int16_t read_tag(const char* tag);
// One counted byte (lowers Mf_bytes_left); end of input is fatal. Inline, because the
// decoder calls it for every byte of a track.
inline std::int16_t read_byte() {
    const std::int16_t c = Mf_getc();
    if (c == -1) mf_fatal("premature EOF");
    Mf_bytes_left = wrap32(std::int64_t{Mf_bytes_left} - 1);
    return c;
}
std::int16_t read_be16();
std::int32_t read_be32();
// A variable-length quantity of any number of bytes; bits shifted out of 32 are lost.
inline std::int32_t read_vlq() {
    std::uint32_t c = static_cast<std::uint8_t>(read_byte());
    std::uint32_t value = c & 0x7F;
    while ((c & 0x80) != 0) {
        c = static_cast<std::uint8_t>(read_byte());
        value = (value << 7) + (c & 0x7F);  // unsigned: the groups shifted out of 32 bits are lost
    }
    return wrap32(value);
}
void read_header_chunk();

// The payload buffer of the current sysex, F7 or meta event.
void message_reset();
void message_append(std::int32_t byte);
const std::uint8_t* message_bytes();
std::int32_t message_length();
std::int32_t message_capacity();
// How many bytes the buffer's growth has copied so far (for the tests of its cost).
std::int64_t message_bytes_copied();

// ---- Track decoder ----

// Reads one track chunk: 0 when the input ends at or inside its tag, 1 after a whole chunk.
std::int16_t read_track_chunk();
void dispatch_meta_event(std::int16_t type);
void deliver_sysex();
[[noreturn]] void report_bad_byte(std::int16_t byte);

// ---- Writer ----

// Forgets the last status byte and meta type written (mf_reset).
void writer_reset();

// "MThd", length 6, then the three fields as 16-bit big-endian numbers.
void write_header_chunk(std::int16_t format, std::int16_t ntracks, std::int16_t division);
// One "MTrk" chunk around one call of hook(track), closed with an end-of-track event unless
// the hook wrote one last; the length is filled in by seeking the stream back.
void write_track_chunk(std::int16_t track, std::FILE* stream, void (*hook)(std::int16_t));
// A variable-length quantity, most significant group first; above 0x0FFFFFFF is fatal.
void write_vlq(std::uint32_t value);
void write_be32(std::uint32_t value);
void write_be16(std::uint16_t value);
// Every byte the writer emits: the low 8 bits of byte through Mf_putc, counted in
// Mf_bytes_written; returns the sink's answer (-1 from the sink is fatal).
std::int16_t put_byte(std::int16_t byte);

// Calls an optional hook; an empty hook means the event passes silently.
template <typename... Params, typename... Args>
inline void call_hook(void (*hook)(Params...), Args... args) {
    if (hook != nullptr) hook(args...);
}

// ---- Tempo map and meter map ----

// Both maps empty and no division, as at the start (mf_reset); their memory is kept.
void time_maps_reset();
// For the tests of their cost: the breakpoints that a map holds (the one at INT32_MIN
// included) and the height of its tree; meter 0: the tempo map, otherwise the meter map.
std::int32_t time_map_size(std::int16_t meter);
std::int32_t time_map_height(std::int16_t meter);
