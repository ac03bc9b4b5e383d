// reader_object.cpp: the reader objects. Each holds its own input (memory, a stream, a
// descriptor or a caller's function, read in blocks), the decoder's state, its counters, its
// payload buffer and its first error, and hands out one item per mf_reader_next, decoded by the
// steps that the hook interface uses too (decode.h). Nothing here touches the hook interface's
// state, prints, jumps or ends the process.
#include "decode.h"

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

namespace {

enum class Input : std::uint8_t { none, memory, file, fd, fd_at, function };

}  // namespace

// The fields that a window's event reads and writes come first, in the first of the cache
// lines that the reader is made at: a program of many readers read in turns touches one line
// of each for most events.
struct alignas(64) MfReader {
    decoder::DecodeState decode;
    // ---- The window: 64 bytes at hand, read as common events without a branch per byte ----
    const std::uint8_t* window;        // its first byte; null when there is none, and next is
                                       // then where the reader stands (else window + its byte)
    std::uint64_t window_at;           // the byte where the next event begins (bits 0-7), and
                                       // above them the events taken, one_event each
    std::uint64_t status_bits;         // bit i: the top bit of byte i + 1, so a status byte
                                       // follows a one-byte delta time at byte i
    std::uint64_t window_stops;        // bit i: an event at byte i is not the window's to take;
                                       // all bits when there is no window
    std::int64_t window_offset;        // the offset of window[0]
    std::uint64_t kind_and_track;      // an event's kind and track fields as one word, less the
                                       // status's high nibble in the kind (window_kind_and_track)
    std::int32_t time;                 // of the current event, from the start of its track
    std::uint32_t window_room;         // events begin before this byte of it
    // ---- The input ----
    Input input;
    FILE* stream;
    int fd;
    MfReadFunction read;
    void* user;
    std::int64_t read_offset;          // fd_at: where the next block is read from
    bool input_ended;                  // the input has said it has no more: it is not asked again
    std::uint8_t* block;               // the reader's own block, for every input but memory
    std::size_t block_capacity;        // its size: largest_block, or less (mf_reader_block_size)
    std::size_t block_wanted;          // the size that the next input's block takes
    const std::uint8_t* block_start;   // the bytes at hand: the block, or the caller's memory
    const std::uint8_t* next;          // the next byte to read
    const std::uint8_t* limit;         // the end of the bytes at hand
    const std::uint8_t* common_end;    // an event that begins before this takes the common way
                                       // (next_channel_message); block_start: none does
    std::int64_t block_offset;         // the offset of block_start[0]
    std::int64_t input_end;            // the offset where the input ends for the reader: the end
                                       // of an RMID file's data chunk; INT64_MAX: its own end
    // ---- Settings ----
    bool merge_sysex;
    // ---- Counters ----
    std::int64_t chunk_end;            // the chunk's data start plus its length field (signed 32-bit)
    std::int32_t track;                // the current track chunk, from 0; one below the first before it
    std::int16_t tracks_remaining;     // as a listing counts them: 1 before the header, then its
                                       // count, lowered at every track end, in 16 bits
    // ---- The payload of the current event ----
    std::uint8_t* store;               // a block of the reader's own, for payloads that are not
    std::uint32_t store_capacity;      // wholly among the bytes at hand, and for a sysex
    std::uint32_t stored;              // bytes of the current payload in the store
    const std::uint8_t* payload;       // the current payload: in the store or among the bytes at hand
    std::uint32_t payload_length;
    bool in_store;                     // the current payload is in the store
    // ---- The item being filled ----
    MfEvent* event;
    std::int64_t item_offset;
    // ---- The first error ----
    bool failed;
    bool error_seen;                   // mf_reader_next has returned MF_ERROR for it
    const char* message;
    const char* report;
    std::int64_t error_offset;
    std::int32_t error_track;
    std::int32_t system_error;         // errno of a read that failed; 0 otherwise
    char message_text[32];             // a message made for this error ("unexpected byte: 0x..")
};

namespace {

// The reader and its block take at most 64 KiB together.
constexpr std::size_t largest_block = 65536 - ((sizeof(MfReader) + 63) / 64) * 64;
// The smallest block a reader takes: the bytes of a common event many times over.
constexpr std::size_t smallest_block = 256;

constexpr const char* input_error = "Input file error";

// The offset of a byte at hand.
std::int64_t position_of(const MfReader& r, const std::uint8_t* at) {
    return r.block_offset + (at - r.block_start);
}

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
        case Input::file:
            got = static_cast<std::int64_t>(std::fread(r.block, 1, r.block_capacity, r.stream));
            if (got == 0 && std::ferror(r.stream) != 0) got = -1;
            break;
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

// The bytes a channel message can take when its delta time has four: the most that the common
// way below reads without looking where the bytes at hand end.
constexpr std::ptrdiff_t longest_common_event = 4 + 3;

// Where the common way ends, after every step: inside a track chunk with no message held, before
// the count runs out and with the longest common event at hand.
void open_common_way(MfReader& r) {
    r.common_end = r.block_start;
    if (r.decode.phase != decoder::Phase::events || r.decode.sysex_continuing != 0 || r.failed) return;
    std::int64_t stop = r.chunk_end - r.block_offset;  // from block_start
    const std::int64_t room = (r.limit - r.block_start) - (longest_common_event - 1);
    if (stop > room) stop = room;
    if (stop > 0) r.common_end = r.block_start + stop;
}

// ---- The window ----
// Most events of real files are channel messages of two data bytes with a one-byte delta time,
// with their status byte or under the running status: three or four bytes, whose sizes follow
// the top bits of their bytes. A window takes the top bits of the next 64 bytes at once, and
// each event of it is then read without a branch on its bytes: whether its status byte is there
// is one bit of the window. Real files mix the two sizes too often for a branch to guess them.
// An event of any other shape in the window (a longer delta time, a message of one data byte,
// a system or meta event) is a stop: it goes the common way or by the steps, as before.

// Events taken from a window before the next is made: 16 of up to four bytes fit in its 64, and
// a fixed count keeps the branch that ends a window one that the processor can guess.
constexpr std::uint64_t window_events = 16;
constexpr std::uint64_t one_event = 256;  // window_at counts its events above its byte
constexpr std::uint64_t window_used_up = window_events * one_event;
constexpr std::size_t window_size = decoder::window_bytes;
// Events of the window begin before this byte, so that a window event ends inside the window
// and the byte where the next begins stays below 64.
constexpr std::uint32_t window_last_start = 60;

// Two fields in one store: kind and track as one 64-bit word, status and type as one 32-bit
// word, each half where the machine's byte order puts it.
static_assert(offsetof(MfEvent, track) == offsetof(MfEvent, kind) + 4 && sizeof(MfEvent::kind) == 4 &&
                  offsetof(MfEvent, type) == offsetof(MfEvent, status) + 2 && sizeof(MfEvent::status) == 2,
              "kind and track, status and type, lie side by side");
constexpr bool little_endian = std::endian::native == std::endian::little;
static_assert(little_endian || std::endian::native == std::endian::big, "the byte order is one of the two");
constexpr unsigned kind_shift = little_endian ? 0 : 32;  // the first field is the low half on a little-endian machine
constexpr unsigned status_shift = little_endian ? 0 : 16;

template <class Word>
void store_fields(MfEvent& e, std::size_t offset, Word word) {
    std::memcpy(reinterpret_cast<unsigned char*>(&e) + offset, &word, sizeof word);
}

// A window's word of kind and track: the track, and the -4 of decoder::channel_kind as the
// kind, to which each event adds the high nibble of its status.
static_assert(decoder::channel_kind(0x90) == 0x9 - 4, "the kinds follow the statuses");
std::uint64_t window_kind_and_track(std::int32_t track) {
    return (std::uint64_t{static_cast<std::uint32_t>(track)} << (32 - kind_shift)) - (std::uint64_t{4} << kind_shift);
}

// A status under which a window can read the data bytes that follow: a channel message of two.
constexpr bool window_status(std::int16_t status) { return status != 0 && (status & 0xE0) != 0xC0; }

// Opens a window where the reader stands, when the common way goes on for 64 bytes at hand
// and the running status is the window's kind.
bool open_window(MfReader& r) {
    const std::uint8_t* p = r.next;
    const std::ptrdiff_t room = r.common_end - p;
    if (room <= 0 || r.limit - p < static_cast<std::ptrdiff_t>(window_size) || !window_status(r.decode.running_status))
        return false;
    const decoder::WindowBits bits = decoder::window_bits(p);
    // The next window's bytes are fetched while this one's events are taken: a program of many
    // readers read in turns reads each one's bytes too slowly for the processor to see a stream.
    const auto after = reinterpret_cast<std::uintptr_t>(p) + window_size;  // which may lie past the bytes at hand
    __builtin_prefetch(reinterpret_cast<const void*>(after));
    __builtin_prefetch(reinterpret_cast<const void*>(after + window_size - 1));
    r.window_room = room < window_last_start ? static_cast<std::uint32_t>(room) : window_last_start;
    r.window = p;
    r.window_at = 0;
    r.status_bits = bits.top >> 1;
    // a longer delta time at i, a status of another shape after a one-byte one, the end of room
    r.window_stops = bits.top | (bits.other_status >> 1) | (~std::uint64_t{0} << r.window_room);
    r.window_offset = position_of(r, p);
    r.kind_and_track = window_kind_and_track(r.track);
    return true;
}

// The reader stands at next again, with no window.
void drop_window(MfReader& r) {
    r.window = nullptr;
    r.window_at = 0;
    r.window_stops = ~std::uint64_t{0};
}

void close_window(MfReader& r) {
    if (r.window != nullptr) r.next = r.window + (r.window_at & 0xFF);
    drop_window(r);
}

// Where the reader stands, with a window or without.
const std::uint8_t* standing(const MfReader& r) { return r.window != nullptr ? r.window + (r.window_at & 0xFF) : r.next; }

// The event at the window's byte `at` (window_at, with its count), which the window takes: a
// one-byte delta time, then a status byte and two data bytes or two under the running status.
[[gnu::always_inline]] inline void take_window_event(MfReader& r, MfEvent& e, std::uint64_t window_at) {
    const std::uint64_t at = window_at & 0xFF;
    const std::uint32_t has_status = static_cast<std::uint32_t>(r.status_bits >> at) & 1;
    r.window_at = window_at + one_event + 3 + has_status;
    const std::uint8_t* p = r.window + at;
    const std::uint32_t bytes = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    // the status, the first and the second data byte, low byte first: the running status takes
    // the place of the delta time
    const std::uint32_t message = ((bytes & ~std::uint32_t{0xFF}) | static_cast<std::uint32_t>(r.decode.running_status)) >> (8 * has_status);
    const std::uint32_t status = message & 0xFF;
    r.decode.running_status = static_cast<std::int16_t>(status);
    const std::int32_t time = wrap32(static_cast<std::uint32_t>(r.time) + (bytes & 0x7F));
    r.time = time;
    store_fields(e, offsetof(MfEvent, kind), r.kind_and_track + (std::uint64_t{status >> 4} << kind_shift));
    e.time = time;
    store_fields(e, offsetof(MfEvent, status), status << status_shift);  // and the type, 0
    e.channel = static_cast<std::int16_t>(status & 0x0F);
    e.data[0] = static_cast<std::int16_t>((message >> 8) & 0xFF);
    e.data[1] = static_cast<std::int16_t>((message >> 16) & 0xFF);
    e.value[0] = e.value[1] = e.value[2] = e.value[3] = e.value[4] = 0;
    e.length = 0;
    e.bytes = nullptr;
    e.offset = r.window_offset + static_cast<std::int64_t>(at);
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

// Any item, by the decoder's steps.
int next_by_steps(MfReader* reader, MfEvent* event) {
    if (reader != nullptr) close_window(*reader);
    const int status = next_step_item(reader, event);
    if (reader != nullptr) open_common_way(*reader);
    return status;
}

// The common item of a file, most of its events: a channel message with a delta time of up to
// four bytes, inside a track chunk whose count has not run out, all its bytes at hand. It is
// read here straight from the bytes, as the decoder's steps would read it; every other item
// takes the steps. The window (above) takes most of these; this takes those it does not (a
// longer delta time, one data byte, the last bytes of a block) one at a time.
[[gnu::always_inline]] inline bool next_channel_message(MfReader& r, MfEvent& e) {
    const std::uint8_t* p = r.next;
    if (p >= r.common_end) return false;
    std::uint32_t c = p[0];
    std::uint32_t delta = c & 0x7F;
    std::ptrdiff_t n = 1;
    while ((c & 0x80) != 0) {
        if (n == 4) return false;
        c = p[n++];
        delta = (delta << 7) | (c & 0x7F);
    }
    std::uint32_t status = p[n];
    std::uint32_t first = 0;
    if (status < 0x80) {  // a first data byte under the running status
        first = status;
        status = static_cast<std::uint32_t>(r.decode.running_status);
        if (status == 0) return false;
        n += 1;
    } else {
        if (status >= 0xF0) return false;
        first = p[n + 1];
        n += 2;
        r.decode.running_status = static_cast<std::int16_t>(status);
    }
    std::uint32_t second = 0;
    if ((status & 0xE0) != 0xC0) second = p[n++];  // all but program and channel pressure have two
    r.next = p + n;
    const std::int32_t time = wrap32(std::int64_t{r.time} + delta);
    r.time = time;
    e.kind = decoder::channel_kind(static_cast<std::int32_t>(status));
    e.track = r.track;
    e.time = time;
    e.status = static_cast<std::int16_t>(status);
    e.type = 0;
    e.channel = static_cast<std::int16_t>(status & 0x0F);
    e.data[0] = static_cast<std::int16_t>(first);
    e.data[1] = static_cast<std::int16_t>(second);
    e.value[0] = e.value[1] = e.value[2] = e.value[3] = e.value[4] = 0;
    e.length = 0;
    e.bytes = nullptr;
    e.offset = position_of(r, p);
    return true;
}

// The common events of the 64 bytes at p passed over: a delta time of one or two bytes, then a
// status of two data bytes or two data bytes under the running status (which must be of that
// kind). Where each event ends follows from the top bits of its first bytes, without a branch
// on them: only the byte where the next begins depends on the one before. Gives the bytes
// taken: 0 when the event at p is not of these.
//
// Nearly every event has a delta time of one byte. Of such an event at byte i, the top bit of
// byte i + 1 tells its size (3 bytes, or 4 with its status), so masks made once for the window
// tell, for every byte at once, where the event from it ends and where the one after that ends
// too: two events are then passed over in one step, as long as neither is of another shape.
// Their delta times add nothing to the step's chain; the last status found is taken at the end
// from a mask of the bytes where the events began.
[[gnu::always_inline]] inline std::ptrdiff_t skip_window(const std::uint8_t* p, std::ptrdiff_t room, std::uint32_t& time,
                                                         std::uint32_t& running) {
    const decoder::WindowBits bits = decoder::window_bits(p);
    const std::uint64_t top = bits.top, other = bits.other_status;
    // bit i: an event of a one-byte delta time at byte i has its status byte (at i + 1)
    const std::uint64_t with_status = top >> 1;
    // bit i: no event of a one-byte delta time and two data bytes begins at byte i
    const std::uint64_t not_short = top | other >> 1;
    // the same of the event after it, which begins at byte i + 3, or i + 4 after a status
    const std::uint64_t second_with_status = (with_status & top >> 5) | (~with_status & top >> 4);
    const std::uint64_t second_not_short = (with_status & not_short >> 4) | (~with_status & not_short >> 3);
    const std::uint64_t pair_stops = not_short | second_not_short;
    // A pair from byte i ends by byte i + 8, and its second begins by i + 4: before the room.
    constexpr std::int64_t last_pair_start = static_cast<std::int64_t>(window_size) - 8;
    const std::int64_t pair_end = room - 4 < last_pair_start + 1 ? room - 4 : last_pair_start + 1;
    // an event that begins before this ends inside the window: 2 + 1 + 2 bytes
    constexpr std::uint32_t last_of_two = window_size - 5 + 1;
    const std::uint64_t last_start = room < last_of_two ? static_cast<std::uint64_t>(room) : last_of_two;
    std::uint64_t at = 0;
    std::uint64_t starts = 0;    // bit i: an event of a one-byte delta time taken at byte i
    std::uint64_t statuses = 0;  // bit i: a status taken at byte i, of an event of a longer one
    std::uint32_t sum = time;
    const auto pass_pair = [&] {
        const std::uint64_t second = at + 3 + ((with_status >> at) & 1);
        starts |= std::uint64_t{1} << at | std::uint64_t{1} << second;
        sum += std::uint32_t{p[at]} + p[second];
        at = second + 3 + ((second_with_status >> at) & 1);
    };
    // Seven pairs end by byte 56 and begin by byte 48: a window whose first fourteen events are
    // all of one-byte delta times is taken in seven steps, a count that the processor guesses,
    // and the rest of it left to the next window.
    constexpr int pairs_in_window = 7;
    int pairs = 0;
    if (pair_end > 6 * 8) {
        for (; pairs < pairs_in_window && ((pair_stops >> at) & 1) == 0; ++pairs) pass_pair();
    }
    while (pairs < pairs_in_window) {  // else the window is taken: the rest of it by pairs and one by one
        if (static_cast<std::int64_t>(at) < pair_end && ((pair_stops >> at) & 1) == 0) {
            pass_pair();
            continue;
        }
        if (at >= last_start) break;
        const std::uint64_t two = (top >> at) & 1;            // a delta time of two bytes
        const std::uint64_t first = at + 1 + two;             // the status, or the first data byte
        if ((two & (top >> (at + 1))) != 0 || ((other >> first) & 1) != 0) break;
        const std::uint64_t has_status = (top >> first) & 1;
        if (two != 0) {
            sum += (std::uint32_t{p[at]} & 0x7F) << 7 | p[at + 1];
            statuses |= has_status << first;
        } else {
            starts |= std::uint64_t{1} << at;
            sum += p[at];
        }
        at = first + 2 + has_status;
    }
    statuses |= (starts << 1) & top;
    time = sum;
    if (statuses != 0) running = p[63 - std::countl_zero(statuses)];
    return static_cast<std::ptrdiff_t>(at);
}

// Channel messages on the common way passed over, straight from the bytes as
// next_channel_message reads them, without an event to fill: by windows of 64 bytes where the
// bytes at hand hold them, one event at a time where not.
[[gnu::always_inline]] inline void skip_channel_messages(MfReader& r) {
    const std::uint8_t* p = r.next;
    const std::uint8_t* const end = r.common_end;
    const std::uint8_t* const limit = r.limit;
    std::uint32_t time = static_cast<std::uint32_t>(r.time);
    auto running = static_cast<std::uint32_t>(r.decode.running_status);
    while (p < end) {
        if (limit - p >= static_cast<std::ptrdiff_t>(window_size) && window_status(static_cast<std::int16_t>(running))) {
            const std::ptrdiff_t taken = skip_window(p, end - p, time, running);
            p += taken;
            if (taken != 0) continue;
        }
        std::uint32_t c = p[0];
        std::uint32_t delta = c;
        std::ptrdiff_t n = 1;
        if ((c & 0x80) != 0) [[unlikely]] {
            delta &= 0x7F;
            while ((c & 0x80) != 0 && n < 4) {
                c = p[n++];
                delta = (delta << 7) | (c & 0x7F);
            }
            if ((c & 0x80) != 0) break;  // a delta time of five bytes or more
        }
        const std::uint32_t byte = p[n];
        const bool data = byte < 0x80;  // a first data byte under the running status
        const std::uint32_t status = data ? running : byte;
        if (status < 0x80 || status >= 0xF0) break;  // no running status, or no channel message
        running = status;
        p += n + (data ? 1 : 2) + ((status & 0xE0) != 0xC0 ? 1 : 0);
        time += delta;  // wrapping in 32 bits
    }
    r.next = p;
    r.time = static_cast<std::int32_t>(time);
    r.decode.running_status = static_cast<std::int16_t>(running);
}

// An event at the window's byte that the window does not take: the common way, after which the
// window goes on when the event ended inside it under a status of its kind; else the steps.
int next_in_window(MfReader& r, MfEvent& e) {
    const std::uint64_t at = r.window_at & 0xFF;
    r.next = r.window + at;
    const bool taken = next_channel_message(r, e);
    const auto now = static_cast<std::uint64_t>(r.next - r.window);
    if (taken && now < r.window_room && window_status(r.decode.running_status))
        r.window_at += one_event + (now - at);
    else
        drop_window(r);  // next is where the reader stands
    return taken ? MF_EVENT : next_by_steps(&r, &e);
}

// Every item that the window does not take at once: the end of a window and the next one, an
// event of another shape, and everything else.
[[gnu::noinline]] int next_beside_window(MfReader* reader, MfEvent* event) {
    if (reader == nullptr || event == nullptr) return next_by_steps(reader, event);
    MfReader& r = *reader;
    if (r.window != nullptr && r.window_at < window_used_up && (r.window_at & 0xFF) < r.window_room)
        return next_in_window(r, *event);
    close_window(r);
    if (open_window(r)) {
        if ((r.window_stops & 1) != 0) return next_in_window(r, *event);
        take_window_event(r, *event, 0);
        return MF_EVENT;
    }
    if (next_channel_message(r, *event)) return MF_EVENT;
    return next_by_steps(reader, event);
}

}  // namespace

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
        if (((reader->window_stops >> (at & 63)) & 1) == 0 && at < window_used_up) [[likely]] {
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
