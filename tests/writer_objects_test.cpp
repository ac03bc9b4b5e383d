// writer_objects_test.cpp: the writer objects. They write what the hook writer writes, byte for
// byte, to every kind of sink: a function, a file and a memory stream (whose chunks go in place
// and get their length written back), a pipe, a descriptor opened to append (whose chunks are
// held until their end), and a chunk longer than the writer holds in memory, which goes through
// an anonymous temporary file that leaves nothing behind. Every error is a value, with its
// message, where it was found, and nothing written after it.
#include "process.h"
#include "smf_bytes.h"

#include <midilist/midifile.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A file as a list of calls, written by either interface.
struct Step {
    // One step is one writer call, except track: with the hook writer it only splits the list, and
    // with a writer object it ends the open track, if there is one, and starts the next.
    enum Kind { channel_event, meta, sysex, tempo, head, payload, track } kind;
    std::uint32_t delta = 0;
    std::int16_t type = 0;  // channel: 0x80..0xE0; meta: the type; head: the status
    // Also carries what other kinds need: a head's meta type, and for tempo the value divided by
    // 256, since a whole tempo seldom fits 16 bits. 0x1F4 is 500, and 500 << 8 gives 128000
    // microseconds per beat.
    std::int16_t channel = 0;
    // For a head only the size counts, as the length it announces; the bytes themselves come from
    // the payload steps that follow, whose sizes must add up to it.
    Bytes data = {};
};

// ntracks is only what the header announces. The number of chunks written is the number of track
// steps, and the two may differ: one script announces 1 track and writes 3.
struct Script {
    const char* name;
    std::int16_t format, ntracks, division;
    bool running_status;
    std::vector<Step> steps;  // a track step begins each track
};

const std::uint8_t* as_bytes(const Bytes& b) { return reinterpret_cast<const std::uint8_t*>(b.data()); }
std::uint32_t size_of(const Bytes& b) { return static_cast<std::uint32_t>(b.size()); }

// ---- By the hook writer ----

std::FILE* hook_stream = nullptr;
// The track hook receives nothing but a track number and the byte hook nothing but a byte, so the
// script's tracks and the stream reach them through these globals.
std::vector<std::vector<Step>> hook_tracks;

// The track number indexes hook_tracks directly, so tracks count from 0. The results of the calls
// are not looked at: a step that failed here would show only as a difference from the writer
// object's bytes.
void write_hook_track(std::int16_t track) {
    for (const Step& s : hook_tracks[static_cast<std::size_t>(track)]) {
        switch (s.kind) {
            case Step::channel_event: mf_write_channel_event(s.delta, s.type, s.channel, as_bytes(s.data), size_of(s.data)); break;
            case Step::meta: mf_write_meta_event(s.delta, s.type, as_bytes(s.data), size_of(s.data)); break;
            case Step::sysex: mf_write_sysex_event(s.delta, as_bytes(s.data), size_of(s.data)); break;
            case Step::tempo: mf_write_tempo_event(s.delta, static_cast<std::uint32_t>(s.channel) << 8); break;
            case Step::head: mf_write_event_head(s.delta, s.type, s.channel, size_of(s.data)); break;
            case Step::payload: mf_write_payload(as_bytes(s.data), size_of(s.data)); break;
            // tracks_of() leaves these steps out, so the case is here only to make the switch
            // complete.
            case Step::track: break;
        }
    }
}

// Splits the flat list at its track steps, which are dropped: track, a, b, track, c becomes {a, b}
// and {c}. The first step must be a track step, because any other goes to tracks.back(), which
// needs a track to exist. No steps give no tracks.
std::vector<std::vector<Step>> tracks_of(const Script& script) {
    std::vector<std::vector<Step>> tracks;
    for (const Step& s : script.steps) {
        if (s.kind == Step::track)
            tracks.emplace_back();
        else
            tracks.back().push_back(s);
    }
    return tracks;
}

// Gives the bytes that the writer objects are measured against. The hooks and settings are global,
// so mf_reset() runs before, against what an earlier test set, and after, so that no hook is left
// pointing at a closed stream.
Bytes written_by_hooks(const Script& script) {
    mf_reset();
    hook_tracks = tracks_of(script);
    hook_stream = std::tmpfile();
    // Widens the failure to -1 and otherwise hands the byte back. It captures nothing, as a plain
    // function pointer requires, and so reads the global stream.
    Mf_putc = [](std::int16_t byte) { return std::fputc(byte, hook_stream) == EOF ? std::int16_t{-1} : byte; };
    Mf_mf_writetrack = write_hook_track;
    Mf_use_running_status = script.running_status ? 1 : 0;
    // The header's track count and the number of chunks to write are separate arguments, which is
    // what lets a script write more chunks than it announces.
    mfmf_write_chunks(script.format, script.ntracks, script.division, static_cast<std::int32_t>(hook_tracks.size()), hook_stream);
    std::fflush(hook_stream);
    // The position serves as the size, so the writer must have come back to the end of the file
    // after writing a chunk's length into its head.
    Bytes file(static_cast<std::size_t>(std::ftell(hook_stream)), '\0');
    std::rewind(hook_stream);
    EXPECT_EQ(std::fread(file.data(), 1, file.size(), hook_stream), file.size());
    std::fclose(hook_stream);
    mf_reset();
    return file;
}

// ---- By a writer object ----

int write_object_steps(MfWriter* w, const Script& script) {
    // The header always comes first. Each later call depends on the state the one before left, so
    // the first status that is not MF_OK ends the run and is returned, and the caller can ask the
    // writer for that error.
    int status = mf_writer_header(w, script.format, script.ntracks, script.division);
    bool in_track = false;
    for (const Step& s : script.steps) {
        if (status != MF_OK) return status;
        switch (s.kind) {
            case Step::channel_event: status = mf_writer_channel_event(w, s.delta, s.type, s.channel, as_bytes(s.data), size_of(s.data)); break;
            case Step::meta: status = mf_writer_meta_event(w, s.delta, s.type, as_bytes(s.data), size_of(s.data)); break;
            case Step::sysex: status = mf_writer_sysex_event(w, s.delta, as_bytes(s.data), size_of(s.data)); break;
            case Step::tempo: status = mf_writer_tempo_event(w, s.delta, static_cast<std::uint32_t>(s.channel) << 8); break;
            case Step::head: status = mf_writer_event_head(w, s.delta, s.type, s.channel, size_of(s.data)); break;
            case Step::payload: status = mf_writer_payload(w, as_bytes(s.data), size_of(s.data)); break;
            case Step::track:
                // A script has no step for the end of a track, so the next track step closes the
                // open one. For track, note, track the calls are start, note, end, start, and
                // after the loop end and finish.
                if (in_track) status = mf_writer_track_end(w);
                if (status == MF_OK) status = mf_writer_track_start(w);
                in_track = true;
                break;
        }
    }
    // Closes the last track, which no later track step does. A script without tracks skips this
    // and goes straight from header to finish.
    if (status == MF_OK && in_track) status = mf_writer_track_end(w);
    if (status == MF_OK) status = mf_writer_finish(w);
    return status;
}

// A sink function: user is the Bytes given to mf_writer_to_function(), and 0 tells the writer that
// the bytes were taken. failing_sink() below returns -1 for the opposite.
int append_to_bytes(void* user, const std::uint8_t* bytes, std::size_t size) {
    static_cast<Bytes*>(user)->append(reinterpret_cast<const char*>(bytes), size);
    return 0;
}

// Reads from the descriptor's beginning, whatever its position was. lseek() gives the size and
// leaves the position at the end; pread() does not move it. Bytes that still wait in a stdio
// buffer are not seen.
Bytes contents_of(int fd) {
    Bytes out(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
    EXPECT_EQ(pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    return out;
}

enum class Sink { function, file, memory_stream, fd, append_fd, pipe_fd, pipe_stream };
const Sink every_sink[] = {Sink::function, Sink::file, Sink::memory_stream, Sink::fd, Sink::append_fd, Sink::pipe_fd, Sink::pipe_stream};
// The names are looked up by the enumerator's value, so they must stay in the order of Sink: a new
// sink needs its name at the same place, and an entry in every_sink to be tested at all.
const char* sink_name(Sink s) {
    static const char* const names[] = {"a function", "a file", "a memory stream", "a descriptor", "a descriptor opened to append",
                                        "a pipe", "a stream on a pipe"};
    return names[static_cast<int>(s)];
}

// What a writer object writes to the sink; what stood in the file before (an appended one's) is
// left out.
Bytes written_by_object(const Script& script, Sink sink, int* status_out = nullptr) {
    MfWriter* w = mf_writer_new();
    EXPECT_NE(w, nullptr);
    mf_writer_running_status(w, script.running_status ? 1 : 0);
    Bytes out;
    int status = MF_ERROR;
    switch (sink) {
        case Sink::function:
            mf_writer_to_function(w, append_to_bytes, &out);
            status = write_object_steps(w, script);
            break;
        case Sink::file: {
            std::FILE* f = std::tmpfile();
            // Three bytes stand before the MIDI file, so a chunk length written back at an offset
            // counted from 0 instead of from the file's start would land 3 bytes too early and
            // spoil the comparison.
            std::fputs("xyz", f);  // the file begins where the stream stands
            mf_writer_to_file(w, f);
            status = write_object_steps(w, script);
            // Read through the descriptor while the stream is still open, so the match also needs
            // the writer to have flushed the stream by the time it finished.
            out = contents_of(fileno(f)).substr(3);
            std::fclose(f);
            break;
        }
        case Sink::memory_stream: {
            // 8 MiB must hold the largest script, whose payloads come to 3.4 million bytes (two of
            // 700000 and one of 2000000). A longer script needs a larger buffer here.
            std::vector<char> memory(8 << 20);
            std::FILE* f = fmemopen(memory.data(), memory.size(), "w+");
            mf_writer_to_file(w, f);
            status = write_object_steps(w, script);
            // Taken before fclose(), so the bytes must already be flushed to the memory, and the
            // stream must stand at the file's end, as ftell() gives the size.
            out.assign(memory.data(), static_cast<std::size_t>(std::ftell(f)));
            std::fclose(f);
            break;
        }
        case Sink::fd:
        case Sink::append_fd: {
            // An anonymous file in memory, seekable like one on disk. The six bytes written first
            // put the MIDI file's start at offset 6, and substr(6) below drops them again.
            const int fd = memfd_create("writer_objects_test", MFD_CLOEXEC);
            EXPECT_EQ(write(fd, "before", 6), 6);
            int written = fd;
            // Opening the descriptor's /proc entry gives a second open file description on the
            // same file, with its own flags. Under O_APPEND every write goes to the end, so a
            // length could not be put back into a chunk's head; fd itself stays readable for
            // contents_of().
            if (sink == Sink::append_fd) written = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            mf_writer_to_fd(w, written);
            status = write_object_steps(w, script);
            out = contents_of(fd).substr(6);
            if (written != fd) close(written);
            close(fd);
            break;
        }
        case Sink::pipe_fd:
        case Sink::pipe_stream: {
            // A file of any size: the pipe goes to a reader process's file, read back at the end.
            const std::string dir = make_temp_dir();
            int fds[2];
            EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
            // The reader must run beside the writer: a pipe holds only a limited amount, and a
            // script of 3.4 million bytes would block for good if the pipe were read only after
            // the writing.
            const pid_t child = fork();
            if (child == 0) {
                // While the child kept its own copy of the write end open, its read() would never
                // report the end of the input, and waitpid() below would never return.
                close(fds[1]);
                const int to = open((dir + "/got").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                char block[65536];
                for (ssize_t n; (n = read(fds[0], block, sizeof block)) > 0;)
                    if (write(to, block, static_cast<std::size_t>(n)) != n) _exit(1);
                // _exit() and not exit(): the child is a copy of the test process and must not
                // flush the stdio buffers or run the exit handlers it inherited.
                _exit(0);
            }
            close(fds[0]);
            std::FILE* f = sink == Sink::pipe_stream ? fdopen(fds[1], "w") : nullptr;
            if (f != nullptr)
                mf_writer_to_file(w, f);
            else
                mf_writer_to_fd(w, fds[1]);
            status = write_object_steps(w, script);
            // The write end has to be closed before waitpid(), as only that ends the child's loop.
            // fclose() closes the descriptor under the stream too, so just one of the two is
            // called.
            if (f != nullptr)
                std::fclose(f);
            else
                close(fds[1]);
            int child_status = 0;
            // Once the child has exited, everything it read is in the file, so "got" is read only
            // after this.
            waitpid(child, &child_status, 0);
            out = read_file(dir + "/got");
            remove_tree(dir);
            break;
        }
    }
    if (status_out != nullptr) *status_out = status;
    if (status != MF_OK && status_out == nullptr) ADD_FAILURE() << "failed: " << mf_writer_error(w).message;
    mf_writer_free(w);
    return out;
}

// The bytes run 0, 7, 14 and so on, modulo 256. As 7 is odd, all 256 values occur before the
// pattern repeats, so a block lost or moved shows in the comparison unless it is off by a multiple
// of 256.
Bytes counted(std::uint32_t n) {
    Bytes out;
    for (std::uint32_t i = 0; i < n; ++i) out += static_cast<char>(i * 7);
    return out;
}

// A note on by default, and a note off with type 0x80. The key is an int and is not checked, so
// that a script can pass 0x90 as the first data byte.
Step note(std::uint32_t delta, int key, int velocity, int channel = 0, int type = 0x90) {
    return {Step::channel_event, delta, static_cast<std::int16_t>(type), static_cast<std::int16_t>(channel), bytes({key, velocity})};
}

const std::vector<Script>& scripts() {
    // Other tests pick scripts by place: scripts()[2] must stay the scale with running status, and
    // the last one must stay longer than the writer holds in memory.
    static const std::vector<Script> all = {
        {"a header alone", 0, 0, 96, false, {}},
        {"an empty track gets its End of Track", 0, 1, 96, false, {{Step::track}}},
        {"a scale with running status", 0, 1, 96, true,
         {{Step::track}, note(0, 60, 100), note(96, 60, 0), note(0, 62, 100), note(96, 62, 0, 0, 0x80), note(0, 64, 100)}},
        {"every kind of event in two tracks", 1, 2, 480, true,
         {{Step::track},
          {Step::meta, 0, 0x03, 0, "Song"},
          {Step::tempo, 0, 0, 0x1F4},
          {Step::meta, 0, 0x58, 0, bytes({4, 2, 24, 8})},
          {Step::track},
          {Step::channel_event, 0, 0xC0, 5, bytes({7})},
          note(0, 60, 100, 5),
          note(10, 0x90, 100, 5),  // a first data byte of 0x80 or above keeps its status
          {Step::sysex, 5, 0, 0, bytes({0xF0, 0x43, 0x12, 0x00, 0xF7})},
          {Step::sysex, 5, 0, 0, bytes({0xF7, 0x01})},
          note(0, 61, 1, 5),
          {Step::meta, 0x0FFFFFFF, 0x7F, 0, bytes({0, 1, 2})},
          {Step::meta, 0, 0x2F, 0, ""}}},
        {"a payload in pieces", 0, 1, 96, false,
         {{Step::track}, {Step::head, 3, 0xFF, 0x01, "hello world"}, {Step::payload, 0, 0, 0, "hello"},
          {Step::payload, 0, 0, 0, " world"}, {Step::head, 0, 0xF0, 0, "ab\xF7"}, {Step::payload, 0, 0, 0, "ab\xF7"}}},
        {"more chunks than the header says", 1, 1, 96, false, {{Step::track}, {Step::track}, {Step::track}}},
        {"tracks longer than the writer holds in memory", 1, 2, 96, false,
         {{Step::track},
          {Step::meta, 0, 0x01, 0, counted(700000)},
          {Step::meta, 0, 0x01, 0, counted(700000)},
          {Step::head, 0, 0xF0, 0, counted(2000000)},
          {Step::payload, 0, 0, 0, counted(1500000)},
          {Step::payload, 0, 0, 0, counted(500000)},
          {Step::track},
          note(0, 60, 100)}},
    };
    return all;
}

TEST(WriterObjects, WriteWhatTheHookWriterWritesToEveryKindOfSink) {
    for (const Script& script : scripts()) {
        const Bytes expected = written_by_hooks(script);
        for (const Sink sink : every_sink) {
            SCOPED_TRACE(std::string(script.name) + ", to " + sink_name(sink));
            const Bytes got = written_by_object(script, sink);
            // A wrong size ends the test at once. The contents are compared inside EXPECT_TRUE, so
            // that a failure prints the first 200 bytes and not millions of them.
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_TRUE(got == expected) << escaped(got.substr(0, 200));
        }
    }
}

// A chunk beyond the memory that the writer holds goes through a temporary file that has no
// name, or none for longer than a moment: the folder holds nothing afterwards, nor while the
// writer writes.
TEST(WriterObjects, ALongHeldChunkLeavesNothingInTheTemporaryFolder) {
    const std::string dir = make_temp_dir();
    const char* before = std::getenv("TMPDIR");
    // Copied, because the setenv() below may change or free the text that getenv() pointed to.
    const std::string saved = before != nullptr ? before : "";
    setenv("TMPDIR", dir.c_str(), 1);
    const Script& script = scripts().back();
    const Bytes expected = written_by_hooks(script);
    // A function can't go back to write a length, so a chunk has to be held until its end, and
    // this script's first track is too long for memory.
    EXPECT_TRUE(written_by_object(script, Sink::function) == expected);
    EXPECT_TRUE(files_below(dir).empty());
    // A folder that cannot take one: /tmp takes it instead.
    setenv("TMPDIR", (dir + "/missing").c_str(), 1);
    EXPECT_TRUE(written_by_object(script, Sink::function) == expected);
    // No descriptor left for one: the chunk's error, as a value, with the system's reason. In a
    // child process, whose limit of open files goes down to what it holds.
    const pid_t child = fork();
    if (child == 0) {
        MfWriter* w = mf_writer_new();
        Bytes out;
        mf_writer_to_function(w, append_to_bytes, &out);
        // dup() returns the lowest free number. RLIMIT_NOFILE is one more than the highest number
        // allowed, so with 0 to 4 open, next_fd is 5 and a limit of 5 keeps those five and refuses
        // the next. The sink is a function and needs no descriptor itself.
        const int next_fd = dup(0);
        close(next_fd);
        const rlimit limit{static_cast<rlim_t>(next_fd), static_cast<rlim_t>(next_fd)};
        setrlimit(RLIMIT_NOFILE, &limit);
        // The writing must stand first in the chain, since the checks after it read the error it
        // leaves. EMFILE is the system's word for too many open files in the process, and track 0
        // is the script's first.
        const bool refused = write_object_steps(w, script) == MF_ERROR &&
                             std::string(mf_writer_error(w).message) == "cannot make a temporary file for a track" &&
                             mf_writer_error(w).system_error == EMFILE && mf_writer_error(w).track == 0;
        // A failed expectation in the child would not reach the parent's test result, so the
        // verdict travels as the exit status.
        _exit(refused ? 0 : 1);
    }
    // Starts at -1, which WIFEXITED() does not accept, so a waitpid() that fails counts as a
    // failure too.
    int child_status = -1;
    waitpid(child, &child_status, 0);
    EXPECT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0) << child_status;
    // The environment belongs to the whole process, so later tests would otherwise look for the
    // folder removed below. A variable that was not set is unset again, not left empty.
    if (before != nullptr)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    remove_tree(dir);
}

struct RefusalCase {
    const char* name;
    // Gives back the status of its last call, the one that must fail. Calls made before it only
    // set the stage, and their status is not checked.
    std::function<int(MfWriter*)> calls;  // the calls after a header and a track start
    const char* message;
    std::int64_t offset;  // of the file written or held when the error was found
    // Counted from 0, and -1 when the error is found outside a track.
    std::int32_t track;
};

TEST(WriterObjects, EveryErrorIsAValueAndNothingFollowsIt) {
    const std::uint8_t on[] = {60, 100};
    // The offsets follow from the start made below: 14 bytes of header and 8 of chunk head give
    // 22. An event head without payload (delta, status, type, length) adds 4, and so does the End
    // of Track that closes an empty track, hence 26. The negative type, -0x70, has 0x90 as its low
    // byte, so it is refused only if the whole number is checked.
    const RefusalCase cases[] = {
        {"a channel above 15", [&](MfWriter* w) { return mf_writer_channel_event(w, 0, 0x90, 16, on, 2); },
         "MIDI channel greater than 16", 22, 0},
        {"a delta time beyond four bytes", [&](MfWriter* w) { return mf_writer_channel_event(w, 0x10000000, 0x90, 0, on, 2); },
         "delta time above 0x0FFFFFFF", 22, 0},
        {"a length beyond four bytes", [&](MfWriter* w) { return mf_writer_event_head(w, 0, 0xFF, 1, 0x10000000); },
         "length above 0x0FFFFFFF", 22, 0},
        // A channel event's status is its type and its channel: another type would write a
        // byte that a reader takes for data (0x00), for a system event (0xF0, 0xFF; 0x100 is
        // 0x00 in the byte) or for another channel (0x91 on channel 0 is channel 1's).
        {"a channel event of type 0x00", [&](MfWriter* w) { return mf_writer_channel_event(w, 0, 0x00, 0, on, 2); },
         "a channel event's type is not 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0 or 0xE0", 22, 0},
        {"a channel event of type 0xF0", [&](MfWriter* w) { return mf_writer_channel_event(w, 0, 0xF0, 0, on, 2); },
         "a channel event's type is not 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0 or 0xE0", 22, 0},
        {"a channel event of type 0xFF", [&](MfWriter* w) { return mf_writer_channel_event(w, 0, 0xFF, 0, on, 2); },
         "a channel event's type is not 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0 or 0xE0", 22, 0},
        {"a channel event of type 0x100", [&](MfWriter* w) { return mf_writer_channel_event(w, 0, 0x100, 0, on, 2); },
         "a channel event's type is not 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0 or 0xE0", 22, 0},
        {"a channel event of a type with channel bits", [&](MfWriter* w) { return mf_writer_channel_event(w, 0, 0x91, 0, on, 2); },
         "a channel event's type is not 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0 or 0xE0", 22, 0},
        {"a channel event of a negative type", [&](MfWriter* w) { return mf_writer_channel_event(w, 0, -0x70, 0, on, 2); },
         "a channel event's type is not 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0 or 0xE0", 22, 0},
        {"a system-exclusive message that begins with 0x90", [&](MfWriter* w) {
             // The first byte is the event's status: written as it stands, this would read back as
             // a note on followed by a stray byte.
             const std::uint8_t message[] = {0x90, 0x3C, 0x40, 0xF7};
             return mf_writer_sysex_event(w, 0, message, 4);
         }, "a system-exclusive event's status is not 0xF0 or 0xF7", 22, 0},
        {"a system-exclusive message that begins with 0xFF", [&](MfWriter* w) {
             // With 0xFF as its status, a reader would take this for a meta event.
             const std::uint8_t message[] = {0xFF, 0x01, 0xF7};
             return mf_writer_sysex_event(w, 0, message, 3);
         }, "a system-exclusive event's status is not 0xF0 or 0xF7", 22, 0},
        {"a head of another status", [&](MfWriter* w) { return mf_writer_event_head(w, 0, 0x90, 0, 2); },
         "an event head's status is not 0xF0, 0xF7 or 0xFF", 22, 0},
        {"an event before the payload of a head", [&](MfWriter* w) {
             // The head alone is accepted and announces 5 bytes. The fault is found at the next
             // call, which would put an event where the payload is due.
             mf_writer_event_head(w, 0, 0xFF, 1, 5);
             return mf_writer_channel_event(w, 0, 0x90, 0, on, 2);
         }, "a payload shorter than its length", 26, 0},
        {"the end of a track before the payload of a head", [&](MfWriter* w) {
             // Ending the track here would put the End of Track inside the announced payload.
             mf_writer_event_head(w, 0, 0xFF, 1, 5);
             return mf_writer_track_end(w);
         }, "a payload shorter than its length", 26, 0},
        {"a payload longer than its head", [&](MfWriter* w) {
             // One byte is announced and two are given. The offset stays at 26, so not even the
             // byte that would fit is written.
             mf_writer_event_head(w, 0, 0xFF, 1, 1);
             return mf_writer_payload(w, on, 2);
         }, "a payload longer than its length", 26, 0},
        {"a sysex without its status byte", [&](MfWriter* w) { return mf_writer_sysex_event(w, 0, on, 0); },
         "a system-exclusive event without its status byte", 22, 0},
        {"data missing for its length", [&](MfWriter* w) { return mf_writer_meta_event(w, 0, 1, nullptr, 3); },
         "no data for the length given", 22, 0},
        {"a second header", [&](MfWriter* w) {
             // Leaves the track first, so that the fault is the second header itself, and the
             // error has no track.
             mf_writer_track_end(w);
             return mf_writer_header(w, 0, 1, 96);
         }, "a second header", 26, -1},
        {"a track inside a track", [&](MfWriter* w) { return mf_writer_track_start(w); }, "a track inside a track", 22, 0},
        {"an event outside a track", [&](MfWriter* w) {
             mf_writer_track_end(w);
             return mf_writer_tempo_event(w, 0, 500000);
         }, "an event outside a track", 26, -1},
        {"the end of a track outside one", [&](MfWriter* w) {
             // The first call closes the track that the loop below opened; the second finds none
             // open.
             mf_writer_track_end(w);
             return mf_writer_track_end(w);
         }, "mf_writer_track_end() outside a track", 26, -1},
        {"the file finished inside a track", [&](MfWriter* w) { return mf_writer_finish(w); },
         "mf_writer_finish() inside a track", 22, 0},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        MfWriter* w = mf_writer_new();
        Bytes out;
        mf_writer_to_function(w, append_to_bytes, &out);
        ASSERT_EQ(mf_writer_header(w, 0, 1, 96), MF_OK);
        ASSERT_EQ(mf_writer_track_start(w), MF_OK);
        EXPECT_EQ(c.calls(w), MF_ERROR);
        const MfError e = mf_writer_error(w);
        EXPECT_STREQ(e.message, c.message);
        EXPECT_EQ(e.offset, c.offset);
        EXPECT_EQ(e.track, c.track);
        // Nothing more, whatever is asked.
        const std::int64_t offset = mf_writer_offset(w);
        // These three calls include ones that would be right in an open track; after an error they
        // fail as well, and the offset must not move.
        EXPECT_EQ(mf_writer_channel_event(w, 0, 0x90, 0, on, 2), MF_ERROR);
        EXPECT_EQ(mf_writer_track_end(w), MF_ERROR);
        EXPECT_EQ(mf_writer_finish(w), MF_ERROR);
        EXPECT_EQ(mf_writer_offset(w), offset);
        EXPECT_STREQ(mf_writer_error(w).message, c.message) << "the first error stands";
        mf_writer_free(w);
    }
}

int failing_sink(void*, const std::uint8_t*, std::size_t) { return -1; }

TEST(WriterObjects, ASinkThatFailsIsAnErrorOfTheWriter) {
    const Script& script = scripts()[2];
    struct Case {
        const char* name;
        // Hands the writer its sink, or none. The faults show only later, when
        // write_object_steps() writes.
        std::function<void(MfWriter*)> give;
        const char* message;
        // The errno of the failed write, or 0 where no system call failed: a function's own -1, or
        // no sink at all.
        int system_error;
    };
    const Case cases[] = {
        {"a function that fails", [](MfWriter* w) { mf_writer_to_function(w, failing_sink, nullptr); }, "error writing", 0},
        {"a full device", [](MfWriter* w) { mf_writer_to_fd(w, open("/dev/full", O_WRONLY | O_CLOEXEC)); }, "error writing", ENOSPC},
        {"a stream on a full device", [](MfWriter* w) { mf_writer_to_file(w, std::fopen("/dev/full", "w")); }, "error writing", ENOSPC},
        {"a descriptor open for reading only", [](MfWriter* w) { mf_writer_to_fd(w, open("/dev/null", O_RDONLY | O_CLOEXEC)); },
         "error writing", EBADF},
        {"no function", [](MfWriter* w) { mf_writer_to_function(w, nullptr, nullptr); }, "no sink to write to", 0},
        {"no stream", [](MfWriter* w) { mf_writer_to_file(w, nullptr); }, "no sink to write to", 0},
        {"no sink at all", [](MfWriter*) {}, "no sink to write to", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MfWriter* w = mf_writer_new();
        c.give(w);
        // It does not matter which call reports the fault, as write_object_steps() returns the
        // first failure. A stream may take bytes into its buffer and fail only when flushed, so
        // even the last call may be the one.
        EXPECT_EQ(write_object_steps(w, script), MF_ERROR);
        EXPECT_STREQ(mf_writer_error(w).message, c.message);
        EXPECT_EQ(mf_writer_error(w).system_error, c.system_error);
        mf_writer_free(w);
    }
    // A null writer is accepted by mf_writer_free() and gives an error, not a crash, from
    // mf_writer_header().
    mf_writer_free(nullptr);
    EXPECT_EQ(mf_writer_header(nullptr, 0, 1, 96), MF_ERROR);
}

// A writer given a new sink writes a new file, with its setting.
TEST(WriterObjects, ANewSinkStartsAFreshFile) {
    const Script& script = scripts()[2];
    const Bytes expected = written_by_hooks(script);
    MfWriter* w = mf_writer_new();
    // Set once, before any sink. The script's expected bytes use running status, so both later
    // files match only if the setting outlives each change of sink.
    mf_writer_running_status(w, 1);
    Bytes first, second;
    // Begins with a failure, to show that a new sink also clears the error: without that, every
    // later call would go on returning MF_ERROR.
    mf_writer_to_function(w, failing_sink, nullptr);
    EXPECT_EQ(write_object_steps(w, script), MF_ERROR);
    mf_writer_to_function(w, append_to_bytes, &first);
    EXPECT_EQ(mf_writer_error(w).message, nullptr);
    EXPECT_EQ(write_object_steps(w, script), MF_OK);
    mf_writer_to_function(w, append_to_bytes, &second);
    EXPECT_EQ(write_object_steps(w, script), MF_OK);
    EXPECT_TRUE(first == expected);
    EXPECT_TRUE(second == expected);
    // The offset starts again with each sink. Had it gone on counting, it would be at least twice
    // the file's size here.
    EXPECT_EQ(mf_writer_offset(w), static_cast<std::int64_t>(expected.size()));
    mf_writer_free(w);
}

// What a writer object writes, a reader object reads back as it was written.
TEST(WriterObjects, AReaderReadsBackWhatAWriterWrote) {
    MfWriter* w = mf_writer_new();
    Bytes file;
    mf_writer_to_function(w, append_to_bytes, &file);
    const std::uint8_t on[] = {64, 90};
    ASSERT_EQ(mf_writer_header(w, 0, 1, 96), MF_OK);
    ASSERT_EQ(mf_writer_track_start(w), MF_OK);
    ASSERT_EQ(mf_writer_channel_event(w, 48, 0x90, 9, on, 2), MF_OK);
    ASSERT_EQ(mf_writer_tempo_event(w, 0, 600000), MF_OK);
    ASSERT_EQ(mf_writer_track_end(w), MF_OK);
    ASSERT_EQ(mf_writer_finish(w), MF_OK);
    mf_writer_free(w);
    MfReader* r = mf_reader_new();
    mf_reader_from_memory(r, file.data(), file.size());
    std::string heard;
    MfEvent e;
    // Stops at the first result that is not an event, be it the end or an error. A fault midway
    // leaves the text short, and the comparison below fails.
    while (mf_reader_next(r, &e) == MF_EVENT)
        heard += std::string(mf_kind_name(e.kind)) + "@" + std::to_string(e.time) + " ";
    // Times are sums of deltas: the note comes at 48, the tempo 0 later, and the End of Track that
    // mf_writer_track_end() adds lies at 48 too. No step above writes that event itself.
    EXPECT_EQ(heard, "header@0 track_start@0 note_on@48 tempo@48 end_of_track@48 track_end@48 ");
    mf_reader_free(r);
}

}  // namespace
