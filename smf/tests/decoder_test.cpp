// Tests of the track event decoder: each case is the events of one track chunk, read with a
// recording hook table; the whole trace of hook calls is compared.
#include "internal.h"
#include "recorder.h"

#include <gtest/gtest.h>

namespace {

// One row of the parameterised tests: the bytes of a track's events, the sysex setting they are
// read under, and the hook calls expected from them. The bytes alternate a delta time with an
// event, so the 0x00 that opens most rows is a delta time of 0 and not part of the message after
// it.
struct TrackCase {
    const char* name;
    Bytes events;
    std::int16_t merge_sysex;
    // The text has to include the closing track_end line, since the test body puts only the header
    // and track_start lines in front of it.
    const char* trace;  // what the hooks saw between track_start and track_end
};

// GoogleTest finds this overload by argument type and prints the row's name when a case fails;
// without it the report would show the raw bytes of the struct.
void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.name; }

// Fixture for the tables of track events. The fixtures derived from it are used with TEST_F, where
// no parameter exists, so GetParam() must not be called there.
class Decoder : public ::testing::TestWithParam<TrackCase> {
  protected:
    void SetUp() override {
        // The reset has to come first: it drops the hooks, so in the other order the recorder
        // would be lost and the traces would stay empty.
        reset_library();
        install_recorder();
    }
};

// The track is read as the only chunk of a file, so the trace begins with the header.
TEST_P(Decoder, ReportsEveryEventThroughItsHook) {
    const TrackCase& c = GetParam();
    // The setting is a global that must be in place before mfread() meets the first sysex; the
    // reset in SetUp keeps one row's value from reaching the next.
    Mf_merge_sysex = c.merge_sysex;
    feed(header_chunk(0, 1, 96) + track_chunk(c.events));
    mfread();
    // Comparing the whole text means that an extra, missing or reordered hook call fails the case,
    // not just a wrong argument.
    EXPECT_EQ(trace(), std::string("header 0 1 96\ntrack_start\n") + c.trace);
}

// Most rows turn on how many data bytes a status takes: after 0xC5 each single byte is a program,
// so 07, then 00 08, gives two events. Delta times add up: 0x60 is 96, and 0x81 0x00 is 128 more,
// hence 224. In the wrapping row 268435455 + 0x80000001 is 0x90000000, which a signed 32-bit time
// shows as -1879048192.
const TrackCase channel_cases[] = {
    {"end of track alone", end_of_track, 0, "end_of_track @0\ntrack_end @0\n"},
    {"running status, with note-on velocity 0 kept a note-on",
     bytes({0x00, 0x90, 0x3C, 0x40,  // note on
            0x10, 0x3C, 0x00}),      // running status, 16 ticks later
     0, "note_on 0 60 64 @0\nnote_on 0 60 0 @16\ntrack_end @16\n"},
    {"running status survives a meta event",
     bytes({0x00, 0x90, 0x3C, 0x40,  // note on
            0x00, 0xFF, 0x01, 0x00,  // empty text
            0x00, 0x3E, 0x40}),      // running status
     0, "note_on 0 60 64 @0\ntext 1 0: @0\nnote_on 0 62 64 @0\ntrack_end @0\n"},
    {"running status survives a sysex",
     bytes({0x00, 0xB3, 0x07, 0x64,              // controller
            0x00, 0xF0, 0x02, 0x7E, 0xF7,        // sysex
            0x00, 0x0A, 0x40}),                  // running status
     0, "controller 3 7 100 @0\nsysex 3: f0 7e f7 @0\ncontroller 3 10 64 @0\ntrack_end @0\n"},
    {"program change and its running status", bytes({0x00, 0xC5, 0x07, 0x00, 0x08}), 0,
     "program 5 7 @0\nprogram 5 8 @0\ntrack_end @0\n"},
    {"channel pressure", bytes({0x00, 0xDF, 0x7F}), 0, "channel_pressure 15 127 @0\ntrack_end @0\n"},
    {"pitch bend passes both data bytes", bytes({0x00, 0xE0, 0x00, 0x40}), 0, "pitch_bend 0 0 64 @0\ntrack_end @0\n"},
    {"note off and key pressure", bytes({0x00, 0x89, 0x2A, 0x40, 0x00, 0xAF, 0x7F, 0x05}), 0,
     "note_off 9 42 64 @0\nkey_pressure 15 127 5 @0\ntrack_end @0\n"},
    {"a data byte with its top bit set is passed on", bytes({0x00, 0x90, 0x3C, 0x90}), 0,
     "note_on 0 60 144 @0\ntrack_end @0\n"},
    {"delta times accumulate", bytes({0x00, 0xC0, 0x01, 0x60, 0xC0, 0x02, 0x81, 0x00, 0xC0, 0x03}), 0,
     "program 0 1 @0\nprogram 0 2 @96\nprogram 0 3 @224\ntrack_end @224\n"},
    {"events after the end of track meta are still read", end_of_track + bytes({0x05, 0x90, 0x3C, 0x40}), 0,
     "end_of_track @0\nnote_on 0 60 64 @5\ntrack_end @5\n"},
    {"the time wraps in 32 bits", bytes({0xFF, 0xFF, 0xFF, 0x7F, 0xC0, 0x00,   // 268435455
                                         0x88, 0x80, 0x80, 0x80, 0x01, 0xC0, 0x00}),  // + 0x80000001
     0, "program 0 0 @268435455\nprogram 0 0 @-1879048192\ntrack_end @-1879048192\n"},
};
// Each row becomes a test of its own, numbered by its place in the array, so a row inserted in the
// middle shifts the numbers of those below it. The prefix must differ from those of the other
// tables given to the same fixture.
INSTANTIATE_TEST_SUITE_P(ChannelMessages, Decoder, ::testing::ValuesIn(channel_cases));

// A sysex is reported with its F0 in front, so its count is the payload plus one, while a packet
// is reported without its F7. With merging on, a message that lacks its final F7 is held back: in
// the joining row 4 + 1 + 2 bytes make 7, delivered at 16 + 32 = 48. A held message is dropped
// silently at the chunk's end, but another kind of event in its place is a fatal fault, as the
// death tests below show.
const TrackCase sysex_cases[] = {
    {"a complete sysex carries its status byte", bytes({0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}), 1,
     "sysex 6: f0 7e 7f 09 01 f7 @0\ntrack_end @0\n"},
    {"an unterminated sysex is delivered at once without merging", bytes({0x00, 0xF0, 0x03, 0x43, 0x12, 0x00}), 0,
     "sysex 4: f0 43 12 00 @0\ntrack_end @0\n"},
    {"without merging a following packet is a packet",
     bytes({0x00, 0xF0, 0x03, 0x43, 0x12, 0x00, 0x00, 0xF7, 0x02, 0x43, 0xF7}), 0,
     "sysex 4: f0 43 12 00 @0\npacket 2: 43 f7 @0\ntrack_end @0\n"},
    {"merging joins the packets into one message at the last packet's time",
     bytes({0x00, 0xF0, 0x03, 0x43, 0x12, 0x00,  // first part
            0x10, 0xF7, 0x01, 0x11,              // continues
            0x20, 0xF7, 0x02, 0x43, 0xF7}),      // ends
     1, "sysex 7: f0 43 12 00 11 43 f7 @48\ntrack_end @48\n"},
    {"an empty sysex waits and an empty packet ends it", bytes({0x00, 0xF0, 0x00, 0x00, 0xF7, 0x00}), 1,
     "sysex 1: f0 @0\ntrack_end @0\n"},
    {"a packet with nothing waiting", bytes({0x00, 0xF7, 0x02, 0x43, 0x44}), 1, "packet 2: 43 44 @0\ntrack_end @0\n"},
    {"an empty packet with nothing waiting", bytes({0x00, 0xF7, 0x00}), 1, "packet 0: @0\ntrack_end @0\n"},
    {"a message still waiting at the chunk's end is dropped", bytes({0x00, 0xF0, 0x03, 0x43, 0x12, 0x00}), 1,
     "track_end @0\n"},
};
INSTANTIATE_TEST_SUITE_P(SystemExclusive, Decoder, ::testing::ValuesIn(sysex_cases));

// A meta event is FF, a type, a length and that many bytes. The rows pin the signedness of each
// field: tempo bytes are unsigned, so 00 01 F4 is 500, while key signature FD is -3, SMPTE offset
// 84 is -124 and sequence number FF 38 is -200. In the over-long tempo 07 A1 20 gives 500000, and
// the fourth byte is consumed without a report.
const TrackCase meta_cases[] = {
    {"sequence number", bytes({0x00, 0xFF, 0x00, 0x02, 0x00, 0x05}), 0, "sequence_number 5 @0\ntrack_end @0\n"},
    {"sequence number above 0x7FFF is negative", bytes({0x00, 0xFF, 0x00, 0x02, 0xFF, 0x38}), 0,
     "sequence_number -200 @0\ntrack_end @0\n"},
    {"tempo from unsigned bytes", bytes({0x00, 0xFF, 0x51, 0x03, 0x00, 0x01, 0xF4, 0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF}),
     0, "tempo 500 @0\ntempo 16777215 @0\ntrack_end @0\n"},
    {"time signature", bytes({0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08}), 0,
     "time_signature 6 3 24 8 @0\ntrack_end @0\n"},
    {"key signature bytes are signed", bytes({0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01}), 0, "key_signature -3 1 @0\ntrack_end @0\n"},
    {"SMPTE offset bytes are signed", bytes({0x00, 0xFF, 0x54, 0x05, 0x60, 0x01, 0x02, 0x03, 0x84}), 0,
     "smpte 96 1 2 3 -124 @0\ntrack_end @0\n"},
    {"bytes beyond a fixed layout are ignored", bytes({0x00, 0xFF, 0x51, 0x04, 0x07, 0xA1, 0x20, 0x99}), 0,
     "tempo 500000 @0\ntrack_end @0\n"},
    {"text types 0x01 to 0x0F", bytes({0x00, 0xFF, 0x01, 0x01, 0x41, 0x00, 0xFF, 0x0F, 0x00}), 0,
     "text 1 1: 41 @0\ntext 15 0: @0\ntrack_end @0\n"},
    {"type 0x10 is another meta", bytes({0x00, 0xFF, 0x10, 0x00}), 0, "meta 0x10 0: @0\ntrack_end @0\n"},
    {"type 0x20 with its byte", bytes({0x00, 0xFF, 0x20, 0x01, 0x00}), 0, "meta 0x20 1: 00 @0\ntrack_end @0\n"},
    {"sequencer specific", bytes({0x00, 0xFF, 0x7F, 0x03, 0x00, 0x00, 0x41}), 0, "seqspec 3: 00 00 41 @0\ntrack_end @0\n"},
    {"type 0xFF is another meta", bytes({0x00, 0xFF, 0xFF, 0x01, 0x2A}), 0, "meta 0xff 1: 2a @0\ntrack_end @0\n"},
    {"an end of track meta with a payload", bytes({0x00, 0xFF, 0x2F, 0x01, 0x00}), 0, "end_of_track @0\ntrack_end @0\n"},
};
INSTANTIATE_TEST_SUITE_P(MetaEvents, Decoder, ::testing::ValuesIn(meta_cases));

// A fixed-layout meta shorter than its layout has no values for the missing positions: it is
// handed on as another meta with the bytes it holds.
const TrackCase short_layout_cases[] = {
    {"sequence number of one byte", bytes({0x00, 0xFF, 0x00, 0x01, 0x05}), 0, "meta 0x00 1: 05 @0\ntrack_end @0\n"},
    {"empty sequence number", bytes({0x00, 0xFF, 0x00, 0x00}), 0, "meta 0x00 0: @0\ntrack_end @0\n"},
    {"tempo of two bytes", bytes({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}), 0, "meta 0x51 2: 07 a1 @0\ntrack_end @0\n"},
    {"SMPTE offset of four bytes", bytes({0x00, 0xFF, 0x54, 0x04, 0x01, 0x02, 0x03, 0x04}), 0,
     "meta 0x54 4: 01 02 03 04 @0\ntrack_end @0\n"},
    {"time signature of three bytes", bytes({0x00, 0xFF, 0x58, 0x03, 0x04, 0x02, 0x18}), 0,
     "meta 0x58 3: 04 02 18 @0\ntrack_end @0\n"},
    {"empty key signature", bytes({0x00, 0xFF, 0x59, 0x00}), 0, "meta 0x59 0: @0\ntrack_end @0\n"},
};
// The full layouts, as the table above uses them, are 2 bytes for a sequence number, 3 for a
// tempo, 5 for an SMPTE offset, 4 for a time signature and 2 for a key signature. Each row here
// stays below its own, and the trace must show exactly the bytes held, with none filled in.
INSTANTIATE_TEST_SUITE_P(ShortFixedLayouts, Decoder, ::testing::ValuesIn(short_layout_cases));

// These tests lay out whole files by hand, some with a chunk length that disagrees with the
// events, so they take no table row but keep the reset and the recorder of the base fixture.
class DecoderChunks : public Decoder {};

// It stands at namespace scope so that the hook below can write to it without a capture; a local
// variable could not be reached from a captureless lambda.
std::int32_t bytes_left_at_track_end = 0;

TEST_F(DecoderChunks, AnEventThatRunsPastTheChunkIsReadWholeAndTheNextTagFollowsIt) {
    const Bytes events = bytes({0x00, 0x90, 0x3C, 0x40}) + end_of_track;
    // The events take 4 + 4 = 8 bytes but the chunk claims 7. One byte is left when the last
    // event's final byte is due, so the count ends at -1. The incomplete tag "MTr" then ends the
    // reading normally, which shows that the next tag is looked for right after the event and not
    // at the claimed end.
    feed(header_chunk(0, 1, 96) + "MTrk" + be32(static_cast<std::uint32_t>(events.size() - 1)) + events + "MTr");
    // This replaces the recorder's own hook, which is why the expected trace has no track_end
    // line. The count is taken inside the hook, before mfread() goes on to the next tag.
    Mf_on_track_end = [] { bytes_left_at_track_end = Mf_bytes_left; };
    mfread();
    EXPECT_EQ(bytes_left_at_track_end, -1);
    EXPECT_EQ(trace(), "header 0 1 96\ntrack_start\nnote_on 0 60 64 @0\nend_of_track @0\n");
}

TEST_F(DecoderChunks, ALongerChunkLengthReadsTheNextBytesAsEvents) {
    // The chunk claims 8 bytes; its end of track takes 4, so 00 C0 05 and then 00 06 follow.
    feed(header_chunk(0, 1, 96) + "MTrk" + be32(8) + end_of_track + bytes({0x00, 0xC0, 0x05, 0x00, 0x06}));
    mfread();
    EXPECT_EQ(trace(), "header 0 1 96\ntrack_start\nend_of_track @0\nprogram 0 5 @0\nprogram 0 6 @0\ntrack_end @0\n");
}

TEST_F(DecoderChunks, StateStartsAfreshInEveryTrack) {
    // Time restarts at 0; a message waiting at the first chunk's end is dropped.
    Mf_merge_sysex = 1;
    // The first track leaves F0 43 waiting at time 96. Were it carried over, the F7 packet of the
    // second track would complete it as a sysex; instead it is reported as a packet, at 16 and not
    // at 112.
    feed(header_chunk(1, 2, 96) + track_chunk(bytes({0x60, 0xF0, 0x01, 0x43})) +
         track_chunk(bytes({0x10, 0xF7, 0x01, 0xF7, 0x00, 0xC1, 0x02})));
    mfread();
    EXPECT_EQ(trace(),
              "header 1 2 96\ntrack_start\ntrack_end @96\n"
              "track_start\npacket 1: f7 @16\nprogram 1 2 @16\ntrack_end @16\n");
}

TEST_F(DecoderChunks, EmptyHooksLetEventsPassSilently) {
    // This takes away the recorder that SetUp installed, so that just the one hook set below is
    // present.
    reset_library();
    // A tempo event with no tempo hook must not fall through to the hook for other metas. FAIL()
    // returns from the function it stands in, so the lambda has to return void.
    Mf_on_meta_other = [](std::int16_t, std::int32_t, const std::uint8_t*) { FAIL() << "offered to another hook"; };
    feed(smf(0, 96, {bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}) + end_of_track}));
    mfread();
    // With no trace to compare, an input used up to its last byte is the proof that the unheard
    // events were still decoded.
    EXPECT_EQ(unread_bytes(), 0u);
}

TEST_F(DecoderChunks, ReadingEndsWhereTheNextTrackTagWouldBegin) {
    feed(header_chunk(0, 1, 96) + track_chunk(end_of_track));
    read_header_chunk();
    // The result tells the caller whether to go on: 1 after a chunk was read, 0 when the input
    // ends where a tag would begin. The second call must not reach any hook, as the trace shows.
    EXPECT_EQ(read_track_chunk(), 1);
    EXPECT_EQ(read_track_chunk(), 0);
    EXPECT_EQ(trace(), "header 0 1 96\ntrack_start\nend_of_track @0\ntrack_end @0\n");
}

struct FaultCase {
    const char* name;
    Bytes events;
    std::int16_t merge_sysex;
    // The text is placed inside an anchored regular expression, so a message with special
    // characters would need them escaped here.
    const char* message;
};

// The statement of EXPECT_EXIT runs in a child process, so the hooks and settings it changes do
// not reach the next case.
class DecoderDeath : public Decoder {};

TEST_F(DecoderDeath, EveryFaultOfATrackEndsTheProcessWithItsMessage) {
    const FaultCase cases[] = {
        {"a data byte before any status", bytes({0x00, 0x3C, 0x40}), 0, "unexpected running status"},
        {"a data byte right after a sysex, before any status", bytes({0x00, 0xF0, 0x01, 0xF7, 0x00, 0x3C, 0x40}), 0,
         "unexpected running status"},
        {"a missing continuation", bytes({0x00, 0xF0, 0x03, 0x43, 0x12, 0x00, 0x00, 0x90, 0x3C, 0x40}), 1,
         "didn't find expected continuation of a sysex"},
        {"a data byte where a continuation belongs", bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0xF0, 0x01, 0x43, 0x00, 0x3C, 0x40}),
         1, "didn't find expected continuation of a sysex"},
        {"a meta where a continuation belongs", bytes({0x00, 0xF0, 0x01, 0x43}) + end_of_track, 1,
         "didn't find expected continuation of a sysex"},
        {"system common byte 0xF4", bytes({0x00, 0xF4}), 0, "unexpected byte: 0xf4"},
        {"real-time byte 0xFE", bytes({0x00, 0xFE}), 0, "unexpected byte: 0xfe"},
        {"0xF1", bytes({0x00, 0xF1, 0x00}), 0, "unexpected byte: 0xf1"},
        {"end of input inside a delta time", bytes({0x81}), 0, "premature EOF"},
        {"end of input inside a message", bytes({0x00, 0x90, 0x3C}), 0, "premature EOF"},
        {"end of input inside a meta payload", bytes({0x00, 0xFF, 0x01, 0x05, 0x41}), 0, "premature EOF"},
        {"end of input before a meta type", bytes({0x00, 0xFF}), 0, "premature EOF"},
    };
    for (const FaultCase& c : cases) {
        // All rows share one test, so this name is what tells in a failure report which row it
        // was.
        SCOPED_TRACE(c.name);
        // The chunk claims more bytes than it has, so that the fault is met inside it.
        const Bytes file = header_chunk(0, 1, 96) + "MTrk" + be32(1000) + c.events;
        // The hook prints and the library itself exits with code 1. The exit(0) is reached only if
        // mfread() returns, and then the code check fails. The anchors also rule out any further
        // output.
        EXPECT_EXIT(
            {
                Mf_merge_sysex = c.merge_sysex;
                Mf_on_error = print_error_for_death_test;
                feed(file);
                mfread();
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), std::string("^error: ") + c.message + "\n$");
    }
}

TEST_F(DecoderDeath, RunningStatusIsNotCarriedIntoTheNextTrack) {
    // The first track ends with note-on 0x90 in force. If it survived, 3C 40 would be read as
    // another note and the child would exit with 0.
    const Bytes file = header_chunk(1, 2, 96) + track_chunk(bytes({0x00, 0x90, 0x3C, 0x40})) +
                       track_chunk(bytes({0x00, 0x3C, 0x40}));
    EXPECT_EXIT(
        {
            Mf_on_error = print_error_for_death_test;
            feed(file);
            mfread();
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "^error: unexpected running status\n$");
}

// The bits of 64 bytes that the reader objects take at once, byte by byte and with vectors: each
// byte value at every place among others, against what it is as a status byte.
TEST(WindowBits, EveryByteAtEveryPlaceSaysItsTopBitAndWhetherItBeginsAnotherShape) {
    struct ByteCase {
        int value;
        bool top;
        bool other;  // as a status byte: one data byte, or no channel message
    };
    // The values sit at the edges of the status ranges: 0x80 to 0xBF and 0xE0 to 0xEF take two
    // data bytes, 0xC0 to 0xDF take one, and from 0xF0 on there is no channel message. Data bytes
    // have neither bit set.
    const ByteCase cases[] = {{0x00, false, false}, {0x7F, false, false}, {0x80, true, false}, {0x9F, true, false},
                              {0xBF, true, false},  {0xC0, true, true},   {0xCF, true, true},  {0xD0, true, true},
                              {0xDF, true, true},   {0xE0, true, false},  {0xEF, true, false}, {0xF0, true, true},
                              {0xF7, true, true},   {0xFF, true, true}};
    // A fixed seed makes the filler bytes the same in every run, so a failure can be repeated; the
    // unsigned arithmetic may wrap.
    std::uint32_t x = 7;
    for (const ByteCase& c : cases) {
        for (std::size_t at = 0; at < decoder::window_bytes; ++at) {
            std::uint8_t bytes[decoder::window_bytes];
            for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
            // Written after the random filling, so that the tested byte stands among neighbours of
            // every kind and a bit leaking from the next place would show.
            bytes[at] = static_cast<std::uint8_t>(c.value);
            const decoder::WindowBits bits = decoder::window_bits_bytewise(bytes);
            // Bit number at of each mask belongs to the byte at that index, the lowest bit to the
            // first byte.
            EXPECT_EQ((bits.top >> at) & 1, c.top ? 1u : 0u) << c.value << " at " << at;
            EXPECT_EQ((bits.other_status >> at) & 1, c.other ? 1u : 0u) << c.value << " at " << at;
#if defined(__SSE2__)
            // Here the whole masks are compared, so the random neighbours are checked too, with
            // the bytewise result as the reference.
            const decoder::WindowBits vector = decoder::window_bits_sse2(bytes);
            EXPECT_EQ(vector.top, bits.top) << c.value << " at " << at;
            EXPECT_EQ(vector.other_status, bits.other_status) << c.value << " at " << at;
#endif
        }
    }
}

}  // namespace
