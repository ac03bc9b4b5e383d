// objects_test.cpp: the reader objects against the hook interface. Both read the same bytes,
// and each writes a trace, one line per item with its numbers, its payload, its time and the
// offset after it, and the error with its offset: the traces must be equal, for every fixture of
// one table of damaged and hostile files, for every file of the shared corpus, with and without
// system-exclusive merging, and for every kind of input a reader takes (memory, a caller's
// function giving one byte, seven bytes or whole blocks at a time, a descriptor, a descriptor at
// an offset, a stream). Then what only the objects have: the track of an error, the end after
// it, the memory they hold, readers side by side on one descriptor, one placed at a track.
#include "process.h"
#include "reader_traces.h"
#include "smf_bytes.h"

#include <midilist/midifile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// ---- Inputs ----

// A file in memory with `before` bytes of something else ahead of the file.
int memory_fd(const Bytes& content) {
    const int fd = memfd_create("objects_test", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
    return fd;
}

enum class Way { memory, one_byte, seven_bytes, blocks, fd, fd_at, stream };
const Way every_way[] = {Way::memory, Way::one_byte, Way::seven_bytes, Way::blocks, Way::fd, Way::fd_at, Way::stream};
const char* way_name(Way way) {
    static const char* const names[] = {"memory", "one byte a call", "seven bytes a call", "whole blocks", "descriptor",
                                        "descriptor at an offset", "stream"};
    return names[static_cast<int>(way)];
}

std::string trace_by_object(const Bytes& file, bool merge, Way way) {
    switch (way) {
        case Way::memory: return trace_from_memory(file, merge);
        case Way::one_byte: return trace_in_pieces(file, merge, 1);
        case Way::seven_bytes: return trace_in_pieces(file, merge, 7);
        case Way::blocks: return trace_in_pieces(file, merge, SIZE_MAX);
        default: break;
    }
    MfReader* r = mf_reader_new();
    EXPECT_NE(r, nullptr);
    mf_reader_merge_sysex(r, merge ? 1 : 0);
    std::string trace;
    switch (way) {
        case Way::fd: {
            const int fd = memory_fd(file);
            mf_reader_from_fd(r, fd);
            trace = trace_by_object(r);
            close(fd);
            break;
        }
        case Way::fd_at: {
            const Bytes before = "RIFF and more";  // whatever lies before the file
            const int fd = memory_fd(before + file);
            mf_reader_from_fd_at(r, fd, static_cast<std::int64_t>(before.size()));
            trace = trace_by_object(r, static_cast<std::int64_t>(before.size()));
            EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0) << "the descriptor's own position moved";
            close(fd);
            break;
        }
        case Way::stream: {
            FILE* stream = fmemopen(const_cast<char*>(file.data()), file.size(), "rb");
            if (file.empty()) stream = std::fopen("/dev/null", "rb");  // fmemopen takes no empty buffer
            mf_reader_from_file(r, stream);
            trace = trace_by_object(r);
            std::fclose(stream);
            break;
        }
        default: break;
    }
    mf_reader_free(r);
    return trace;
}

// Both interfaces, every way and both settings of merging: the same trace.
void expect_same_traces(const std::string& name, const Bytes& file) {
    for (const bool merge : {false, true}) {
        const std::string by_hooks = trace_by_hooks(file, merge);
        for (const Way way : every_way) {
            const std::string by_object = trace_by_object(file, merge, way);
            ASSERT_EQ(by_object, by_hooks) << name << ", " << way_name(way) << (merge ? ", merging" : "");
        }
    }
}

// ---- The fixtures ----

const Bytes note_on = bytes({0x00, 0x90, 0x3C, 0x40});
const Bytes tempo = bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});

// Length `n` with the payload of that many bytes, each its index.
Bytes counted(std::uint32_t n) {
    Bytes out;
    for (std::uint32_t i = 0; i < n; ++i) out += static_cast<char>(i & 0x7F);
    return out;
}

Bytes vlq(std::uint32_t v) {
    Bytes out(1, static_cast<char>(v & 0x7F));
    while ((v >>= 7) != 0) out.insert(out.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    return out;
}

struct Fixture {
    const char* name;
    Bytes file;
};

const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> all = {
        {"empty", ""},
        {"a tag cut short", "MT"},
        {"a track tag first", "MTrk" + be32(0)},
        {"a header alone", header_chunk(0, 1, 96)},
        {"header length 8 skips two bytes", header_chunk(1, 2, 480, 8) + "xy" + track_chunk(end_of_track)},
        {"header length 2 still reads six", header_chunk(2, 3, 24, 2) + track_chunk(end_of_track)},
        {"header length with the top bit set", header_chunk(0, 1, 96, 0x80000000u) + track_chunk(end_of_track)},
        {"header length wrapping to skip nearly all", header_chunk(0, 1, 96, 0x80000002u) + "some bytes"},
        {"input ends inside the header", header_chunk(0, 1, 96).substr(0, 11)},
        {"header fields with the top bit set", header_chunk(0x8000, 0x8000, 0xFF9C) + track_chunk(note_on)},
        {"every channel message, running status",
         smf(1, 96, {bytes({0x00, 0x80, 0x3C, 0x40, 0x00, 0x90, 0x3C, 0x40, 0x10, 0x3C, 0x00, 0x00, 0xA1, 0x3C, 0x10,
                            0x00, 0xB2, 0x07, 0x64, 0x00, 0xC3, 0x05, 0x00, 0x06, 0x00, 0xD4, 0x20, 0x00, 0xE5, 0x00,
                            0x40, 0x00, 0x90, 0x3C, 0x90}) +
                     end_of_track})},
        {"running status over meta and sysex",
         smf(0, 96, {note_on + bytes({0x00, 0xFF, 0x01, 0x00, 0x00, 0xF0, 0x01, 0xF7, 0x00, 0x3E, 0x40})})},
        {"running status at the start of a track", smf(1, 96, {note_on, bytes({0x00, 0x3C, 0x40})})},
        {"every meta type of the fixed layouts, long and short",
         smf(0, 96, {tempo + bytes({0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08, 0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01,
                                    0x00, 0xFF, 0x00, 0x02, 0x00, 0x05, 0x00, 0xFF, 0x54, 0x05, 0x81, 0x02, 0x03, 0x04,
                                    0x05, 0x00, 0xFF, 0x51, 0x02, 0x01, 0x02, 0x00, 0xFF, 0x58, 0x01, 0x04, 0x00, 0xFF,
                                    0x00, 0x00, 0x00, 0xFF, 0x51, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x59, 0x03,
                                    0x01, 0x01, 0x01, 0x00, 0xFF, 0x7F, 0x02, 0x00, 0x01, 0x00, 0xFF, 0x0F, 0x01, 'x',
                                    0x00, 0xFF, 0x10, 0x01, 'y', 0x00, 0xFF, 0x20, 0x01, 0x00, 0x00, 0xFF, 0xFE, 0x00}) +
                     end_of_track})},
        {"events after the End of Track", smf(0, 96, {end_of_track + note_on})},
        {"sysex complete, cut, and packets",
         smf(0, 96, {bytes({0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x00, 0xF0, 0x03, 0x43, 0x12, 0x00, 0x00,
                            0xF7, 0x02, 0x43, 0xF7, 0x00, 0xF7, 0x02, 0x43, 0x44, 0x00, 0xF0, 0x00, 0x00, 0xF7, 0x00})})},
        {"a sysex held across many packets",
         smf(0, 96, {bytes({0x00, 0xF0, 0x02, 0x01, 0x02, 0x00, 0xF7, 0x01, 0x03, 0x00, 0xF7, 0x02, 0x04, 0x05, 0x00,
                            0xF7, 0x01, 0xF7}) +
                     end_of_track})},
        {"a held sysex meets a note", smf(0, 96, {bytes({0x00, 0xF0, 0x01, 0x43}) + note_on})},
        {"a held sysex dropped at the chunk's end", smf(1, 96, {bytes({0x00, 0xF0, 0x01, 0x43}), note_on})},
        {"an unexpected byte", smf(0, 96, {bytes({0x00, 0xF4})})},
        {"an unexpected byte 0xFE", smf(0, 96, {note_on + bytes({0x00, 0xFE})})},
        {"a chunk that is not a track", header_chunk(0, 1, 96) + "MTrx" + be32(0)},
        {"garbage after the announced tracks", smf(0, 96, {end_of_track}) + "junk"},
        {"no tracks announced, then garbage", header_chunk(0, 0, 96) + "JUNK"},
        {"an event overrunning its chunk", header_chunk(0, 1, 96) + "MTrk" + be32(3) + note_on + "MTrk" + be32(0)},
        {"a chunk length longer than its events", header_chunk(0, 1, 96) + "MTrk" + be32(8) + note_on + "MTrk" + be32(0)},
        {"a track length with the top bit set", header_chunk(0, 2, 96) + "MTrk" + be32(0x80000000u) + track_chunk(note_on)},
        {"delta times of five bytes", smf(0, 96, {bytes({0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00, 0x90, 0x80,
                                                          0x80, 0x80, 0x00, 0xFF, 0x2F, 0x00})})},
        {"a payload length of five bytes, negative", smf(0, 96, {bytes({0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x00,
                                                                         0xFF, 0x2F, 0x00})})},
        {"a payload beyond the chunk's end", header_chunk(0, 1, 96) + "MTrk" + be32(4) + bytes({0x00, 0xFF, 0x01, 0x05}) +
                                                   "hello" + track_chunk(end_of_track)},
        {"a payload that the input does not hold", smf(0, 96, {bytes({0x00, 0xFF, 0x01, 0x7F, 'a', 'b'})}).substr(0, 30)},
        {"a length field that promises 256 MB", header_chunk(0, 1, 96) + "MTrk" + be32(100) + bytes({0x00, 0xFF, 0x01}) +
                                                     vlq(0x0FFFFFFF) + counted(1000)},
        {"payloads across block boundaries",
         smf(0, 96, {bytes({0x00, 0xFF, 0x01}) + vlq(70000) + counted(70000) + bytes({0x00, 0xF0}) + vlq(140001) +
                     counted(140000) + bytes({0xF7, 0x00, 0xF7}) + vlq(65530) + counted(65530) + end_of_track})},
        {"a joined sysex across block boundaries",
         smf(0, 96, {bytes({0x00, 0xF0}) + vlq(40000) + counted(40000) + bytes({0x00, 0xF7}) + vlq(60000) + counted(60000) +
                     bytes({0x00, 0xF7}) + vlq(30001) + counted(30000) + bytes({0xF7}) + end_of_track})},
        {"a long header skip", header_chunk(0, 1, 96, 200006) + counted(200000) + track_chunk(note_on)},
        {"a long header skip cut short", header_chunk(0, 1, 96, 200006) + counted(100000)},
        // Taken 64 bytes at a time from the second event on: it (three bytes, under the running
        // status), seven of seven bytes (delta times of four) and three of four end at the 64th.
        {"events that end at the 64th byte of a run", [] {
             const Bytes four_byte_delta = bytes({0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3E, 0x40});
             Bytes events = note_on + bytes({0x00, 0x3D, 0x41});
             for (int i = 0; i < 7; ++i) events += four_byte_delta;
             for (int i = 0; i < 20; ++i) events += bytes({0x00, 0x90, 0x3F, 0x42});
             return smf(0, 96, {events + end_of_track});
         }()},
        {"many tracks", [] {
             Bytes f = header_chunk(1, 3000, 96);
             for (int i = 0; i < 3000; ++i) f += track_chunk(i % 3 == 0 ? note_on : end_of_track);
             return f;
         }()},
        {"a track count that wraps the count of tracks left", [] {
             Bytes f = header_chunk(1, 0x8000, 96);
             for (int i = 0; i < 2; ++i) f += track_chunk(end_of_track);
             return f + "junk";
         }()},
        // RMID files: the file in the data chunk, whatever chunks stand around it.
        {"an RMID file", rmid(smf(1, 96, {tempo + end_of_track, note_on + end_of_track}))},
        {"an RMID file with an odd chunk before its data",
         riff_file("RMID", riff_chunk("DISP", "odd") + riff_chunk("data", smf(0, 96, {note_on})) + "trailing bytes")},
        {"an RMID file of a damaged file", rmid(smf(0, 96, {note_on + bytes({0x00, 0xF9})}))},
        {"an RMID file whose data chunk holds garbage after the file", rmid(smf(0, 96, {note_on}) + "junk")},
        {"an RMID file whose data chunk ends inside the file",
         riff_file("RMID", riff_chunk("data", smf(0, 96, {note_on + end_of_track}), 24))},
        {"an RMID file whose data chunk ends at a chunk tag",
         riff_file("RMID", riff_chunk("data", smf(0, 96, {note_on}) + track_chunk(note_on), 26))},
        {"an RMID file whose data chunk runs past the file", riff_file("RMID", riff_chunk("data", smf(0, 96, {note_on}), 100))},
        {"an RMID file cut inside the file of its data chunk", rmid(smf(0, 96, {note_on})).substr(0, 50)},
        {"an RMID file without a data chunk", riff_file("RMID", riff_chunk("LIST", "INFO"))},
        {"an RMID file cut inside a chunk before its data", riff_file("RMID", riff_chunk("LIST", "INFO", 100))},
        {"an RMID file cut inside its form", Bytes("RIFF\x04\0\0\0RM", 10)},
        {"an RMID file in an RMID file", riff_file("RMID", riff_chunk("data", rmid(smf(0, 96, {note_on}))))},
        {"a WAVE file", riff_file("WAVE", riff_chunk("fmt ", Bytes(16, '\x01')))},
        {"a RIFF form that is no text", riff_file("\x01\xFFMI", "")},
        {"RIFX, which is no RIFF", "RIFX" + le32(4) + "RMID"},
        {"R alone", "R"},
        {"RIF alone", "RIF"},
    };
    return all;
}

// A small file of every kind of event, cut after every length: each ending is either clean (at
// or inside a chunk tag) or an error at its own offset.
Bytes song() {
    return smf(1, 96, {tempo + bytes({0x00, 0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g'}) + end_of_track,
                       bytes({0x00, 0xC0, 0x05}) + note_on + bytes({0x60, 0x3C, 0x00, 0x00, 0xF0, 0x03, 0x43, 0x12, 0xF7,
                                                                    0x81, 0x00, 0xB0, 0x07, 0x64, 0x00, 0xF0, 0x01, 0x01,
                                                                    0x00, 0xF7, 0x01, 0xF7, 0x00, 0xE0, 0x00, 0x40}) +
                           end_of_track});
}

TEST(ReaderObjects, ReadEveryFixtureAsTheHookInterfaceDoes) {
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        expect_same_traces(f.name, f.file);
    }
}

TEST(ReaderObjects, ReadASongCutAfterEveryByteAsTheHookInterfaceDoes) {
    for (const Bytes& whole : {song(), rmid(song())}) {
        for (std::size_t n = 0; n <= whole.size(); ++n) expect_same_traces("cut after " + std::to_string(n), whole.substr(0, n));
    }
}

// Every byte of the song changed to each of a few values that damage files in different ways.
TEST(ReaderObjects, ReadASongWithEveryByteDamagedAsTheHookInterfaceDoes) {
    const Bytes whole = song();
    for (std::size_t at = 0; at < whole.size(); ++at) {
        for (const int value : {0x00, 0x7F, 0x80, 0xF0, 0xF7, 0xFF, 0xF4}) {
            Bytes damaged = whole;
            damaged[at] = static_cast<char>(value);
            expect_same_traces("byte " + std::to_string(at) + " set to " + std::to_string(value), damaged);
        }
    }
}

TEST(ReaderObjects, ReadTheCorpusAsTheHookInterfaceDoes) {
    NEED_CORPUS(MIDILIST_CORPUS);
    const std::vector<std::string> files = midi_files_below(MIDILIST_CORPUS);
    ASSERT_GT(files.size(), 300u);
    for (const std::string& path : files) {
        const Bytes file = read_file(path);
        for (const bool merge : {false, true}) {
            const std::string by_hooks = trace_by_hooks(file, merge);
            // Small files every way; the large ones (up to 265 KB) from memory, in whole blocks and
            // a byte at a time, which together take every path of the reader.
            for (const Way way : every_way) {
                if (file.size() > 20000 && way != Way::memory && way != Way::one_byte && way != Way::blocks) continue;
                ASSERT_EQ(trace_by_object(file, merge, way), by_hooks) << path << ", " << way_name(way)
                                                                        << (merge ? ", merging" : "");
            }
        }
    }
}

// ---- Long runs of channel messages ----
// Where the bytes at hand hold channel messages of two data bytes with one-byte delta times, a
// reader takes them 64 bytes at a time, and every other event one by one: runs long enough for
// that, with every other shape of event mixed in, then cut, ended and damaged at every byte.

// A track's events, mostly channel messages, chosen by a fixed sequence of numbers: status bytes
// and running status, delta times of one to four bytes, messages of one data byte (under the
// running status too), data bytes above 127, and now and then a meta or system-exclusive event.
Bytes mixed_events(unsigned count, std::uint32_t seed) {
    std::uint32_t x = seed;
    auto below = [&x](std::uint32_t n) {
        x = x * 1664525u + 1013904223u;
        return (x >> 8) % n;
    };
    static const int statuses[] = {0x80, 0x91, 0xA2, 0xB3, 0xE4, 0x9F, 0xEF, 0xC5, 0xD6};
    Bytes out;
    int running = 0;
    for (unsigned i = 0; i < count; ++i) {
        const std::uint32_t length = below(100);
        out += vlq(length < 88 ? below(128) : length < 95 ? 128 + below(16000) : length < 98 ? 16384 + below(2000000) : 2097152 + below(1u << 26));
        const std::uint32_t shape = below(100);
        if (shape < 3) {
            out += bytes({0xFF, 0x01, 0x02, 'a', 'b'});
            continue;
        }
        if (shape < 5) {
            out += bytes({0xF0, 0x02, 0x01, 0xF7});
            continue;
        }
        if (shape < 35 || running == 0) {
            running = statuses[below(100) < 92 ? below(7) : 7 + below(2)];
            out += static_cast<char>(running);
            out += static_cast<char>(below(100) < 95 ? below(128) : 128 + below(128));  // a first data byte, as read
        } else {
            out += static_cast<char>(below(128));  // below 128, or it would be a status byte
        }
        if ((running & 0xE0) != 0xC0) out += static_cast<char>(below(100) < 95 ? below(128) : 128 + below(128));
    }
    return out;
}

const Bytes& long_runs() {
    static const Bytes file = smf(1, 96, {mixed_events(150, 1), mixed_events(150, 2) + end_of_track});
    return file;
}

// Both interfaces, from memory: the way the whole file is at hand.
void expect_same_traces_from_memory(const std::string& name, const Bytes& file) {
    for (const bool merge : {false, true})
        ASSERT_EQ(trace_from_memory(file, merge), trace_by_hooks(file, merge)) << name << (merge ? ", merging" : "");
}

TEST(ReaderObjects, ReadLongRunsOfChannelMessagesAsTheHookInterfaceDoes) {
    const Bytes& whole = long_runs();
    ASSERT_GT(whole.size(), 900u);
    expect_same_traces("whole", whole);
    // blocks that end at every kind of place, for every input but memory
    for (const std::size_t piece : {61, 63, 64, 65, 66, 100, 127, 128, 129, 200})
        for (const bool merge : {false, true})
            ASSERT_EQ(trace_in_pieces(whole, merge, piece), trace_by_hooks(whole, merge)) << "pieces of " << piece;
    for (std::size_t n = 0; n < whole.size(); ++n) expect_same_traces_from_memory("cut after " + std::to_string(n), whole.substr(0, n));
    // the first track's chunk ending at every byte of its events, and a little past them
    const std::size_t length_at = 14 + 4;
    const Bytes events = mixed_events(150, 1);
    for (std::uint32_t length = 0; length < events.size() + 8; ++length) {
        Bytes ended = whole;
        ended.replace(length_at, 4, be32(length));
        expect_same_traces_from_memory("a first track of " + std::to_string(length) + " bytes", ended);
    }
}

TEST(ReaderObjects, ReadLongRunsWithEveryByteDamagedAsTheHookInterfaceDoes) {
    const Bytes& whole = long_runs();
    for (std::size_t at = 0; at < whole.size(); ++at) {
        for (const int value : {0x00, 0x7F, 0x80, 0x9A, 0xC0, 0xDF, 0xF0, 0xF7, 0xFF}) {
            Bytes damaged = whole;
            damaged[at] = static_cast<char>(value);
            const std::string name = "byte " + std::to_string(at) + " set to " + std::to_string(value);
            ASSERT_EQ(trace_from_memory(damaged, false), trace_by_hooks(damaged, false)) << name;
        }
    }
}

// ---- What only the objects have ----

struct ErrorCase {
    const char* name;
    Bytes file;
    const char* message;
    const char* report;
    std::int64_t offset;
    std::int32_t track;
};

TEST(ReaderObjects, AnErrorSaysWhatWhereAndInWhichTrack) {
    const Bytes two_tracks = header_chunk(1, 2, 96) + track_chunk(note_on) + track_chunk(end_of_track);
    const ErrorCase cases[] = {
        {"no header", "MTrk", "expecting MThd", "expecting MThd", 2, -1},
        {"cut inside the header's fields", header_chunk(0, 1, 96).substr(0, 10), "premature EOF", "premature EOF", 10, -1},
        {"cut in the header's skipped bytes", header_chunk(0, 1, 96, 10) + "ab", "premature EOF", "premature EOF", 16, -1},
        {"cut in the first track's length", header_chunk(0, 1, 96) + "MTrk" + bytes({0, 0}), "premature EOF",
         "premature EOF", 20, 0},
        {"running status in the second track", header_chunk(1, 2, 96) + track_chunk(note_on) + track_chunk(bytes({0x00, 0x40})),
         "unexpected running status", "unexpected running status", 35, 1},
        {"an unexpected byte", smf(0, 96, {note_on + bytes({0x00, 0xF9})}), "unexpected byte: 0xf9",
         "unexpected byte: 0xf9", 27, 0},
        {"a third chunk that is not a track", two_tracks + "MTrx", "expecting MTrk", "Garbage at end",
         static_cast<std::int64_t>(two_tracks.size()) + 3, 2},
        {"cut inside the last announced track", two_tracks.substr(0, two_tracks.size() - 1), "premature EOF",
         "premature EOF", static_cast<std::int64_t>(two_tracks.size()) - 1, 1},
        {"a fourth chunk cut short after three announced", smf(1, 96, {end_of_track, end_of_track, end_of_track}) + "MTrk" + bytes({0}),
         "premature EOF", "Garbage at end", 55, 3},
        {"garbage after a track count that wrapped the count of tracks left",
         header_chunk(1, 0x8000, 96) + track_chunk(end_of_track) + "junk", "expecting MTrk", "expecting MTrk", 26, 1},
        {"a held sysex meets a note", smf(0, 96, {bytes({0x00, 0xF0, 0x01, 0x43}) + note_on}),
         "didn't find expected continuation of a sysex", "didn't find expected continuation of a sysex", 27, 0},
        // The offsets of an RMID file are those of the whole file, as a hex dump shows them.
        {"an RMID file of a damaged file", rmid(smf(0, 96, {note_on + bytes({0x00, 0xF9})})), "unexpected byte: 0xf9",
         "unexpected byte: 0xf9", 12 + 26 + 8 + 27, 0},  // RIFF and form, the INFO list, the data chunk's head
        {"a WAVE file", riff_file("WAVE", riff_chunk("fmt ", Bytes(16, '\x01'))), "RIFF form WAVE is not RMID",
         "RIFF form WAVE is not RMID", 11, -1},
        {"a RIFF form that is no text", riff_file("\x01\xFFMI", ""), "RIFF form ??MI is not RMID", "RIFF form ??MI is not RMID",
         11, -1},
        {"an RMID file without a data chunk", riff_file("RMID", riff_chunk("LIST", "INFO")), "RMID file without a data chunk",
         "RMID file without a data chunk", 24, -1},
        {"an RMID file cut inside its form", Bytes("RIFF\x04\0\0\0RM", 10), "premature EOF", "premature EOF", 10, -1},
        {"RIFX, which is no RIFF", "RIFX" + le32(4) + "RMID", "expecting MThd", "expecting MThd", 3, -1},
        {"R alone", "R", "expecting MThd", "expecting MThd", 1, -1},
        {"an RMID data chunk that runs past the file, after the last track",
         riff_file("RMID", riff_chunk("data", smf(0, 96, {note_on}), 100)), MF_RMID_CUT_SHORT, MF_RMID_CUT_SHORT, 20 + 26, 1},
        {"an RMID data chunk that ends inside a track", riff_file("RMID", riff_chunk("data", smf(0, 96, {note_on}), 24)),
         "premature EOF", "premature EOF", 20 + 24, 0},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        MfReader* r = mf_reader_new();
        mf_reader_merge_sysex(r, 1);
        mf_reader_from_memory(r, c.file.data(), c.file.size());
        MfEvent e;
        int status = MF_EVENT;
        while (status == MF_EVENT) status = mf_reader_next(r, &e);
        ASSERT_EQ(status, MF_ERROR);
        const MfError error = mf_reader_error(r);
        EXPECT_STREQ(error.message, c.message);
        EXPECT_STREQ(error.report, c.report);
        EXPECT_EQ(error.offset, c.offset);
        EXPECT_EQ(error.track, c.track);
        EXPECT_EQ(mf_reader_next(r, &e), MF_END);
        EXPECT_STREQ(mf_reader_error(r).message, c.message) << "the error stays";
        mf_reader_free(r);
    }
}

// ---- A first look: skimming, and readers placed at the tracks ----

// A trace of the items that are no channel messages, read with mf_reader_next or skimmed.
std::string trace_without_channel_messages(const Bytes& file, bool skim) {
    MfReader* r = mf_reader_new();
    mf_reader_merge_sysex(r, 1);
    mf_reader_from_memory(r, file.data(), file.size());
    std::string trace;
    MfEvent e;
    int status = 0;
    while ((status = skim ? mf_reader_skim(r, &e) : mf_reader_next(r, &e)) == MF_EVENT) {
        if (e.kind >= MF_NOTE_OFF && e.kind <= MF_PITCH_BEND) continue;
        trace += event_line(e) + " @" + std::to_string(e.time) + " +" + std::to_string(e.offset) + " " +
                 std::to_string(e.value[0]) + "\n";
    }
    const MfError error = mf_reader_error(r);
    trace += status == MF_END ? "end\n" : std::string("error ") + error.message + " " + error.report + " +" + std::to_string(error.offset) + "\n";
    mf_reader_free(r);
    return trace;
}

TEST(ReaderObjects, SkimmingGivesEveryItemButTheChannelMessagesWithTheirTimes) {
    std::vector<Bytes> files;
    for (const Fixture& f : fixtures()) files.push_back(f.file);
    const Bytes whole = song();
    for (std::size_t n = 0; n <= whole.size(); ++n) files.push_back(whole.substr(0, n));
    for (const Bytes& file : files) ASSERT_EQ(trace_without_channel_messages(file, true), trace_without_channel_messages(file, false));
}

// Tracks of many channel messages in every shape that skimming passes over 64 bytes at a time
// or one at a time: delta times of one to three bytes, the status byte there or not, one or two
// data bytes; between them now and then a tempo or a sysex, and at the end the count's last
// bytes. Made by a fixed sequence of pseudo-random numbers, cut at many places.
TEST(ReaderObjects, SkimmingLongRunsOfChannelMessagesGivesTheirTimes) {
    std::uint32_t state = 12345;
    auto next = [&state](std::uint32_t below) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % below;
    };
    for (int file = 0; file < 40; ++file) {
        Bytes tracks;
        for (int track = 0; track < 3; ++track) {
            Bytes events;
            for (int i = 0; i < 400; ++i) {
                const std::uint32_t delta = std::vector<std::uint32_t>{next(128), 128 + next(16000), 16384 + next(100000)}[next(4) % 3];
                if (delta >= 16384) events += static_cast<char>(0x80 | (delta >> 14));
                if (delta >= 128) events += static_cast<char>(0x80 | ((delta >> 7) & 0x7F));
                events += static_cast<char>(delta & 0x7F);
                switch (next(file % 4 == 0 ? 40 : 12)) {
                    case 0: events += bytes({0xC0 | static_cast<int>(next(16)), static_cast<int>(next(128))}); break;
                    case 1: events += bytes({0xD3, static_cast<int>(next(128))}); break;
                    case 2: events += bytes({0xFF, 0x51, 0x03, 0x07, 0xA1, static_cast<int>(next(256))}); break;
                    case 3: events += bytes({0xF0, 0x02, 0x11, 0xF7}); break;
                    case 4: case 5: events += bytes({0xB0 | static_cast<int>(next(16)), static_cast<int>(next(128)), static_cast<int>(next(128))}); break;
                    case 6: case 7: events += bytes({0x90, static_cast<int>(next(128)), static_cast<int>(next(128))}); break;
                    default:  // under the running status, which may be of one data byte
                        events += bytes({static_cast<int>(next(128)), static_cast<int>(next(128))});
                        break;
                }
            }
            tracks += track_chunk(events + end_of_track);
        }
        const Bytes whole = header_chunk(1, 3, 96) + tracks;
        for (std::size_t cut = whole.size(), step = 0; cut > 20; cut = cut > step ? cut - step : 0, step = 1 + next(700)) {
            SCOPED_TRACE("file " + std::to_string(file) + " cut at " + std::to_string(cut));
            const Bytes part = whole.substr(0, cut);
            ASSERT_EQ(trace_without_channel_messages(part, true), trace_without_channel_messages(part, false));
        }
    }
}

TEST(ReaderObjects, SkimmingTheCorpusGivesEveryItemButTheChannelMessages) {
    NEED_CORPUS(MIDILIST_CORPUS);
    for (const std::string& path : midi_files_below(MIDILIST_CORPUS)) {
        const Bytes file = read_file(path);
        ASSERT_EQ(trace_without_channel_messages(file, true), trace_without_channel_messages(file, false)) << path;
    }
}

// A track chunk's start item gives the length its head claims, wrapped to 32 bits as the reader
// counts it.
TEST(ReaderObjects, ATrackStartGivesItsLengthField) {
    const Bytes file = header_chunk(1, 2, 96) + track_chunk(note_on) + "MTrk" + be32(0x80000005u) + end_of_track;
    MfReader* r = mf_reader_new();
    mf_reader_from_memory(r, file.data(), file.size());
    std::vector<std::int32_t> lengths;
    MfEvent e;
    while (mf_reader_next(r, &e) == MF_EVENT)
        if (e.kind == MF_TRACK_START) lengths.push_back(e.value[0]);
    EXPECT_EQ(lengths, (std::vector<std::int32_t>{4, static_cast<std::int32_t>(0x80000005u - 0x100000000ll)}));
    mf_reader_free(r);
}

// Readers placed at each track of a file, as a first reader found them, read what it reads:
// the events, the error with its offset and its report (the tracks that the header announced
// from there on given), and in an RMID file the end of its data chunk.
TEST(ReaderObjects, ReadersPlacedAtEachTrackReadAsAReaderOfTheWholeFile) {
    const Bytes tracks = track_chunk(note_on + end_of_track) + track_chunk(tempo + note_on);
    const Fixture cases[] = {
        {"a file", header_chunk(1, 2, 96) + tracks},
        {"a file damaged in its second track", header_chunk(1, 2, 96) + tracks + "MTrk" + be32(8) + bytes({0x00, 0xF9})},
        {"an error after the announced tracks", header_chunk(1, 1, 96) + tracks + "MTrk" + be32(8) + bytes({0x00, 0xF9})},
        {"an RMID file", rmid(header_chunk(1, 2, 96) + tracks)},
        {"an RMID file whose data chunk ends inside a track",
         riff_file("RMID", riff_chunk("data", header_chunk(1, 2, 96) + tracks, 40) + "more bytes after")},
    };
    for (const Fixture& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = memory_fd(c.file);
        MfReader* whole = mf_reader_new();
        mf_reader_from_fd_at(whole, fd, 0);
        std::string expected;
        std::vector<std::int64_t> starts;
        std::int16_t announced = 0;
        std::int64_t input_end = -1;
        MfEvent e;
        int status = 0;
        while ((status = mf_reader_next(whole, &e)) == MF_EVENT) {
            if (e.kind == MF_HEADER) {
                announced = static_cast<std::int16_t>(e.value[1]);
                input_end = mf_reader_input_end(whole);
                continue;
            }
            if (e.kind == MF_TRACK_START) starts.push_back(e.offset);
            expected += event_line(e) + " +" + std::to_string(mf_reader_offset(whole)) + "\n";
        }
        const MfError error = mf_reader_error(whole);
        if (status == MF_ERROR) expected += std::string("error ") + error.report + " +" + std::to_string(error.offset) + "\n";
        std::string got;
        for (std::size_t t = 0; t < starts.size(); ++t) {
            MfReader* r = mf_reader_new();
            mf_reader_block_size(r, 256);
            mf_reader_from_fd_at(r, fd, starts[t]);
            mf_reader_start_at_track(r, static_cast<std::int32_t>(t));
            mf_reader_tracks_left(r, static_cast<std::int16_t>(announced - static_cast<std::int16_t>(t)));
            if (input_end >= 0) mf_reader_end_at(r, input_end);
            while ((status = mf_reader_next(r, &e)) == MF_EVENT) {
                got += event_line(e) + " +" + std::to_string(mf_reader_offset(r)) + "\n";
                if (e.kind == MF_TRACK_END) break;
            }
            const MfError own = mf_reader_error(r);
            if (status == MF_ERROR) got += std::string("error ") + own.report + " +" + std::to_string(own.offset) + "\n";
            EXPECT_LE(mf_reader_memory(r), 1024u) << "a block of 256 bytes";
            mf_reader_free(r);
        }
        EXPECT_EQ(got, expected);
        mf_reader_free(whole);
        close(fd);
    }
}

std::int64_t failing_read(void*, std::uint8_t*, std::size_t) { return -1; }
std::int64_t overlong_read(void*, std::uint8_t*, std::size_t size) { return static_cast<std::int64_t>(size) + 1; }

// An input that fails is no damage of the file: its report is the message, whatever the tracks.
TEST(ReaderObjects, AnInputThatFailsIsAnErrorOfItsOwn) {
    struct Case {
        const char* name;
        void (*give)(MfReader*);
        int system_error;
    };
    const Case cases[] = {
        {"a function that fails", [](MfReader* r) { mf_reader_from_function(r, failing_read, nullptr); }, 0},
        {"a function that claims more than its room", [](MfReader* r) { mf_reader_from_function(r, overlong_read, nullptr); }, 0},
        {"a descriptor of a folder", [](MfReader* r) { mf_reader_from_fd(r, open("/", O_RDONLY | O_CLOEXEC)); }, EISDIR},
        {"a descriptor that is closed", [](MfReader* r) { mf_reader_from_fd(r, 1000); }, EBADF},
        {"an offset before the file", [](MfReader* r) { mf_reader_from_fd_at(r, 0, -1); }, EINVAL},
        {"a pipe at an offset", [](MfReader* r) {
             int fds[2];
             if (pipe2(fds, O_CLOEXEC) == 0) mf_reader_from_fd_at(r, fds[0], 0);
         }, ESPIPE},
        {"no stream", [](MfReader* r) { mf_reader_from_file(r, nullptr); }, 0},
        {"no function", [](MfReader* r) { mf_reader_from_function(r, nullptr, nullptr); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MfReader* r = mf_reader_new();
        c.give(r);
        MfEvent e;
        EXPECT_EQ(mf_reader_next(r, &e), MF_ERROR);
        EXPECT_STREQ(mf_reader_error(r).message, "Input file error");
        EXPECT_STREQ(mf_reader_error(r).report, "Input file error");
        EXPECT_EQ(mf_reader_error(r).offset, 0);
        EXPECT_EQ(mf_reader_error(r).system_error, c.system_error);
        EXPECT_EQ(mf_reader_next(r, &e), MF_END);
        mf_reader_free(r);
    }
    // A reader with no input at all, and a call without an event to fill.
    MfReader* r = mf_reader_new();
    MfEvent e;
    EXPECT_EQ(mf_reader_next(r, &e), MF_ERROR);
    EXPECT_STREQ(mf_reader_error(r).message, "mf_reader_next() called without an input");
    mf_reader_from_memory(r, "", 0);
    EXPECT_EQ(mf_reader_error(r).message, nullptr) << "a new input forgets the error";
    EXPECT_EQ(mf_reader_next(r, nullptr), MF_ERROR);
    EXPECT_STREQ(mf_reader_error(r).message, "mf_reader_next() called without an event to fill");
    mf_reader_free(r);
    EXPECT_EQ(mf_reader_next(nullptr, &e), MF_ERROR);
    mf_reader_free(nullptr);
}

// A read that a signal interrupts (a handler installed without SA_RESTART) is no failure of
// the input: a stream's reader and a descriptor's read on as if no signal had come. A pipe
// gives the file slowly, in pieces, so that the readers wait in read when the timer's signal
// comes every 100 microseconds; the signal is blocked in the thread that writes.
std::atomic<int> timer_signals{0};

TEST(ReaderObjects, ASignalThatInterruptsAReadIsNoInputError) {
    const Bytes file = smf(1, 96, {mixed_events(20000, 3) + end_of_track});
    const std::string expected = trace_from_memory(file, false);
    struct Case {
        const char* name;
        bool stream;
    };
    for (const Case c : {Case{"a stream", true}, Case{"a descriptor", false}}) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        sigset_t alarm_only, before;
        sigemptyset(&alarm_only);
        sigaddset(&alarm_only, SIGALRM);
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &alarm_only, &before), 0);
        std::thread writer([&] {  // with SIGALRM blocked, as the thread started
            for (std::size_t at = 0; at < file.size(); at += 256) {
                const std::size_t piece = std::min<std::size_t>(256, file.size() - at);
                if (write(fds[1], file.data() + at, piece) != static_cast<ssize_t>(piece)) break;
                usleep(200);
            }
            close(fds[1]);
        });
        struct sigaction tick {}, old_action {};
        tick.sa_handler = [](int) { timer_signals.fetch_add(1); };
        sigemptyset(&tick.sa_mask);
        tick.sa_flags = 0;  // no SA_RESTART: a read waiting in the kernel returns EINTR
        ASSERT_EQ(sigaction(SIGALRM, &tick, &old_action), 0);
        timer_signals = 0;
        const itimerval every_100us{{0, 100}, {0, 100}}, stopped{{0, 0}, {0, 0}};
        ASSERT_EQ(setitimer(ITIMER_REAL, &every_100us, nullptr), 0);
        ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
        MfReader* r = mf_reader_new();
        std::FILE* stream = c.stream ? fdopen(fds[0], "rb") : nullptr;
        if (c.stream)
            mf_reader_from_file(r, stream);
        else
            mf_reader_from_fd(r, fds[0]);
        const std::string trace = trace_by_object(r);
        setitimer(ITIMER_REAL, &stopped, nullptr);
        sigaction(SIGALRM, &old_action, nullptr);
        char rest[4096];  // what a reader that stopped early left in the pipe, so that the writer ends
        for (ssize_t got = 1; got > 0 || (got < 0 && errno == EINTR);) got = read(fds[0], rest, sizeof rest);
        writer.join();
        mf_reader_free(r);
        if (stream != nullptr)
            std::fclose(stream);
        else
            close(fds[0]);
        EXPECT_GT(timer_signals.load(), 10) << "the timer's signals came while the file was read";
        EXPECT_EQ(trace, expected);
    }
}

// The reader's memory: at most 64 KiB of its own and its block, plus the payload buffer, which
// grows only to the largest payload that did not lie whole among the bytes at hand.
TEST(ReaderObjects, AReaderHoldsAtMost64KiBPlusItsLargestPayload) {
    const std::uint32_t sizes[] = {10, 65000, 100000, 1000000};
    for (const std::uint32_t largest : sizes) {
        SCOPED_TRACE(largest);
        Bytes events;
        for (const std::uint32_t n : {largest / 3, largest, largest / 2})
            events += bytes({0x00, 0xFF, 0x01}) + vlq(n) + counted(n);
        const Bytes file = smf(0, 96, {events + end_of_track});
        const int fd = memory_fd(file);
        MfReader* r = mf_reader_new();
        mf_reader_from_fd(r, fd);
        MfEvent e;
        std::size_t most = 0;
        int status = 0;
        while ((status = mf_reader_next(r, &e)) == MF_EVENT) most = std::max(most, mf_reader_memory(r));
        EXPECT_EQ(status, MF_END);
        EXPECT_LE(most, 65536 + std::size_t{largest});
        mf_reader_free(r);
        close(fd);
    }
    // From memory it holds no block: the payloads lie in the caller's bytes.
    MfReader* r = mf_reader_new();
    const Bytes file = smf(0, 96, {bytes({0x00, 0xFF, 0x01}) + vlq(100000) + counted(100000)});
    mf_reader_from_memory(r, file.data(), file.size());
    MfEvent e;
    while (mf_reader_next(r, &e) == MF_EVENT) EXPECT_LT(mf_reader_memory(r), 1024u);
    mf_reader_free(r);
}

// A length that promises more than the file holds costs no more memory than what was read.
TEST(ReaderObjects, ALengthThatPromisesMoreCostsOnlyWhatWasRead) {
    const Bytes file = header_chunk(0, 1, 96) + "MTrk" + be32(100) + bytes({0x00, 0xFF, 0x01}) + vlq(0x0FFFFFFF) + counted(300000);
    const int fd = memory_fd(file);
    MfReader* r = mf_reader_new();
    mf_reader_from_fd(r, fd);
    MfEvent e;
    while (mf_reader_next(r, &e) == MF_EVENT) {
    }
    EXPECT_STREQ(mf_reader_error(r).message, "premature EOF");
    EXPECT_LE(mf_reader_memory(r), 65536u + 2 * 300000u);
    mf_reader_free(r);
    close(fd);
}

// Readers over one descriptor, each at a track chunk, pulled in turn: each reads its own track,
// and neither moves the descriptor or the other.
TEST(ReaderObjects, ReadersAtTheTrackChunksOfOneFileReadSideBySide) {
    const Bytes first = bytes({0x00, 0x90, 0x3C, 0x40, 0x60, 0x3C, 0x00}) + end_of_track;
    const Bytes second = bytes({0x30, 0xC1, 0x07, 0x30, 0x91, 0x40, 0x50}) + end_of_track;
    const Bytes file = smf(1, 96, {first, second});
    const int fd = memory_fd(file);
    // Where the chunks begin, from a reader of the whole file.
    std::vector<std::int64_t> starts;
    MfReader* scan = mf_reader_new();
    mf_reader_from_fd_at(scan, fd, 0);
    MfEvent e;
    while (mf_reader_next(scan, &e) == MF_EVENT)
        if (e.kind == MF_TRACK_START) starts.push_back(e.offset);
    mf_reader_free(scan);
    ASSERT_EQ(starts, (std::vector<std::int64_t>{14, 14 + 8 + static_cast<std::int64_t>(first.size())}));

    MfReader* readers[2] = {mf_reader_new(), mf_reader_new()};
    for (int t = 0; t < 2; ++t) {
        mf_reader_from_fd_at(readers[t], fd, starts[static_cast<std::size_t>(t)]);
        mf_reader_start_at_track(readers[t], t);
    }
    std::string lines[2];
    for (bool more = true; more;) {
        more = false;
        for (int t = 0; t < 2; ++t) {
            if (!lines[t].empty() && lines[t].ends_with("track_end\n")) continue;
            ASSERT_EQ(mf_reader_next(readers[t], &e), MF_EVENT);
            EXPECT_EQ(e.track, t);
            lines[t] += event_line(e) + "\n";
            more = true;
        }
    }
    EXPECT_EQ(lines[0], "track_start\nnote_on 0 60 64\nnote_on 0 60 0\nend_of_track\ntrack_end\n");
    EXPECT_EQ(lines[1], "track_start\nprogram 1 7\nnote_on 1 64 80\nend_of_track\ntrack_end\n");
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
    for (MfReader* r : readers) mf_reader_free(r);
    close(fd);
}

// A block size set while a reader reads takes effect at its next block: the items, their
// offsets and the error are those of a reader of one size, whatever the sizes between, and a
// payload longer than a block is read across blocks of other sizes.
TEST(ReaderObjects, ABlockSizeSetMidwayTakesEffectAtTheNextBlock) {
    const Fixture cases[] = {
        {"long runs of channel messages", smf(1, 96, {mixed_events(1500, 5) + end_of_track, mixed_events(1500, 6) + end_of_track})},
        {"a sysex longer than the blocks", smf(1, 96, {mixed_events(700, 3) + bytes({0x00, 0xF0, 0x8F, 0x68}) + Bytes(2023, '\x11') +
                                                         bytes({0xF7}) + mixed_events(700, 4) + end_of_track})},
        {"a file cut short", smf(1, 96, {mixed_events(3000, 7) + end_of_track}).substr(0, 8000)},
    };
    const std::size_t sizes[] = {256, 1000, 65536, 300};
    auto trace_of = [](MfReader* r, const std::function<void(std::size_t)>& after_item) {
        std::string trace;
        MfEvent e;
        int status = 0;
        for (std::size_t items = 0; (status = mf_reader_next(r, &e)) == MF_EVENT; ++items) {
            trace += event_line(e) + " +" + std::to_string(mf_reader_offset(r)) + "\n";
            after_item(items);
        }
        const MfError error = mf_reader_error(r);
        if (status == MF_ERROR) trace += std::string("error ") + error.message + " +" + std::to_string(error.offset) + "\n";
        return trace;
    };
    for (const Fixture& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = memory_fd(c.file);
        MfReader* fixed = mf_reader_new();
        mf_reader_block_size(fixed, 256);
        mf_reader_from_fd_at(fixed, fd, 0);
        const std::string expected = trace_of(fixed, [](std::size_t) {});
        MfReader* r = mf_reader_new();
        mf_reader_block_size(r, 256);
        mf_reader_from_fd_at(r, fd, 0);
        std::size_t most = 0, least = SIZE_MAX;  // the memory that the reader held
        const std::string got = trace_of(r, [&](std::size_t items) {
            most = std::max(most, mf_reader_memory(r));
            least = std::min(least, mf_reader_memory(r));
            mf_reader_block_size(r, sizes[items / 400 % std::size(sizes)]);  // more than a block of 1000 bytes in between
        });
        EXPECT_EQ(got, expected);
        EXPECT_LT(least, 4096u) << "a block of 256 bytes";
        EXPECT_GT(most, 60000u) << "a block of 64 KiB less the reader";
        mf_reader_free(r);
        mf_reader_free(fixed);
        close(fd);
    }
}

// Placed at a track in the middle of a run of events, a reader reads a chunk tag there.
TEST(ReaderObjects, AReaderPlacedAtATrackMidwayReadsATagWhereItStands) {
    const Bytes& file = long_runs();
    MfReader* r = mf_reader_new();
    mf_reader_from_memory(r, file.data(), file.size());
    MfEvent e;
    for (int i = 0; i < 12; ++i) ASSERT_EQ(mf_reader_next(r, &e), MF_EVENT);
    const std::int64_t here = mf_reader_offset(r);
    mf_reader_start_at_track(r, 7);
    ASSERT_EQ(mf_reader_next(r, &e), MF_ERROR);
    const MfError error = mf_reader_error(r);
    EXPECT_STREQ(error.message, "expecting MTrk");
    EXPECT_EQ(error.offset, here);
    EXPECT_EQ(error.track, 7);
    mf_reader_free(r);
}

// A thousand readers open at once, each on a file of its own, pulled in turn to their ends.
TEST(ReaderObjects, AThousandReadersOnAThousandFilesReadAtOnce) {
    constexpr int count = 1000;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < count + 64) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, count + 64);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < count + 64) GTEST_SKIP() << "the system lets this process open fewer than " << count + 64 << " files";
    std::vector<int> fds;
    std::vector<MfReader*> readers;
    for (int i = 0; i < count; ++i) {
        fds.push_back(memory_fd(smf(0, 96, {bytes({0x00, 0xC0, static_cast<int>(i % 128)}) + note_on + end_of_track})));
        readers.push_back(mf_reader_new());
        ASSERT_NE(readers.back(), nullptr);
        mf_reader_from_fd(readers.back(), fds.back());
    }
    std::vector<int> items(count, 0);
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < count; ++i) {
            MfEvent e;
            ASSERT_EQ(mf_reader_next(readers[static_cast<std::size_t>(i)], &e), MF_EVENT);
            if (e.kind == MF_PROGRAM) {
                EXPECT_EQ(e.data[0], i % 128);
            }
            ++items[static_cast<std::size_t>(i)];
        }
    }
    for (int i = 0; i < count; ++i) {
        MfEvent e;
        EXPECT_EQ(mf_reader_next(readers[static_cast<std::size_t>(i)], &e), MF_END);
        mf_reader_free(readers[static_cast<std::size_t>(i)]);
        close(fds[static_cast<std::size_t>(i)]);
    }
}

// Readers in threads of their own, many at once, each over files of its own and all over one
// descriptor, read what the hook interface reads of each (its traces made first, on this
// thread). Built under ThreadSanitizer as well, which watches for any state that they share.
TEST(ReaderObjects, ReadersInManyThreadsReadAsTheHookInterfaceDoes) {
    std::vector<Bytes> files;
    for (const Fixture& f : fixtures())
        if (f.file.size() < 100000) files.push_back(f.file);
    const std::string corpus = corpus_absence(MIDILIST_CORPUS).empty() ? MIDILIST_CORPUS : "";
    for (const std::string& path : midi_files_below(corpus))
        if (files.size() < 200) files.push_back(read_file(path));
    std::vector<std::string> expected;
    for (const Bytes& f : files) expected.push_back(trace_by_hooks(f, true));
    constexpr int thread_count = 16;
    std::vector<std::string> failures(thread_count);
    const int shared_fd = memory_fd(files.back());
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = static_cast<std::size_t>(t); i < files.size(); i += thread_count) {
                const Way way = every_way[(i + static_cast<std::size_t>(t)) % std::size(every_way)];
                if (way == Way::stream) continue;  // fmemopen is read the same way as memory
                if (trace_by_object(files[i], true, way) != expected[i]) failures[static_cast<std::size_t>(t)] += std::to_string(i) + " ";
            }
            MfReader* r = mf_reader_new();
            mf_reader_merge_sysex(r, 1);
            mf_reader_from_fd_at(r, shared_fd, 0);
            if (trace_by_object(r) != expected.back()) failures[static_cast<std::size_t>(t)] += "the shared descriptor";
            mf_reader_free(r);
        });
    }
    for (std::thread& t : threads) t.join();
    close(shared_fd);
    for (int t = 0; t < thread_count; ++t) EXPECT_EQ(failures[static_cast<std::size_t>(t)], "") << "thread " << t;
}

// A reader given a new input reads it from the start, keeping its setting.
TEST(ReaderObjects, ANewInputStartsAFreshFile) {
    const Bytes a = smf(0, 96, {bytes({0x00, 0xF0, 0x01, 0x01, 0x00, 0xF7, 0x01, 0xF7}) + end_of_track});
    MfReader* r = mf_reader_new();
    mf_reader_merge_sysex(r, 1);
    mf_reader_from_memory(r, a.data(), 20);  // cut inside the first event
    EXPECT_EQ(trace_by_object(r), "header 0 1 96 @0 +14\nerror premature EOF +20\n");
    mf_reader_from_memory(r, a.data(), a.size());
    EXPECT_EQ(trace_by_object(r), trace_by_hooks(a, true));
    mf_reader_free(r);
}

}  // namespace
