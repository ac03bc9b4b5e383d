// reader_state.h: what a reader object holds, shared by the reader's plain steps
// (reader_object.cpp) and its fast ways (reader_fast.cpp, reader_fast.h): its input, the
// decoder's state, its counters, its payload, its first error, and the window of common events.
#pragma once

#include "decode.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace reader_objects {

enum class Input : std::uint8_t { none, memory, file, fd, fd_at, function };

}  // namespace reader_objects

// The fields that a window's event reads and writes come first, in the first of the cache
// lines that the reader is made at: a program of many readers read in turns touches one line
// of each for most events.
struct alignas(64) MfReader {
    decoder::DecodeState decode;
    // ---- The window: 64 bytes at hand, read as common events without a branch per byte ----
    const std::uint8_t* window;        // its first byte; null when there is none, and next is
                                       // then where the reader stands (else window + its byte)
    std::uint64_t window_at;           // the byte where the next event begins (bits 0-7), and
                                       // above them the events taken, one_event each
    std::uint64_t status_bits;         // bit i: the top bit of byte i + 1, so a status byte
                                       // follows a one-byte delta time at byte i
    std::uint64_t window_stops;        // bit i: an event at byte i is not the window's to take;
                                       // all bits when there is no window
    std::int64_t window_offset;        // the offset of window[0]
    std::uint64_t kind_and_track;      // an event's kind and track fields as one word, less the
                                       // status's high nibble in the kind (window_kind_and_track)
    std::int32_t time;                 // of the current event, from the start of its track
    std::uint32_t window_room;         // events begin before this byte of it
    // ---- The input ----
    reader_objects::Input input;
    FILE* stream;
    int fd;
    MfReadFunction read;
    void* user;
    std::int64_t read_offset;          // fd_at: where the next block is read from
    bool input_ended;                  // the input has said it has no more: it is not asked again
    std::uint8_t* block;               // the reader's own block, for every input but memory
    std::size_t block_capacity;        // its size: largest_block, or less (mf_reader_block_size)
    std::size_t block_wanted;          // the size that the next input's block takes
    const std::uint8_t* block_start;   // the bytes at hand: the block, or the caller's memory
    const std::uint8_t* next;          // the next byte to read
    const std::uint8_t* limit;         // the end of the bytes at hand
    const std::uint8_t* common_end;    // an event that begins before this takes the common way
                                       // (next_channel_message); block_start: none does
    std::int64_t block_offset;         // the offset of block_start[0]
    std::int64_t input_end;            // the offset where the input ends for the reader: the end
                                       // of an RMID file's data chunk; INT64_MAX: its own end
    // ---- Settings ----
    bool merge_sysex;
    // ---- Counters ----
    std::int64_t chunk_end;            // the chunk's data start plus its length field (signed 32-bit)
    std::int32_t track;                // the current track chunk, from 0; one below the first before it
    std::int16_t tracks_remaining;     // as a listing counts them: 1 before the header, then its
                                       // count, lowered at every track end, in 16 bits
    // ---- The payload of the current event ----
    std::uint8_t* store;               // a block of the reader's own, for payloads that are not
    std::uint32_t store_capacity;      // wholly among the bytes at hand, and for a sysex
    std::uint32_t stored;              // bytes of the current payload in the store
    const std::uint8_t* payload;       // the current payload: in the store or among the bytes at hand
    std::uint32_t payload_length;
    bool in_store;                     // the current payload is in the store
    // ---- The item being filled ----
    MfEvent* event;
    std::int64_t item_offset;
    // ---- The first error ----
    bool failed;
    bool error_seen;                   // mf_reader_next has returned MF_ERROR for it
    const char* message;
    const char* report;
    std::int64_t error_offset;
    std::int32_t error_track;
    std::int32_t system_error;         // errno of a read that failed; 0 otherwise
    char message_text[32];             // a message made for this error ("unexpected byte: 0x..")
};

namespace reader_objects {

// The offset of a byte at hand.
inline std::int64_t position_of(const MfReader& r, const std::uint8_t* at) { return r.block_offset + (at - r.block_start); }

// Any item, by the decoder's steps (reader_object.cpp): the plain way of every item, which the
// fast ways of reader_fast.h take when their conditions do not hold.
int next_by_steps(MfReader* reader, MfEvent* event);

}  // namespace reader_objects
