// encode.h: the bytes of a Standard MIDI File's events, written once for the writer objects
// and for the hook interface: variable-length quantities, channel messages with running status,
// meta and system-exclusive events whole or as a head and its payload in pieces, tempos, and the
// End of Track that closes a chunk. The steps are templates over an output O:
//
//   EncodeState& state()                  the writer's memory below
//   bool running_status()                 the setting
//   void put(byte)                        one byte of the file
//   bool put_payload(data, count)         payload bytes; false at one that the sink did not echo
//   bool fail(message)                    an error; an output that returns from it (an object's)
//                                         takes nothing more, and the step gives up at once
//   bool channel_above_15()               what a channel above 15 does: true to write on
//
// Every check of an event comes before its first byte, so that a refused event leaves nothing
// half-written behind it.
#pragma once

#include <cstdint>

namespace encoder {

struct EncodeState {
    std::int16_t previous_status = 0;     // last status byte of the track: the channel status,
                                          // 0xFF after a meta or tempo event, 0 after a sysex
    std::int16_t previous_meta_type = 0;  // type byte of the last meta event; kept across tracks
    std::uint32_t payload_owed = 0;       // bytes that the last event head announced and that
                                          // have not been written yet
};

// The largest value that the format's four-byte variable-length quantity can carry.
inline constexpr std::uint32_t vlq_max = 0x0FFFFFFF;

// Delta time 0 and an end-of-track meta event with an empty payload.
inline constexpr std::uint8_t end_of_track[] = {0x00, 0xFF, 0x2F, 0x00};

// Builds the groups in a 32-bit buffer, last group in the low byte and a continuation bit on
// every byte above it, then sends them from the low end: the most significant group first.
// The value is at most vlq_max (a fifth group would be lost).
template <class O>
inline void put_vlq(O& o, std::uint32_t value) {
    std::uint32_t buffer = value & 0x7F;
    while ((value >>= 7) != 0) buffer = (buffer << 8) | 0x80 | (value & 0x7F);
    for (;;) {
        o.put(static_cast<std::uint8_t>(buffer & 0xFF));
        if ((buffer & 0x80) == 0) return;
        buffer >>= 8;
    }
}

template <class O>
inline void put_be32(O& o, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) o.put(static_cast<std::uint8_t>((value >> shift) & 0xFF));
}

template <class O>
inline void put_be16(O& o, std::uint16_t value) {
    o.put(static_cast<std::uint8_t>(value >> 8));
    o.put(static_cast<std::uint8_t>(value & 0xFF));
}

template <class O>
inline void put_tag(O& o, const char* tag) {
    for (int i = 0; i < 4; ++i) o.put(static_cast<std::uint8_t>(tag[i]));
}

// "MThd", length 6, then the three fields as 16-bit big-endian numbers.
template <class O>
inline void put_header_chunk(O& o, std::int16_t format, std::int16_t ntracks, std::int16_t division) {
    put_tag(o, "MThd");
    put_be32(o, 6);
    put_be16(o, static_cast<std::uint16_t>(format));
    put_be16(o, static_cast<std::uint16_t>(ntracks));
    put_be16(o, static_cast<std::uint16_t>(division));
}

// An event head's length is a promise: its payload must be complete before anything else is
// written, or every later byte of the track would be read as part of it.
template <class O>
inline bool no_payload_owed(O& o) {
    return o.state().payload_owed == 0 || o.fail("a payload shorter than its length");
}

template <class O>
inline bool event_may_begin(O& o, std::uint32_t delta) {
    if (!no_payload_owed(o)) return false;
    return delta <= vlq_max || o.fail("delta time above 0x0FFFFFFF");
}

// Only the channel's low four bits reach the status byte, so that a bad channel can never turn
// the message into another type (or a system status); what else it does is the output's. A first
// data byte with its top bit set (a damaged file's) would be read back as a status byte if the
// status were left out: such an event keeps its status byte.
template <class O>
inline bool put_channel_event(O& o, std::uint32_t delta, std::int16_t type, std::int16_t channel, const std::uint8_t* data,
                              std::uint32_t length) {
    if (!event_may_begin(o, delta)) return false;
    if (length > 0 && data == nullptr) return o.fail("no data for the length given");
    if (static_cast<std::uint16_t>(channel) > 15 && !o.channel_above_15()) return false;
    const auto status = static_cast<std::int16_t>((type | (channel & 0x0F)) & 0xFF);
    EncodeState& s = o.state();
    put_vlq(o, delta);
    const bool runs = o.running_status() && status == s.previous_status && (length == 0 || data[0] < 0x80);
    if (!runs) o.put(static_cast<std::uint8_t>(status));
    s.previous_status = status;
    for (std::uint32_t i = 0; i < length; ++i) o.put(data[i]);  // channel data is not echo-checked
    return true;
}

// The delta, the status, the type byte of a meta event (meta_type 0..255; -1 for a sysex,
// which has none) and the length field; the payload's bytes come after.
template <class O>
inline bool put_head(O& o, std::uint32_t delta, std::int16_t status, std::int16_t meta_type, std::uint32_t length) {
    if (!event_may_begin(o, delta)) return false;
    if (length > vlq_max) return o.fail("length above 0x0FFFFFFF");
    EncodeState& s = o.state();
    put_vlq(o, delta);
    o.put(static_cast<std::uint8_t>(status));
    if (meta_type >= 0) {
        s.previous_status = 0xFF;
        s.previous_meta_type = meta_type;
        o.put(static_cast<std::uint8_t>(meta_type));
    } else {
        s.previous_status = 0;
    }
    put_vlq(o, length);
    return true;
}

// These give 1 when the event went out whole, 0 when the sink did not echo a payload byte (the
// rest of the payload is not written) and -1 when it was refused.
template <class O>
inline int put_meta_event(O& o, std::uint32_t delta, std::int16_t type, const std::uint8_t* data, std::uint32_t length) {
    if (length > 0 && data == nullptr) {
        o.fail("no data for the length given");
        return -1;
    }
    if (!put_head(o, delta, 0xFF, static_cast<std::int16_t>(type & 0xFF), length)) return -1;
    return o.put_payload(data, length) ? 1 : 0;
}

// The message's first byte is its status (0xF0 or 0xF7); the length field counts the rest, a
// final 0xF7 included. The caller has refused a length of 0, which has no status to write.
template <class O>
inline int put_sysex_event(O& o, std::uint32_t delta, const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr) {
        o.fail("no data for the length given");
        return -1;
    }
    if (!put_head(o, delta, data[0], -1, length - 1)) return -1;
    return o.put_payload(data + 1, length - 1) ? 1 : 0;
}

template <class O>
inline bool put_event_head(O& o, std::uint32_t delta, std::int16_t status, std::int16_t type, std::uint32_t length) {
    if (status != 0xFF && status != 0xF0 && status != 0xF7) return o.fail("an event head's status is not 0xF0, 0xF7 or 0xFF");
    if (!put_head(o, delta, status, status == 0xFF ? static_cast<std::int16_t>(type & 0xFF) : std::int16_t{-1}, length))
        return false;
    o.state().payload_owed = length;
    return true;
}

// After a byte that the sink did not echo the event is given up, as the whole-event writers
// give it up: nothing more of it is owed.
template <class O>
inline int put_payload_piece(O& o, const std::uint8_t* data, std::uint32_t count) {
    EncodeState& s = o.state();
    if (count > s.payload_owed) {
        o.fail("a payload longer than its length");
        return -1;
    }
    if (count > 0 && data == nullptr) {
        o.fail("no data for the length given");
        return -1;
    }
    s.payload_owed -= count;
    if (!o.put_payload(data, count)) {
        s.payload_owed = 0;
        return 0;
    }
    return 1;
}

template <class O>
inline bool put_tempo_event(O& o, std::uint32_t delta, std::uint32_t tempo) {
    if (!event_may_begin(o, delta)) return false;
    EncodeState& s = o.state();
    put_vlq(o, delta);
    o.put(0xFF);
    s.previous_status = 0xFF;
    s.previous_meta_type = 0x51;
    o.put(0x51);
    o.put(0x03);
    for (int shift = 16; shift >= 0; shift -= 8) o.put(static_cast<std::uint8_t>((tempo >> shift) & 0xFF));
    return true;
}

// The track's end: an End of Track unless the last event written was one (which leaves the
// memory of the last status and type alone), and the next track starts from no status.
template <class O>
inline bool close_track(O& o) {
    if (!no_payload_owed(o)) return false;
    EncodeState& s = o.state();
    if (!(s.previous_status == 0xFF && s.previous_meta_type == 0x2F))
        for (const std::uint8_t byte : end_of_track) o.put(byte);
    s.previous_status = 0;
    return true;
}

}  // namespace encoder
