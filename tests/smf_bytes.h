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

// ---- RMID files: a RIFF wrapper around a Standard MIDI File ----

inline Bytes le32(std::uint32_t v) { return bytes({static_cast<int>(v & 0xFF), static_cast<int>(v >> 8 & 0xFF),
                                                   static_cast<int>(v >> 16 & 0xFF), static_cast<int>(v >> 24)}); }

// A RIFF chunk: its tag, its little-endian length (that of the body unless a test needs
// another), the body, and the pad byte after an odd length.
inline Bytes riff_chunk(const char* tag, const Bytes& body) {
    return Bytes(tag, 4) + le32(static_cast<std::uint32_t>(body.size())) + body + (body.size() % 2 == 1 ? Bytes(1, '\0') : "");
}
inline Bytes riff_chunk(const char* tag, const Bytes& body, std::uint32_t length) {
    return Bytes(tag, 4) + le32(length) + body;
}

// "RIFF", the length of what follows, the form and the chunks.
inline Bytes riff_file(const char* form, const Bytes& chunks) {
    return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + Bytes(form, 4) + chunks;
}

// An RMID file of a Standard MIDI File, with an INFO list before its data chunk and another after.
inline Bytes rmid(const Bytes& smf_bytes) {
    const Bytes info = riff_chunk("LIST", "INFO" + riff_chunk("INAM", Bytes("Song\0", 5)));
    return riff_file("RMID", info + riff_chunk("data", smf_bytes) + info);
}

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
