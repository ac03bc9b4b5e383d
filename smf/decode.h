// decode.h: reading a Standard MIDI File, written once for the reader objects and for the hook
// interface: chunk tags, the header chunk, and the events of track chunks with running status,
// system-exclusive joining and meta dispatch. The steps are templates over a byte source S,
// which says where bytes come from and where the chunk's count and the time are kept, where a
// payload goes, what an error does and what becomes of each item found:
//
//   DecodeState& state()          the reader's state below
//   int16_t tag_byte()            an uncounted byte of a chunk tag; -1 at the end of the input
//   int16_t byte()                a counted byte; the end of the input is an error
//   bool failed()                 an error has been met (a hook source never returns after one)
//   void fail(message)            the decoder's own errors, at the byte just read
//   void fail_tag(tag)            "expecting " and the tag
//   void fail_bad_byte(byte)      "unexpected byte: 0x%02x"
//   int32_t bytes_left()          the chunk's bytes not yet read, wrapping in 32 bits
//   void start_chunk(length)      the chunk's length field has been read
//   void skip_rest_of_chunk()     reads and drops the chunk's bytes left
//   void add_time(delta), reset_time()
//   void item_begins()            the first byte of an event or a chunk comes next
//   void payload_reset(), payload_put(byte), payload_read(count)   the payload buffer;
//                                 payload_read sets the last byte
//   bool merge_sysex()
//   void header(format, ntracks, division), track_start(), track_end(),
//        channel(status, first, second), sysex(), packet(), meta(type)   the items found
//   void fail_at_end(message)     an error where a byte was due and the input had none
//   void fail_riff_form(form)     "RIFF form ... is not RMID", for the four bytes of the form
//   void end_input_after(count)   the input ends after `count` more bytes (the data chunk of
//                                 an RMID file), or at its own end if that comes first, which
//                                 then fails with riff_cut_short
//
// A source whose fail() returns (a reader object's) keeps the first error and reads nothing
// more; every step checks failed() after a call that can fail before it reads on.
#pragma once

#include "wrap.h"

#include <midilist/midifile.h>

#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace decoder {

// Where a reader stands in its file.
enum class Phase : std::uint8_t {
    header,       // the header chunk's tag comes next
    header_rest,  // the header's fields are read; its further bytes come next
    track_tag,    // a track chunk's tag comes next
    events,       // inside a track chunk
    done,         // the input has ended
};

struct DecodeState {
    Phase phase = Phase::header;
    std::int16_t running_status = 0;    // last channel status 0x80..0xEF of the track; 0: none
    std::int16_t sysex_continuing = 0;  // an unterminated F0 message waits for F7 packets
    std::int16_t last_byte = 0;         // the last byte read within the current event
};

// What a step found: an item to report, nothing yet, or the end of the input.
enum class Step : std::uint8_t { item, more, end };

// Data bytes of a channel message by the status's high nibble; 0: not a channel message.
inline constexpr std::uint8_t data_byte_counts[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};

// The kind of a channel message, by its status 0x80..0xEF: the kinds follow the statuses.
constexpr std::int32_t channel_kind(std::int32_t status) { return MF_NOTE_OFF + ((status >> 4) & 0x0F) - 8; }
static_assert(channel_kind(0xE0) == MF_PITCH_BEND && channel_kind(0xC0) == MF_PROGRAM, "the kinds follow the statuses");

// Meta types whose values sit at fixed payload positions, and how many bytes they need.
constexpr std::int32_t fixed_layout_length(std::int16_t type) {
    switch (type) {
        case 0x00: return 2;  // sequence number
        case 0x51: return 3;  // tempo
        case 0x54: return 5;  // SMPTE offset
        case 0x58: return 4;  // time signature
        case 0x59: return 2;  // key signature
        default: return 0;
    }
}

// The kind of a meta event. A fixed-layout one shorter than its layout is "other", with the
// bytes it has: a listing then shows what the file holds, and no byte past the payload is read.
constexpr std::int32_t meta_kind(std::int16_t type, std::int32_t length) {
    if (length < fixed_layout_length(type)) return MF_META_OTHER;
    switch (type) {
        case 0x00: return MF_SEQUENCE_NUMBER;
        case 0x2F: return MF_END_OF_TRACK;
        case 0x51: return MF_TEMPO;
        case 0x54: return MF_SMPTE_OFFSET;
        case 0x58: return MF_TIME_SIGNATURE;
        case 0x59: return MF_KEY_SIGNATURE;
        case 0x7F: return MF_SEQUENCER_SPECIFIC;
        default: break;
    }
    return type >= 0x01 && type <= 0x0F ? MF_TEXT : MF_META_OTHER;
}

// The numbers of a fixed-layout meta event of that kind, from its payload p (long enough).
inline void meta_values(std::int32_t kind, const std::uint8_t* p, std::int32_t* value) {
    switch (kind) {
        case MF_SEQUENCE_NUMBER: value[0] = wrap16(p[0] * 256 + p[1]); return;
        case MF_TEMPO: value[0] = wrap32(p[0] * 65536 + p[1] * 256 + p[2]); return;
        case MF_SMPTE_OFFSET:
            for (int i = 0; i < 5; ++i) value[i] = signed_byte(p[i]);
            return;
        case MF_TIME_SIGNATURE:
            for (int i = 0; i < 4; ++i) value[i] = signed_byte(p[i]);
            return;
        case MF_KEY_SIGNATURE:
            value[0] = signed_byte(p[0]);
            value[1] = signed_byte(p[1]);
            return;
        default: return;
    }
}

// ---- Numbers ----

// Matches a 4-character chunk tag: -1 when the input ends before or inside it (the normal end
// of a file), 1 when all four bytes matched, 0 after a mismatch, which has failed.
template <class S>
inline std::int16_t read_tag_after(S& s, const char* tag, std::int16_t first) {
    std::int16_t c = first;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) c = s.tag_byte();
        if (c == -1) return -1;
        if (c != static_cast<unsigned char>(tag[i])) {
            s.fail_tag(tag);  // the rest of the tag is not read
            return 0;
        }
    }
    return 1;
}

template <class S>
inline std::int16_t read_tag(S& s, const char* tag) {
    return read_tag_after(s, tag, s.tag_byte());
}

template <class S>
inline std::int16_t read_be16(S& s) {
    const std::uint32_t b0 = static_cast<std::uint8_t>(s.byte());
    const std::uint32_t b1 = static_cast<std::uint8_t>(s.byte());
    return wrap16((b0 << 8) | b1);
}

template <class S>
inline std::int32_t read_be32(S& s) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(s.byte());
    return wrap32(value);
}

// A variable-length quantity of any number of bytes; bits shifted out of 32 are lost.
template <class S>
[[gnu::always_inline]] inline std::int32_t read_vlq(S& s) {
    std::uint32_t c = static_cast<std::uint8_t>(s.byte());
    std::uint32_t value = c & 0x7F;
    while ((c & 0x80) != 0) {
        c = static_cast<std::uint8_t>(s.byte());
        value = (value << 7) + (c & 0x7F);  // unsigned: the groups shifted out of 32 bits are lost
    }
    return wrap32(value);
}

// A payload's length, and how many bytes the payload then takes: the file's count runs down
// from the chunk's bytes left to that count less the length, compared as signed 32-bit numbers.
// For every length that a quantity of up to four bytes holds that is the length itself, inside
// the chunk or not; a length of five bytes, negative, takes none (or, past a wrap, many).
template <class S>
inline std::uint32_t read_payload_count(S& s) {
    const std::int32_t length = read_vlq(s);
    const std::int32_t left = s.bytes_left();
    const std::int32_t target = wrap32(std::int64_t{left} - length);
    return left > target ? static_cast<std::uint32_t>(std::int64_t{left} - target) : 0;
}

// ---- 64 bytes at once ----
// For the reader objects, which take common events 64 bytes at a time (reader_object.cpp): the
// top bit of each byte, and the bytes that as a status byte would begin an event of another
// shape than a channel message of two data bytes.

constexpr std::size_t window_bytes = 64;

struct WindowBits {
    std::uint64_t top;           // bit i: the top bit of byte i
    std::uint64_t other_status;  // bit i: byte i is 0xC0..0xDF (one data byte) or 0xF0..0xFF
};

inline WindowBits window_bits_bytewise(const std::uint8_t* p) {
    WindowBits bits{0, 0};
    for (std::size_t i = 0; i < window_bytes; ++i) {
        bits.top |= std::uint64_t{p[i]} >> 7 << i;
        bits.other_status |= std::uint64_t{(p[i] & 0xE0) == 0xC0 || p[i] >= 0xF0} << i;
    }
    return bits;
}

#if defined(__SSE2__)
inline WindowBits window_bits_sse2(const std::uint8_t* p) {
    // x ^ 0x20 takes 0xC0..0xDF to 0xE0..0xFF and 0xF0..0xFF to 0xD0..0xDF, and 0xE0..0xEF and
    // 0x80..0xBF below them: the other statuses are those at -48 or above as signed bytes.
    const __m128i flip = _mm_set1_epi8(0x20);
    const __m128i least = _mm_set1_epi8(-48);
    std::uint64_t top = 0, under_least = 0;
    for (unsigned i = 0; i < window_bytes / 16; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        top |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(v))} << (16 * i);
        const __m128i under = _mm_cmpgt_epi8(least, _mm_xor_si128(v, flip));
        under_least |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(under))} << (16 * i);
    }
    return WindowBits{top, top & ~under_least};  // bytes below 0x80 come out at or above -48 too
}
#endif

inline WindowBits window_bits(const std::uint8_t* p) {
#if defined(__SSE2__)
    return window_bits_sse2(p);
#else
    return window_bits_bytewise(p);
#endif
}

// ---- Events ----

// The second data byte of a channel message that has one, then the message.
template <class S>
[[gnu::always_inline]] inline void read_channel_message(S& s, std::int16_t status, std::int16_t first) {
    const std::int16_t second = data_byte_counts[(status >> 4) & 0x0F] == 2 ? s.byte() : std::int16_t{0};
    s.channel(status, first, second);
}

// These three return whether they found an item: a system-exclusive message that waits for
// its packets is none yet.
template <class S>
inline bool read_sysex(S& s) {
    DecodeState& d = s.state();
    const std::uint32_t count = read_payload_count(s);
    s.payload_reset();
    s.payload_put(0xF0);  // the message is handed on with its status byte first
    s.payload_read(count);
    if (d.last_byte == 0xF7 || !s.merge_sysex()) {
        s.sysex();
        return true;
    }
    d.sysex_continuing = 1;
    return false;
}

template <class S>
inline bool read_sysex_packet(S& s) {
    DecodeState& d = s.state();
    const std::uint32_t count = read_payload_count(s);
    if (d.sysex_continuing == 0) s.payload_reset();
    s.payload_read(count);  // the packet's own F7 is never stored
    if (d.sysex_continuing == 0) {
        s.packet();
        return true;
    }
    if (d.last_byte != 0xF7) return false;  // the message goes on waiting
    s.sysex();  // also for an empty packet: the last byte is then its F7 status
    d.sysex_continuing = 0;
    return true;
}

template <class S>
inline bool read_meta_event(S& s) {
    const std::int16_t type = s.byte();
    const std::uint32_t count = read_payload_count(s);
    s.payload_reset();
    s.payload_read(count);
    s.meta(type);
    return true;
}

// One event: its delta time, its status (or the running status) and the rest of it.
template <class S>
[[gnu::always_inline]] inline bool read_event(S& s) {
    DecodeState& d = s.state();
    s.item_begins();
    s.add_time(read_vlq(s));
    const std::int16_t c = s.byte();
    d.last_byte = c;
    if (s.failed()) return false;
    if (d.sysex_continuing != 0 && c != 0xF7) {
        s.fail("didn't find expected continuation of a sysex");
        return false;
    }
    if (c < 0x80) {  // a data byte: the message repeats the running status
        if (d.running_status == 0) {
            s.fail("unexpected running status");
            return false;
        }
        read_channel_message(s, d.running_status, c);
        return true;
    }
    if (c < 0xF0) {
        d.running_status = c;
        read_channel_message(s, c, s.byte());
        return true;
    }
    switch (c) {  // 0xF0..0xFF leave the running status in force
        case 0xF0: return read_sysex(s);
        case 0xF7: return read_sysex_packet(s);
        case 0xFF: return read_meta_event(s);
        default: s.fail_bad_byte(c); return false;
    }
}

// ---- Chunks ----

// The messages of an RMID file whose wrapper fails.
inline constexpr const char* riff_no_data = "RMID file without a data chunk";
inline constexpr const char* riff_cut_short = MF_RMID_CUT_SHORT;

// A little-endian 32-bit number of the RIFF wrapper, from uncounted bytes; false when the
// input ends first.
template <class S>
inline bool read_le32(S& s, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        const std::int16_t c = s.tag_byte();
        if (c == -1) return false;
        value |= static_cast<std::uint32_t>(c) << (8 * i);
    }
    return true;
}

// The RIFF wrapper of an RMID file, its "R" read: "IFF", the RIFF length (not checked: real
// files get it wrong), the form "RMID", then chunks (a tag, a little-endian length, the body
// and a pad byte after an odd length) up to the one tagged "data", whose body is the Standard
// MIDI File; every other chunk (LIST, DISP, ...) is skipped. The input then ends with the data
// chunk. False when the wrapper has failed.
template <class S>
inline bool read_riff_wrapper(S& s) {
    for (int i = 1; i < 4; ++i) {  // anything else is no MIDI file of either kind
        const std::int16_t c = s.tag_byte();
        const std::int16_t expected = "RIFF"[i];
        if (c == -1) {
            s.fail_at_end("expecting MThd");
            return false;
        }
        if (c != expected) {
            s.fail_tag("MThd");
            return false;
        }
    }
    std::uint32_t length = 0;
    std::uint8_t form[4] = {};
    bool whole = read_le32(s, length);
    for (std::uint8_t& b : form) {
        const std::int16_t c = whole ? s.tag_byte() : -1;
        whole = c != -1;
        b = static_cast<std::uint8_t>(c);
    }
    if (!whole) {
        s.fail_at_end("premature EOF");
        return false;
    }
    if (form[0] != 'R' || form[1] != 'M' || form[2] != 'I' || form[3] != 'D') {
        s.fail_riff_form(form);
        return false;
    }
    for (;;) {
        std::uint8_t tag[4] = {};
        for (std::uint8_t& b : tag) {
            const std::int16_t c = s.tag_byte();
            if (c == -1) {
                s.fail_at_end(riff_no_data);
                return false;
            }
            b = static_cast<std::uint8_t>(c);
        }
        if (!read_le32(s, length)) {
            s.fail_at_end(riff_no_data);
            return false;
        }
        if (tag[0] == 'd' && tag[1] == 'a' && tag[2] == 't' && tag[3] == 'a') {
            s.end_input_after(length);
            return true;
        }
        for (std::uint64_t skip = std::uint64_t{length} + (length & 1); skip > 0; --skip) {
            if (s.tag_byte() == -1) {
                s.fail_at_end(riff_no_data);
                return false;
            }
        }
    }
}

// The header chunk: its tag, its length and the three fields, which are read whatever the
// length says (a short length leaves the count negative), then the header as an item. Its
// further bytes are skipped at the next step, after the item. An input that ends before or
// inside the tag is read again at the first track tag, which then ends it. A file that begins
// with "R" is taken for an RMID file, whose header is that of the file in its data chunk.
template <class S>
inline Step read_header_chunk(S& s) {
    DecodeState& d = s.state();
    s.item_begins();
    std::int16_t tag = s.tag_byte();
    if (tag == 'R') {
        if (!read_riff_wrapper(s)) return Step::more;
        s.item_begins();
        tag = s.tag_byte();
    }
    if (tag == -1 || read_tag_after(s, "MThd", tag) == -1) {
        d.phase = Phase::track_tag;
        return Step::more;
    }
    if (s.failed()) return Step::more;
    s.start_chunk(read_be32(s));
    const std::int16_t format = read_be16(s);
    const std::int16_t ntracks = read_be16(s);
    const std::int16_t division = read_be16(s);
    if (s.failed()) return Step::more;
    d.phase = Phase::header_rest;
    s.header(format, ntracks, division);
    return Step::item;
}

// A track chunk's tag and length; the per-track state starts afresh, so a message still
// waiting when the last chunk ended is dropped.
template <class S>
inline Step read_track_head(S& s) {
    DecodeState& d = s.state();
    d.running_status = 0;
    d.sysex_continuing = 0;
    s.item_begins();
    if (read_tag(s, "MTrk") == -1) {
        d.phase = Phase::done;
        return Step::end;
    }
    if (s.failed()) return Step::more;
    s.start_chunk(read_be32(s));
    if (s.failed()) return Step::more;
    s.reset_time();
    d.phase = Phase::events;
    s.track_start();
    return Step::item;
}

// One step through the file. Only the byte count ends a track chunk: events after an End of
// Track meta are still read, and an event that runs past the end is read whole.
template <class S>
inline Step step(S& s) {
    DecodeState& d = s.state();
    switch (d.phase) {
        case Phase::header: return read_header_chunk(s);
        case Phase::header_rest:
            s.skip_rest_of_chunk();
            d.phase = Phase::track_tag;
            return Step::more;
        case Phase::track_tag: return read_track_head(s);
        case Phase::events:
            if (s.bytes_left() > 0) return read_event(s) ? Step::item : Step::more;
            d.phase = Phase::track_tag;
            s.track_end();
            return Step::item;
        case Phase::done: break;
    }
    return Step::end;
}

}  // namespace decoder
