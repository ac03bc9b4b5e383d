// reader_traces.cpp: the traces of reader_traces.h.
#include "reader_traces.h"

#include "smf_bytes.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {


std::string stamp(std::int32_t time, std::int64_t offset) {
    return " @" + std::to_string(time) + " +" + std::to_string(offset) + "\n";
}

// ---- The hook interface's trace ----

const std::string* hook_input = nullptr;
std::size_t hook_position = 0;
std::int64_t hook_calls = 0;  // of Mf_getc: the bytes read, and one more once the input has ended
std::string hook_trace;
std::jmp_buf hook_error;

std::int16_t counting_getc() {
    ++hook_calls;
    if (hook_position >= hook_input->size()) return -1;
    return static_cast<std::uint8_t>((*hook_input)[hook_position++]);
}

void hear(const std::string& line) { hook_trace += line + stamp(Mf_current_time, hook_calls); }

// Where the data chunk of an RMID file ends, or 0 for any other file: the library's own byte
// source for the data chunk refuses the byte after it without a call of the application's.
std::size_t riff_data_end(const std::string& file) {
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "RMID") != 0) return 0;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(file.data() + at + 4);
        const std::uint64_t length = p[0] | p[1] << 8 | p[2] << 16 | std::uint64_t{p[3]} << 24;
        if (file.compare(at, 4, "data") == 0) return at + 8 + length;
        at += 8 + length + (length & 1);
    }
    return 0;
}
std::size_t hook_data_end = 0;

// The offset is that of the last call of Mf_getc: the byte that failed, or the end of the
// input where a byte was missing; and the end of an RMID file's data chunk where its byte
// source refused one there.
void record_hook_error(const char* message) {
    std::int64_t offset = hook_calls - 1;
    if (hook_data_end != 0 && hook_position == hook_data_end && hook_calls == static_cast<std::int64_t>(hook_position) &&
        std::strcmp(message, "premature EOF") == 0)
        offset = hook_calls;
    hook_trace += std::string("error ") + message + " +" + std::to_string(offset) + "\n";
}

// The error is recorded in a function of its own, so that nothing with a destructor is alive
// when the hook jumps back.
[[noreturn]] void hook_error_jump(const char* message) {
    record_hook_error(message);
    std::longjmp(hook_error, 1);
}

void install_tracing_hooks() {
    Mf_getc = counting_getc;
    Mf_on_error = hook_error_jump;
    Mf_on_header = [](std::int16_t f, std::int16_t n, std::int16_t d) { hear(item_line(MF_HEADER, {f, n, d})); };
    Mf_on_track_start = [] { hear(item_line(MF_TRACK_START, {})); };
    Mf_on_track_end = [] { hear(item_line(MF_TRACK_END, {})); };
    Mf_on_note_on = [](std::int16_t c, std::int16_t k, std::int16_t v) { hear(item_line(MF_NOTE_ON, {c, k, v})); };
    Mf_on_note_off = [](std::int16_t c, std::int16_t k, std::int16_t v) { hear(item_line(MF_NOTE_OFF, {c, k, v})); };
    Mf_on_key_pressure = [](std::int16_t c, std::int16_t k, std::int16_t v) { hear(item_line(MF_KEY_PRESSURE, {c, k, v})); };
    Mf_on_controller = [](std::int16_t c, std::int16_t n, std::int16_t v) { hear(item_line(MF_CONTROLLER, {c, n, v})); };
    Mf_on_pitch_bend = [](std::int16_t c, std::int16_t l, std::int16_t m) { hear(item_line(MF_PITCH_BEND, {c, l, m})); };
    Mf_on_program = [](std::int16_t c, std::int16_t p) { hear(item_line(MF_PROGRAM, {c, p})); };
    Mf_on_channel_pressure = [](std::int16_t c, std::int16_t p) { hear(item_line(MF_CHANNEL_PRESSURE, {c, p})); };
    Mf_on_sysex = [](std::int32_t n, const std::uint8_t* b) { hear(item_line(MF_SYSEX, {}, n, b)); };
    Mf_on_sysex_packet = [](std::int32_t n, const std::uint8_t* b) { hear(item_line(MF_SYSEX_PACKET, {}, n, b)); };
    Mf_on_meta_other = [](std::int16_t t, std::int32_t n, const std::uint8_t* b) { hear(item_line(MF_META_OTHER, {t}, n, b)); };
    Mf_on_sequence_number = [](std::int16_t n) { hear(item_line(MF_SEQUENCE_NUMBER, {n})); };
    Mf_on_end_of_track = [] { hear(item_line(MF_END_OF_TRACK, {})); };
    Mf_on_smpte_offset = [](std::int16_t h, std::int16_t m, std::int16_t s, std::int16_t f, std::int16_t ff) {
        hear(item_line(MF_SMPTE_OFFSET, {h, m, s, f, ff}));
    };
    Mf_on_tempo = [](std::int32_t t) { hear(item_line(MF_TEMPO, {t})); };
    Mf_on_time_signature = [](std::int16_t n, std::int16_t d, std::int16_t c, std::int16_t b) {
        hear(item_line(MF_TIME_SIGNATURE, {n, d, c, b}));
    };
    Mf_on_key_signature = [](std::int16_t s, std::int16_t m) { hear(item_line(MF_KEY_SIGNATURE, {s, m})); };
    Mf_on_sequencer_specific = [](std::int32_t n, const std::uint8_t* b) { hear(item_line(MF_SEQUENCER_SPECIFIC, {}, n, b)); };
    Mf_on_text = [](std::int16_t t, std::int32_t n, const std::uint8_t* b) { hear(item_line(MF_TEXT, {t}, n, b)); };
}

// No local variable of this function changes after the setjmp, so none needs to be volatile.
bool read_with_hooks() {
    if (setjmp(hook_error) != 0) return false;
    mfread();
    return true;
}

}  // namespace

std::string item_line(int kind, std::initializer_list<std::int32_t> numbers, std::int32_t length,
                      const std::uint8_t* bytes) {
    std::string line = mf_kind_name(kind);
    for (const std::int32_t n : numbers) line += " " + std::to_string(n);
    if (length >= 0) line += " " + std::to_string(length) + ":" + hex_text(length, bytes);
    return line;
}

std::string trace_by_hooks(const std::string& file, bool merge) {
    mf_reset();
    install_tracing_hooks();
    Mf_merge_sysex = merge ? 1 : 0;
    hook_input = &file;
    hook_data_end = riff_data_end(file);
    hook_position = 0;
    hook_calls = 0;
    hook_trace.clear();
    if (read_with_hooks()) hook_trace += "end\n";
    mf_reset();
    return hook_trace;
}

// ---- The objects' trace ----

std::string event_line(const MfEvent& e) {
    switch (e.kind) {
        case MF_HEADER: return item_line(e.kind, {e.value[0], e.value[1], e.value[2]});
        case MF_NOTE_ON:
        case MF_NOTE_OFF:
        case MF_KEY_PRESSURE:
        case MF_CONTROLLER:
        case MF_PITCH_BEND: return item_line(e.kind, {e.channel, e.data[0], e.data[1]});
        case MF_PROGRAM:
        case MF_CHANNEL_PRESSURE: return item_line(e.kind, {e.channel, e.data[0]});
        case MF_SYSEX:
        case MF_SYSEX_PACKET:
        case MF_SEQUENCER_SPECIFIC: return item_line(e.kind, {}, e.length, e.bytes);
        case MF_META_OTHER:
        case MF_TEXT: return item_line(e.kind, {e.type}, e.length, e.bytes);
        case MF_SEQUENCE_NUMBER:
        case MF_TEMPO: return item_line(e.kind, {e.value[0]});
        case MF_SMPTE_OFFSET: return item_line(e.kind, {e.value[0], e.value[1], e.value[2], e.value[3], e.value[4]});
        case MF_TIME_SIGNATURE: return item_line(e.kind, {e.value[0], e.value[1], e.value[2], e.value[3]});
        case MF_KEY_SIGNATURE: return item_line(e.kind, {e.value[0], e.value[1]});
        default: return item_line(e.kind, {});
    }
}

// Reads to the end; offsets are given less `base`, where the reader began in its input.
std::string trace_by_object(MfReader* r, std::int64_t base) {
    std::string trace;
    MfEvent e;
    for (;;) {
        const int status = mf_reader_next(r, &e);
        if (status == MF_EVENT) {
            trace += event_line(e) + stamp(e.time, mf_reader_offset(r) - base);
            continue;
        }
        if (status == MF_END) {
            trace += "end\n";
        } else {
            const MfError error = mf_reader_error(r);
            trace += std::string("error ") + (error.message != nullptr ? error.message : "(none)") + " +" +
                     std::to_string(error.offset - base) + "\n";
        }
        // Then only the end, again and again.
        if (mf_reader_next(r, &e) != MF_END || mf_reader_next(r, &e) != MF_END) trace += "more after the end\n";
        return trace;
    }
}


namespace {

struct Pieces {
    const std::string* bytes;
    std::size_t position;
    std::size_t piece;  // the most a call gives
};

std::int64_t give_pieces(void* user, std::uint8_t* buffer, std::size_t size) {
    auto& p = *static_cast<Pieces*>(user);
    std::size_t n = p.bytes->size() - p.position;
    if (n > p.piece) n = p.piece;
    if (n > size) n = size;
    std::memcpy(buffer, p.bytes->data() + p.position, n);
    p.position += n;
    return static_cast<std::int64_t>(n);
}

}  // namespace

std::string trace_from_memory(const std::string& file, bool merge) {
    MfReader* r = mf_reader_new();
    if (r == nullptr) return "no memory for a reader\n";
    mf_reader_merge_sysex(r, merge ? 1 : 0);
    mf_reader_from_memory(r, file.data(), file.size());
    const std::string trace = trace_by_object(r);
    mf_reader_free(r);
    return trace;
}

std::string trace_in_pieces(const std::string& file, bool merge, std::size_t piece) {
    MfReader* r = mf_reader_new();
    if (r == nullptr) return "no memory for a reader\n";
    mf_reader_merge_sysex(r, merge ? 1 : 0);
    Pieces pieces{&file, 0, piece};
    mf_reader_from_function(r, give_pieces, &pieces);
    const std::string trace = trace_by_object(r);
    mf_reader_free(r);
    return trace;
}
