// internal.h: the library's own services, shared by the reader core, the track decoder,
// the writer, the reader objects and the library's tests; not part of the installed interface.
// The hook interface reads through them: one byte per Mf_getc call, its counters in the
// public variables, its errors through mf_fatal.
#pragma once

#include <midilist/midifile.h>

#include "decode.h"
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
// Big-endian numbers and variable-length quantities of counted bytes (decode.h).
std::int16_t read_be16();
std::int32_t read_be32();
std::int32_t read_vlq();
// The header chunk and its hook, then its further bytes skipped.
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

// Calls an optional hook; an empty hook means the event passes silently.
template <typename... Params, typename... Args>
inline void call_hook(void (*hook)(Params...), Args... args) {
    if (hook != nullptr) hook(args...);
}

// Mf_getc becomes the library's own for the data chunk of an RMID file: the application's byte
// source, ending after `count` bytes, and failing when it ends before them. mfread puts the
// application's back when it returns (and mf_reset, after an error hook has jumped out).
void read_riff_data(std::uint32_t count);
// The application's byte source again, if the data chunk's own is in place.
void end_riff_data();

// The state of the one reader of the hook interface (mf_reset starts it afresh).
extern decoder::DecodeState hook_reader;

// Calls the channel hook of the status, if it is set.
[[gnu::always_inline]] inline void dispatch_channel_message(std::int16_t status, std::int16_t first,
                                                            std::int16_t second) {
    const auto channel = static_cast<std::int16_t>(status & 0x0F);
    switch ((status >> 4) & 0x0F) {
        case 0x8: call_hook(Mf_on_note_off, channel, first, second); break;
        case 0x9: call_hook(Mf_on_note_on, channel, first, second); break;
        case 0xA: call_hook(Mf_on_key_pressure, channel, first, second); break;
        case 0xB: call_hook(Mf_on_controller, channel, first, second); break;
        case 0xC: call_hook(Mf_on_program, channel, first); break;
        case 0xD: call_hook(Mf_on_channel_pressure, channel, first); break;
        case 0xE: call_hook(Mf_on_pitch_bend, channel, first, second); break;
        default: break;
    }
}

// The byte source of the hook interface for the decoder (decode.h): Mf_getc once per byte, the
// counters in Mf_bytes_left and Mf_current_time, payloads in the message buffer, every error
// through mf_fatal, and every item straight to its hook.
struct HookSource {
    decoder::DecodeState& state() { return hook_reader; }
    std::int16_t tag_byte() { return Mf_getc(); }
    [[gnu::always_inline]] std::int16_t byte() { return read_byte(); }
    static constexpr bool failed() { return false; }
    [[noreturn]] void fail(const char* message) { mf_fatal(message); }
    [[noreturn]] void fail_tag(const char* tag);
    [[noreturn]] void fail_bad_byte(std::int16_t byte) { report_bad_byte(byte); }
    [[noreturn]] void fail_at_end(const char* message) { mf_fatal(message); }
    [[noreturn]] void fail_riff_form(const std::uint8_t* form);
    void end_input_after(std::uint32_t count) { read_riff_data(count); }
    std::int32_t bytes_left() { return Mf_bytes_left; }
    void start_chunk(std::int32_t length) { Mf_bytes_left = length; }
    void skip_rest_of_chunk() {
        while (Mf_bytes_left > 0) read_byte();
    }
    [[gnu::always_inline]] void add_time(std::int32_t delta) { Mf_current_time = wrap32(std::int64_t{Mf_current_time} + delta); }
    void reset_time() { Mf_current_time = 0; }
    void item_begins() {}
    void payload_reset() { message_reset(); }
    void payload_put(std::int32_t byte) { message_append(byte); }
    void payload_read(std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) {
            hook_reader.last_byte = read_byte();
            message_append(hook_reader.last_byte);
        }
    }
    bool merge_sysex() { return Mf_merge_sysex != 0; }
    void header(std::int16_t format, std::int16_t ntracks, std::int16_t division) {
        call_hook(Mf_on_header, format, ntracks, division);
    }
    void track_start() { call_hook(Mf_on_track_start); }
    void track_end() { call_hook(Mf_on_track_end); }
    [[gnu::always_inline]] void channel(std::int16_t status, std::int16_t first, std::int16_t second) {
        dispatch_channel_message(status, first, second);
    }
    void sysex() { deliver_sysex(); }
    void packet() { call_hook(Mf_on_sysex_packet, message_length(), message_bytes()); }
    void meta(std::int16_t type) { dispatch_meta_event(type); }
};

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

// ---- Tempo map and meter map ----

// Both maps empty and no division, as at the start (mf_reset); their memory is kept.
void time_maps_reset();
// For the tests of their cost: the breakpoints that a map holds (the one at INT32_MIN
// included) and the height of its tree; meter 0: the tempo map, otherwise the meter map.
std::int32_t time_map_size(std::int16_t meter);
std::int32_t time_map_height(std::int16_t meter);
