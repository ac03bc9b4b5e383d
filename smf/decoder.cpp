// decoder.cpp: the track event decoder. One call reads one "MTrk" chunk: delta times,
// status bytes with running status, channel messages, system-exclusive messages and F7
// packets (joined on request), and meta events, each reported through its hook.
#include "internal.h"
#include "wrap.h"

#include <cstdio>

// Data bytes of a channel message by the status's high nibble; 0: not a channel message.
static constexpr std::uint8_t data_byte_counts[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};

// ---- Per-track state, fresh for every track chunk ----
static std::int16_t running_status = 0;     // last channel status 0x80..0xEF of the track; 0: none
static std::int16_t sysex_continuing = 0;   // an unterminated F0 message waits for F7 packets
static std::int16_t last_byte = 0;          // the last byte read within the current event

// Meta types whose values sit at fixed payload positions, and how many bytes they need.
static std::int32_t fixed_layout_length(std::int16_t type) {
    switch (type) {
        case 0x00: return 2;  // sequence number
        case 0x51: return 3;  // tempo
        case 0x54: return 5;  // SMPTE offset
        case 0x58: return 4;  // time signature
        case 0x59: return 2;  // key signature
        default: return 0;
    }
}

// Inline: it runs for nearly every event of a file.
[[gnu::always_inline]] inline static void dispatch_channel_message(std::int16_t status, std::int16_t first,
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

// A fixed-layout meta event shorter than its layout goes to Mf_on_meta_other with the bytes
// it has: the listing then shows what the file holds, and no byte past the payload is read.
void dispatch_meta_event(std::int16_t type) {
    const std::uint8_t* p = message_bytes();
    const std::int32_t length = message_length();
    if (length < fixed_layout_length(type)) {
        call_hook(Mf_on_meta_other, type, length, p);
        return;
    }
    switch (type) {
        case 0x00: call_hook(Mf_on_sequence_number, wrap16(p[0] * 256 + p[1])); return;
        case 0x2F: call_hook(Mf_on_end_of_track); return;
        case 0x51: call_hook(Mf_on_tempo, wrap32(p[0] * 65536 + p[1] * 256 + p[2])); return;
        case 0x54:
            call_hook(Mf_on_smpte_offset, signed_byte(p[0]), signed_byte(p[1]), signed_byte(p[2]),
                      signed_byte(p[3]), signed_byte(p[4]));
            return;
        case 0x58:
            call_hook(Mf_on_time_signature, signed_byte(p[0]), signed_byte(p[1]), signed_byte(p[2]),
                      signed_byte(p[3]));
            return;
        case 0x59: call_hook(Mf_on_key_signature, signed_byte(p[0]), signed_byte(p[1])); return;
        case 0x7F: call_hook(Mf_on_sequencer_specific, length, p); return;
        default: break;
    }
    if (type >= 0x01 && type <= 0x0F) {
        call_hook(Mf_on_text, type, length, p);
        return;
    }
    call_hook(Mf_on_meta_other, type, length, p);
}

void deliver_sysex() { call_hook(Mf_on_sysex, message_length(), message_bytes()); }

[[noreturn]] void report_bad_byte(std::int16_t byte) {
    static char message[sizeof "unexpected byte: 0xff"];
    std::snprintf(message, sizeof message, "unexpected byte: 0x%02x", static_cast<unsigned>(byte & 0xFF));
    mf_fatal(message);
}

// Reads a payload's length and returns the value of Mf_bytes_left at which its last byte
// has been read. Counting down to it reads exactly `length` bytes, inside the chunk or not.
static std::int32_t read_payload_length() {
    const std::int32_t length = read_vlq();
    return wrap32(std::int64_t{Mf_bytes_left} - length);
}

static void read_payload(std::int32_t target) {
    while (Mf_bytes_left > target) {
        last_byte = read_byte();
        message_append(last_byte);
    }
}

static void read_sysex() {
    const std::int32_t target = read_payload_length();
    message_reset();
    message_append(0xF0);  // the message is handed on with its status byte first
    read_payload(target);
    if (last_byte == 0xF7 || Mf_merge_sysex == 0)
        deliver_sysex();
    else
        sysex_continuing = 1;
}

static void read_sysex_packet() {
    const std::int32_t target = read_payload_length();
    if (sysex_continuing == 0) message_reset();
    read_payload(target);  // the packet's own F7 is never stored
    if (sysex_continuing == 0) {
        call_hook(Mf_on_sysex_packet, message_length(), message_bytes());
    } else if (last_byte == 0xF7) {  // also for an empty packet: the last byte is its F7 status
        deliver_sysex();
        sysex_continuing = 0;
    }
}

static void read_meta_event() {
    const std::int16_t type = read_byte();
    const std::int32_t target = read_payload_length();
    message_reset();
    read_payload(target);
    dispatch_meta_event(type);
}

// The second data byte of a channel message that has one, then the message's hook.
[[gnu::always_inline]] inline static void read_channel_message(std::int16_t status, std::int16_t first) {
    const std::int16_t second = data_byte_counts[(status >> 4) & 0x0F] == 2 ? read_byte() : std::int16_t{0};
    dispatch_channel_message(status, first, second);
}

static void read_event() {
    Mf_current_time = wrap32(std::int64_t{Mf_current_time} + read_vlq());
    const std::int16_t c = read_byte();
    last_byte = c;
    if (sysex_continuing != 0 && c != 0xF7) mf_fatal("didn't find expected continuation of a sysex");

    if (c < 0x80) {  // a data byte: the message repeats the running status
        if (running_status == 0) mf_fatal("unexpected running status");
        read_channel_message(running_status, c);
        return;
    }
    if (c < 0xF0) {
        running_status = c;
        read_channel_message(c, read_byte());
        return;
    }
    switch (c) {  // 0xF0..0xFF leave the running status in force
        case 0xF0: read_sysex(); break;
        case 0xF7: read_sysex_packet(); break;
        case 0xFF: read_meta_event(); break;
        default: report_bad_byte(c);
    }
}

std::int16_t read_track_chunk() {
    running_status = 0;
    sysex_continuing = 0;  // a message still waiting when the last chunk ended is dropped
    if (read_tag("MTrk") == -1) return 0;
    Mf_bytes_left = read_be32();
    Mf_current_time = 0;
    call_hook(Mf_on_track_start);
    // Only the byte count ends the chunk: events after an End of Track meta are still read,
    // and an event that runs past the end is read whole.
    while (Mf_bytes_left > 0) read_event();
    call_hook(Mf_on_track_end);
    return 1;
}
