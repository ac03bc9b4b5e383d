// Tests of the writer: whole files byte for byte, variable-length quantities, event results,
// the tick/second conversions, the fatal paths, and a seeded round trip through the reader.
#include "internal.h"
#include "process.h"
#include "recorder.h"
#include "wrap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

// The library's hooks and sinks are plain function pointers that carry no context, so the tests
// share their state with them through these globals. Whoever runs a case must clear sent and calls
// first, or the last case's bytes and entries show up in its comparison.
std::FILE* stream = nullptr;  // the seekable file that file_sink writes to
Bytes sent;                   // every byte any sink received, in order
std::string calls;            // track hook calls and event writer results, ", " between them

// Returning the byte unchanged is the echo the writer looks for after each payload byte; any other
// answer makes the meta and sysex writers give the event up.
std::int16_t memory_sink(std::int16_t byte) {
    sent += static_cast<char>(byte);
    return byte;
}

// The byte goes into sent before it goes to the stream, so sent also keeps bytes that a later seek
// and rewrite replace in the file. A failed fputc answers -1, which the writer treats as a write
// error.
std::int16_t file_sink(std::int16_t byte) {
    memory_sink(byte);
    return std::fputc(byte, stream) == EOF ? std::int16_t{-1} : byte;
}

// Writes every byte but answers 0x42 with 0x43.
std::int16_t unechoing_sink(std::int16_t byte) {
    // The file gets the true byte; only the answer is altered. The expected files therefore still
    // contain 0x42, the letter B, as the last byte before a cut.
    file_sink(byte);
    return byte == 0x42 ? std::int16_t{0x43} : byte;
}

// Shows each byte on stderr, so a death test sees whether any went out before the message.
std::int16_t stderr_sink(std::int16_t byte) {
    // The "<xx>" form is what the expected patterns of the death tests are spelled in, so changing
    // it means changing each of them. The order matters too: bytes and error message share stderr,
    // which shows which came first.
    std::fprintf(stderr, "<%02x>", static_cast<unsigned>(byte));
    return byte;
}

// Reads the stream from its start and leaves the position at the end of the file, so a write that
// follows without a rewind appends.
Bytes stream_contents() {
    // A stream open for update needs a flush or a seek between writing and reading.
    std::fflush(stream);
    std::rewind(stream);
    Bytes out;
    // c is an int so that a byte of 0xFF stays distinct from EOF; in a char the loop could stop at
    // the first 0xFF, which nearly every file here contains.
    for (int c; (c = std::fgetc(stream)) != EOF;) out += static_cast<char>(c);
    return out;
}

// The pointer is good only as long as the Bytes object lives. Passing a temporary, as in raw("a"),
// works because the temporary lasts until the end of the full call expression.
const std::uint8_t* raw(const Bytes& b) { return reinterpret_cast<const std::uint8_t*>(b.data()); }
std::uint32_t size32(const Bytes& b) { return static_cast<std::uint32_t>(b.size()); }

// The separator depends on calls being empty, so the first entry after a clear gets none.
void log_call(const std::string& item) {
    if (!calls.empty()) calls += ", ";
    calls += item;
}

// The event writers as the table's hooks call them, each logging its result.
void channel_event(std::uint32_t delta, int type, int channel, const Bytes& data) {
    // The logged number is the writer's own result: the count of data bytes without the status, so
    // a note on with key and velocity logs "channel 2". The int parameters let the table pass
    // values such as 0x90 without casts; wrap16 brings them to the writer's 16-bit type.
    log_call("channel " + std::to_string(mf_write_channel_event(delta, wrap16(type), wrap16(channel), raw(data), size32(data))));
}
void meta_event(std::uint32_t delta, int type, const Bytes& data) {
    // An empty payload logs "meta 0", and -1 stands for a payload that the sink broke off.
    log_call("meta " + std::to_string(mf_write_meta_event(delta, wrap16(type), raw(data), size32(data))));
}
void sysex_event(std::uint32_t delta, const Bytes& data) {
    // Unlike the length field in the file, this result includes the status byte: F0 F7 logs "sysex
    // 2" while the file says length 1.
    log_call("sysex " + std::to_string(mf_write_sysex_event(delta, raw(data), size32(data))));
}

// Logs the size of this piece, not of the event: "A" and then "BC" give "payload 1, payload 2" for
// one text of three bytes.
void payload_piece(const Bytes& data) { log_call("payload " + std::to_string(mf_write_payload(raw(data), size32(data)))); }

// Writes no event, so as a track hook it also yields the shortest track, one that holds nothing
// but the appended end of track.
void log_track(std::int16_t track) { log_call("track " + std::to_string(track)); }
// The writer passes -1 here, and the regular tracks are then numbered from 0. With ntracks 3 the
// calls are -1, 0 and 1, which makes three chunks in all.
void log_tempo_track(std::int16_t track) { log_call("tempo track " + std::to_string(track)); }

// What perror() prints for the channel report while errno is EDOM.
std::string channel_report() {
    // The message itself ends in a newline, so perror's ": " starts the second line. Taking the
    // rest from strerror keeps the comparison independent of how the platform words EDOM.
    return std::string("error: MIDI channel greater than 16\n: ") + std::strerror(EDOM) + "\n";
}

const Bytes head_0_1 = header_chunk(0, 1, 96);  // format 0, one track, 96 ticks per quarter note
// Delta time 0, note on for channel 0, key 0x3C, velocity 0x64. It includes the status byte, so it
// fits only where running status does not apply.
const Bytes note_on_c = bytes({0x00, 0x90, 0x3C, 0x64});

// Hooks, options and counters of the library are global, so each test has to start from a reset
// library, empty logs and a file of its own.
class Writer : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_library();
        sent.clear();
        calls.clear();
        // tmpfile opens a binary stream for both writing and reading, which the writer needs to
        // seek back in and stream_contents needs to read; the file disappears when it is closed.
        stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
    }
    void TearDown() override { std::fclose(stream); }
};

// One row describes a call of mfmf_write and everything it should leave behind. Rows are filled in
// by position, so the members with defaults stay last, and a row that names its own sink must also
// spell out error_text.
struct FileCase {
    const char* name;
    std::int16_t running_status;
    std::int16_t format;
    std::int16_t ntracks;
    std::int16_t division;
    // Null means that no tempo-track hook is installed.
    void (*tempo_track)(std::int16_t);
    void (*track)(std::int16_t);
    Bytes file;                               // the whole file as it lies in the stream
    std::string calls;                        // what the hooks and event writers logged
    std::string error_text = "";              // what the writer printed on stderr
    std::int16_t (*sink)(std::int16_t) = file_sink;
};

TEST_F(Writer, WritesWholeFilesByteForByte) {
    // The hooks are lambdas without captures, since only those convert to the library's plain
    // function pointers.
    const FileCase cases[] = {
        {"a track that writes nothing still ends with an end of track", 0, 0, 1, 96, nullptr, log_track,
         head_0_1 + "MTrk" + be32(4) + end_of_track, "track 0"},
        {"running status leaves out the repeated note-on status", 1, 0, 1, 96, nullptr,
         [](std::int16_t) {
             channel_event(0, 0x90, 0, bytes({0x3C, 0x64}));
             // The first event takes 4 bytes, this one 3 (delta 0x60, key, velocity) and the end
             // of track 4, which makes the chunk length 0x0B.
             channel_event(96, 0x90, 0, bytes({0x3C, 0x00}));
         },
         head_0_1 + "MTrk" + be32(0x0B) + bytes({0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00}) + end_of_track,
         "channel 2, channel 2"},
        {"without running status every status goes out", 0, 0, 1, 96, nullptr,
         [](std::int16_t) {
             channel_event(0, 0x90, 0, bytes({0x3C, 0x64}));
             // With the status written again this event takes 4 bytes, so the length is 4 + 4 + 4
             // = 0x0C, one more than in the row above.
             channel_event(96, 0x90, 0, bytes({0x3C, 0x00}));
         },
         head_0_1 + "MTrk" + be32(0x0C) + bytes({0x00, 0x90, 0x3C, 0x64, 0x60, 0x90, 0x3C, 0x00}) + end_of_track,
         "channel 2, channel 2"},
        {"a hook that ends with its own end of track gets no second one", 0, 0, 1, 96, nullptr,
         [](std::int16_t) {
             channel_event(0, 0x90, 0, bytes({0x3C, 0x64}));
             // An end of track has no payload, hence the result 0. Being the last event written,
             // it already closes the chunk.
             meta_event(0, 0x2F, "");
         },
         head_0_1 + track_chunk(note_on_c + end_of_track), "channel 2, meta 0"},
        {"an end of track in the middle does not close the track", 0, 0, 1, 96, nullptr,
         [](std::int16_t) {
             meta_event(0, 0x2F, "");
             // What counts is the last event of the track. This note on comes after the end of
             // track, so the writer has to forget that it saw one and append another.
             channel_event(0, 0x90, 0, bytes({0x3C, 0x64}));
         },
         head_0_1 + track_chunk(end_of_track + note_on_c + end_of_track), "meta 0, channel 2"},
        {"a tempo event last still gets an end of track", 0, 0, 1, 96, nullptr,
         [](std::int16_t) { mf_write_tempo_event(0, 500); },
         head_0_1 + track_chunk(bytes({0x00, 0xFF, 0x51, 0x03, 0x00, 0x01, 0xF4}) + end_of_track), ""},
        {"an earlier track's end of track does not close the next", 0, 1, 2, 96, nullptr,
         [](std::int16_t n) {
             // Track 1 writes nothing at all. If the writer remembered the end of track from track
             // 0, the second chunk would come out empty.
             if (n == 0) meta_event(0, 0x2F, "");
         },
         header_chunk(1, 2, 96) + track_chunk(end_of_track) + track_chunk(end_of_track), "meta 0"},
        {"running status restarts in every track and after meta, tempo and sysex events", 1, 1, 2, 96, nullptr,
         [](std::int16_t) {
             channel_event(0, 0x90, 0, bytes({0x3C, 0x64}));
             // A meta event cancels running status, so the next note on carries 0x90 again
             // although neither type nor channel changed.
             meta_event(0, 0x01, "a");
             channel_event(0, 0x90, 0, bytes({0x3C, 0x64}));
             // Called directly and not through a logging helper, so it leaves no entry in the
             // expected calls. 500 is 0x0001F4, written as 00 01 F4.
             mf_write_tempo_event(0, 500);
             channel_event(0, 0x90, 0, bytes({0x3C, 0x64}));
             sysex_event(0, bytes({0xF0, 0xF7}));
             channel_event(0, 0x90, 0, bytes({0x3C, 0x64}));
             // Two note ons in a row show that running status does come back after the
             // interruptions: this one is written as 00 3C 64.
             channel_event(0, 0x90, 0, bytes({0x3C, 0x64}));
         },
         header_chunk(1, 2, 96) +
             track_chunk(note_on_c + bytes({0x00, 0xFF, 0x01, 0x01, 'a'}) + note_on_c +
                         bytes({0x00, 0xFF, 0x51, 0x03, 0x00, 0x01, 0xF4}) + note_on_c + bytes({0x00, 0xF0, 0x01, 0xF7}) +
                         note_on_c + bytes({0x00, 0x3C, 0x64}) + end_of_track) +
             track_chunk(note_on_c + bytes({0x00, 0xFF, 0x01, 0x01, 'a'}) + note_on_c +
                         bytes({0x00, 0xFF, 0x51, 0x03, 0x00, 0x01, 0xF4}) + note_on_c + bytes({0x00, 0xF0, 0x01, 0xF7}) +
                         note_on_c + bytes({0x00, 0x3C, 0x64}) + end_of_track),
         "channel 2, meta 1, channel 2, channel 2, sysex 2, channel 2, channel 2, "
         "channel 2, meta 1, channel 2, channel 2, sysex 2, channel 2, channel 2"},
        {"another channel or type breaks running status", 1, 0, 1, 96, nullptr,
         [](std::int16_t) {
             channel_event(0, 0x90, 0, bytes({0x3C, 0x64}));
             // Type and channel share the status byte, so a change of either one makes a new
             // status: 0x90 becomes 0x91 here and 0x81 on the next line.
             channel_event(0, 0x90, 1, bytes({0x3C, 0x64}));
             channel_event(0, 0x80, 1, bytes({0x3C, 0x40}));
             channel_event(0, 0x80, 1, bytes({0x3E, 0x40}));
         },
         head_0_1 + track_chunk(bytes({0x00, 0x90, 0x3C, 0x64,  // note on, channel 0
                                       0x00, 0x91, 0x3C, 0x64,  // note on, channel 1
                                       0x00, 0x81, 0x3C, 0x40,  // note off, channel 1
                                       0x00, 0x3E, 0x40}) +     // note off again: running status
                                end_of_track),
         "channel 2, channel 2, channel 2, channel 2"},
        // Without its status, the byte 0x80 would be read back as a note-off status.
        {"running status keeps the status of an event whose first data byte has its top bit set", 1, 0, 1, 96, nullptr,
         [](std::int16_t) {
             channel_event(0, 0x90, 0, bytes({0x3C, 0x64}));
             channel_event(0, 0x90, 0, bytes({0x80, 0x64}));
             // The event before repeated 0x90 because of its data, not because the status changed.
             // 0x90 is still the running status, and this event can leave it out.
             channel_event(0, 0x90, 0, bytes({0x3C, 0x00}));
             channel_event(0, 0xC0, 0, bytes({0xFF}));
             // The status 0xC0 was just written and 0x05 has its top bit clear, so delta and
             // program number are enough.
             channel_event(0, 0xC0, 0, bytes({0x05}));
         },
         head_0_1 + track_chunk(bytes({0x00, 0x90, 0x3C, 0x64,  // note on
                                       0x00, 0x90, 0x80, 0x64,  // a data byte of 0x80: the status again
                                       0x00, 0x3C, 0x00,        // running status once more
                                       0x00, 0xC0, 0xFF,        // program 0xFF: its status too
                                       0x00, 0x05}) +           // then running status
                                end_of_track),
         "channel 2, channel 2, channel 2, channel 1, channel 1"},
        {"format 1 counts its tempo track among the tracks", 0, 1, 3, 96, log_tempo_track, log_track,
         header_chunk(1, 3, 96) + track_chunk(end_of_track) + track_chunk(end_of_track) + track_chunk(end_of_track),
         "tempo track -1, track 0, track 1"},
        {"format 1 without a tempo-track hook writes regular tracks only", 0, 1, 3, 96, nullptr, log_track,
         header_chunk(1, 3, 96) + track_chunk(end_of_track) + track_chunk(end_of_track) + track_chunk(end_of_track),
         "track 0, track 1, track 2"},
        {"format 0 never calls the tempo-track hook", 0, 0, 1, 96, log_tempo_track, log_track,
         head_0_1 + track_chunk(end_of_track), "track 0"},
        {"format 2 never calls the tempo-track hook", 0, 2, 2, 96, log_tempo_track, log_track,
         header_chunk(2, 2, 96) + track_chunk(end_of_track) + track_chunk(end_of_track), "track 0, track 1"},
        {"ntracks 0 gives the header chunk alone", 0, 0, 0, 96, log_tempo_track, log_track, header_chunk(0, 0, 96), ""},
        {"format 1 with ntracks 0 still writes its tempo track", 0, 1, 0, 96, log_tempo_track, log_track,
         header_chunk(1, 0, 96) + track_chunk(end_of_track), "tempo track -1"},
        {"ntracks -32768 goes into the header unchanged and writes no regular track", 0, 1, -32768, -6360,
         log_tempo_track, log_track, header_chunk(1, 0x8000, 0xE728) + track_chunk(end_of_track), "tempo track -1"},
        {"channel 16 is reported and the note on keeps its status", 0, 0, 1, 96, nullptr,
         [](std::int16_t) {
             // Set inside the hook, after the header and track head have gone out, so that earlier
             // file operations cannot change errno before the report is printed.
             errno = EDOM;
             // 16 is 0x10 and its low four bits are 0, so the status stays 0x90 and the event is
             // still written after the report.
             channel_event(0, 0x90, 16, bytes({0x3C, 0x64}));
         },
         head_0_1 + track_chunk(note_on_c + end_of_track), "channel 2", channel_report()},
        {"channel 17 keeps its low four bits", 0, 0, 1, 96, nullptr,
         [](std::int16_t) {
             errno = EDOM;
             // 17 is 0x11, which leaves channel 1 and the status 0x91.
             channel_event(0, 0x90, 17, bytes({0x3C, 0x64}));
         },
         head_0_1 + track_chunk(bytes({0x00, 0x91, 0x3C, 0x64}) + end_of_track), "channel 2", channel_report()},
        {"a channel's high bits never turn a note off into a controller", 0, 0, 1, 96, nullptr,
         [](std::int16_t) {
             errno = EDOM;
             // Combined without a mask, 0x80 and 0x30 would give 0xB0, a controller event. Cutting
             // the channel to four bits first keeps the note off at 0x80.
             channel_event(0, 0x80, 0x30, bytes({0x3C, 0x40}));
         },
         head_0_1 + track_chunk(bytes({0x00, 0x80, 0x3C, 0x40}) + end_of_track), "channel 2", channel_report()},
        {"a negative channel is reported too", 0, 0, 1, 96, nullptr,
         [](std::int16_t) {
             errno = EDOM;
             // The low four bits of -1 are all set, so the status is 0xCF.
             channel_event(0, 0xC0, -1, bytes({0x05}));
         },
         head_0_1 + track_chunk(bytes({0x00, 0xCF, 0x05}) + end_of_track), "channel 1", channel_report()},
        {"channel data goes out as given, whatever the status", 0, 0, 1, 96, nullptr,
         [](std::int16_t) { channel_event(0, 0xC0, 15, bytes({0x05, 0x85})); },
         head_0_1 + track_chunk(bytes({0x00, 0xCF, 0x05, 0x85}) + end_of_track), "channel 2"},
        {"sysex: the length field counts the bytes after the status", 0, 0, 1, 96, nullptr,
         [](std::int16_t) {
             sysex_event(0, bytes({0xF0, 0x43, 0x12, 0x00, 0xF7}));
             sysex_event(0, bytes({0xF0}));
             // The delta 0x81 is 129, or 1 x 128 + 1, and goes out as 81 01. The result 3 counts
             // the F7 that the length field 02 leaves out.
             sysex_event(0x81, bytes({0xF7, 0x7E, 0x01}));
         },
         head_0_1 + track_chunk(bytes({0x00, 0xF0, 0x04, 0x43, 0x12, 0x00, 0xF7,  // a whole message
                                       0x00, 0xF0, 0x00,                        // the status alone
                                       0x81, 0x01, 0xF7, 0x02, 0x7E, 0x01}) +   // an F7 packet
                                end_of_track),
         "sysex 5, sysex 1, sysex 3"},
        {"a sysex of length 0 writes nothing, not even its delta time", 0, 0, 1, 96, nullptr,
         [](std::int16_t) {
             // The delta 0x60 is lost with the event: it is not added to the next one, which goes
             // out with its own delta of 0.
             sysex_event(0x60, "");
             channel_event(0, 0x90, 0, bytes({0x3C, 0x64}));
         },
         head_0_1 + track_chunk(note_on_c + end_of_track), "sysex -1, channel 2"},
        {"a tempo event writes the low 24 bits of its tempo", 0, 0, 1, 96, nullptr,
         [](std::int16_t) {
             mf_write_tempo_event(0, 500);
             // Both arguments are chosen to be cut or split: the tempo keeps 34 56 78 of its four
             // bytes, and the delta 0x80 needs two bytes, 81 00.
             mf_write_tempo_event(0x80, 0x12345678);
         },
         head_0_1 + track_chunk(bytes({0x00, 0xFF, 0x51, 0x03, 0x00, 0x01, 0xF4,           // 500
                                       0x81, 0x00, 0xFF, 0x51, 0x03, 0x34, 0x56, 0x78}) +  // 0x345678
                                end_of_track),
         ""},
        {"a meta event writes the low 8 bits of its type", 0, 0, 1, 96, nullptr,
         [](std::int16_t) { meta_event(0, 0x103, "ab"); },
         head_0_1 + track_chunk(bytes({0x00, 0xFF, 0x03, 0x02, 'a', 'b'}) + end_of_track), "meta 2"},
        {"the largest delta time goes out as four bytes", 0, 0, 1, 96, nullptr,
         [](std::int16_t) { channel_event(0x0FFFFFFF, 0xB0, 0, bytes({0x07, 0x64})); },
         head_0_1 + track_chunk(bytes({0xFF, 0xFF, 0xFF, 0x7F, 0xB0, 0x07, 0x64}) + end_of_track), "channel 2"},
        {"a payload byte the sink does not echo stops the meta and sysex writers", 0, 0, 1, 96, nullptr,
         [](std::int16_t) {
             // The length 3 is already out when B comes back as 0x43. The writer stops there, so
             // the event stays one byte short of its length and C is missing from the file.
             meta_event(0, 0x01, "ABC");
             sysex_event(0, bytes({0xF0, 0x41, 0x42, 0x43, 0xF7}));
             // These three events put 0x42 where the answer is not compared: in channel data, in a
             // delta time and in a tempo. All of them are written in full.
             channel_event(0, 0x90, 0, bytes({0x42, 0x40}));
             meta_event(0x42, 0x01, "A");
             mf_write_tempo_event(0, 0x424242);
         },
         head_0_1 + track_chunk(bytes({0x00, 0xFF, 0x01, 0x03, 'A', 'B',            // payload cut after B
                                       0x00, 0xF0, 0x04, 0x41, 0x42,                // message cut after 42
                                       0x00, 0x90, 0x42, 0x40,                      // channel data: not compared
                                       0x42, 0xFF, 0x01, 0x01, 'A',                 // delta time: not compared
                                       0x00, 0xFF, 0x51, 0x03, 0x42, 0x42, 0x42}) + // tempo: not compared
                                end_of_track),
         "meta -1, sysex -1, channel 2, meta 1", "", unechoing_sink},
        {"a payload in pieces after its head is the whole event's bytes", 1, 0, 1, 96, nullptr,
         [](std::int16_t) {
             channel_event(0, 0x90, 0, bytes({0x3C, 0x64}));
             // The head fixes the length at 3 before any payload exists, and the pieces that
             // follow must add up to exactly that.
             mf_write_event_head(5, 0xFF, 0x01, 3);  // a text meta: one byte, then two
             payload_piece("A");
             payload_piece("BC");
             channel_event(0, 0x90, 0, bytes({0x3C, 0x64}));  // after a meta event: the status again
             mf_write_event_head(0, 0xF0, 0x55, 2);            // the type of a sysex is unused
             payload_piece(bytes({0x43}));
             // An empty piece is allowed in the middle of a payload; it writes nothing and leaves
             // the number of bytes still owed as it was.
             payload_piece("");
             payload_piece(bytes({0xF7}));
             // With length 0 nothing is owed after the head, so the next event may follow at once.
             // The delta 0x80 goes out as 81 00.
             mf_write_event_head(0x80, 0xF7, 0, 0);  // an empty F7 packet: its head alone
             channel_event(0, 0x90, 0, bytes({0x3C, 0x64}));
         },
         head_0_1 + track_chunk(note_on_c + bytes({0x05, 0xFF, 0x01, 0x03, 'A', 'B', 'C'}) + note_on_c +
                                bytes({0x00, 0xF0, 0x02, 0x43, 0xF7, 0x81, 0x00, 0xF7, 0x00}) + note_on_c + end_of_track),
         "channel 2, payload 1, payload 2, channel 2, payload 1, payload 0, payload 1, channel 2"},
        {"a payload ending in an end of track's head closes the track", 0, 0, 1, 96, nullptr,
         [](std::int16_t) { mf_write_event_head(0, 0xFF, 0x2F, 0); },
         head_0_1 + track_chunk(end_of_track), ""},
        {"a payload byte the sink does not echo gives the event up", 0, 0, 1, 96, nullptr,
         [](std::int16_t) {
             mf_write_event_head(0, 0xFF, 0x01, 4);
             // B is written but not echoed, so the piece reports -1 with only two of the four
             // announced bytes in the file.
             payload_piece("AB");
             channel_event(0, 0x90, 0, bytes({0x3C, 0x64}));  // nothing more is owed
         },
         head_0_1 + track_chunk(bytes({0x00, 0xFF, 0x01, 0x04, 'A', 'B'}) + note_on_c + end_of_track),
         "payload -1, channel 2", "", unechoing_sink},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one process and one stream. The reset drops the hooks and writer state of
        // the row before, so it has to come before the assignments below.
        reset_library();
        sent.clear();
        calls.clear();
        std::rewind(stream);
        // Without the cut, a file shorter than the one before it would keep the old tail.
        // ftruncate works on the descriptor, beneath the stream's buffer, so the rewind, which
        // flushes the buffer, goes first.
        ASSERT_EQ(ftruncate(fileno(stream), 0), 0);
        Mf_putc = c.sink;
        Mf_mf_writetrack = c.track;
        Mf_write_tempo_track = c.tempo_track;
        Mf_use_running_status = c.running_status;
        ::testing::internal::CaptureStderr();
        mfmf_write(c.format, c.ntracks, c.division, stream);
        // error_text is empty by default, so most rows also check that the writer prints nothing
        // on stderr.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.error_text);
        const Bytes file = stream_contents();
        EXPECT_EQ(file, c.file) << "written: " << escaped(file) << "\nexpected: " << escaped(c.file);
        EXPECT_EQ(calls, c.calls);
    }
}

// The length of a track is known only after its body, so the writer sends the head with length 0,
// then the body, seeks back and sends the head again with the length. A sink sees both heads; the
// file keeps the second.
TEST_F(Writer, TheSinkReceivesEachTrackHeadTwiceAndTheSecondHoldsTheLength) {
    Mf_putc = file_sink;
    Mf_mf_writetrack = [](std::int16_t) {};
    mfmf_write(0, 1, 96, stream);
    // The header's 14 bytes, a placeholder head of 8, the end of track of 4 and the final head of
    // 8.
    EXPECT_EQ(sent, head_0_1 + "MTrk" + be32(0) + end_of_track + "MTrk" + be32(4));
    EXPECT_EQ(stream_contents(), head_0_1 + "MTrk" + be32(4) + end_of_track);
    EXPECT_EQ(Mf_bytes_written, 12);  // the body, then the eight head bytes sent after it was read
}

// An event writer called outside mfmf_write goes straight to the sink; what it leaves behind
// must neither close the next file's first track nor carry a track's running status out.
TEST_F(Writer, EventsWrittenOutsideAFileShareNoStateWithItsTracks) {
    // The stray event goes to memory so that it does not land in the stream in front of the file.
    Mf_putc = memory_sink;
    // If this end of track were still remembered when the file starts, the first track would be
    // taken as closed and its chunk would be empty.
    meta_event(0, 0x2F, "");
    Mf_putc = file_sink;
    Mf_mf_writetrack = [](std::int16_t) {};
    mfmf_write(0, 1, 96, stream);
    EXPECT_EQ(stream_contents(), head_0_1 + track_chunk(end_of_track));

    Mf_use_running_status = 1;
    Mf_mf_writetrack = [](std::int16_t) { channel_event(0, 0x90, 0, bytes({0x3C, 0x64})); };
    // Appends a second file to the stream. That is harmless here, because from now on only sent is
    // looked at.
    mfmf_write(0, 1, 96, stream);
    sent.clear();
    // It has the same status as the track's last channel event and running status is on, so a
    // leftover status would show as 00 3C 00.
    channel_event(0, 0x90, 0, bytes({0x3C, 0x00}));
    EXPECT_EQ(sent, bytes({0x00, 0x90, 0x3C, 0x00}));
}

// Rows for mfmf_write_chunks, where format, header count and number of chunks are set
// independently of each other.
struct ChunkCountCase {
    const char* name;
    std::int16_t format;
    std::int16_t ntracks;  // the header's count
    // 32 bits, as the parameter it feeds, because a file can hold up to 65,535 chunks by its
    // header and that does not fit a signed 16-bit number.
    std::int32_t chunks;   // the chunks written
    Bytes file;
    std::string calls;
};

// mfmf_write_chunks writes a header count and a number of chunks that need not agree, as in
// files the reader takes whole: 65,535 chunks under a count that reads as -1, or none at all.
TEST_F(Writer, TheHeadersTrackCountAndTheChunksWrittenAreApart) {
    const Bytes empty_track = "MTrk" + be32(4) + end_of_track;
    const ChunkCountCase cases[] = {
        {"more chunks than the header says", 1, 1, 3, header_chunk(1, 1, 96) + empty_track + empty_track + empty_track,
         "track 0, track 1, track 2"},
        {"a count of -1 over two chunks", 1, -1, 2, header_chunk(1, 0xFFFF, 96) + empty_track + empty_track,
         "track 0, track 1"},
        {"fewer chunks than the header says", 0, 5, 1, header_chunk(0, 5, 96) + empty_track, "track 0"},
        {"no chunk: the header alone", 1, 2, 0, header_chunk(1, 2, 96), ""},
        {"a negative number of chunks writes none", 1, 2, -7, header_chunk(1, 2, 96), ""},
        {"format 1 does not call the tempo-track hook", 1, 2, 1, header_chunk(1, 2, 96) + empty_track, "track 0"},
    };
    for (const ChunkCountCase& c : cases) {
        SCOPED_TRACE(c.name);
        reset_library();
        calls.clear();
        std::rewind(stream);
        ASSERT_EQ(ftruncate(fileno(stream), 0), 0);
        Mf_putc = file_sink;
        Mf_mf_writetrack = log_track;
        // Installed for every row although no expected log names it: a call of the tempo-track
        // hook would add "tempo track" to calls and fail the row.
        Mf_write_tempo_track = log_tempo_track;
        mfmf_write_chunks(c.format, c.ntracks, 96, c.chunks, stream);
        const Bytes file = stream_contents();
        EXPECT_EQ(file, c.file) << "written: " << escaped(file) << "\nexpected: " << escaped(c.file);
        EXPECT_EQ(calls, c.calls);
    }
}

// A file written a chunk at a time, as its tracks come: the header alone, then one call for
// each chunk, gives the bytes of the file written whole; the writer's state carries over.
TEST_F(Writer, AFileWrittenAChunkAtATimeIsTheFileWrittenWhole) {
    // A lambda that serves as a hook can capture nothing, but it can use a static variable.
    static std::int16_t tracks_written = 0;
    auto track = [](std::int16_t n) {
        log_track(n);
        channel_event(0, 0x90, 0, bytes({0x3C, 0x64}));
        channel_event(0, 0x90, 0, bytes({0x3E, 0x64}));  // running status within the track only
        // Track 1 closes itself while its neighbours rely on the appended end of track. This shows
        // that the mark is handled per track in both ways of writing, as the three chunks come out
        // the same.
        if (n == 1) meta_event(0, 0x2F, "");
        ++tracks_written;
    };
    Mf_putc = file_sink;
    Mf_mf_writetrack = track;
    Mf_use_running_status = 1;
    // The header says 7 tracks but 3 are written, so the count in the header cannot be taken from
    // the number of chunks in either run.
    mfmf_write_chunks(1, 7, 96, 3, stream);
    const Bytes whole = stream_contents();
    const std::string whole_calls = calls;

    // The second run must not profit from anything the first one left in the library or in the
    // file.
    reset_library();
    calls.clear();
    std::rewind(stream);
    ASSERT_EQ(ftruncate(fileno(stream), 0), 0);
    Mf_putc = file_sink;
    Mf_mf_writetrack = track;
    Mf_use_running_status = 1;
    mfmf_write_chunks(1, 7, 96, 0, stream);
    EXPECT_EQ(stream_contents(), header_chunk(1, 7, 96));
    // The check above moved the position by reading. The next chunk must start at the end of the
    // file, or it would overwrite what is there.
    std::fseek(stream, 0, SEEK_END);
    // The caller supplies the track numbers here, and they must match those that mfmf_write_chunks
    // counts by itself for the logs to agree.
    for (std::int16_t n = 0; n < 3; ++n) mfmf_write_track(n, stream);
    EXPECT_EQ(escaped(stream_contents()), escaped(whole));
    EXPECT_EQ(calls, whole_calls);
    // Comparing the two runs shows only that they agree. This compares the result with bytes built
    // apart from the writer, so a mistake common to both runs is caught too.
    EXPECT_EQ(whole, header_chunk(1, 7, 96) + track_chunk(note_on_c + bytes({0x00, 0x3E, 0x64}) + end_of_track) +
                         track_chunk(note_on_c + bytes({0x00, 0x3E, 0x64}) + end_of_track) +
                         track_chunk(note_on_c + bytes({0x00, 0x3E, 0x64}) + end_of_track));
    EXPECT_EQ(tracks_written, 6);
}

// Past 32,767 the hook's track number wraps in 16 bits; every chunk is still written.
TEST_F(Writer, TheTrackNumberOfManyChunksWrapsIn16Bits) {
    // Static so that the hook can reach it without a capture, and cleared because it would
    // otherwise keep its contents if the test ran again in the same process.
    static std::vector<std::int16_t> numbers;
    numbers.clear();
    // Echoes and drops every byte, which keeps 65,535 tracks quick. The stream stays empty but is
    // still needed, since the writer seeks in it to go back to each track head.
    Mf_putc = [](std::int16_t byte) { return byte; };
    Mf_mf_writetrack = [](std::int16_t track) { numbers.push_back(track); };
    mfmf_write_chunks(1, -1, 480, 65535, stream);
    // An assertion and not an expectation, because the lines below index into the vector.
    ASSERT_EQ(numbers.size(), 65535u);
    EXPECT_EQ(numbers[32767], 32767);
    EXPECT_EQ(numbers[32768], -32768);
    // The last chunk has the index 65,534, and 65,534 - 65,536 is -2.
    EXPECT_EQ(numbers[65534], -2);
}

struct QuantityCase {
    std::uint32_t value;
    Bytes written;
};

TEST_F(Writer, VariableLengthQuantitiesPutTheMostSignificantGroupFirst) {
    // Seven bits go into each byte and the top bit marks all but the last. 0x80 is binary 1
    // 0000000, so it gives 81 00. The rows take the largest value of one byte count and the
    // smallest of the next, for one to four bytes.
    const QuantityCase cases[] = {
        {0, bytes({0x00})},
        {0x7F, bytes({0x7F})},
        {0x80, bytes({0x81, 0x00})},
        {0x3FFF, bytes({0xFF, 0x7F})},
        {0x4000, bytes({0x81, 0x80, 0x00})},
        {0x1FFFFF, bytes({0xFF, 0xFF, 0x7F})},
        {0x200000, bytes({0x81, 0x80, 0x80, 0x00})},
        {0x0FFFFFFF, bytes({0xFF, 0xFF, 0xFF, 0x7F})},
    };
    Mf_putc = memory_sink;
    for (const QuantityCase& c : cases) {
        SCOPED_TRACE(c.value);
        sent.clear();
        // write_vlq adds each byte it sends to this counter, which would otherwise run on from the
        // row before.
        Mf_bytes_written = 0;
        write_vlq(c.value);
        EXPECT_EQ(sent, c.written) << escaped(sent);
        EXPECT_EQ(Mf_bytes_written, static_cast<std::int32_t>(c.written.size()));
    }
}

// The three event writers take different parameters, so each row calls its writer through a
// wrapper that takes nothing but the data.
struct ResultCase {
    const char* name;
    std::int16_t (*write)(const Bytes& data);
    std::uint32_t length;
    std::int16_t result;
};

std::int16_t write_meta(const Bytes& d) { return mf_write_meta_event(0, 0x01, raw(d), size32(d)); }
std::int16_t write_sysex(const Bytes& d) { return mf_write_sysex_event(0, raw(d), size32(d)); }
// Far more data than a note on has: the channel writer takes the length it is given and does not
// check it against the status.
std::int16_t write_notes(const Bytes& d) { return mf_write_channel_event(0, 0x90, 0, raw(d), size32(d)); }

// Lengths that do not fit a signed 16-bit result give 32,767; 65,535 would wrap to -1.
TEST_F(Writer, LongEventsReportTheLargestSigned16BitLength) {
    const ResultCase cases[] = {
        {"meta, empty", write_meta, 0, 0},
        {"meta, 32,767 bytes", write_meta, 32767, 32767},
        {"meta, 32,768 bytes", write_meta, 32768, 32767},
        {"meta, 65,535 bytes", write_meta, 65535, 32767},
        {"sysex, 32,767 bytes", write_sysex, 32767, 32767},
        {"sysex, 65,535 bytes", write_sysex, 65535, 32767},
        {"sysex, 70,000 bytes", write_sysex, 70000, 32767},
        {"channel data, 65,535 bytes", write_notes, 65535, 32767},
    };
    Mf_putc = memory_sink;
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        Bytes data(c.length, '\x01');
        // The sysex writer takes its status from the first data byte, so that byte has to be 0xF0.
        // The test of the length keeps the empty row from writing into an empty string.
        if (c.length > 0) data[0] = '\xF0';  // the sysex status; any byte for the others
        EXPECT_EQ(c.write(data), c.result);
        // In a sysex event the length field lies between the status and the rest, so the first
        // byte is not adjacent to the others in the output and is left out of the comparison.
        const Bytes tail = data.substr(data.empty() ? 0 : 1);  // all after the first byte, a sysex status
        // Compares from the end because the bytes in front of the payload vary in number with the
        // length field. A result capped at 32,767 must not mean a payload cut there.
        EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);  // the whole payload went out
    }
}

struct TicksCase {
    double seconds;
    std::int16_t division;
    std::uint16_t tempo;
    std::int32_t ticks;
};

TEST(Conversions, SecondsToTicksTruncatesAndGivesZeroWithoutAResult) {
    // The formula is seconds x 1000 x division / 4 / tempo: for the second row, 500 x 24 / 125 =
    // 96. The limits are tested after truncation, so 2147483647.5 still fits. Converting a double
    // outside the target's range would be undefined, so those rows, infinity and NaN expect 0.
    const TicksCase cases[] = {
        {2.0, 96, 125, 384},                        // 2000 x 96 x 0.25 / 125
        {0.5, 96, 125, 96},
        {1.0, 96, 7, 3428},                         // 3428.57 truncated
        {-1.0, 96, 7, -3428},                       // toward zero
        {1.0, -6360, 250, -6360},                   // an SMPTE division is used as it is
        {1.0, 96, 0, 0},                            // tempo 0: no quotient
        {2147483647.5, 4, 1000, 2147483647},        // factor 1: just below 2^31 truncates into range
        {2147483648.0, 4, 1000, 0},                 // 2^31 does not fit
        {-2147483648.75, 4, 1000, INT32_MIN},
        {-2147483649.0, 4, 1000, 0},
        {1e300, 32767, 1, 0},
        {INFINITY, 96, 500, 0},
        {NAN, 96, 500, 0},
    };
    for (const TicksCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s, division " << c.division << ", tempo " << c.tempo);
        EXPECT_EQ(mf_seconds_to_ticks(c.seconds, c.division, c.tempo), c.ticks);
    }
}

// A positive division counts ticks per quarter note. A negative one holds a negative frame rate in
// its upper byte and ticks per frame in its lower byte.
struct SecondsCase {
    std::uint32_t ticks;
    std::int16_t division;
    std::uint32_t tempo;
    float seconds;
};

TEST(Conversions, TicksToSecondsReadsBothKindsOfDivision) {
    // The first kind gives ticks x tempo / (division x 1,000,000). The second ignores the tempo:
    // 0xE728 has the upper byte -25 and the lower byte 40, so 1000 ticks last one second. The
    // third row's product nearly fills 64 bits and would be lost in 32. Either zero divisor gives
    // 0 seconds.
    const SecondsCase cases[] = {
        {192, 96, 500, 0.001f},                          // 192 x 500 / (96 x 1e6)
        {96, 96, 500000, 0.5f},
        {0xFFFFFFFF, 1, 0xFFFFFFFF, 18446744065119.617f},  // the largest, well inside float
        {1000, -6360, 0, 1.0f},                          // 0xE728: 25 frames of 40 ticks
        {30, wrap16(0xE201), 0, 1.0f},                   // 30 frames of 1 tick
        {256, wrap16(0x80FF), 0, 256.0f / (128 * 255)},  // upper byte 0x80: 128 frames per second
        {1000, 0, 500, 0.0f},                            // division 0
        {1000, wrap16(0xE700), 500, 0.0f},               // 0 ticks per frame
    };
    for (const SecondsCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ticks << " ticks, division " << c.division << ", tempo " << c.tempo);
        // Compares within a few units in the last place, since values such as 0.001 have no exact
        // float.
        EXPECT_FLOAT_EQ(mf_ticks_to_seconds(c.ticks, c.division, c.tempo), c.seconds);
    }
}

// One row is a fault that should end the process with exit code 1.
struct FatalCase {
    const char* name;
    void (*run)();
    // A regular expression, so the parentheses in the messages are escaped. It is matched from the
    // first byte of stderr to the last, which makes a byte sent too early or an extra message fail
    // the row.
    const char* output;                                // stderr: the bytes the sink saw, then the message
    std::int16_t (*sink)(std::int16_t) = stderr_sink;  // Mf_putc while run() runs
};

// Answers as file_sink does when fputc fails.
std::int16_t failing_sink(std::int16_t) { return -1; }

// Uses the same fixture under a suite name of its own; the child process of each death test
// inherits the reset library and the open stream.
class WriterDeath : public Writer {};

TEST_F(WriterDeath, EveryFaultEndsTheProcessWithItsMessageBeforeTheEventsFirstByte) {
    // The rows with a null sink test the check for Mf_putc itself. Several rows pass a length far
    // beyond their one byte of data, which works only because the writer refuses the length before
    // it reads the data.
    const FatalCase cases[] = {
        {"writing a file without a sink",
         [] {
             // With the track hook in place, the missing sink is the only thing left to report.
             Mf_mf_writetrack = log_track;
             mfmf_write(0, 1, 96, stream);
         },
         "error: mfmf_write\\(\\) called without setting Mf_putc\n", nullptr},
        {"the sink is asked for before the track hook", [] { mfmf_write(0, 1, 96, stream); },
         "error: mfmf_write\\(\\) called without setting Mf_putc\n", nullptr},
        {"writing a file without a track hook", [] { mfmf_write(0, 1, 96, stream); },
         "error: mfmf_write\\(\\) called without setting Mf_mf_writetrack\n"},
        {"writing chunks without a sink",
         [] {
             Mf_mf_writetrack = log_track;
             mfmf_write_chunks(0, 1, 96, 1, stream);
         },
         "error: mfmf_write_chunks\\(\\) called without setting Mf_putc\n", nullptr},
        {"writing chunks without a track hook", [] { mfmf_write_chunks(0, 1, 96, 1, stream); },
         "error: mfmf_write_chunks\\(\\) called without setting Mf_mf_writetrack\n"},
        {"writing a track without a sink",
         [] {
             Mf_mf_writetrack = log_track;
             mfmf_write_track(0, stream);
         },
         "error: mfmf_write_track\\(\\) called without setting Mf_putc\n", nullptr},
        {"writing a track without a track hook", [] { mfmf_write_track(0, stream); },
         "error: mfmf_write_track\\(\\) called without setting Mf_mf_writetrack\n"},
        {"an event head of another status", [] { mf_write_event_head(0, 0x90, 0, 1); },
         "error: an event head's status is not 0xF0, 0xF7 or 0xFF\n"},
        {"a payload longer than its head said",
         [] {
             mf_write_event_head(0, 0xF0, 0, 1);
             // The whole piece is refused, including its first byte, which would still have
             // fitted: the output ends with the head.
             mf_write_payload(raw(bytes({0x43, 0xF7})), 2);
         },
         "<00><f0><01>error: a payload longer than its length\n"},
        {"a payload without a head", [] { mf_write_payload(raw("a"), 1); }, "error: a payload longer than its length\n"},
        {"an event before the payload is complete",
         [] {
             mf_write_event_head(0, 0xFF, 0x01, 2);
             mf_write_payload(raw("a"), 1);
             // One byte, 0x61, went out of the two announced. The next event is refused before its
             // delta time, so nothing follows the 61.
             mf_write_tempo_event(0, 500);
         },
         "<00><ff><01><02><61>error: a payload shorter than its length\n"},
        {"a channel event before the payload is complete",
         [] {
             mf_write_event_head(0, 0xF7, 0, 1);
             mf_write_channel_event(0, 0x90, 0, raw(bytes({0x3C, 0x64})), 2);
         },
         "<00><f7><01>error: a payload shorter than its length\n"},
        {"the end of the track before the payload is complete",
         [] {
             // The hook returns with three bytes owed. The fault comes up when the writer is about
             // to append the end of track, after the head is out.
             Mf_mf_writetrack = [](std::int16_t) { mf_write_event_head(0, 0xFF, 0x7F, 3); };
             mfmf_write_chunks(0, 1, 96, 1, stream);
         },
         "<4d><54><68><64><00><00><00><06><00><00><00><01><00><60>"  // the header
         "<4d><54><72><6b><00><00><00><00><00><ff><7f><03>"          // the track and the head
         "error: a payload shorter than its length\n"},
        {"an event written without a sink", [] { mf_write_tempo_event(0, 500); }, "error: Mf_putc undefined\n", nullptr},
        {"a sink that fails", [] { mf_write_tempo_event(0, 500); }, "error: error writing\n", failing_sink},
        {"a stream that cannot seek back",
         [] {
             int ends[2];
             // Exit code 2 differs from the expected 1, so a pipe that could not be opened is not
             // mistaken for the fault under test.
             if (pipe(ends) != 0) std::exit(2);
             // A pipe cannot seek. The new stream is set in the child process only, so the
             // fixture's file in the parent stays as it was.
             stream = fdopen(ends[1], "w");
             Mf_mf_writetrack = log_track;
             // The seek is needed only to fill in the length, so the header and the whole track,
             // with its placeholder of zeros, come out before the message.
             mfmf_write(0, 1, 96, stream);
         },
         "<4d><54><68><64><00><00><00><06><00><00><00><01><00><60>"  // the header
         "<4d><54><72><6b><00><00><00><00><00><ff><2f><00>"          // the track, with its placeholder
         "error: error seeking during final stage of write\n"},
        {"a channel event's delta time above 0x0FFFFFFF",
         [] { mf_write_channel_event(0x10000000, 0x90, 0, raw(bytes({0x3C, 0x64})), 2); },
         "error: delta time above 0x0FFFFFFF\n"},
        {"a meta event's delta time above 0x0FFFFFFF", [] { mf_write_meta_event(0xFFFFFFFF, 0x01, raw("a"), 1); },
         "error: delta time above 0x0FFFFFFF\n"},
        {"a sysex event's delta time above 0x0FFFFFFF",
         [] { mf_write_sysex_event(0x10000000, raw(bytes({0xF0, 0xF7})), 2); }, "error: delta time above 0x0FFFFFFF\n"},
        {"a tempo event's delta time above 0x0FFFFFFF", [] { mf_write_tempo_event(0x10000000, 500); },
         "error: delta time above 0x0FFFFFFF\n"},
        {"a meta length above 0x0FFFFFFF", [] { mf_write_meta_event(0, 0x01, raw("a"), 0x10000000); },
         "error: length above 0x0FFFFFFF\n"},
        {"a sysex length field above 0x0FFFFFFF", [] { mf_write_sysex_event(0, raw(bytes({0xF0})), 0x10000001); },
         "error: length above 0x0FFFFFFF\n"},
        {"a quantity above 0x0FFFFFFF", [] { write_vlq(0x10000000); }, "error: quantity above 0x0FFFFFFF\n"},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The body runs in a child process, so hooks set there do not reach the next row. If run()
        // returns, the child exits with 0, and the row fails because it expects 1.
        EXPECT_EXIT(
            {
                Mf_on_error = print_error_for_death_test;
                Mf_putc = c.sink;
                c.run();
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), ::testing::ContainsRegex(std::string("^") + c.output + "$"));
    }
}

// The largest length field is written: 0x10000000 bytes of message leave 0x0FFFFFFF after the
// status. The sink ends the process once that field is out, before any payload byte is read.
TEST_F(WriterDeath, TheLargestSysexLengthFieldIsWrittenNotRefused) {
    // Success is exit code 0 from inside the sink. If the writer refuses the length or returns,
    // the code is not 0 and the test fails.
    EXPECT_EXIT(
        {
            Mf_putc = [](std::int16_t byte) {
                static int count = 0;
                stderr_sink(byte);
                // Six bytes are the delta 00, the status F0 and the four length bytes FF FF FF 7F.
                // Ending here matters, as the status array holds one byte and the writer would
                // next read past it.
                if (++count == 6) std::exit(0);
                return byte;
            };
            const std::uint8_t status[] = {0xF0};
            mf_write_sysex_event(0, status, 0x10000000);
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "^<00><f0><ff><ff><ff><7f>$");
}

// ---- Round trip: random event lists, written by the writer, read back by the reader ----

struct Event {
    // Tells write_events which writer to call. Members that a kind does not use are set to 0 or
    // left empty.
    enum class Kind { channel, meta, sysex, tempo } kind;
    std::uint32_t delta;
    std::int16_t type;     // channel: the status's upper nibble; meta: the type byte
    std::int16_t channel;  // channel events
    Bytes data;            // channel data, meta payload, or the whole sysex message
    std::uint32_t tempo;   // tempo events: only the low 24 bits go into the file
    std::string line;      // the recorder's line for the event, without its time
};

using Track = std::vector<Event>;

std::mt19937 rng;  // seeded by the test; only its raw output is used, which the standard fixes

// Gives 0 to n - 1, so n must not be 0.
std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); }

std::string hex(const Bytes& data) {
    std::string out;
    // Room for the space, two digits and the terminating zero.
    char two[4];
    for (char b : data) {
        // char may be signed; without the step through uint8_t a byte of 0xFF would widen to
        // ffffffff.
        std::snprintf(two, sizeof two, " %02x", static_cast<unsigned>(static_cast<std::uint8_t>(b)));
        out += two;
    }
    return out;
}

// A limit of 0x80 gives bytes with the top bit clear, as MIDI data needs; 256 allows every value.
Bytes random_bytes(std::uint32_t count, std::uint32_t limit) {
    Bytes out;
    for (std::uint32_t i = 0; i < count; ++i) out += static_cast<char>(below(limit));
    return out;
}

std::uint32_t random_delta() {
    // The ends of the ranges that take one, two, three and four bytes in a variable-length
    // quantity.
    static constexpr std::uint32_t edges[] = {0, 0x7F, 0x80, 0x3FFF, 0x4000, 0x1FFFFF, 0x200000, 0x0FFFFFFF};
    // One delta in eight is a range limit, one is anything up to three bytes long, and the rest
    // are small, so that most events lie close together as in ordinary files.
    switch (below(8)) {
        case 0: return edges[below(8)];
        case 1: return below(0x200000);
        default: return below(200);
    }
}

std::string format_line(const char* format, auto... values) {
    // Longer text would be cut at 63 characters, so callers append hex dumps outside this
    // function.
    char line[64];
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

Event random_channel_event(std::uint32_t delta) {
    struct Kind {
        std::int16_t type;
        std::uint32_t data_bytes;
        const char* name;
    };
    static constexpr Kind kinds[] = {{0x80, 2, "note_off"},   {0x90, 2, "note_on"}, {0xA0, 2, "key_pressure"},
                                     {0xB0, 2, "controller"}, {0xC0, 1, "program"}, {0xD0, 1, "channel_pressure"},
                                     {0xE0, 2, "pitch_bend"}};
    const Kind& k = kinds[below(7)];
    const auto channel = static_cast<std::int16_t>(below(16));
    // Data bytes stay below 0x80: the reader would take a higher one for a status. This also lets
    // data[0] print as a positive number below.
    const Bytes data = random_bytes(k.data_bytes, 0x80);
    std::string line = format_line("%s %d %d", k.name, channel, data[0]);
    if (k.data_bytes == 2) line += " " + std::to_string(data[1]);
    return {Event::Kind::channel, delta, k.type, channel, data, 0, line};
}

// Meta events of every hook: the fixed layouts with their own lengths, texts, the sequencer
// event, a few types no other hook takes, and end-of-track events anywhere in the track.
Event random_meta_event(std::uint32_t delta) {
    static constexpr std::int16_t other_types[] = {0x10, 0x20, 0x21, 0x2E, 0x60, 0x7E, 0x80, 0xFF};
    // Up to 299 bytes, so the length field needs sometimes one byte and sometimes two.
    const Bytes any = random_bytes(below(300), 256);
    const Bytes fixed = random_bytes(5, 256);
    // The recorder prints some hook arguments as signed bytes and others as unsigned values; s and
    // u read the same random byte in either way.
    auto s = [&](std::size_t i) { return signed_byte(static_cast<std::uint8_t>(fixed[i])); };
    auto u = [&](std::size_t i) { return static_cast<std::uint8_t>(fixed[i]); };
    switch (below(9)) {
        // The two bytes form one number, high byte first, read as signed 16 bits: FF FF is
        // expected as -1.
        case 0: return {Event::Kind::meta, delta, 0x00, 0, fixed.substr(0, 2), 0, format_line("sequence_number %d", wrap16(u(0) * 256 + u(1)))};
        case 1: return {Event::Kind::meta, delta, 0x51, 0, fixed.substr(0, 3), 0, format_line("tempo %d", u(0) * 65536 + u(1) * 256 + u(2))};
        case 2: return {Event::Kind::meta, delta, 0x54, 0, fixed, 0, format_line("smpte %d %d %d %d %d", s(0), s(1), s(2), s(3), s(4))};
        case 3: return {Event::Kind::meta, delta, 0x58, 0, fixed.substr(0, 4), 0, format_line("time_signature %d %d %d %d", s(0), s(1), s(2), s(3))};
        case 4: return {Event::Kind::meta, delta, 0x59, 0, fixed.substr(0, 2), 0, format_line("key_signature %d %d", s(0), s(1))};
        // It may come up anywhere in the list. In the middle of a track the writer and the reader
        // must both carry on past it.
        case 5: return {Event::Kind::meta, delta, 0x2F, 0, "", 0, "end_of_track"};
        case 6: return {Event::Kind::meta, delta, 0x7F, 0, any, 0, "seqspec " + std::to_string(any.size()) + ":" + hex(any)};
        case 7: {
            const auto type = static_cast<std::int16_t>(1 + below(15));
            return {Event::Kind::meta, delta, type, 0, any, 0, format_line("text %d %d:", type, static_cast<int>(any.size())) + hex(any)};
        }
        default: {
            const std::int16_t type = other_types[below(8)];
            return {Event::Kind::meta, delta, type, 0, any, 0, format_line("meta 0x%02x %d:", type, static_cast<int>(any.size())) + hex(any)};
        }
    }
}

// A whole F0 message ends in F7 and arrives with its status; an F7 packet arrives without it.
Event random_sysex_event(std::uint32_t delta) {
    if (below(2) == 0) {
        // The bytes between F0 and F7 stay below 0x80, so the only F7 is the one at the end. The
        // message has at least two bytes, which keeps clear of the length 0 that writes nothing.
        const Bytes message = "\xF0" + random_bytes(below(300), 0x80) + "\xF7";
        return {Event::Kind::sysex, delta, 0, 0, message, 0, "sysex " + std::to_string(message.size()) + ":" + hex(message)};
    }
    const Bytes packet = random_bytes(below(300), 256);
    // The event's data starts with F7 because the writer takes the status from there, while the
    // expected line counts and shows only the bytes after it.
    return {Event::Kind::sysex, delta, 0, 0, "\xF7" + packet, 0, "packet " + std::to_string(packet.size()) + ":" + hex(packet)};
}

Event random_event() {
    const std::uint32_t delta = random_delta();
    switch (below(10)) {
        // Half of the events are channel events, which gives running status frequent chances to
        // apply.
        case 0: case 1: case 2: case 3: case 4: return random_channel_event(delta);
        case 5: case 6: return random_meta_event(delta);
        case 7: {
            // All 32 bits are random, but the file holds only the low 24, so the expected line
            // masks the value.
            const auto tempo = static_cast<std::uint32_t>(rng());
            return {Event::Kind::tempo, delta, 0, 0, "", tempo, format_line("tempo %d", static_cast<int>(tempo & 0xFFFFFF))};
        }
        default: return random_sysex_event(delta);
    }
}

// The track hooks receive nothing but a number, so the lists they write from are passed through
// these globals. The pointer must be valid while mfmf_write runs.
const std::vector<Track>* tracks_to_write = nullptr;
std::size_t first_regular_track = 0;  // 1 when the tempo-track hook writes the first list

void write_events(const Track& track) {
    for (const Event& e : track) {
        // The longest event is a sysex of 301 bytes, so the expected result fits 16 bits and stays
        // clear of the cap at 32,767.
        const auto length = static_cast<std::int16_t>(e.data.size());
        switch (e.kind) {
            case Event::Kind::channel:
                EXPECT_EQ(mf_write_channel_event(e.delta, e.type, e.channel, raw(e.data), size32(e.data)), length);
                break;
            case Event::Kind::meta: EXPECT_EQ(mf_write_meta_event(e.delta, e.type, raw(e.data), size32(e.data)), length); break;
            case Event::Kind::sysex: EXPECT_EQ(mf_write_sysex_event(e.delta, raw(e.data), size32(e.data)), length); break;
            case Event::Kind::tempo: mf_write_tempo_event(e.delta, e.tempo); break;
        }
    }
}

// The trace that the recorder gives for the file: every event at its absolute time, the
// appended end of track where the list does not end with one.
std::string expected_trace(std::int16_t format, std::int16_t division, const std::vector<Track>& tracks) {
    // The header count includes the track written by the tempo-track hook, so it is simply the
    // number of lists.
    std::string out = format_line("header %d %d %d\n", format, static_cast<int>(tracks.size()), division);
    for (const Track& track : tracks) {
        out += "track_start\n";
        std::uint32_t time = 0;  // the reader's 32-bit sum, wrapping as it does
        for (const Event& e : track) {
            // Forty large deltas can pass 2^32, so the sum is unsigned, where wrapping is defined;
            // wrap32 then turns it into the signed time that the recorder prints.
            time += e.delta;
            out += e.line + " @" + std::to_string(wrap32(time)) + "\n";
        }
        // Only the last event decides, as in the writer. The appended end of track has delta 0 and
        // so shares the time of the last event.
        if (track.empty() || track.back().line != "end_of_track") out += "end_of_track @" + std::to_string(wrap32(time)) + "\n";
        out += "track_end @" + std::to_string(wrap32(time)) + "\n";
    }
    return out;
}

TEST_F(Writer, RandomFilesReadBackAsTheEventsTheyWereWrittenFrom) {
    // A fixed seed gives the same 300 files in every run, so a failing file number can be run
    // again.
    rng.seed(20260105);
    for (int file = 0; file < 300; ++file) {
        SCOPED_TRACE(testing::Message() << "file " << file);
        std::vector<Track> tracks(1 + below(4));
        for (Track& track : tracks)
            for (std::uint32_t n = below(40); n > 0; --n) track.push_back(random_event());
        // Chosen apart from the number of lists, so format 0 also appears with several tracks; the
        // writer does not object to that.
        const auto format = static_cast<std::int16_t>(below(3));
        // Any 16-bit value, zero and negative ones included, since the division only passes
        // through from writer to reader.
        const auto division = wrap16(rng());
        const bool tempo_hook = format == 1 && below(2) == 0;

        reset_library();
        std::rewind(stream);
        ASSERT_EQ(ftruncate(fileno(stream), 0), 0);
        tracks_to_write = &tracks;
        // With the tempo hook writing list 0, the regular track 0 is list 1, so the hook below
        // adds this offset to its number.
        first_regular_track = tempo_hook ? 1 : 0;
        Mf_putc = file_sink;
        Mf_use_running_status = static_cast<std::int16_t>(below(2));
        Mf_mf_writetrack = [](std::int16_t n) { write_events((*tracks_to_write)[static_cast<std::size_t>(n) + first_regular_track]); };
        // Left unset otherwise: the reset above has removed the hook of an earlier file, and every
        // list is then written by the regular hook.
        if (tempo_hook) Mf_write_tempo_track = [](std::int16_t) { write_events((*tracks_to_write)[0]); };
        mfmf_write(format, static_cast<std::int16_t>(tracks.size()), division, stream);

        // The reader gets the finished bytes from the stream and not sent, which also holds the
        // placeholder track heads.
        feed(stream_contents());
        install_recorder();
        mfread();
        EXPECT_EQ(trace(), expected_trace(format, division, tracks));
        if (HasFailure()) break;  // one file's difference is enough to read
    }
}

}  // namespace
