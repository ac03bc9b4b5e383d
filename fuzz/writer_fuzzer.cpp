// writer_fuzzer.cpp: libFuzzer target for the writer. Each input is read as a header and a
// sequence of event-writer calls spread over tracks; mfmf_write writes them into memory, the
// reader reads the file back, and every event must come back as it was written, at its time,
// with an end of track appended where the track did not end itself. A writer object then writes
// the same calls, once to a sink that cannot seek (its chunks held) and once to a file (its
// chunks in place), and both files must be the hook writer's, byte for byte. Any difference,
// and any fatal error of writer or reader, aborts. The tick/second conversions get the input's
// first bytes as their arguments. Also built into the normal tests, which replay
// fuzz/regressions/writer through it.
#include <midilist/midifile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// An event in the one form that writer calls and reader hooks can both be brought to.
struct Event {
    enum Kind : std::uint8_t { header, track_start, track_end, channel, meta, sysex, packet } kind;
    std::int32_t time;          // absolute ticks within the track; header: 0
    std::int32_t a;             // header: format; channel: status nibble | channel; meta: type
    std::int32_t b;             // header: track count, division in c
    std::int32_t c;
    std::vector<std::uint8_t> bytes;  // channel data, meta payload as far as the hook sees it,
                                      // the sysex message with its F0, the packet without F7
    bool operator==(const Event&) const = default;
};

// A call that the input asks for, with what it must return.
struct Call {
    enum class Kind : std::uint8_t { channel, meta, sysex, tempo } kind;
    std::uint32_t delta;
    std::int16_t type;     // channel: 0x80..0xE0; meta: the type byte
    std::int16_t channel;
    std::uint32_t tempo;
    std::vector<std::uint8_t> data;  // channel data, meta payload, or the sysex with its status
    std::uint8_t pieces = 0;         // meta and sysex: 0, written whole; n, the head and pieces of n bytes
};

// Reads the input's bytes in order; past its end every byte is 0.
struct InputBytes {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool more() const { return at < size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::uint32_t number(int bytes) {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | byte();
        return v;
    }
};

constexpr std::uint32_t largest_quantity = 0x0FFFFFFF;  // what four bytes of a quantity hold
constexpr std::size_t payload_budget = 1 << 20;         // all payloads of one input together

// ---- What the reader reports ----
std::vector<Event> heard;
const std::vector<std::uint8_t>* file_bytes = nullptr;
std::size_t file_position = 0;

std::int16_t file_getc() {
    if (file_position >= file_bytes->size()) return -1;
    return (*file_bytes)[file_position++];
}

void hear(Event::Kind kind, std::int32_t a, std::int32_t b, std::int32_t c, std::vector<std::uint8_t> bytes) {
    heard.push_back({kind, Mf_current_time, a, b, c, std::move(bytes)});
}
std::vector<std::uint8_t> span(std::int32_t length, const std::uint8_t* p) {
    return length > 0 ? std::vector<std::uint8_t>(p, p + length) : std::vector<std::uint8_t>{};
}
std::vector<std::uint8_t> low_bytes(std::initializer_list<std::int32_t> values) {
    std::vector<std::uint8_t> out;
    for (std::int32_t v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}
void hear_channel(std::int16_t nibble, std::int16_t ch, std::vector<std::uint8_t> data) {
    hear(Event::channel, nibble | ch, 0, 0, std::move(data));
}

void install_listeners() {
    Mf_on_error = [](const char* message) {
        std::fprintf(stderr, "writer_fuzzer: fatal error: %s\n", message);
        std::abort();
    };
    Mf_on_header = [](std::int16_t f, std::int16_t n, std::int16_t d) {
        heard.push_back({Event::header, 0, f, n, d, {}});
    };
    Mf_on_track_start = [] { hear(Event::track_start, 0, 0, 0, {}); };
    Mf_on_track_end = [] { hear(Event::track_end, 0, 0, 0, {}); };
    Mf_on_note_off = [](std::int16_t ch, std::int16_t k, std::int16_t v) { hear_channel(0x80, ch, low_bytes({k, v})); };
    Mf_on_note_on = [](std::int16_t ch, std::int16_t k, std::int16_t v) { hear_channel(0x90, ch, low_bytes({k, v})); };
    Mf_on_key_pressure = [](std::int16_t ch, std::int16_t k, std::int16_t v) { hear_channel(0xA0, ch, low_bytes({k, v})); };
    Mf_on_controller = [](std::int16_t ch, std::int16_t c, std::int16_t v) { hear_channel(0xB0, ch, low_bytes({c, v})); };
    Mf_on_program = [](std::int16_t ch, std::int16_t p) { hear_channel(0xC0, ch, low_bytes({p})); };
    Mf_on_channel_pressure = [](std::int16_t ch, std::int16_t p) { hear_channel(0xD0, ch, low_bytes({p})); };
    Mf_on_pitch_bend = [](std::int16_t ch, std::int16_t l, std::int16_t m) { hear_channel(0xE0, ch, low_bytes({l, m})); };
    Mf_on_sysex = [](std::int32_t n, const std::uint8_t* p) { hear(Event::sysex, 0, 0, 0, span(n, p)); };
    Mf_on_sysex_packet = [](std::int32_t n, const std::uint8_t* p) { hear(Event::packet, 0, 0, 0, span(n, p)); };
    Mf_on_meta_other = [](std::int16_t t, std::int32_t n, const std::uint8_t* p) { hear(Event::meta, t, 0, 0, span(n, p)); };
    Mf_on_text = [](std::int16_t t, std::int32_t n, const std::uint8_t* p) { hear(Event::meta, t, 0, 0, span(n, p)); };
    Mf_on_sequencer_specific = [](std::int32_t n, const std::uint8_t* p) { hear(Event::meta, 0x7F, 0, 0, span(n, p)); };
    Mf_on_end_of_track = [] { hear(Event::meta, 0x2F, 0, 0, {}); };
    Mf_on_sequence_number = [](std::int16_t n) { hear(Event::meta, 0x00, 0, 0, low_bytes({n >> 8, n})); };
    Mf_on_tempo = [](std::int32_t t) { hear(Event::meta, 0x51, 0, 0, low_bytes({t >> 16, t >> 8, t})); };
    Mf_on_smpte_offset = [](std::int16_t h, std::int16_t m, std::int16_t s, std::int16_t f, std::int16_t ff) {
        hear(Event::meta, 0x54, 0, 0, low_bytes({h, m, s, f, ff}));
    };
    Mf_on_time_signature = [](std::int16_t n, std::int16_t d, std::int16_t c, std::int16_t b) {
        hear(Event::meta, 0x58, 0, 0, low_bytes({n, d, c, b}));
    };
    Mf_on_key_signature = [](std::int16_t s, std::int16_t m) { hear(Event::meta, 0x59, 0, 0, low_bytes({s, m})); };
    Mf_merge_sysex = 0;  // every F0 message and F7 packet comes back as it was written
}

// ---- What was written, and what the reader must therefore report ----

// A meta type whose hook takes its values from fixed payload positions, and how many; a
// shorter payload is handed to Mf_on_meta_other whole.
std::size_t fixed_layout(std::int16_t type) {
    switch (type) {
        case 0x00: return 2;
        case 0x2F: return 0;  // end of track: the hook takes no bytes
        case 0x51: return 3;
        case 0x54: return 5;
        case 0x58: return 4;
        case 0x59: return 2;
        default: return SIZE_MAX;
    }
}

Event expected_event(const Call& call, std::int32_t time) {
    switch (call.kind) {
        case Call::Kind::channel: return {Event::channel, time, call.type | call.channel, 0, 0, call.data};
        case Call::Kind::tempo: {
            const std::uint32_t t = call.tempo;
            return {Event::meta, time, 0x51, 0, 0, {std::uint8_t(t >> 16), std::uint8_t(t >> 8), std::uint8_t(t)}};
        }
        case Call::Kind::meta: {
            std::vector<std::uint8_t> seen = call.data;
            if (fixed_layout(call.type) <= seen.size()) seen.resize(fixed_layout(call.type));
            return {Event::meta, time, call.type & 0xFF, 0, 0, seen};
        }
        case Call::Kind::sysex:
            if (call.data[0] == 0xF0) return {Event::sysex, time, 0, 0, 0, call.data};
            return {Event::packet, time, 0, 0, 0, std::vector<std::uint8_t>(call.data.begin() + 1, call.data.end())};
    }
    std::abort();
}

// ---- The input, taken apart ----
std::vector<std::vector<Call>> tracks;  // the calls of each written track, in order

std::uint32_t read_delta(InputBytes& in) {
    switch (in.byte() & 3) {
        case 0: return 0;
        case 1: return in.byte();
        case 2: return in.number(2);
        default: return in.number(4) & largest_quantity;
    }
}

// Short payloads take their bytes from the input; long ones, at the edges of the quantity's
// byte counts and beyond 32,767 where the writers' results stop growing, are a pattern that
// one input byte starts, so that they do not swallow the calls after them.
std::vector<std::uint8_t> read_payload(InputBytes& in, std::size_t& budget) {
    static constexpr std::size_t edges[] = {127, 128, 16383, 16384, 32766, 32767, 32768, 40000};
    const std::uint8_t n = in.byte();
    const bool is_long = n >= 0xF0;
    std::size_t length = is_long ? edges[n & 7] : n % 24;
    if (length > budget) length = 0;
    budget -= length;
    std::vector<std::uint8_t> data(length);
    const std::uint8_t start = is_long ? in.byte() : 0;
    for (std::size_t i = 0; i < length; ++i) data[i] = is_long ? static_cast<std::uint8_t>(start + i * 7) : in.byte();
    return data;
}

Call read_call(InputBytes& in, std::uint8_t op, std::size_t& budget) {
    Call call{Call::Kind::channel, read_delta(in), 0, 0, 0, {}};
    if ((op & 0x08) != 0) call.pieces = static_cast<std::uint8_t>(in.byte() % 7 + 1);  // for a meta or a sysex
    switch (op % 8) {
        case 0: case 1: case 2: {
            static constexpr std::uint8_t data_bytes[7] = {2, 2, 2, 2, 1, 1, 2};
            const std::uint8_t kind = in.byte() % 7;
            call.type = static_cast<std::int16_t>(0x80 + 0x10 * kind);
            call.channel = static_cast<std::int16_t>(in.byte() & 0x0F);
            // Any byte value: a damaged file's data bytes above 0x7F come back too, since the
            // writer keeps the status of a message whose first data byte has its top bit set.
            for (int i = 0; i < data_bytes[kind]; ++i) call.data.push_back(in.byte());
            return call;
        }
        case 3: case 4:
            call.kind = Call::Kind::meta;
            call.type = in.byte();
            call.data = read_payload(in, budget);
            return call;
        case 5:
            call.kind = Call::Kind::meta;
            call.type = 0x2F;
            return call;
        case 6:
            call.kind = Call::Kind::tempo;
            call.tempo = in.number(4);
            return call;
        default:
            call.kind = Call::Kind::sysex;
            call.data = read_payload(in, budget);
            call.data.insert(call.data.begin(), (op & 0x80) != 0 ? 0xF7 : 0xF0);
            if ((op & 0x40) != 0 && (op & 0x20) != 0) call.data.clear();  // length 0: nothing is written
            return call;
    }
}

// ---- The writer's side ----
std::size_t first_regular_track = 0;  // 1 when the tempo track takes the first list of calls

const std::vector<Call>* calls_of_track(std::int16_t track) {
    const std::size_t index = track < 0 ? 0 : static_cast<std::size_t>(track) + first_regular_track;
    return index < tracks.size() ? &tracks[index] : nullptr;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "writer_fuzzer: %s\n", what.c_str());
    std::abort();
}

// The head of a meta or sysex event, then its payload in pieces, as a program writes one too
// long to hold at once; the same bytes as the whole event.
std::int16_t write_in_pieces(const Call& call, std::int16_t status, std::int16_t type, const std::uint8_t* payload,
                             std::uint32_t size, std::int16_t length) {
    mf_write_event_head(call.delta, status, type, size);
    for (std::uint32_t at = 0; at < size; at += call.pieces) {
        const std::uint32_t piece = size - at < call.pieces ? size - at : call.pieces;
        if (mf_write_payload(payload + at, piece) < 0) return -1;  // pieces of at most 7 bytes: the result is the count
    }
    return length;
}

void write_track(std::int16_t track) {
    const std::vector<Call>* calls = calls_of_track(track);
    if (calls == nullptr) fail("the writer asked for track " + std::to_string(track) + ", which is not there");
    for (const Call& call : *calls) {
        const auto size = static_cast<std::uint32_t>(call.data.size());
        const std::int16_t length = static_cast<std::int16_t>(size < 32767 ? size : 32767);
        std::int16_t result = length;
        switch (call.kind) {
            case Call::Kind::channel: result = mf_write_channel_event(call.delta, call.type, call.channel, call.data.data(), size); break;
            case Call::Kind::meta:
                result = call.pieces != 0 ? write_in_pieces(call, 0xFF, call.type, call.data.data(), size, length)
                                          : mf_write_meta_event(call.delta, call.type, call.data.data(), size);
                break;
            case Call::Kind::sysex:
                result = call.pieces != 0 && size > 0
                             ? write_in_pieces(call, call.data[0], 0, call.data.data() + 1, size - 1, length)
                             : mf_write_sysex_event(call.delta, call.data.data(), size);
                if (size == 0) result = result == -1 ? length : -2;  // refused, as it must be
                break;
            case Call::Kind::tempo: mf_write_tempo_event(call.delta, call.tempo); break;
        }
        if (result != length) fail("an event writer returned " + std::to_string(result) + " for " + std::to_string(size) + " bytes");
    }
}

std::FILE* out_stream = nullptr;
std::int16_t stream_putc(std::int16_t byte) { return std::fputc(byte, out_stream) == EOF ? std::int16_t{-1} : byte; }

std::string describe(const Event& e) {
    std::string out = "kind " + std::to_string(e.kind) + " @" + std::to_string(e.time) + " " + std::to_string(e.a) + " " +
                      std::to_string(e.b) + " " + std::to_string(e.c) + " [" + std::to_string(e.bytes.size()) + "]";
    for (std::size_t i = 0; i < e.bytes.size() && i < 16; ++i) out += " " + std::to_string(e.bytes[i]);
    return out;
}

// The tick/second conversions on the input's first bytes taken as their arguments: every
// double (NaN and the infinities too), division and tempo. The sanitizers watch the arithmetic;
// seconds are never negative and, at most about 1.8e13, never beyond float's range.
void check_conversions(const std::uint8_t* data, std::size_t size) {
    InputBytes in{data, size};
    const std::uint64_t bits = (std::uint64_t{in.number(4)} << 32) | in.number(4);
    double seconds = 0;
    std::memcpy(&seconds, &bits, sizeof seconds);
    const auto division = static_cast<std::int16_t>(in.number(2));
    const std::uint32_t tempo = in.number(4);
    mf_seconds_to_ticks(seconds, division, static_cast<std::uint16_t>(tempo));
    const float back = mf_ticks_to_seconds(in.number(4), division, tempo);
    if (!(back >= 0.0f && back <= 3.4e38f)) fail("mf_ticks_to_seconds gave " + std::to_string(back));
}

// ---- The writer object's side ----

int append_sink(void* user, const std::uint8_t* bytes, std::size_t size) {
    auto& out = *static_cast<std::vector<std::uint8_t>*>(user);
    out.insert(out.end(), bytes, bytes + size);
    return 0;
}

void expect_ok(MfWriter* w, int status, const char* call) {
    if (status == MF_OK) return;
    const MfError e = mf_writer_error(w);
    fail(std::string(call) + " failed: " + (e.message != nullptr ? e.message : "(no message)"));
}

// The calls of every track through a writer object; a sysex of no bytes, which the hook writer
// passes over and an object refuses, is left out.
void write_with_object(MfWriter* w, std::int16_t format, std::int16_t ntracks, std::int16_t division) {
    expect_ok(w, mf_writer_header(w, format, ntracks, division), "mf_writer_header");
    for (const std::vector<Call>& calls : tracks) {
        expect_ok(w, mf_writer_track_start(w), "mf_writer_track_start");
        for (const Call& call : calls) {
            const auto size = static_cast<std::uint32_t>(call.data.size());
            const std::uint8_t* bytes = call.data.data();
            int status = MF_OK;
            switch (call.kind) {
                case Call::Kind::channel: status = mf_writer_channel_event(w, call.delta, call.type, call.channel, bytes, size); break;
                case Call::Kind::tempo: status = mf_writer_tempo_event(w, call.delta, call.tempo); break;
                case Call::Kind::meta:
                case Call::Kind::sysex: {
                    const bool meta = call.kind == Call::Kind::meta;
                    if (!meta && size == 0) break;
                    if (call.pieces == 0) {
                        status = meta ? mf_writer_meta_event(w, call.delta, call.type, bytes, size)
                                      : mf_writer_sysex_event(w, call.delta, bytes, size);
                        break;
                    }
                    const std::uint8_t* payload = meta ? bytes : bytes + 1;
                    const std::uint32_t count = meta ? size : size - 1;
                    status = mf_writer_event_head(w, call.delta, meta ? 0xFF : bytes[0], call.type, count);
                    for (std::uint32_t at = 0; at < count && status == MF_OK; at += call.pieces)
                        status = mf_writer_payload(w, payload + at, count - at < call.pieces ? count - at : call.pieces);
                    break;
                }
            }
            expect_ok(w, status, "an event writer");
        }
        expect_ok(w, mf_writer_track_end(w), "mf_writer_track_end");
    }
    expect_ok(w, mf_writer_finish(w), "mf_writer_finish");
}

void compare_files(const std::vector<std::uint8_t>& by_hooks, const std::vector<std::uint8_t>& by_object, const char* how) {
    if (by_object == by_hooks) return;
    std::size_t at = 0;
    while (at < by_hooks.size() && at < by_object.size() && by_hooks[at] == by_object[at]) ++at;
    fail(std::string("the writer object, ") + how + ", writes otherwise from byte " + std::to_string(at) + " (" +
         std::to_string(by_object.size()) + " bytes, the hook writer's " + std::to_string(by_hooks.size()) + ")");
}

void check_writer_objects(const std::vector<std::uint8_t>& file, std::int16_t format, std::int16_t ntracks,
                          std::int16_t division, bool running_status) {
    MfWriter* w = mf_writer_new();
    if (w == nullptr) fail("no memory for a writer");
    std::vector<std::uint8_t> held;
    mf_writer_to_function(w, append_sink, &held);
    mf_writer_running_status(w, running_status ? 1 : 0);
    write_with_object(w, format, ntracks, division);
    compare_files(file, held, "its chunks held");

    const int fd = memfd_create("writer_fuzzer", MFD_CLOEXEC);
    if (fd < 0) fail("cannot make a memory file");
    mf_writer_to_fd(w, fd);
    write_with_object(w, format, ntracks, division);
    std::vector<std::uint8_t> in_place(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)));
    if (pread(fd, in_place.data(), in_place.size(), 0) != static_cast<ssize_t>(in_place.size())) fail("cannot read the memory file");
    close(fd);
    compare_files(file, in_place, "its chunks in place");
    mf_writer_free(w);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mf_reset();  // nothing of the previous input's hooks, settings or writer memory
    InputBytes in{data, size};
    // The header: running status, format (a wild one now and then), a tempo-track hook, the
    // track count (negative ones too), the division.
    const std::uint8_t options = in.byte();
    Mf_use_running_status = static_cast<std::int16_t>(options & 1);
    const std::int16_t format = (options & 6) == 6 ? static_cast<std::int16_t>(in.number(2)) : static_cast<std::int16_t>((options >> 1) & 3);
    const bool tempo_hook = (options & 8) != 0;
    const auto count = static_cast<std::int16_t>((options >> 4) & 7);
    const std::int16_t ntracks = (options & 0x80) != 0 ? static_cast<std::int16_t>(-count - 1) : count;
    const auto division = static_cast<std::int16_t>(in.number(2));

    // The writer makes the tempo track (format 1 with the hook) and then the regular ones up
    // to the count, the tempo track being one of them.
    const bool tempo_track = format == 1 && tempo_hook;
    const std::int32_t regular = ntracks - (tempo_track ? 1 : 0);
    const std::size_t written = (tempo_track ? 1 : 0) + static_cast<std::size_t>(regular > 0 ? regular : 0);

    // The calls, track after track: an op byte whose value 0xFF moves on to the next track.
    tracks.assign(written, {});
    std::size_t budget = payload_budget, current = 0;
    std::size_t bound = 14;  // the bytes the file can take, for the memory stream
    while (in.more() && current < written) {
        const std::uint8_t op = in.byte();
        if (op == 0xFF) {
            ++current;
            continue;
        }
        Call call = read_call(in, op, budget);
        bound += 16 + call.data.size();
        tracks[current].push_back(std::move(call));
    }
    bound += written * 12;

    // Write it into memory. One byte more than the file can take: the memory stream puts a
    // NUL after what was written, and over the last byte when the buffer is full.
    std::vector<std::uint8_t> file(bound + 1);
    out_stream = fmemopen(file.data(), file.size(), "w+");
    if (out_stream == nullptr) fail("cannot open the memory stream");
    Mf_putc = stream_putc;
    Mf_mf_writetrack = write_track;
    Mf_write_tempo_track = tempo_hook ? write_track : nullptr;
    first_regular_track = tempo_track ? 1 : 0;
    install_listeners();
    mfmf_write(format, ntracks, division, out_stream);
    const long length = std::ftell(out_stream);
    if (length < 0 || std::fflush(out_stream) != 0) fail("the memory stream failed");
    std::fclose(out_stream);
    file.resize(static_cast<std::size_t>(length));

    // What the reader must report.
    std::vector<Event> expected = {{Event::header, 0, format, ntracks, division, {}}};
    for (const std::vector<Call>& calls : tracks) {
        expected.push_back({Event::track_start, 0, 0, 0, 0, {}});
        std::uint32_t time = 0;  // the reader's sum in 32 bits
        bool ended = false;      // the last event written was an end of track
        for (const Call& call : calls) {
            if (call.kind == Call::Kind::sysex && call.data.empty()) continue;  // nothing was written
            time += call.delta;
            expected.push_back(expected_event(call, static_cast<std::int32_t>(time)));
            ended = call.kind == Call::Kind::meta && (call.type & 0xFF) == 0x2F;
        }
        if (!ended) expected.push_back({Event::meta, static_cast<std::int32_t>(time), 0x2F, 0, 0, {}});
        expected.push_back({Event::track_end, static_cast<std::int32_t>(time), 0, 0, 0, {}});
    }

    // Read it back.
    heard.clear();
    file_bytes = &file;
    file_position = 0;
    Mf_getc = file_getc;
    mfread();
    for (std::size_t i = 0; i < expected.size() || i < heard.size(); ++i) {
        if (i < expected.size() && i < heard.size() && expected[i] == heard[i]) continue;
        fail("event " + std::to_string(i) + " differs: written " + (i < expected.size() ? describe(expected[i]) : "none") +
             ", read " + (i < heard.size() ? describe(heard[i]) : "none"));
    }
    // The writer objects write the tracks that the hook writer wrote: its header's count does not
    // limit them.
    check_writer_objects(file, format, ntracks, division, Mf_use_running_status != 0);
    check_conversions(data, size);
    return 0;
}
