// recorder.cpp: the recording hooks of the library tests.
#include "recorder.h"

#include <midilist/midifile.h>

#include <cstdarg>
#include <cstdio>

// Feeds the library bytes from memory and turns its hook calls into text that a test can compare.
// The input and the trace are shared by the whole file, because the hooks receive no context
// argument. A test resets first, since that empties the hooks, then feeds bytes and installs the
// recorder, runs the library and reads the trace.
static Bytes input_bytes;
static std::size_t input_position = 0;
static std::string recorded;

static std::int16_t feed_getc() {
    if (input_position >= input_bytes.size()) return -1;
    // The cast keeps a byte of 0xFF as 255; sign-extended from a signed char it would be -1 and
    // pass for the end of the input.
    return static_cast<std::uint8_t>(input_bytes[input_position++]);
}

void feed(const Bytes& input) {
    // The bytes are copied, so the caller may pass a temporary; feeding again starts from the
    // first byte.
    input_bytes = input;
    input_position = 0;
    Mf_getc = feed_getc;
}

std::size_t unread_bytes() { return input_bytes.size() - input_position; }

void reset_library() {
    // The input and its position stay as they are, so unread_bytes still answers for the last
    // feed.
    mf_reset();
    recorded.clear();
}

const std::string& trace() { return recorded; }

// Lines of long payloads run to thousands of characters: the line is measured first.
static void record(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void record(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so the writing pass needs a copy taken before it.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // One byte more for the NUL that vsnprintf writes: "track_end" measures 9 and gets 10.
    std::string line(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(line.data(), line.size(), format, again);
    va_end(again);
    line.pop_back();  // the terminating NUL
    recorded += line;
    recorded += " @" + std::to_string(Mf_current_time) + "\n";
}


void install_recorder() {
    Mf_on_header = [](std::int16_t f, std::int16_t n, std::int16_t d) {
        // This line and track_start are appended directly and carry no time; the other hooks go
        // through record, which stamps them.
        recorded += "header " + std::to_string(f) + " " + std::to_string(n) + " " + std::to_string(d) + "\n";
    };
    Mf_on_track_start = [] { recorded += "track_start\n"; };
    Mf_on_track_end = [] { record("track_end"); };
    Mf_on_note_on = [](std::int16_t c, std::int16_t k, std::int16_t v) { record("note_on %d %d %d", c, k, v); };
    Mf_on_note_off = [](std::int16_t c, std::int16_t k, std::int16_t v) { record("note_off %d %d %d", c, k, v); };
    Mf_on_key_pressure = [](std::int16_t c, std::int16_t k, std::int16_t v) { record("key_pressure %d %d %d", c, k, v); };
    Mf_on_controller = [](std::int16_t c, std::int16_t n, std::int16_t v) { record("controller %d %d %d", c, n, v); };
    Mf_on_pitch_bend = [](std::int16_t c, std::int16_t l, std::int16_t m) { record("pitch_bend %d %d %d", c, l, m); };
    Mf_on_program = [](std::int16_t c, std::int16_t p) { record("program %d %d", c, p); };
    Mf_on_channel_pressure = [](std::int16_t c, std::int16_t p) { record("channel_pressure %d %d", c, p); };
    // The temporary string of hex_text lives until the full expression ends, so its c_str() stays
    // valid during the call.
    Mf_on_sysex = [](std::int32_t n, const std::uint8_t* b) { record("sysex %d:%s", n, hex_text(n, b).c_str()); };
    Mf_on_sysex_packet = [](std::int32_t n, const std::uint8_t* b) { record("packet %d:%s", n, hex_text(n, b).c_str()); };
    Mf_on_meta_other = [](std::int16_t t, std::int32_t n, const std::uint8_t* b) {
        record("meta 0x%02x %d:%s", t, n, hex_text(n, b).c_str());
    };
    Mf_on_sequence_number = [](std::int16_t n) { record("sequence_number %d", n); };
    Mf_on_end_of_track = [] { record("end_of_track"); };
    Mf_on_smpte_offset = [](std::int16_t h, std::int16_t m, std::int16_t s, std::int16_t f, std::int16_t ff) {
        record("smpte %d %d %d %d %d", h, m, s, f, ff);
    };
    Mf_on_tempo = [](std::int32_t t) { record("tempo %d", t); };
    Mf_on_time_signature = [](std::int16_t n, std::int16_t d, std::int16_t c, std::int16_t b) {
        record("time_signature %d %d %d %d", n, d, c, b);
    };
    Mf_on_key_signature = [](std::int16_t s, std::int16_t m) { record("key_signature %d %d", s, m); };
    Mf_on_sequencer_specific = [](std::int32_t n, const std::uint8_t* b) { record("seqspec %d:%s", n, hex_text(n, b).c_str()); };
    Mf_on_text = [](std::int16_t t, std::int32_t n, const std::uint8_t* b) { record("text %d %d:%s", t, n, hex_text(n, b).c_str()); };
}

void print_error_for_death_test(const char* message) { std::fprintf(stderr, "error: %s\n", message); }
