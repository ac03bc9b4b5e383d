// reader.cpp: the reader core of the hook interface. It owns the hook table and settings,
// reads chunk tags, counted bytes, big-endian numbers and variable-length quantities through
// Mf_getc, the header chunk and the payload buffer, and ends every error in mf_fatal. The
// reading itself is the decoder's (decode.h), which the reader objects share.
#include "internal.h"
#include "wrap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- Hook table (every hook starts empty) ----
std::int16_t (*Mf_getc)() = nullptr;
void (*Mf_on_error)(const char*) = nullptr;
void (*Mf_on_header)(std::int16_t, std::int16_t, std::int16_t) = nullptr;
void (*Mf_on_track_start)() = nullptr;
void (*Mf_on_track_end)() = nullptr;
void (*Mf_on_note_on)(std::int16_t, std::int16_t, std::int16_t) = nullptr;
void (*Mf_on_note_off)(std::int16_t, std::int16_t, std::int16_t) = nullptr;
void (*Mf_on_key_pressure)(std::int16_t, std::int16_t, std::int16_t) = nullptr;
void (*Mf_on_controller)(std::int16_t, std::int16_t, std::int16_t) = nullptr;
void (*Mf_on_pitch_bend)(std::int16_t, std::int16_t, std::int16_t) = nullptr;
void (*Mf_on_program)(std::int16_t, std::int16_t) = nullptr;
void (*Mf_on_channel_pressure)(std::int16_t, std::int16_t) = nullptr;
void (*Mf_on_sysex)(std::int32_t, const std::uint8_t*) = nullptr;
void (*Mf_on_sysex_packet)(std::int32_t, const std::uint8_t*) = nullptr;
void (*Mf_on_meta_other)(std::int16_t, std::int32_t, const std::uint8_t*) = nullptr;
void (*Mf_on_sequence_number)(std::int16_t) = nullptr;
void (*Mf_on_end_of_track)() = nullptr;
void (*Mf_on_smpte_offset)(std::int16_t, std::int16_t, std::int16_t, std::int16_t, std::int16_t) = nullptr;
void (*Mf_on_tempo)(std::int32_t) = nullptr;
void (*Mf_on_time_signature)(std::int16_t, std::int16_t, std::int16_t, std::int16_t) = nullptr;
void (*Mf_on_key_signature)(std::int16_t, std::int16_t) = nullptr;
void (*Mf_on_sequencer_specific)(std::int32_t, const std::uint8_t*) = nullptr;
void (*Mf_on_text)(std::int16_t, std::int32_t, const std::uint8_t*) = nullptr;
std::int16_t (*Mf_putc)(std::int16_t) = nullptr;
void (*Mf_mf_writetrack)(std::int16_t) = nullptr;
void (*Mf_write_tempo_track)(std::int16_t) = nullptr;

// ---- Settings and counters ----
std::int16_t Mf_merge_sysex = 0;
std::int32_t Mf_current_time = 0;
std::int32_t Mf_bytes_left = 0;
std::int32_t Mf_bytes_written = 0;

// ---- Message buffer ----
static std::uint8_t* message_storage = nullptr;  // heap block, null before the first append
static std::int32_t message_size = 0;            // bytes in the block (signed 32-bit)
static std::int32_t message_used = 0;            // bytes held (signed 32-bit)
static std::int64_t message_copied = 0;          // bytes moved by growth, for the tests

// Up to this size the block grows by fixed steps of message_step; 255 steps.
constexpr std::int32_t message_step = 128;
constexpr std::int32_t message_step_limit = 255 * message_step;  // 32,640 bytes

[[noreturn]] void mf_fatal(const char* message) {
    if (Mf_on_error != nullptr) Mf_on_error(message);
    std::exit(1);
}

void mf_reset() {
    end_riff_data();
    Mf_getc = nullptr;
    Mf_on_error = nullptr;
    Mf_on_header = nullptr;
    Mf_on_track_start = nullptr;
    Mf_on_track_end = nullptr;
    Mf_on_note_on = nullptr;
    Mf_on_note_off = nullptr;
    Mf_on_key_pressure = nullptr;
    Mf_on_controller = nullptr;
    Mf_on_pitch_bend = nullptr;
    Mf_on_program = nullptr;
    Mf_on_channel_pressure = nullptr;
    Mf_on_sysex = nullptr;
    Mf_on_sysex_packet = nullptr;
    Mf_on_meta_other = nullptr;
    Mf_on_sequence_number = nullptr;
    Mf_on_end_of_track = nullptr;
    Mf_on_smpte_offset = nullptr;
    Mf_on_tempo = nullptr;
    Mf_on_time_signature = nullptr;
    Mf_on_key_signature = nullptr;
    Mf_on_sequencer_specific = nullptr;
    Mf_on_text = nullptr;
    Mf_putc = nullptr;
    Mf_mf_writetrack = nullptr;
    Mf_write_tempo_track = nullptr;
    Mf_merge_sysex = 0;
    Mf_current_time = 0;
    Mf_bytes_left = 0;
    Mf_bytes_written = 0;
    Mf_use_running_status = 0;
    message_reset();
    hook_reader = decoder::DecodeState{};
    writer_reset();
    time_maps_reset();
}

decoder::DecodeState hook_reader{};

// ---- The data chunk of an RMID file ----
static std::int16_t (*application_getc)() = nullptr;  // Mf_getc as the application set it
static std::uint32_t riff_data_left = 0;               // bytes of the data chunk not yet read

static std::int16_t riff_data_getc() {
    if (riff_data_left == 0) return -1;
    const std::int16_t c = application_getc();
    if (c == -1) mf_fatal(decoder::riff_cut_short);
    --riff_data_left;
    return c;
}

void read_riff_data(std::uint32_t count) {
    application_getc = Mf_getc;
    riff_data_left = count;
    Mf_getc = riff_data_getc;
}

void end_riff_data() {
    if (Mf_getc == riff_data_getc) Mf_getc = application_getc;
    application_getc = nullptr;
}

[[noreturn]] void HookSource::fail_riff_form(const std::uint8_t* form) {
    static char message[sizeof "RIFF form WAVE is not RMID"];
    char text[5] = {};
    for (int i = 0; i < 4; ++i) text[i] = form[i] >= 0x20 && form[i] < 0x7F ? static_cast<char>(form[i]) : '?';
    std::snprintf(message, sizeof message, "RIFF form %s is not RMID", text);
    mf_fatal(message);
}

void mfread() {
    end_riff_data();  // left by a run whose error hook jumped out
    if (Mf_getc == nullptr) mf_fatal("mfread() called without setting Mf_getc");
    read_header_chunk();
    while (read_track_chunk() != 0) {
    }
    end_riff_data();
}

[[noreturn]] void HookSource::fail_tag(const char* tag) {
    static char message[sizeof "expecting MThd"];
    std::snprintf(message, sizeof message, "expecting %.4s", tag);
    mf_fatal(message);
}

std::int16_t read_tag(const char* tag) {
    HookSource s;
    return decoder::read_tag(s, tag);
}

std::int16_t read_be16() {
    HookSource s;
    return decoder::read_be16(s);
}

std::int32_t read_be32() {
    HookSource s;
    return decoder::read_be32(s);
}

std::int32_t read_vlq() {
    HookSource s;
    return decoder::read_vlq(s);
}

// The header as an item, then its further bytes, skipped after the hook. An input that ends
// before or inside the tag leaves it to the first track tag to end the file.
void read_header_chunk() {
    HookSource s;
    hook_reader.phase = decoder::Phase::header;
    if (decoder::step(s) == decoder::Step::item) decoder::step(s);
}

void message_reset() { message_used = 0; }

// Fixed steps of 128 bytes up to 32,640 bytes; beyond that the block doubles, so that a
// payload of n bytes costs O(n) copying. Capacity and length stay within signed 32 bits.
static void message_grow() {
    if (message_size == INT32_MAX) mf_fatal("malloc error!");
    std::int64_t next = message_size < message_step_limit ? std::int64_t{message_size} + message_step
                                                           : std::int64_t{message_size} * 2;
    if (next > INT32_MAX) next = INT32_MAX;
    auto* block = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(next)));
    if (block == nullptr) mf_fatal("malloc error!");
    if (message_storage != nullptr) {
        std::memcpy(block, message_storage, static_cast<std::size_t>(message_size));
        message_copied += message_size;
        std::free(message_storage);
    }
    message_storage = block;
    message_size = wrap32(next);
}

void message_append(std::int32_t byte) {
    if (message_used >= message_size) message_grow();
    message_storage[message_used] = static_cast<std::uint8_t>(byte);
    ++message_used;
}

const std::uint8_t* message_bytes() { return message_storage; }
std::int32_t message_length() { return message_used; }
std::int32_t message_capacity() { return message_size; }
std::int64_t message_bytes_copied() { return message_copied; }
