// writer.cpp: the writer of the hook interface. The header chunk, then one track chunk per
// track hook call; the hook describes its track through the event writers, every byte goes out
// through put_byte and Mf_putc, and each chunk's length is filled in by seeking back. The bytes
// of each event are the encoder's (encode.h), which the writer objects share. Also the two
// conversions between seconds and ticks.
#include "encode.h"
#include "internal.h"
#include "wrap.h"

#include <cstdio>

std::int16_t Mf_use_running_status = 0;  // nonzero: leave out a repeated channel status byte

// ---- The one writer of the hook interface: its memory of the last status and meta type, and
// of a payload owed ----
static encoder::EncodeState hook_writer{};

void writer_reset() { hook_writer = encoder::EncodeState{}; }

// Event writers report lengths as signed 16-bit values. A longer length gives 32,767 rather
// than its low 16 bits: those could come out negative, even as the -1 that means an unechoed
// byte, so any result >= 0 still says the event went out whole.
constexpr std::uint32_t result_max = 32767;

static std::int16_t length_result(std::uint32_t length) {
    return static_cast<std::int16_t>(length < result_max ? length : result_max);
}

std::int16_t put_byte(std::int16_t byte) {
    if (Mf_putc == nullptr) mf_fatal("Mf_putc undefined");
    const std::int16_t r = Mf_putc(static_cast<std::int16_t>(byte & 0xFF));
    if (r == -1) mf_fatal("error writing");
    Mf_bytes_written = wrap32(std::int64_t{Mf_bytes_written} + 1);
    return r;
}

// The output of the encoder (encode.h) for the hook interface: every byte through put_byte and
// Mf_putc, payload bytes checked against the sink's echo, every error through mf_fatal, and a
// channel above 15 reported through perror and written all the same.
struct HookOut {
    encoder::EncodeState& state() { return hook_writer; }
    bool running_status() const { return Mf_use_running_status != 0; }
    void put(std::uint8_t byte) { put_byte(byte); }
    // false at the first byte the sink answers with another value, after which nothing more
    // of the payload goes out.
    bool put_payload(const std::uint8_t* data, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i)
            if (put_byte(data[i]) != data[i]) return false;
        return true;
    }
    [[noreturn]] bool fail(const char* message) { mf_fatal(message); }
    bool channel_above_15() {
        std::perror("error: MIDI channel greater than 16\n");
        return true;
    }
};

void write_be32(std::uint32_t value) {
    HookOut o;
    encoder::put_be32(o, value);
}

void write_be16(std::uint16_t value) {
    HookOut o;
    encoder::put_be16(o, value);
}

void write_vlq(std::uint32_t value) {
    if (value > encoder::vlq_max) mf_fatal("quantity above 0x0FFFFFFF");  // a fifth group would be lost
    HookOut o;
    encoder::put_vlq(o, value);
}

void write_header_chunk(std::int16_t format, std::int16_t ntracks, std::int16_t division) {
    HookOut o;
    encoder::put_header_chunk(o, format, ntracks, division);
}

// The length is known only after the hook: a placeholder goes out first, and the head is
// written again, tag included, once the stream has been taken back to the chunk's start.
void write_track_chunk(std::int16_t track, std::FILE* stream, void (*hook)(std::int16_t)) {
    HookOut o;
    const long start = std::ftell(stream);
    encoder::put_tag(o, "MTrk");
    encoder::put_be32(o, 0);
    Mf_bytes_written = 0;
    hook_writer.previous_status = 0;
    hook(track);
    encoder::close_track(o);
    const long end = std::ftell(stream);
    if (std::fseek(stream, start, SEEK_SET) != 0) mf_fatal("error seeking during final stage of write");
    const auto length = static_cast<std::uint32_t>(Mf_bytes_written);  // the body: hook and end of track
    encoder::put_tag(o, "MTrk");
    encoder::put_be32(o, length);
    std::fseek(stream, end, SEEK_SET);  // the position was valid a moment ago
}

void mfmf_write(std::int16_t format, std::int16_t ntracks, std::int16_t division, std::FILE* stream) {
    if (Mf_putc == nullptr) mf_fatal("mfmf_write() called without setting Mf_putc");
    if (Mf_mf_writetrack == nullptr) mf_fatal("mfmf_write() called without setting Mf_mf_writetrack");
    write_header_chunk(format, ntracks, division);
    // The header keeps the caller's count: in format 1 the tempo track is one of those chunks.
    // Counted in 32 bits, so that a count of -32768 leaves no regular track instead of wrapping.
    std::int32_t regular_tracks = ntracks;
    if (format == 1 && Mf_write_tempo_track != nullptr) {
        write_track_chunk(-1, stream, Mf_write_tempo_track);
        regular_tracks -= 1;
    }
    for (std::int32_t n = 0; n < regular_tracks; ++n)
        write_track_chunk(static_cast<std::int16_t>(n), stream, Mf_mf_writetrack);
}

void mfmf_write_chunks(std::int16_t format, std::int16_t ntracks, std::int16_t division, std::int32_t chunks,
                       std::FILE* stream) {
    if (Mf_putc == nullptr) mf_fatal("mfmf_write_chunks() called without setting Mf_putc");
    if (Mf_mf_writetrack == nullptr) mf_fatal("mfmf_write_chunks() called without setting Mf_mf_writetrack");
    write_header_chunk(format, ntracks, division);
    for (std::int32_t n = 0; n < chunks; ++n) write_track_chunk(wrap16(n), stream, Mf_mf_writetrack);
}

void mfmf_write_track(int16_t track, FILE* stream) {
    if (Mf_putc == nullptr) mf_fatal("mfmf_write_track() called without setting Mf_putc");
    if (Mf_mf_writetrack == nullptr) mf_fatal("mfmf_write_track() called without setting Mf_mf_writetrack");
    write_track_chunk(track, stream, Mf_mf_writetrack);
}

std::int16_t mf_write_channel_event(std::uint32_t delta, std::int16_t type, std::int16_t channel,
                                    const std::uint8_t* data, std::uint32_t length) {
    HookOut o;
    encoder::put_channel_event(o, delta, type, channel, data, length);
    return length_result(length);
}

std::int16_t mf_write_meta_event(std::uint32_t delta, std::int16_t type, const std::uint8_t* data,
                                 std::uint32_t length) {
    HookOut o;
    return encoder::put_meta_event(o, delta, type, data, length) == 1 ? length_result(length) : std::int16_t{-1};
}

// Length 0 has no status to write: nothing goes out, not even the delta.
std::int16_t mf_write_sysex_event(std::uint32_t delta, const std::uint8_t* data, std::uint32_t length) {
    if (length == 0) return -1;
    HookOut o;
    return encoder::put_sysex_event(o, delta, data, length) == 1 ? length_result(length) : std::int16_t{-1};
}

void mf_write_event_head(uint32_t delta, int16_t status, int16_t type, uint32_t length) {
    HookOut o;
    encoder::put_event_head(o, delta, status, type, length);
}

int16_t mf_write_payload(const uint8_t* data, uint32_t count) {
    HookOut o;
    return encoder::put_payload_piece(o, data, count) == 1 ? length_result(count) : std::int16_t{-1};
}

void mf_write_tempo_event(std::uint32_t delta, std::uint32_t tempo) {
    HookOut o;
    encoder::put_tempo_event(o, delta, tempo);
}

// The factor is 1000 x 0.25 = 250, not 1,000,000, so this is not the inverse of
// mf_ticks_to_seconds; the order of the operations is kept for the rounding. Tempo 0 and a
// quotient outside the signed 32-bit range (NaN and infinities included) give 0.
std::int32_t mf_seconds_to_ticks(double seconds, std::int16_t division, std::uint16_t tempo) {
    if (tempo == 0) return 0;
    const double ticks = seconds * 1000.0 * division * 0.25 / tempo;
    // Both bounds are exact doubles; a value strictly between them truncates into range.
    if (!(ticks > -2147483649.0 && ticks < 2147483648.0)) return 0;
    return static_cast<std::int32_t>(ticks);
}

// A positive division counts ticks per quarter note. Zero or negative is an SMPTE division:
// the upper byte is minus the frames per second, the lower byte the ticks per frame. A zero
// frame rate or tick count (division 0 among them) has no seconds and gives 0. The largest
// result, about 1.8e13, is well inside float's range.
float mf_ticks_to_seconds(std::uint32_t ticks, std::int16_t division, std::uint32_t tempo) {
    if (division > 0) return static_cast<float>(static_cast<double>(ticks) * tempo / (division * 1000000.0));
    const std::int32_t frames_per_second = -signed_byte(static_cast<std::uint16_t>(division) >> 8);
    const std::int32_t ticks_per_frame = division & 0xFF;
    if (frames_per_second == 0 || ticks_per_frame == 0) return 0.0f;
    return static_cast<float>(static_cast<double>(ticks) / (frames_per_second * ticks_per_frame));
}
