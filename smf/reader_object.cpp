// reader_object.cpp: the reader objects. Each holds its own input (memory, a stream, a
// descriptor or a caller's function, read in blocks), the decoder's state, its counters, its
// payload buffer and its first error, and hands out one item per mf_reader_next, decoded by the
// steps that the hook interface uses too (decode.h); the fast ways beside them, which take most
// of a file's channel messages, are in reader_fast.cpp. Nothing here touches the hook
// interface's state, prints, jumps or ends the process.
#include "reader_fast.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

using namespace reader_objects;

namespace {

// The reader and its block take at most 64 KiB together.
constexpr std::size_t largest_block = 65536 - ((sizeof(MfReader) + 63) / 64) * 64;
// The smallest block a reader takes: the bytes of a common event many times over.
constexpr std::size_t smallest_block = 256;

constexpr const char* input_error = "Input file error";

// The errors that the decoder finds in the file are reported, once every track that the
// header announced has ended, as garbage after the file; an input that fails is not, nor an
// RMID file cut short.
void record_error(MfReader& r, const char* message, std::int64_t offset, bool in_file) {
    if (r.failed) return;  // the first error stands
    r.failed = true;
    r.message = message;
    r.report = in_file && r.tracks_remaining <= 0 ? "Garbage at end" : message;
    r.error_offset = offset;
    switch (r.decode.phase) {
        case decoder::Phase::header:
        case decoder::Phase::header_rest: r.error_track = -1; break;
        case decoder::Phase::track_tag: r.error_track = wrap32(std::int64_t{r.track} + 1); break;
        default: r.error_track = r.track; break;
    }
}

// A block from the stream: what fread gives, short only at the end of the stream or where it
// fails; -1 when it failed before any byte. A read that a signal interrupts (a handler
// installed without SA_RESTART) sets the stream's error with EINTR and has lost nothing: the
// error is cleared and the read goes on where it stopped, as the descriptor readers retry read.
std::int64_t read_stream(MfReader& r) {
    std::size_t got = 0;
    for (;;) {
        errno = 0;
        got += std::fread(r.block + got, 1, r.block_capacity - got, r.stream);
        if (got == r.block_capacity || std::ferror(r.stream) == 0) return static_cast<std::int64_t>(got);  // full, or the end
        if (errno != EINTR) return got == 0 ? -1 : static_cast<std::int64_t>(got);  // the error comes at the next block
        std::clearerr(r.stream);
    }
}

// Reads the next block of the input into the reader's block; false at its end or when it
// fails (the failure recorded).
bool read_block(MfReader& r) {
    if (r.input_ended || r.failed) return false;
    r.block_offset = position_of(r, r.limit);
    // Every byte of the block has been read: a size set since takes effect here, when there is
    // memory for it (else the block stays as it is).
    if (r.block_capacity != r.block_wanted && r.block != nullptr && r.input != Input::memory && r.input != Input::none) {
        if (auto* resized = static_cast<std::uint8_t*>(std::malloc(r.block_wanted))) {
            std::free(r.block);
            r.block = resized;
            r.block_capacity = r.block_wanted;
        }
    }
    r.block_start = r.next = r.limit = r.block;
    if (r.block_offset >= r.input_end) {  // the data chunk has ended
        r.input_ended = true;
        return false;
    }
    std::int64_t got = 0;
    switch (r.input) {
        case Input::none:
        case Input::memory: got = 0; break;
        case Input::file: got = read_stream(r); break;
        case Input::fd:
            do got = ::read(r.fd, r.block, r.block_capacity);
            while (got < 0 && errno == EINTR);
            break;
        case Input::fd_at:
            do got = ::pread(r.fd, r.block, r.block_capacity, r.read_offset);
            while (got < 0 && errno == EINTR);
            if (got > 0) r.read_offset += got;
            break;
        case Input::function:
            got = r.read(r.user, r.block, r.block_capacity);
            if (got > static_cast<std::int64_t>(r.block_capacity)) got = -1;  // more than it was given room for
            break;
    }
    if (got < 0) {
        const int error_number = r.input == Input::function ? 0 : errno;
        record_error(r, input_error, r.block_offset, false);
        r.system_error = error_number;
        return false;
    }
    if (got == 0) {
        r.input_ended = true;
        if (r.input_end != INT64_MAX) record_error(r, decoder::riff_cut_short, r.block_offset, false);
        return false;
    }
    if (got > r.input_end - r.block_offset) got = r.input_end - r.block_offset;
    r.limit = r.block + got;
    return true;
}

// The payload store grows to what a payload needs, doubling so that a long payload costs O(n)
// copying, but never beyond what the payload holds in all (its length, plus a message held
// before its packet): a length field that promises more than the file has costs no more than
// twice what was read.
bool grow_store(MfReader& r, std::uint64_t needed, std::uint64_t whole) {
    std::uint64_t capacity = std::uint64_t{r.store_capacity} * 2;
    if (capacity > whole) capacity = whole;
    if (capacity < needed) capacity = needed;
    if (capacity > static_cast<std::uint64_t>(INT32_MAX)) capacity = INT32_MAX;  // needed never is
    void* grown = std::realloc(r.store, static_cast<std::size_t>(capacity));
    if (grown == nullptr) return false;
    r.store = static_cast<std::uint8_t*>(grown);
    r.store_capacity = static_cast<std::uint32_t>(capacity);
    return true;
}

// The decoder's byte source over a reader (decode.h); the next and limit pointers are held in
// the source while a call decodes, and given back to the reader at its end.
struct ObjectSource {
    MfReader& r;
    const std::uint8_t* next;
    const std::uint8_t* limit;

    explicit ObjectSource(MfReader& reader) : r(reader), next(reader.next), limit(reader.limit) {}
    ~ObjectSource() {
        r.next = next;
        r.limit = limit;
    }
    ObjectSource(const ObjectSource&) = delete;
    ObjectSource& operator=(const ObjectSource&) = delete;

    std::int64_t position() const { return position_of(r, next); }

    // The bytes at hand are used up: the next block, if the input has one.
    [[gnu::noinline]] bool refill() {
        r.next = r.limit = limit;
        const bool more = read_block(r);
        next = r.next;
        limit = r.limit;
        return more;
    }

    decoder::DecodeState& state() { return r.decode; }
    std::int16_t tag_byte() {
        if (next == limit && !refill()) return -1;
        return *next++;
    }
    [[gnu::always_inline]] std::int16_t byte() {
        if (next != limit) [[likely]]
            return *next++;
        return byte_after_refill();
    }
    [[gnu::noinline]] std::int16_t byte_after_refill() {
        if (!refill()) {
            fail_at("premature EOF", position());
            return 0;  // which ends every quantity and loop; nothing is reported after it
        }
        return *next++;
    }
    bool failed() const { return r.failed; }
    void fail_at(const char* message, std::int64_t offset) { record_error(r, message, offset, true); }
    void fail(const char* message) { fail_at(message, position() - 1); }
    void fail_tag(const char* tag) {
        std::snprintf(r.message_text, sizeof r.message_text, "expecting %.4s", tag);
        fail(r.message_text);
    }
    void fail_bad_byte(std::int16_t byte) {
        std::snprintf(r.message_text, sizeof r.message_text, "unexpected byte: 0x%02x", static_cast<unsigned>(byte & 0xFF));
        fail(r.message_text);
    }
    void fail_at_end(const char* message) { fail_at(message, position()); }
    void fail_riff_form(const std::uint8_t* form) {
        char text[5] = {};
        for (int i = 0; i < 4; ++i) text[i] = form[i] >= 0x20 && form[i] < 0x7F ? static_cast<char>(form[i]) : '?';
        std::snprintf(r.message_text, sizeof r.message_text, "RIFF form %s is not RMID", text);
        fail(r.message_text);
    }
    // The bytes at hand end with the data chunk too.
    void end_input_at(std::int64_t end) {
        r.input_end = end;
        if (end < position()) end = position();
        if (end - r.block_offset < limit - r.block_start) limit = r.block_start + (end - r.block_offset);
    }
    void end_input_after(std::uint32_t count) { end_input_at(position() + count); }
    // The count as the hook interface keeps it, byte by byte in 32 bits: the length less the
    // bytes read since it, wrapped.
    std::int32_t bytes_left() const { return wrap32(r.chunk_end - position()); }
    void start_chunk(std::int32_t length) { r.chunk_end = position() + length; }
    void skip_rest_of_chunk() {
        std::int64_t rest = bytes_left();
        while (rest > 0 && !r.failed) {
            if (next == limit && !refill()) {
                fail_at("premature EOF", position());
                return;
            }
            const std::int64_t here = limit - next;
            const std::int64_t taken = rest < here ? rest : here;
            next += taken;
            rest -= taken;
        }
    }
    void add_time(std::int32_t delta) { r.time = wrap32(std::int64_t{r.time} + delta); }
    void reset_time() { r.time = 0; }
    void item_begins() { r.item_offset = position(); }

    void payload_reset() {
        r.stored = 0;
        r.in_store = false;
        r.payload = nullptr;
        r.payload_length = 0;
    }
    void payload_put(std::uint8_t byte) {
        if (r.stored == r.store_capacity && !grow_store(r, std::uint64_t{r.stored} + 1, std::uint64_t{r.stored} + 1)) {
            fail("malloc error!");
            return;
        }
        r.store[r.stored++] = byte;
        r.in_store = true;
    }
    // A payload wholly among the bytes at hand is handed out where it lies; any other, and one
    // that continues a message in the store, is copied into the store a block at a time.
    void payload_read(std::uint32_t count) {
        if (r.failed) return;
        if (!r.in_store && static_cast<std::uint64_t>(limit - next) >= count) {
            r.payload = next;
            r.payload_length = count;
            next += count;
            if (count > 0) r.decode.last_byte = next[-1];
            return;
        }
        const std::uint64_t whole = std::uint64_t{r.stored} + count;
        std::uint32_t rest = count;
        while (rest > 0) {
            if (next == limit && !refill()) {
                fail_at("premature EOF", position());
                return;
            }
            auto here = static_cast<std::uint32_t>(limit - next < rest ? limit - next : rest);
            const std::uint64_t room = static_cast<std::uint64_t>(INT32_MAX) - r.stored;  // payloads stay below 2^31
            const bool beyond = here > room;
            if (beyond) here = static_cast<std::uint32_t>(room);
            if (std::uint64_t{r.stored} + here > r.store_capacity && !grow_store(r, std::uint64_t{r.stored} + here, whole)) {
                fail_at("malloc error!", position());
                return;
            }
            if (here > 0) {
                std::memcpy(r.store + r.stored, next, here);
                r.stored += here;
                next += here;
                rest -= here;
                r.decode.last_byte = next[-1];
            }
            if (beyond) {  // the byte at hand that would not fit
                fail_at("malloc error!", position());
                return;
            }
        }
        r.in_store = true;
    }
    bool merge_sysex() const { return r.merge_sysex; }

    // ---- Items ----
    MfEvent& begin_item(std::int32_t kind, std::int16_t status) {
        MfEvent& e = *r.event;
        e.kind = kind;
        e.track = r.track;
        e.time = r.time;
        e.status = status;
        e.type = 0;
        e.channel = 0;
        e.data[0] = e.data[1] = 0;
        e.value[0] = e.value[1] = e.value[2] = e.value[3] = e.value[4] = 0;
        e.length = 0;
        e.bytes = nullptr;
        e.offset = r.item_offset;
        return e;
    }
    void with_payload(MfEvent& e) {
        e.length = static_cast<std::int32_t>(r.in_store ? r.stored : r.payload_length);
        e.bytes = r.in_store ? r.store : r.payload;
    }
    void header(std::int16_t format, std::int16_t ntracks, std::int16_t division) {
        r.tracks_remaining = ntracks;
        MfEvent& e = begin_item(MF_HEADER, 0);
        e.track = -1;
        e.time = 0;
        e.value[0] = format;
        e.value[1] = ntracks;
        e.value[2] = division;
    }
    void track_start() {
        r.track = wrap32(std::int64_t{r.track} + 1);
        begin_item(MF_TRACK_START, 0).value[0] = bytes_left();  // the length field, nothing read since
    }
    void track_end() {
        r.item_offset = position();
        begin_item(MF_TRACK_END, 0);
        r.tracks_remaining = wrap16(r.tracks_remaining - 1);  // 16 bits: -32768 becomes 32767
    }
    void channel(std::int16_t status, std::int16_t first, std::int16_t second) {
        MfEvent& e = begin_item(decoder::channel_kind(status), status);
        e.channel = static_cast<std::int16_t>(status & 0x0F);
        e.data[0] = first;
        e.data[1] = second;
    }
    void sysex() { with_payload(begin_item(MF_SYSEX, 0xF0)); }
    void packet() { with_payload(begin_item(MF_SYSEX_PACKET, 0xF7)); }
    void meta(std::int16_t type) {
        const std::int32_t length = static_cast<std::int32_t>(r.in_store ? r.stored : r.payload_length);
        MfEvent& e = begin_item(decoder::meta_kind(type, length), 0xFF);
        e.type = type;
        with_payload(e);
        decoder::meta_values(e.kind, e.bytes, e.value);
    }
};

// The state of a fresh file: everything but the input, the setting and the memory.
void start_file(MfReader& r, Input input) {
    r.decode = decoder::DecodeState{};
    r.input = input;
    r.stream = nullptr;
    r.fd = -1;
    r.read = nullptr;
    r.user = nullptr;
    r.read_offset = 0;
    r.input_ended = false;
    r.block_start = r.next = r.limit = r.common_end = r.block;
    r.block_offset = 0;
    r.input_end = INT64_MAX;
    r.window = nullptr;
    r.window_at = 0;
    r.window_stops = ~std::uint64_t{0};
    r.status_bits = 0;
    r.window_offset = 0;
    r.window_room = 0;
    r.kind_and_track = 0;
    r.chunk_end = 0;
    r.time = 0;
    r.track = -1;
    r.tracks_remaining = 1;
    r.stored = 0;
    r.payload = nullptr;
    r.payload_length = 0;
    r.in_store = false;
    r.event = nullptr;
    r.item_offset = 0;
    r.failed = false;
    r.error_seen = false;
    r.message = nullptr;
    r.report = nullptr;
    r.error_offset = 0;
    r.error_track = 0;
    r.system_error = 0;
}

// Every input but memory reads into a block of the reader's own, made once (and again when
// its size has been changed).
bool has_block(MfReader& r) {
    if (r.block != nullptr && r.block_capacity != r.block_wanted) {
        std::free(r.block);
        r.block = nullptr;
    }
    if (r.block == nullptr) {
        r.block = static_cast<std::uint8_t*>(std::malloc(r.block_wanted));
        r.block_capacity = r.block_wanted;
    }
    if (r.block == nullptr) {
        record_error(r, "malloc error!", 0, false);
        return false;
    }
    r.block_start = r.next = r.limit = r.common_end = r.block;
    return true;
}

// Any item, by the decoder's steps: everything but the common way.
static int next_step_item(MfReader* reader, MfEvent* event) {
    if (reader == nullptr) return MF_ERROR;
    MfReader& r = *reader;
    if (r.input == Input::none) record_error(r, "mf_reader_next() called without an input", 0, false);
    if (event == nullptr) record_error(r, "mf_reader_next() called without an event to fill", position_of(r, r.next), false);
    if (r.failed) {
        if (r.error_seen) return MF_END;
        r.error_seen = true;
        return MF_ERROR;
    }
    r.event = event;
    ObjectSource s(r);
    for (;;) {
        const decoder::Step step = decoder::step(s);
        if (r.failed) {
            r.error_seen = true;
            r.decode.phase = decoder::Phase::done;
            return MF_ERROR;
        }
        if (step == decoder::Step::item) return MF_EVENT;
        if (step == decoder::Step::end) return MF_END;
    }
}

}  // namespace

// Any item, by the decoder's steps.
int reader_objects::next_by_steps(MfReader* reader, MfEvent* event) {
    if (reader != nullptr) close_window(*reader);
    const int status = next_step_item(reader, event);
    if (reader != nullptr) open_common_way(*reader);
    return status;
}

extern "C" {

MfReader* mf_reader_new(void) {
    void* memory = std::aligned_alloc(alignof(MfReader), (sizeof(MfReader) + alignof(MfReader) - 1) / alignof(MfReader) * alignof(MfReader));
    if (memory == nullptr) return nullptr;
    auto* r = new (memory) MfReader{};
    r->block = nullptr;
    r->block_capacity = 0;
    r->block_wanted = largest_block;
    r->store = nullptr;
    r->store_capacity = 0;
    r->merge_sysex = false;
    start_file(*r, Input::none);
    return r;
}

void mf_reader_free(MfReader* reader) {
    if (reader == nullptr) return;
    std::free(reader->block);
    std::free(reader->store);
    std::free(reader);
}

void mf_reader_from_memory(MfReader* reader, const void* bytes, size_t size) {
    if (reader == nullptr) return;
    start_file(*reader, Input::memory);
    reader->block_start = reader->next = reader->common_end = static_cast<const std::uint8_t*>(bytes);
    reader->limit = reader->next + (bytes == nullptr ? 0 : size);
}

void mf_reader_from_file(MfReader* reader, FILE* stream) {
    if (reader == nullptr) return;
    start_file(*reader, Input::file);
    reader->stream = stream;
    if (stream == nullptr) record_error(*reader, input_error, 0, false);
    has_block(*reader);
}

void mf_reader_from_fd(MfReader* reader, int fd) {
    if (reader == nullptr) return;
    start_file(*reader, Input::fd);
    reader->fd = fd;
    has_block(*reader);
}

void mf_reader_from_fd_at(MfReader* reader, int fd, int64_t offset) {
    if (reader == nullptr) return;
    start_file(*reader, Input::fd_at);
    reader->fd = fd;
    if (offset < 0) {  // no byte of a file lies there
        record_error(*reader, input_error, 0, false);
        reader->system_error = EINVAL;
        return;
    }
    reader->read_offset = offset;
    reader->block_offset = offset;
    has_block(*reader);
}

void mf_reader_from_function(MfReader* reader, MfReadFunction read, void* user) {
    if (reader == nullptr) return;
    start_file(*reader, Input::function);
    reader->read = read;
    reader->user = user;
    if (read == nullptr) record_error(*reader, input_error, 0, false);
    has_block(*reader);
}

void mf_reader_block_size(MfReader* reader, size_t size) {
    if (reader == nullptr) return;
    reader->block_wanted = size < smallest_block ? smallest_block : size > largest_block ? largest_block : size;
}

void mf_reader_end_at(MfReader* reader, int64_t offset) {
    if (reader == nullptr) return;
    close_window(*reader);
    {
        ObjectSource s(*reader);
        s.end_input_at(offset);
    }
    open_common_way(*reader);  // which ends before the new end
}

int64_t mf_reader_input_end(const MfReader* reader) {
    if (reader == nullptr || reader->input_end == INT64_MAX) return -1;
    return reader->input_end;
}

void mf_reader_tracks_left(MfReader* reader, int16_t tracks) {
    if (reader != nullptr) reader->tracks_remaining = tracks;
}

void mf_reader_merge_sysex(MfReader* reader, int merge) {
    if (reader != nullptr) reader->merge_sysex = merge != 0;
}

void mf_reader_start_at_track(MfReader* reader, int32_t track) {
    if (reader == nullptr) return;
    close_window(*reader);
    reader->common_end = reader->block_start;  // the track tag comes first, by the steps
    reader->decode.phase = decoder::Phase::track_tag;
    reader->track = wrap32(std::int64_t{track} - 1);
}

int mf_reader_next(MfReader* reader, MfEvent* event) {
    if (reader != nullptr && event != nullptr) [[likely]] {
        const std::uint64_t at = reader->window_at;
        if (window_holds_event(*reader, at)) [[likely]] {
            take_window_event(*reader, *event, at);
            return MF_EVENT;
        }
    }
    return next_beside_window(reader, event);
}

int mf_reader_skim(MfReader* reader, MfEvent* event) {
    if (reader == nullptr || event == nullptr) return next_by_steps(reader, event);
    close_window(*reader);  // the skimming goes from where the reader stands
    for (;;) {
        skip_channel_messages(*reader);
        const int status = next_by_steps(reader, event);
        if (status != MF_EVENT || event->kind < MF_NOTE_OFF || event->kind > MF_PITCH_BEND) return status;
    }
}

MfError mf_reader_error(const MfReader* reader) {
    if (reader == nullptr || !reader->failed) return MfError{nullptr, nullptr, 0, 0, 0};
    return MfError{reader->message, reader->report, reader->error_offset, reader->error_track, reader->system_error};
}

int64_t mf_reader_offset(const MfReader* reader) {
    if (reader == nullptr) return 0;
    return position_of(*reader, standing(*reader));
}

size_t mf_reader_memory(const MfReader* reader) {
    if (reader == nullptr) return 0;
    return sizeof(MfReader) + (reader->block != nullptr ? reader->block_capacity : 0) + reader->store_capacity;
}

const char* mf_kind_name(int kind) {
    static const char* const names[] = {
        "?",          "header",        "track_start",      "track_end",       "note_off",
        "note_on",    "key_pressure",  "controller",       "program",         "channel_pressure",
        "pitch_bend", "sysex",         "sysex_packet",     "meta_other",      "sequence_number",
        "end_of_track", "smpte_offset", "tempo",           "time_signature",  "key_signature",
        "sequencer_specific", "text",
    };
    if (kind < 1 || kind > MF_TEXT) return names[0];
    return names[kind];
}

}  // extern "C"
