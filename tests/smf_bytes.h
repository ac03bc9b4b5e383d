// smf_bytes.h: small builders of Standard MIDI File bytes for the tests. Bytes are kept in a
// std::string, so fixtures concatenate with + and compare with ==.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

using Bytes = std::string;

inline Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

inline Bytes be16(std::uint16_t v) { return bytes({v >> 8, v & 0xFF}); }
inline Bytes be32(std::uint32_t v) { return be16(static_cast<std::uint16_t>(v >> 16)) + be16(static_cast<std::uint16_t>(v)); }

// "MThd" with the three fields; the length field is 6 unless a test needs another.
inline Bytes header_chunk(std::uint16_t format, std::uint16_t ntracks, std::uint16_t division,
                          std::uint32_t length = 6) {
    return "MThd" + be32(length) + be16(format) + be16(ntracks) + be16(division);
}

// "MTrk" with the length of the events it holds.
inline Bytes track_chunk(const Bytes& events) {
    return "MTrk" + be32(static_cast<std::uint32_t>(events.size())) + events;
}

// A whole file: a header announcing the tracks given, then the tracks.
inline Bytes smf(std::uint16_t format, std::uint16_t division, std::initializer_list<Bytes> tracks) {
    Bytes out = header_chunk(format, static_cast<std::uint16_t>(tracks.size()), division);
    for (const Bytes& events : tracks) out += track_chunk(events);
    return out;
}

inline const Bytes end_of_track = bytes({0x00, 0xFF, 0x2F, 0x00});

// Payload bytes as a trace shows them: " %02x" for each.
inline std::string hex_text(std::int32_t length, const std::uint8_t* bytes) {
    std::string out;
    for (std::int32_t i = 0; i < length; ++i) {
        char two[4];
        std::snprintf(two, sizeof two, " %02x", bytes[i]);
        out += two;
    }
    return out;
}
