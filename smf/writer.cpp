// writer.cpp: the writer of Standard MIDI Files. The header chunk, then one track chunk per
// track hook call; the hook describes its track through the event writers, every byte goes out
// through put_byte and Mf_putc, and each chunk's length is filled in by seeking back. A long
// payload may follow its event's head in pieces.
#include "internal.h"
#include "wrap.h"

#include <cstdio>

std::int16_t Mf_use_running_status = 0;  // nonzero: leave out a repeated channel status byte

// ---- Writer state, one set for every file written ----
static std::int16_t previous_status = 0;     // last status byte of the track: the channel status,
                                             // 0xFF after a meta or tempo event, 0 after a sysex
static std::int16_t previous_meta_type = 0;  // type byte of the last meta event; kept across tracks
static std::uint32_t payload_owed = 0;       // bytes that the last event head announced and that
                                             // mf_write_payload has not written yet

void writer_reset() {
    previous_status = 0;
    previous_meta_type = 0;
    payload_owed = 0;
}

// Delta time 0 and an end-of-track meta event with an empty payload.
static constexpr std::uint8_t end_of_track[] = {0x00, 0xFF, 0x2F, 0x00};

// The largest value that the format's four-byte variable-length quantity can carry.
constexpr std::uint32_t vlq_max = 0x0FFFFFFF;

// Event writers report lengths as signed 16-bit values. A longer length gives 32,767 rather
// than its low 16 bits: those could come out negative, even as the -1 that means an unechoed
// byte, so any result >= 0 still says the event went out whole.
constexpr std::uint32_t result_max = 32767;

static std::int16_t length_result(std::uint32_t length) {
    return static_cast<std::int16_t>(length < result_max ? length : result_max);
}

// Both quantities of an event are checked before its first byte, so a refused event leaves
// nothing half-written behind it.
static void check_delta(std::uint32_t delta) {
    if (delta > vlq_max) mf_fatal("delta time above 0x0FFFFFFF");
}

static void check_length_field(std::uint32_t value) {
    if (value > vlq_max) mf_fatal("length above 0x0FFFFFFF");
}

// An event head's length is a promise: its payload must be complete before anything else
// is written, or every later byte of the track would be read as part of it.
static void check_no_payload_owed() {
    if (payload_owed != 0) mf_fatal("a payload shorter than its length");
}

std::int16_t put_byte(std::int16_t byte) {
    if (Mf_putc == nullptr) mf_fatal("Mf_putc undefined");
    const std::int16_t r = Mf_putc(static_cast<std::int16_t>(byte & 0xFF));
    if (r == -1) mf_fatal("error writing");
    Mf_bytes_written = wrap32(std::int64_t{Mf_bytes_written} + 1);
    return r;
}

void write_be32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) put_byte(static_cast<std::int16_t>((value >> shift) & 0xFF));
}

void write_be16(std::uint16_t value) {
    put_byte(static_cast<std::int16_t>(value >> 8));
    put_byte(static_cast<std::int16_t>(value & 0xFF));
}

// Builds the groups in a 32-bit buffer, last group in the low byte and a continuation bit on
// every byte above it, then sends them from the low end: the most significant group first.
void write_vlq(std::uint32_t value) {
    if (value > vlq_max) mf_fatal("quantity above 0x0FFFFFFF");  // a fifth group would be lost
    std::uint32_t buffer = value & 0x7F;
    while ((value >>= 7) != 0) buffer = (buffer << 8) | 0x80 | (value & 0x7F);
    for (;;) {
        put_byte(static_cast<std::int16_t>(buffer & 0xFF));
        if ((buffer & 0x80) == 0) return;
        buffer >>= 8;
    }
}

static void put_chunk_tag(const char* tag) {
    for (int i = 0; i < 4; ++i) put_byte(static_cast<std::uint8_t>(tag[i]));
}

// Sends count payload bytes; false at the first byte the sink answers with another value,
// after which nothing more of the payload goes out.
static bool put_echoed(const std::uint8_t* data, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i)
        if (put_byte(data[i]) != data[i]) return false;
    return true;
}

void write_header_chunk(std::int16_t format, std::int16_t ntracks, std::int16_t division) {
    put_chunk_tag("MThd");
    write_be32(6);
    write_be16(static_cast<std::uint16_t>(format));
    write_be16(static_cast<std::uint16_t>(ntracks));
    write_be16(static_cast<std::uint16_t>(division));
}

static bool track_ended_itself() { return previous_status == 0xFF && previous_meta_type == 0x2F; }

// The length is known only after the hook: a placeholder goes out first, and the head is
// written again, tag included, once the stream has been taken back to the chunk's start.
void write_track_chunk(std::int16_t track, std::FILE* stream, void (*hook)(std::int16_t)) {
    const long start = std::ftell(stream);
    put_chunk_tag("MTrk");
    write_be32(0);
    Mf_bytes_written = 0;
    previous_status = 0;
    hook(track);
    check_no_payload_owed();
    if (!track_ended_itself())
        for (std::uint8_t byte : end_of_track) put_byte(byte);  // leaves the previous_* values alone
    previous_status = 0;
    const long end = std::ftell(stream);
    if (std::fseek(stream, start, SEEK_SET) != 0) mf_fatal("error seeking during final stage of write");
    const auto length = static_cast<std::uint32_t>(Mf_bytes_written);  // the body: hook and end of track
    put_chunk_tag("MTrk");
    write_be32(length);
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

// Only the channel's low four bits reach the status byte, so that a bad channel can never
// turn the message into another type (or a system status); it is reported all the same.
std::int16_t mf_write_channel_event(std::uint32_t delta, std::int16_t type, std::int16_t channel,
                                    const std::uint8_t* data, std::uint32_t length) {
    check_no_payload_owed();
    check_delta(delta);
    write_vlq(delta);
    const auto status = static_cast<std::int16_t>((type | (channel & 0x0F)) & 0xFF);
    if (static_cast<std::uint16_t>(channel) > 15) std::perror("error: MIDI channel greater than 16\n");
    // A first data byte with its top bit set (a damaged file's) would be read back as a status
    // byte if the status were left out: such an event keeps its status byte.
    const bool runs = Mf_use_running_status != 0 && status == previous_status && (length == 0 || data[0] < 0x80);
    if (!runs) put_byte(status);
    previous_status = status;
    for (std::uint32_t i = 0; i < length; ++i) put_byte(data[i]);  // channel data is not echo-checked
    return length_result(length);
}

// The delta, the status, the type byte of a meta event (meta_type 0..255; -1 for a sysex,
// which has none) and the length field; the payload's bytes come after.
static void write_head(std::uint32_t delta, std::int16_t status, std::int16_t meta_type, std::uint32_t length) {
    check_no_payload_owed();
    check_delta(delta);
    check_length_field(length);
    write_vlq(delta);
    put_byte(status);
    if (meta_type >= 0) {
        previous_status = 0xFF;
        previous_meta_type = meta_type;
        put_byte(meta_type);
    } else {
        previous_status = 0;
    }
    write_vlq(length);
}

std::int16_t mf_write_meta_event(std::uint32_t delta, std::int16_t type, const std::uint8_t* data,
                                 std::uint32_t length) {
    write_head(delta, 0xFF, static_cast<std::int16_t>(type & 0xFF), length);
    if (!put_echoed(data, length)) return -1;
    return length_result(length);
}

// The message's first byte is its status (0xF0 or 0xF7); the length field counts the rest,
// a final 0xF7 included. Length 0 has no status to write: nothing goes out, not even the delta.
std::int16_t mf_write_sysex_event(std::uint32_t delta, const std::uint8_t* data, std::uint32_t length) {
    if (length == 0) return -1;
    write_head(delta, data[0], -1, length - 1);
    if (!put_echoed(data + 1, length - 1)) return -1;
    return length_result(length);
}

void mf_write_event_head(uint32_t delta, int16_t status, int16_t type, uint32_t length) {
    if (status != 0xFF && status != 0xF0 && status != 0xF7) mf_fatal("an event head's status is not 0xF0, 0xF7 or 0xFF");
    write_head(delta, status, status == 0xFF ? static_cast<std::int16_t>(type & 0xFF) : std::int16_t{-1}, length);
    payload_owed = length;
}

// After a byte that the sink did not echo the event is given up, as the whole-event writers
// give it up: nothing more of it is owed.
int16_t mf_write_payload(const uint8_t* data, uint32_t count) {
    if (count > payload_owed) mf_fatal("a payload longer than its length");
    payload_owed -= count;
    if (!put_echoed(data, count)) {
        payload_owed = 0;
        return -1;
    }
    return length_result(count);
}

void mf_write_tempo_event(std::uint32_t delta, std::uint32_t tempo) {
    check_no_payload_owed();
    check_delta(delta);
    write_vlq(delta);
    put_byte(0xFF);
    previous_status = 0xFF;
    previous_meta_type = 0x51;
    put_byte(0x51);
    put_byte(0x03);
    for (int shift = 16; shift >= 0; shift -= 8) put_byte(static_cast<std::int16_t>((tempo >> shift) & 0xFF));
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
