// reader_fast.h: the fast ways of the reader objects, each beside the plain way that it must
// agree with item for item, offset for offset and error for error: the decoder's steps
// (next_by_steps, reader_object.cpp), which read every item one byte at a time. Each fast way
// is a speed trick with a switch (MF_PLAIN, a mask of the bits below; -1 turns every one off),
// so that the reader without it can be built (smf_plain, for the tests) and measured. The test
// reader_plain_corpus reads every corpus file and regression input both ways; the reader's
// fuzz target reads each input both ways too.
//
// The ways and when each is taken (anything else goes by the steps):
// - the window (bit 1): the reader stands inside a track chunk with no sysex message held,
//   before common_end (open_common_way: the chunk's count not run out, the longest common
//   event at hand), with 64 bytes at hand and a running status of two data bytes (0x80..0xBF,
//   0xE0..0xEF). It then takes up to 16 events of a one-byte delta time and two data bytes,
//   with their status or under the running status, that begin in the window's first 60 bytes
//   and before common_end; any other event of it is a stop.
// - the common way (bit 2): before common_end, a channel message of any status with a delta
//   time of up to four bytes (its bytes are then at hand), under a running status for a first
//   data byte.
// - the skim's pass (bit 4): mf_reader_skim passes over the channel messages of the common way
//   without an item for each, from where the reader stands up to common_end, stopping at any
//   other event, a delta time of five bytes or more, or a data byte with no running status.
// - the skim's windows (bit 8): within that pass, 64 bytes at hand under a running status of
//   two data bytes are passed over as in the window, two events a step.
#pragma once

#include "reader_state.h"

#include <bit>
#include <cstring>

#ifndef MF_PLAIN
#define MF_PLAIN 0
#endif

// In the fuzz build each trick is a variable, which the fuzz targets turn off and on again;
// elsewhere a constant, whose other way the compiler leaves out.
#ifdef MIDILIST_FUZZ
#define MF_SPEED_TRICK inline bool
#else
#define MF_SPEED_TRICK inline constexpr bool
#endif

namespace reader_objects {

MF_SPEED_TRICK window_trick = (MF_PLAIN & 1) == 0;
MF_SPEED_TRICK common_way_trick = (MF_PLAIN & 2) == 0;
MF_SPEED_TRICK skim_pass_trick = (MF_PLAIN & 4) == 0;
MF_SPEED_TRICK skim_window_trick = (MF_PLAIN & 8) == 0;

#ifdef MIDILIST_FUZZ
// Every trick on, or every one off. A reader keeps the window it has open: switch between
// files, not inside one.
inline void use_reader_speed_tricks(bool on) { window_trick = common_way_trick = skim_pass_trick = skim_window_trick = on; }
#endif

// ---- The window ----
// Most events of real files are channel messages of two data bytes with a one-byte delta time,
// with their status byte or under the running status: three or four bytes, whose sizes follow
// the top bits of their bytes. A window takes the top bits of the next 64 bytes at once, and
// each event of it is then read without a branch on its bytes: whether its status byte is there
// is one bit of the window. Real files mix the two sizes too often for a branch to guess them.
// An event of any other shape in the window (a longer delta time, a message of one data byte,
// a system or meta event) is a stop: it goes the common way or by the steps, as before.

// Events taken from a window before the next is made: 16 of up to four bytes fit in its 64, and
// a fixed count keeps the branch that ends a window one that the processor can guess.
constexpr std::uint64_t window_events = 16;
constexpr std::uint64_t one_event = 256;  // window_at counts its events above its byte
constexpr std::uint64_t window_used_up = window_events * one_event;
constexpr std::size_t window_size = decoder::window_bytes;
// Events of the window begin before this byte, so that a window event ends inside the window
// and the byte where the next begins stays below 64.
constexpr std::uint32_t window_last_start = 60;

// Two fields in one store: kind and track as one 64-bit word, status and type as one 32-bit
// word, each half where the machine's byte order puts it.
static_assert(offsetof(MfEvent, track) == offsetof(MfEvent, kind) + 4 && sizeof(MfEvent::kind) == 4 &&
                  offsetof(MfEvent, type) == offsetof(MfEvent, status) + 2 && sizeof(MfEvent::status) == 2,
              "kind and track, status and type, lie side by side");
constexpr bool little_endian = std::endian::native == std::endian::little;
static_assert(little_endian || std::endian::native == std::endian::big, "the byte order is one of the two");
constexpr unsigned kind_shift = little_endian ? 0 : 32;  // the first field is the low half on a little-endian machine
constexpr unsigned status_shift = little_endian ? 0 : 16;

template <class Word>
inline void store_fields(MfEvent& e, std::size_t offset, Word word) {
    std::memcpy(reinterpret_cast<unsigned char*>(&e) + offset, &word, sizeof word);
}

// Where the reader stands, with a window or without.
inline const std::uint8_t* standing(const MfReader& r) { return r.window != nullptr ? r.window + (r.window_at & 0xFF) : r.next; }

// The window has the event at window_at to take: a window is open (no window has every stop
// bit set), the event's byte is no stop, and fewer than 16 events have been taken.
[[gnu::always_inline]] inline bool window_holds_event(const MfReader& r, std::uint64_t window_at) {
    return window_trick && ((r.window_stops >> (window_at & 63)) & 1) == 0 && window_at < window_used_up;
}

// The event at the window's byte `at` (window_at, with its count), which the window takes: a
// one-byte delta time, then a status byte and two data bytes or two under the running status.
[[gnu::always_inline]] inline void take_window_event(MfReader& r, MfEvent& e, std::uint64_t window_at) {
    const std::uint64_t at = window_at & 0xFF;
    const std::uint32_t has_status = static_cast<std::uint32_t>(r.status_bits >> at) & 1;
    r.window_at = window_at + one_event + 3 + has_status;
    const std::uint8_t* p = r.window + at;
    const std::uint32_t bytes = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    // the status, the first and the second data byte, low byte first: the running status takes
    // the place of the delta time
    const std::uint32_t message = ((bytes & ~std::uint32_t{0xFF}) | static_cast<std::uint32_t>(r.decode.running_status)) >> (8 * has_status);
    const std::uint32_t status = message & 0xFF;
    r.decode.running_status = static_cast<std::int16_t>(status);
    const std::int32_t time = wrap32(static_cast<std::uint32_t>(r.time) + (bytes & 0x7F));
    r.time = time;
    store_fields(e, offsetof(MfEvent, kind), r.kind_and_track + (std::uint64_t{status >> 4} << kind_shift));
    e.time = time;
    store_fields(e, offsetof(MfEvent, status), status << status_shift);  // and the type, 0
    e.channel = static_cast<std::int16_t>(status & 0x0F);
    e.data[0] = static_cast<std::int16_t>((message >> 8) & 0xFF);
    e.data[1] = static_cast<std::int16_t>((message >> 16) & 0xFF);
    e.value[0] = e.value[1] = e.value[2] = e.value[3] = e.value[4] = 0;
    e.length = 0;
    e.bytes = nullptr;
    e.offset = r.window_offset + static_cast<std::int64_t>(at);
}

// Where the common way ends, after every step (reader_fast.cpp).
void open_common_way(MfReader& r);
// The reader stands at next again, with no window; close_window first moves next to where the
// window stood.
void drop_window(MfReader& r);
void close_window(MfReader& r);
// Every item that the window does not take at once: the end of a window and the next one, an
// event of another shape, and everything else (by the steps).
int next_beside_window(MfReader* reader, MfEvent* event);
// The skim's pass over the channel messages from where the reader stands (no window open).
void skip_channel_messages(MfReader& r);

}  // namespace reader_objects
