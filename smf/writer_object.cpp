// writer_object.cpp: the writer objects. Each holds its own sink (a caller's function, a stream
// or a descriptor), the encoder's memory, a block of bytes on their way to the sink, and its
// first error. A track chunk's length is known only at its end: a sink that can seek (a regular
// file, not opened to append) takes the chunk where it stands and gets its length written back
// into the head; any other gets the chunk whole at its end, held until then in memory up to a
// megabyte and beyond that in an anonymous temporary file. Nothing here touches the hook
// interface's state, prints, jumps or ends the process.
#include "encode.h"

#include <midilist/midifile.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Sink : std::uint8_t { none, function, stream, fd };

// Where the writer stands in its file.
enum class Part : std::uint8_t {
    start,   // nothing written yet: the header comes first
    between, // after the header or a track chunk
    track,   // inside a track chunk
};

constexpr std::size_t out_size = 1 << 16;     // the block on its way to the sink
constexpr std::size_t held_most = 1 << 20;    // the part of a held chunk kept in memory

}  // namespace

struct MfWriter {
    encoder::EncodeState encode;
    bool running_status;
    // ---- The sink ----
    Sink sink;
    MfWriteFunction write;
    void* user;
    FILE* stream;
    int fd;
    bool in_place;           // the sink can seek: chunks are written where they stand
    std::int64_t base;       // in place: the sink's position where the file begins
    // ---- The bytes on their way: the block, or, inside a held chunk, the chunk's memory ----
    std::uint8_t* out;       // out_size bytes, made with the sink
    std::size_t out_used;
    std::uint8_t* held;      // the held chunk's first bytes, grown up to held_most
    std::size_t held_capacity;
    std::size_t held_used;
    int spill_fd;            // an anonymous temporary file for the rest of a held chunk; -1: none yet
    std::int64_t spilled;    // bytes of the current chunk in it
    // ---- Where it stands ----
    Part part;
    std::int32_t track;      // the current or last track chunk, from 0; -1 before the first
    std::int64_t sent;       // bytes of the file gone to the sink or into the block
    std::int64_t chunk_head; // in place: the offset in the file of the current chunk's tag
    std::uint64_t body;      // bytes of the current chunk's body so far
    // ---- The first error ----
    bool failed;
    const char* message;
    std::int64_t error_offset;
    std::int32_t error_track;
    std::int32_t system_error;  // errno of a write, seek or temporary file that failed; 0 otherwise
};

namespace {

bool record_error(MfWriter& w, const char* message) {
    if (w.failed) return false;
    w.system_error = 0;
    w.failed = true;
    w.message = message;
    w.error_offset = w.sent + static_cast<std::int64_t>(w.body);
    w.error_track = w.part == Part::track ? w.track : -1;
    return false;
}

// An error of a call of the system, with the error number that it left.
bool record_system_error(MfWriter& w, const char* message) {
    const int error_number = errno;
    const bool first = !w.failed;
    record_error(w, message);
    if (first) w.system_error = error_number;
    return false;
}

// Every byte to the sink goes through here, whatever its kind.
bool send(MfWriter& w, const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return true;
    switch (w.sink) {
        case Sink::none: return record_error(w, "no sink to write to");
        case Sink::function:
            if (w.write(w.user, bytes, size) != 0) return record_error(w, "error writing");
            return true;
        case Sink::stream:
            if (std::fwrite(bytes, 1, size, w.stream) != size) return record_system_error(w, "error writing");
            return true;
        case Sink::fd:
            while (size > 0) {
                const ssize_t put = ::write(w.fd, bytes, size);
                if (put < 0 && errno == EINTR) continue;
                if (put == 0) errno = EIO;
                if (put <= 0) return record_system_error(w, "error writing");
                bytes += put;
                size -= static_cast<std::size_t>(put);
            }
            return true;
    }
    return true;
}

bool flush_out(MfWriter& w) {
    const bool sent = send(w, w.out, w.out_used);
    w.out_used = 0;
    return sent;
}

// An anonymous temporary file in $TMPDIR, or in /tmp when that has none or cannot take one: one
// that has no name at all where the file system makes them, otherwise one whose name goes at
// once. -1, errno set, when neither folder takes one.
int anonymous_temporary_file() {
    const char* tmpdir = std::getenv("TMPDIR");
    for (const char* folder : {tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp", "/tmp"}) {
        int fd = ::open(folder, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        char path[4096];
        if (std::snprintf(path, sizeof path, "%s/mf-track-XXXXXX", folder) >= static_cast<int>(sizeof path)) continue;
        fd = ::mkostemp(path, O_CLOEXEC);  // a fresh name that no one else holds, made with O_EXCL
        if (fd >= 0) {
            ::unlink(path);
            return fd;
        }
    }
    return -1;
}

// The held chunk's memory is full: it goes to the temporary file, and the memory takes on.
bool spill(MfWriter& w) {
    if (w.spill_fd < 0) {
        w.spill_fd = anonymous_temporary_file();
        if (w.spill_fd < 0) return record_system_error(w, "cannot make a temporary file for a track");
    }
    const std::uint8_t* bytes = w.held;
    std::size_t size = w.held_used;
    while (size > 0) {
        const ssize_t put = ::pwrite(w.spill_fd, bytes, size, w.spilled);
        if (put < 0 && errno == EINTR) continue;
        if (put == 0) errno = EIO;
        if (put <= 0) return record_system_error(w, "error writing a temporary file for a track");
        bytes += put;
        size -= static_cast<std::size_t>(put);
        w.spilled += put;
    }
    w.held_used = 0;
    return true;
}

// Room for one more byte of a held chunk: the memory doubles up to its most, then spills.
bool room_to_hold(MfWriter& w) {
    if (w.held_used < w.held_capacity) return true;
    if (w.held_capacity < held_most) {
        const std::size_t capacity = w.held_capacity == 0 ? out_size : w.held_capacity * 2;
        void* grown = std::realloc(w.held, capacity);
        if (grown == nullptr) return record_system_error(w, "malloc error!");
        w.held = static_cast<std::uint8_t*>(grown);
        w.held_capacity = capacity;
        return true;
    }
    return spill(w);
}

// The encoder's output (encode.h) for a writer: into the block, or into a held chunk.
struct ObjectOut {
    MfWriter& w;
    encoder::EncodeState& state() { return w.encode; }
    bool running_status() const { return w.running_status; }
    void put(std::uint8_t byte) {
        if (w.failed) return;
        if (w.part == Part::track) {
            w.body += 1;
            if (!w.in_place) {
                if (w.held_used == w.held_capacity && !room_to_hold(w)) return;
                w.held[w.held_used++] = byte;
                return;
            }
        } else {
            w.sent += 1;
        }
        if (w.out_used == out_size && !flush_out(w)) return;
        w.out[w.out_used++] = byte;
    }
    bool put_payload(const std::uint8_t* data, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) put(data[i]);
        return true;
    }
    bool fail(const char* message) { return record_error(w, message); }
    bool channel_above_15() { return fail("MIDI channel greater than 16"); }
};

// Every call but the first ones of a file: nothing after an error, nothing without a sink.
bool may_write(MfWriter* w) {
    if (w == nullptr || w->failed) return false;
    return w->sink != Sink::none || record_error(*w, "no sink to write to");
}

int refuse(MfWriter& w, const char* message) {
    record_error(w, message);
    return MF_ERROR;
}

// The status of a channel message is its type and its channel: any other type than the seven
// (0, a system status such as 0xF0 or 0xFF, a value above 0xFF) would write a byte that a
// reader takes for a data byte or for another kind of event, and the file would not read back.
bool is_channel_type(std::int16_t type) { return type >= 0x80 && type <= 0xE0 && (type & 0x0F) == 0; }

// A system-exclusive event's first byte is its status: 0xF0 for a message, 0xF7 for a packet.
bool is_sysex_status(std::uint8_t status) { return status == 0xF0 || status == 0xF7; }

// The calls that belong inside a track chunk, and those that do not.
bool in_track(MfWriter& w, const char* call) {
    if (w.part == Part::track) return true;
    return record_error(w, call);
}

void start_file(MfWriter& w, Sink sink) {
    w.encode = encoder::EncodeState{};
    w.sink = sink;
    w.write = nullptr;
    w.user = nullptr;
    w.stream = nullptr;
    w.fd = -1;
    w.in_place = false;
    w.base = 0;
    w.out_used = 0;
    w.held_used = 0;
    w.spilled = 0;
    w.part = Part::start;
    w.track = -1;
    w.sent = 0;
    w.chunk_head = 0;
    w.body = 0;
    w.failed = false;
    w.message = nullptr;
    w.error_offset = 0;
    w.error_track = -1;
    w.system_error = 0;
    if (w.out == nullptr) w.out = static_cast<std::uint8_t*>(std::malloc(out_size));
    if (w.out == nullptr) record_error(w, "malloc error!");
}

// A descriptor can take a chunk in place when it is a regular file or a block device whose
// position can be told, and when it is not opened to append: then a write back into a chunk's
// head would go to the end instead.
bool can_seek(int fd, std::int64_t& position) {
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))) return false;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0) return false;
    position = ::lseek(fd, 0, SEEK_CUR);
    return position >= 0;
}

// The length of the chunk now ended, into its head.
bool write_length_back(MfWriter& w, std::uint32_t length) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                   static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    const std::int64_t at = w.base + w.chunk_head + 4;
    if (!flush_out(w)) return false;
    if (w.sink == Sink::fd) {
        if (::pwrite(w.fd, bytes, sizeof bytes, at) != static_cast<ssize_t>(sizeof bytes))
            return record_system_error(w, "error seeking during final stage of write");
        return true;
    }
    const off_t end = ::ftello(w.stream);
    if (end < 0 || ::fseeko(w.stream, at, SEEK_SET) != 0) return record_system_error(w, "error seeking during final stage of write");
    if (std::fwrite(bytes, 1, sizeof bytes, w.stream) != sizeof bytes) return record_system_error(w, "error writing");
    if (::fseeko(w.stream, end, SEEK_SET) != 0) return record_system_error(w, "error seeking during final stage of write");
    return true;
}

// A held chunk goes out whole: its head, then what was spilled, then what is in memory.
bool send_held_chunk(MfWriter& w, std::uint32_t length) {
    const std::uint8_t head[8] = {'M', 'T', 'r', 'k', static_cast<std::uint8_t>(length >> 24),
                                  static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length)};
    if (!flush_out(w) || !send(w, head, sizeof head)) return false;
    for (std::int64_t at = 0; at < w.spilled;) {
        const ssize_t got = ::pread(w.spill_fd, w.out, out_size, at);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) errno = EIO;
        if (got <= 0) return record_system_error(w, "error reading a temporary file for a track");
        if (!send(w, w.out, static_cast<std::size_t>(got))) return false;
        at += got;
    }
    if (!send(w, w.held, w.held_used)) return false;
    w.sent += static_cast<std::int64_t>(w.body);
    w.held_used = 0;
    w.spilled = 0;
    if (w.spill_fd >= 0 && ::ftruncate(w.spill_fd, 0) != 0) {}  // the next chunk writes over it anyway
    return true;
}

int result(const MfWriter* w) { return w != nullptr && !w->failed ? MF_OK : MF_ERROR; }

}  // namespace

extern "C" {

MfWriter* mf_writer_new(void) {
    void* memory = std::malloc(sizeof(MfWriter));
    if (memory == nullptr) return nullptr;
    auto* w = new (memory) MfWriter{};
    w->running_status = false;
    w->out = nullptr;
    w->held = nullptr;
    w->held_capacity = 0;
    w->spill_fd = -1;
    start_file(*w, Sink::none);
    return w;
}

void mf_writer_free(MfWriter* writer) {
    if (writer == nullptr) return;
    if (writer->spill_fd >= 0) ::close(writer->spill_fd);
    std::free(writer->out);
    std::free(writer->held);
    std::free(writer);
}

void mf_writer_to_function(MfWriter* writer, MfWriteFunction write, void* user) {
    if (writer == nullptr) return;
    start_file(*writer, Sink::function);
    writer->write = write;
    writer->user = user;
    if (write == nullptr) record_error(*writer, "no sink to write to");
}

// A stream whose descriptor can seek, and whose position can be told and set, takes its chunks
// in place; a stream of no descriptor (in memory, say) does too when it can seek.
void mf_writer_to_file(MfWriter* writer, FILE* stream) {
    if (writer == nullptr) return;
    start_file(*writer, Sink::stream);
    writer->stream = stream;
    if (stream == nullptr) {
        record_error(*writer, "no sink to write to");
        return;
    }
    const int fd = ::fileno(stream);
    std::int64_t ignored = 0;
    const off_t position = ::ftello(stream);
    writer->in_place = position >= 0 && (fd < 0 || can_seek(fd, ignored)) && ::fseeko(stream, position, SEEK_SET) == 0;
    writer->base = position >= 0 ? position : 0;
}

void mf_writer_to_fd(MfWriter* writer, int fd) {
    if (writer == nullptr) return;
    start_file(*writer, Sink::fd);
    writer->fd = fd;
    std::int64_t position = 0;
    writer->in_place = can_seek(fd, position);
    writer->base = writer->in_place ? position : 0;
}

void mf_writer_running_status(MfWriter* writer, int on) {
    if (writer != nullptr) writer->running_status = on != 0;
}

int mf_writer_header(MfWriter* writer, int16_t format, int16_t ntracks, int16_t division) {
    if (!may_write(writer)) return MF_ERROR;
    MfWriter& w = *writer;
    if (w.part != Part::start) return refuse(w, "a second header");
    ObjectOut o{w};
    encoder::put_header_chunk(o, format, ntracks, division);
    w.part = Part::between;
    return result(writer);
}

int mf_writer_track_start(MfWriter* writer) {
    if (!may_write(writer)) return MF_ERROR;
    MfWriter& w = *writer;
    if (w.part == Part::start) return refuse(w, "a track before the header");
    if (w.part == Part::track) return refuse(w, "a track inside a track");
    ObjectOut o{w};
    w.chunk_head = w.sent;
    w.track = w.track == INT32_MAX ? INT32_MAX : w.track + 1;
    if (w.in_place) {
        encoder::put_tag(o, "MTrk");
        encoder::put_be32(o, 0);  // the length, written back at the chunk's end
    } else {
        w.sent += 8;  // the head, which goes out with the chunk
    }
    w.part = Part::track;
    w.body = 0;
    w.encode.previous_status = 0;
    return result(writer);
}

int mf_writer_track_end(MfWriter* writer) {
    if (!may_write(writer) || !in_track(*writer, "mf_writer_track_end() outside a track")) return MF_ERROR;
    MfWriter& w = *writer;
    ObjectOut o{w};
    if (!encoder::close_track(o) || w.failed) return MF_ERROR;
    if (w.body > 0xFFFFFFFFu) return refuse(w, "a track chunk longer than 0xFFFFFFFF bytes");
    const auto length = static_cast<std::uint32_t>(w.body);
    if (w.in_place) {
        w.sent += static_cast<std::int64_t>(w.body);
        if (!write_length_back(w, length)) return MF_ERROR;
    } else if (!send_held_chunk(w, length)) {
        return MF_ERROR;
    }
    w.part = Part::between;
    w.body = 0;
    return result(writer);
}

int mf_writer_channel_event(MfWriter* writer, uint32_t delta, int16_t type, int16_t channel, const uint8_t* data,
                            uint32_t length) {
    if (!may_write(writer) || !in_track(*writer, "an event outside a track")) return MF_ERROR;
    if (!is_channel_type(type)) return refuse(*writer, "a channel event's type is not 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0 or 0xE0");
    ObjectOut o{*writer};
    encoder::put_channel_event(o, delta, type, channel, data, length);
    return result(writer);
}

int mf_writer_meta_event(MfWriter* writer, uint32_t delta, int16_t type, const uint8_t* data, uint32_t length) {
    if (!may_write(writer) || !in_track(*writer, "an event outside a track")) return MF_ERROR;
    ObjectOut o{*writer};
    encoder::put_meta_event(o, delta, type, data, length);
    return result(writer);
}

int mf_writer_sysex_event(MfWriter* writer, uint32_t delta, const uint8_t* data, uint32_t length) {
    if (!may_write(writer) || !in_track(*writer, "an event outside a track")) return MF_ERROR;
    if (length == 0) return refuse(*writer, "a system-exclusive event without its status byte");
    if (data != nullptr && !is_sysex_status(data[0])) return refuse(*writer, "a system-exclusive event's status is not 0xF0 or 0xF7");
    ObjectOut o{*writer};
    encoder::put_sysex_event(o, delta, data, length);
    return result(writer);
}

int mf_writer_tempo_event(MfWriter* writer, uint32_t delta, uint32_t tempo) {
    if (!may_write(writer) || !in_track(*writer, "an event outside a track")) return MF_ERROR;
    ObjectOut o{*writer};
    encoder::put_tempo_event(o, delta, tempo);
    return result(writer);
}

int mf_writer_event_head(MfWriter* writer, uint32_t delta, int16_t status, int16_t type, uint32_t length) {
    if (!may_write(writer) || !in_track(*writer, "an event outside a track")) return MF_ERROR;
    ObjectOut o{*writer};
    encoder::put_event_head(o, delta, status, type, length);
    return result(writer);
}

int mf_writer_payload(MfWriter* writer, const uint8_t* data, uint32_t count) {
    if (!may_write(writer) || !in_track(*writer, "a payload outside a track")) return MF_ERROR;
    ObjectOut o{*writer};
    encoder::put_payload_piece(o, data, count);
    return result(writer);
}

int mf_writer_finish(MfWriter* writer) {
    if (!may_write(writer)) return MF_ERROR;
    MfWriter& w = *writer;
    if (w.part == Part::track) return refuse(w, "mf_writer_finish() inside a track");
    if (!flush_out(w)) return MF_ERROR;
    if (w.sink == Sink::stream && std::fflush(w.stream) != 0) {
        record_system_error(w, "error writing");
        return MF_ERROR;
    }
    return MF_OK;
}

MfError mf_writer_error(const MfWriter* writer) {
    if (writer == nullptr || !writer->failed) return MfError{nullptr, nullptr, 0, 0, 0};
    return MfError{writer->message, writer->message, writer->error_offset, writer->error_track, writer->system_error};
}

int64_t mf_writer_offset(const MfWriter* writer) {
    if (writer == nullptr) return 0;
    return writer->sent + static_cast<std::int64_t>(writer->body);
}

}  // extern "C"
