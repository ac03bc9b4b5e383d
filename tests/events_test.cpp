// Process-level tests of the event lines: time stamps in both notations, channel lines in
// both wordings, meta and system-exclusive lines with quoting, hex payloads and folding, and
// the decoder's faults as the user sees them.
#include "process.h"
#include "smf_bytes.h"

#include <gtest/gtest.h>

namespace {

// A one-track format-0 file holding these events, and the listing around its event lines.
Bytes one_track(const Bytes& events, std::uint16_t division = 96) { return smf(0, division, {events}); }
// Wraps event lines, each ending in its own newline, as the whole listing of a one-track format-0
// file. It is the counterpart of one_track, and both must get the same division, since the MFile
// line prints it: one_track(e, 120) goes with listing(l, 120). The closing TrkEnd marks the end of
// the chunk and is printed without an end-of-track event too; such an event adds its own "Meta
// TrkEnd" line, which belongs in the lines passed in. Cases with two tracks, or with a fault
// inside the track, spell out their text instead.
std::string listing(const std::string& lines, int division = 96) {
    return "MFile 0 1 " + std::to_string(division) + "\nMTrk\n" + lines + "TrkEnd\n";
}

// The fixture is empty because a ListingCase carries all that a test needs: a description, the
// options, the input file, the expected listing, the expected error report and the exit status.
// One test body serves every table below, so a new case is a new row and a new group is an array
// with its own INSTANTIATE_TEST_SUITE_P.
class Lines : public ::testing::TestWithParam<ListingCase> {};
TEST_P(Lines, AreListedExactly) { expect_listing(GetParam()); }

// One event of each channel message, all at time 0.
const Bytes channel_events = bytes({
    0x00, 0x90, 0x3C, 0x64,  // note on, channel 0, key 60, velocity 100
    0x00, 0x89, 0x2A, 0x40,  // note off, channel 9, key 42
    0x00, 0xAF, 0x7F, 0x05,  // key pressure, channel 15, key 127
    0x00, 0xB0, 0x07, 0x5A,  // controller 7, value 90
    0x00, 0xE0, 0x00, 0x40,  // pitch wheel, lsb 0, msb 64
    0x00, 0xC1, 0x00,        // program 0, channel 1
    0x00, 0xD3, 0x40,        // channel pressure 64, channel 3
});

// The listing counts channels from 1, so status 0x89 is ch=10. With -n a key prints as its name in
// the octave key / 12: key 60 is c5, 42 = 3 * 12 + 6 is f#3, and the damaged key 0xFF = 255 = 21 *
// 12 + 3 is d#21. The pitch wheel is lsb + 128 * msb, so 0 and 64 give 8192. Two bytes of 0xFF
// give 255 + 32640 = 32895, which as a signed 16-bit number is 32895 - 65536 = -32641.
const ListingCase channel_cases[] = {
    {"short wording with key numbers", {}, one_track(channel_events),
     listing("0 On ch=1 n=60 v=100\n0 Off ch=10 n=42 v=64\n0 PoPr ch=16 n=127 v=5\n0 Par ch=1 c=7 v=90\n"
             "0 Pb ch=1 v=8192\n0 PrCh ch=2 p=0\n0 ChPr ch=4 v=64\n"),
     "", 0},
    {"short wording with note names", {"-n"}, one_track(channel_events),
     listing("0 On ch=1 n=c5 v=100\n0 Off ch=10 n=f#3 v=64\n0 PoPr ch=16 n=g10 v=5\n0 Par ch=1 c=7 v=90\n"
             "0 Pb ch=1 v=8192\n0 PrCh ch=2 p=0\n0 ChPr ch=4 v=64\n"),
     "", 0},
    {"verbose wording with note names", {"-vn"}, one_track(channel_events),
     listing("0 On ch=1 note=c5 vol=100\n0 Off ch=10 note=f#3 vol=64\n0 PolyPr ch=16 note=g10 val=5\n"
             "0 Param ch=1 con=7 val=90\n0 Pb ch=1 val=8192\n0 ProgCh ch=2 prog=0\n0 ChanPr ch=4 val=64\n"),
     "", 0},
    {"verbose wording with key numbers", {"-V"}, one_track(bytes({0x00, 0x90, 0x3C, 0x64})),
     listing("0 On ch=1 note=60 vol=100\n"), "", 0},
    {"velocity 0 stays a note on", {}, one_track(bytes({0x00, 0x90, 0x3C, 0x00})), listing("0 On ch=1 n=60 v=0\n"), "", 0},
    {"names at the octave edges and for damaged keys", {"-n"},
     one_track(bytes({0x00, 0x90, 0x00, 0x01, 0x00, 0x0B, 0x01, 0x00, 0x0C, 0x01, 0x00, 0x90, 0xFF, 0x90})),
     listing("0 On ch=1 n=c0 v=1\n0 On ch=1 n=b0 v=1\n0 On ch=1 n=c1 v=1\n0 On ch=1 n=d#21 v=144\n"), "", 0},
    {"pitch wheel extremes", {}, one_track(bytes({0x00, 0xE0, 0x7F, 0x7F, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00})),
     listing("0 Pb ch=1 v=16383\n0 Pb ch=1 v=1\n0 Pb ch=1 v=0\n"), "", 0},
    {"pitch wheel from damaged data bytes wraps in 16 bits", {}, one_track(bytes({0x00, 0xEF, 0xFF, 0xFF})),
     listing("0 Pb ch=16 v=-32641\n"), "", 0},
};
// The first argument is the prefix that tells the groups of the one test apart, and it must be
// unique among them. GoogleTest numbers the cases by their place in the array, as in
// Channel/Lines.AreListedExactly/0, so a row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Channel, Lines, ::testing::ValuesIn(channel_cases));

// Time signatures: numerator, denominator exponent, clocks per click, 32nds per quarter.
Bytes time_signature(int nn, int dd) { return bytes({0xFF, 0x58, 0x04, nn, dd, 0x18, 0x08}); }

// Stamps read measure:beat:tick, measures and beats from 0. A beat is 4 * division / denominator
// ticks: at division 96 that is 96 for 4/4 and 48 for 6/8. A time signature line is stamped under
// the signature before it and then restarts the count, dropping a part measure: tick 480 in 4/4 is
// 1:1:0, and the next event at that tick is 1:0:0. A new track starts at time 0 but keeps this
// state. With 3/4 begun at tick 960 in measure 2, tick 0 is -10 beats, or -3 measures and -1 beat,
// hence -1:-1:0.
const ListingCase time_cases[] = {
    {"ticks by default", {}, one_track(bytes({0x00, 0xC0, 0x00, 0x83, 0x60, 0x00})), listing("0 PrCh ch=1 p=0\n480 PrCh ch=1 p=0\n"),
     "", 0},
    {"division 120 without a time signature",
     {"-b"},
     one_track(bytes({0x00, 0xC0, 0x00, 0x77, 0x00, 0x01, 0x00, 0x82, 0x68, 0x00, 0x84, 0x07, 0x00}), 120),
     listing("0:0:0 PrCh ch=1 p=0\n0:0:119 PrCh ch=1 p=0\n0:1:0 PrCh ch=1 p=0\n1:0:0 PrCh ch=1 p=0\n2:0:39 PrCh ch=1 p=0\n", 120),
     "", 0},
    {"4/4, then 6/8 at 768",
     {"-t"},
     one_track(bytes({0x00}) + time_signature(4, 2) + bytes({0x60, 0xC0, 0x00, 0x82, 0x30, 0x00, 0x82, 0x6F, 0x00, 0x01}) +
               time_signature(6, 3) + bytes({0x82, 0x20, 0x00, 0x30, 0x00})),
     listing("0:0:0 TimeSig 4/4 24 8\n0:1:0 PrCh ch=1 p=0\n1:0:16 PrCh ch=1 p=0\n1:3:95 PrCh ch=1 p=0\n"
             "2:0:0 TimeSig 6/8 24 8\n3:0:0 PrCh ch=1 p=0\n3:1:0 PrCh ch=1 p=0\n"),
     "", 0},
    {"a time signature in mid-measure restarts the beats",
     {"-B"},
     one_track(bytes({0x00}) + time_signature(4, 2) + bytes({0x83, 0x60}) + time_signature(3, 2) +
               bytes({0x00, 0xC0, 0x00, 0x82, 0x20, 0x00})),
     listing("0:0:0 TimeSig 4/4 24 8\n1:1:0 TimeSig 3/4 24 8\n1:0:0 PrCh ch=1 p=0\n2:0:0 PrCh ch=1 p=0\n"), "", 0},
    {"the state carries into the next track, with negative fields",
     {"-b"},
     smf(1, 96, {bytes({0x00}) + time_signature(4, 2) + bytes({0x87, 0x40}) + time_signature(3, 2),
                 bytes({0x00, 0xC0, 0x00, 0x64, 0x00})}),
     "MFile 1 2 96\nMTrk\n0:0:0 TimeSig 4/4 24 8\n2:2:0 TimeSig 3/4 24 8\nTrkEnd\n"
     "MTrk\n-1:-1:0 PrCh ch=1 p=0\n0:-2:-92 PrCh ch=1 p=0\nTrkEnd\n",
     "", 0},
    {"a time signature at the start of the next track",
     {"-b"},
     smf(1, 96, {bytes({0x00}) + time_signature(4, 2) + bytes({0x87, 0x40}) + time_signature(3, 2),
                 bytes({0x00}) + time_signature(4, 2) + bytes({0x64, 0xC0, 0x00})}),
     "MFile 1 2 96\nMTrk\n0:0:0 TimeSig 4/4 24 8\n2:2:0 TimeSig 3/4 24 8\nTrkEnd\n"
     "MTrk\n-1:-1:0 TimeSig 4/4 24 8\n-1:1:4 PrCh ch=1 p=0\nTrkEnd\n",
     "", 0},
    {"division 8192: four quarters wrap to -32768 in 16 bits",
     {"-b"},
     one_track(bytes({0x00}) + time_signature(4, 2) + bytes({0x81, 0x80, 0x00, 0xC0, 0x00}), 8192),
     listing("0:0:0 TimeSig 4/4 24 8\n0:-2:0 PrCh ch=1 p=0\n", 8192), "", 0},
    {"the ticks of a measure wrap in 16 bits",
     {"-b"},
     one_track(bytes({0x00}) + time_signature(100, 0) + bytes({0x82, 0xAC, 0x00}) + time_signature(4, 2) +
               bytes({0x00, 0xC0, 0x00})),
     listing("0:0:0 TimeSig 100/1 24 8\n1:0:0 TimeSig 4/4 24 8\n-1:0:0 PrCh ch=1 p=0\n"), "", 0},
    {"the measure offset wraps in 16 bits",
     {"-b"},
     one_track(bytes({0x00}) + time_signature(1, 2) + bytes({0x82, 0xB8, 0x40}) + time_signature(1, 2) +
               bytes({0x00, 0xC0, 0x00}), 1),
     listing("0:0:0 TimeSig 1/4 24 8\n40000:0:0 TimeSig 1/4 24 8\n-25536:0:0 PrCh ch=1 p=0\n", 1), "", 0},
    // The manual's case: a huge delta time of a damaged file, 12,582,912 ticks, is 32,768 measures of 4/4.
    {"past 32,767 measures before a time signature the measure number wraps",
     {"-b"},
     one_track(bytes({0x00}) + time_signature(4, 2) + bytes({0x86, 0x80, 0x80, 0x00}) + time_signature(4, 2) +
               bytes({0x00, 0xC0, 0x05, 0x83, 0x00, 0xC0, 0x05})),
     listing("0:0:0 TimeSig 4/4 24 8\n32768:0:0 TimeSig 4/4 24 8\n-32768:0:0 PrCh ch=1 p=5\n-32767:0:0 PrCh ch=1 p=5\n"), "",
     0},
    {"a denominator byte of 0xFF is 2 to the power -1, taken as 1",
     {"-b"},
     one_track(bytes({0x00}) + time_signature(4, 0xFF) + bytes({0x83, 0x10, 0xC0, 0x00})),
     listing("0:0:0 TimeSig 4/1 24 8\n0:1:16 PrCh ch=1 p=0\n"), "", 0},
    {"a division of INT32_MIN by -1 wraps instead of trapping",
     {"-b"},
     one_track(bytes({0x00}) + time_signature(4, 2) + bytes({0x88, 0x80, 0x80, 0x80, 0x00, 0xC0, 0x00}), 16383),
     listing("0:0:0 TimeSig 4/4 24 8\n-536870912:0:0 PrCh ch=1 p=0\n", 16383), "", 0},
    {"the same time in ticks",
     {},
     one_track(bytes({0x88, 0x80, 0x80, 0x80, 0x00, 0xC0, 0x00})), listing("-2147483648 PrCh ch=1 p=0\n"), "", 0},
};
// The wrapping cases fit this arithmetic: 4 * division is cut to 16 bits, a stamp divides the time
// by the beat first and the beats by the numerator after, and a new signature adds whole measures
// using a measure length cut to 16 bits. For 100/1, tick 38400 is 100 beats, so 1:0:0; but the
// length 38400 wraps to -27136, the quotient truncates to -1, and the next line shows -1:0:0. At
// division 16383, 65532 wraps to -4 and the beat is -1, so INT32_MIN / -1 stays INT32_MIN, and
// over 4 gives -536870912.
INSTANTIATE_TEST_SUITE_P(TimeStamps, Lines, ::testing::ValuesIn(time_cases));

// Where measure, beat and tick have no value (a divisor of 0), the line shows its tick time.
const ListingCase zero_divisor_cases[] = {
    {"denominator exponent 15: -32768, and no ticks per beat",
     {"-b"},
     one_track(bytes({0x00}) + time_signature(4, 15) + bytes({0x64, 0xC0, 0x00})),
     listing("0:0:0 TimeSig 4/-32768 24 8\n100 PrCh ch=1 p=0\n"), "", 0},
    {"denominator exponent 16: 0",
     {"-b"},
     one_track(bytes({0x00}) + time_signature(4, 16) + bytes({0x64, 0xC0, 0x00})),
     listing("0:0:0 TimeSig 4/0 24 8\n100 PrCh ch=1 p=0\n"), "", 0},
    {"a denominator larger than four times the division",
     {"-b"},
     one_track(bytes({0x00}) + time_signature(4, 5) + bytes({0x64, 0xC0, 0x00}), 4),
     listing("0:0:0 TimeSig 4/32 24 8\n100 PrCh ch=1 p=0\n", 4), "", 0},
    {"numerator 0, and a later signature adds no measures",
     {"-b"},
     one_track(bytes({0x00}) + time_signature(0, 2) + bytes({0x64, 0xC0, 0x00, 0x64}) + time_signature(4, 2) +
               bytes({0x60, 0x00})),
     listing("0:0:0 TimeSig 0/4 24 8\n100 PrCh ch=1 p=0\n200 TimeSig 4/4 24 8\n0:1:0 PrCh ch=1 p=0\n"), "", 0},
    {"division 0", {"-b"}, one_track(bytes({0x00, 0xC0, 0x00, 0x32, 0x00}), 0), listing("0 PrCh ch=1 p=0\n50 PrCh ch=1 p=0\n", 0),
     "", 0},
};
// The divisors become 0 in different ways: 384 / -32768 truncates to 0, 2 to the power 16 is 0 in
// 16 bits, 16 / 32 truncates to 0, and a numerator of 0 leaves no beats to divide by. The first
// line still shows 0:0:0 where the division is not 0, because it is stamped before the new
// signature counts. After the numerator 0, the signature at tick 200 starts a fresh count, so tick
// 296 is 0:1:0.
INSTANTIATE_TEST_SUITE_P(ZeroDivisors, Lines, ::testing::ValuesIn(zero_divisor_cases));

// These events must stay above meta_cases, which copies them while it is built at start-up;
// objects of one source file are built in the order they are defined. All delta times are 0, so
// the expected lines differ by payload alone. The sequence number is a signed 16-bit value, 0xFF38
// being -200, and a layout of the wrong length falls back to a hex line under its type number.
const Bytes fixed_field_events = bytes({
    0x00, 0xFF, 0x51, 0x03, 0x00, 0x01, 0xF4,              // tempo 500
    0x00, 0xFF, 0x59, 0x02, 0xFE, 0x00,                    // two flats, major
    0x00, 0xFF, 0x59, 0x02, 0x03, 0x01,                    // three sharps, minor
    0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x24, 0x08,        // 6/8
    0x00, 0xFF, 0x54, 0x05, 0x60, 0x00, 0x00, 0x00, 0x00,  // SMPTE offset
    0x00, 0xFF, 0x00, 0x02, 0x00, 0x01,                    // sequence number 1
    0x00, 0xFF, 0x00, 0x02, 0xFF, 0x38,                    // sequence number -200
    0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,        // sysex
    0x00, 0xF7, 0x02, 0xF3, 0x01,                          // escape packet
    0x00, 0xFF, 0x21, 0x01, 0x00,                          // meta 0x21
    0x00, 0xFF, 0x7F, 0x03, 0x00, 0x00, 0x41,              // sequencer specific
    0x00, 0xFF, 0x20, 0x00,                                // meta 0x20, empty
    0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1,                    // a tempo too short for its layout
    0x00, 0xFF, 0x2F, 0x00,                                // end of track
});

// A raw string holds the listing's backslashes as they are printed, so the real newline that ends
// the line has to follow as a separate "\n". In the escape case the 23 characters are five plain
// ones (A, B, C, D and ~), five escapes of two characters and two of four. Meta type 3 needs two
// tracks to show both of its labels, hence the format-1 file.
const ListingCase meta_cases[] = {
    {"every fixed-field and hex line", {}, one_track(fixed_field_events),
     listing("0 Tempo 500\n0 KeySig -2 major\n0 KeySig 3 minor\n0 TimeSig 6/8 36 8\n0 SMPTE 96 0 0 0 0\n0 SeqNr 1\n"
             "0 SeqNr -200\n0 SysEx f0 7e 7f 09 01 f7\n0 Arb f3 01\n0 Meta 0x21 00\n0 SeqSpec 00 00 41\n0 Meta 0x20\n"
             "0 Meta 0x51 07 a1\n0 Meta TrkEnd\n"),
     "", 0},
    {"signed bytes of the fixed layouts", {}, one_track(bytes({0x00, 0xFF, 0x54, 0x05, 0x81, 0xFF, 0x80, 0x7F, 0x00,
                                                                 0x00, 0xFF, 0x59, 0x02, 0x80, 0xFF})),
     listing("0 SMPTE -127 -1 -128 127 0\n0 KeySig -128 minor\n"), "", 0},
    {"text labels, with the sequence name in the first track only",
     {},
     smf(1, 96, {bytes({0x00, 0xFF, 0x03, 0x05, 'P', 'i', 'a', 'n', 'o'}),
                 bytes({0x00, 0xFF, 0x03, 0x05, 'P', 'i', 'a', 'n', 'o', 0x00, 0xFF, 0x01, 0x01, 'a', 0x00, 0xFF, 0x02,
                        0x01, 'b', 0x00, 0xFF, 0x04, 0x01, 'c', 0x00, 0xFF, 0x05, 0x01, 'd', 0x00, 0xFF, 0x06, 0x01,
                        'e', 0x00, 0xFF, 0x07, 0x01, 'f', 0x00, 0xFF, 0x08, 0x01, 'g', 0x00, 0xFF, 0x09, 0x01, 'h',
                        0x00, 0xFF, 0x0F, 0x01, 'i'})}),
     "MFile 1 2 96\nMTrk\n0 Meta SeqName \"Piano\"\nTrkEnd\nMTrk\n0 Meta TrkName \"Piano\"\n0 Meta Text \"a\"\n"
     "0 Meta Copyright \"b\"\n0 Meta InstrName \"c\"\n0 Meta Lyric \"d\"\n0 Meta Marker \"e\"\n0 Meta Cue \"f\"\n"
     "0 Meta Unrec \"g\"\n0 Meta 0x09 \"h\"\n0 Meta 0x0f \"i\"\nTrkEnd\n",
     "", 0},
    {"every class of escape: 12 bytes print as 23 characters", {},
     one_track(bytes({0x00, 0xFF, 0x01, 0x0C, 0x41, 0x09, 0x42, 0x22, 0x43, 0x5C, 0x44, 0x00, 0x0A, 0x0D, 0xE9, 0x7E})),
     listing(R"(0 Meta Text "A\x09B\"C\\D\0\n\r\xe9~")" "\n"), "", 0},
    {"the edges of the printable range", {},
     one_track(bytes({0x00, 0xFF, 0x01, 0x07, 0x20, 0x7F, 0x80, 0xFF, 0x0B, 0x1F, 0x21})),
     listing(R"(0 Meta Text " \x7f\x80\xff\x0b\x1f!")" "\n"), "", 0},
    {"an empty text", {}, one_track(bytes({0x00, 0xFF, 0x05, 0x00})), listing("0 Meta Lyric \"\"\n"), "", 0},
};
INSTANTIATE_TEST_SUITE_P(Meta, Lines, ::testing::ValuesIn(meta_cases));

// The length is written as a single byte, which holds for texts of up to 127 bytes. From 128 on,
// the high bit would tell the decoder that the length goes on in the next byte, and the event
// would be misread; the longest text used here has 100.
Bytes text_event(const std::string& text) {
    return bytes({0x00, 0xFF, 0x01, static_cast<int>(text.size())}) + text;
}
// The length counts the bytes after the f0, so {0xF7} makes a message of length 1 that is listed
// as "f0 f7". The list must end in 0xF7, or the message counts as unfinished and the decoder looks
// for a continuation packet. As in text_event, the length has to fit in one byte below 128.
Bytes sysex_event(std::initializer_list<int> message_after_f0) {
    return bytes({0x00, 0xF0, static_cast<int>(message_after_f0.size())}) + bytes(message_after_f0);
}

// The expected breaks fit a count that starts at 25 whatever the line's label, grows by 3 for a
// hex byte and by the printed width for a text byte, and folds before a byte once it has reached
// the width. After a fold and one hex byte it stands at 14. With -f40 it runs 25, 28, 31, 34, 37,
// so five bytes print and the sixth folds at 40. The test comes before the byte, so a
// four-character escape may run past the width. A space or tab that begins a continuation line
// gets a backslash before it, to stand apart from the indent.
const ListingCase fold_cases[] = {
    {"width 40 on a sysex", {"-f40"}, one_track(sysex_event({0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0x7F, 0xF7})),
     listing("0 SysEx f0 43 10 4c 00\\\n\t00 7e 00 7f f7\n"), "", 0},
    {"width 30 on a text with a space at the fold", {"-f30"}, one_track(text_event("Hello world, folded")),
     listing("0 Meta Text \"Hello\\\n\t\\ world, folded\"\n"), "", 0},
    {"a tab at the fold gets the guard too", {"-f10"}, one_track(text_event("a\tb")),
     listing("0 Meta Text \"\\\n\ta\\\n\t\\\\x09\\\n\tb\"\n"), "", 0},
    {"width 25 folds before the first byte", {"-f25"}, one_track(sysex_event({0xF7})), listing("0 SysEx\\\n\tf0 f7\n"), "", 0},
    {"width 26 does not", {"-f26"}, one_track(sysex_event({0xF7})), listing("0 SysEx f0\\\n\tf7\n"), "", 0},
    {"width 20: after the first fold, lines of a few bytes", {"-f20"}, one_track(sysex_event({0x01, 0x02, 0xF7})),
     listing("0 SysEx\\\n\tf0 01 02\\\n\tf7\n"), "", 0},
    {"width 14 folds before every hex byte", {"-f14"}, one_track(sysex_event({0x01, 0xF7})),
     listing("0 SysEx\\\n\tf0\\\n\t01\\\n\tf7\n"), "", 0},
    {"width 1 folds before every text byte", {"-f1"}, one_track(text_event("a b")),
     listing("0 Meta Text \"\\\n\ta\\\n\t\\ \\\n\tb\"\n"), "", 0},
    {"a negative width folds before every byte", {"-f-5"}, one_track(text_event("ab") + sysex_event({0xF7})),
     listing("0 Meta Text \"\\\n\ta\\\n\tb\"\n0 SysEx\\\n\tf0\\\n\tf7\n"), "", 0},
    {"a width of 15 lets two hex bytes share a line", {"-f15"}, one_track(sysex_event({0x01, 0x02, 0xF7})),
     listing("0 SysEx\\\n\tf0 01\\\n\t02 f7\n"), "", 0},
    {"the closing characters are never folded", {"-f26"}, one_track(text_event("a") + bytes({0x00, 0xFF, 0x20, 0x01, 0x00})),
     listing("0 Meta Text \"a\"\n0 Meta 0x20 00\n"), "", 0},
    {"a line passes the width by one escape at most", {"-f27"}, one_track(text_event("\x01\x01")),
     listing("0 Meta Text \"\\x01\\\n\t\\x01\"\n"), "", 0},
    {"an empty payload under folding", {"-f1"}, one_track(bytes({0x00, 0xFF, 0x20, 0x00, 0x00, 0xFF, 0x01, 0x00})),
     listing("0 Meta 0x20\n0 Meta Text \"\"\n"), "", 0},
    {"width 0 never folds", {"-f0"}, one_track(text_event(std::string(100, 'x'))),
     listing("0 Meta Text \"" + std::string(100, 'x') + "\"\n"), "", 0},
};
INSTANTIATE_TEST_SUITE_P(Folding, Lines, ::testing::ValuesIn(fold_cases));

// The first packet does not end in f7, so the message stays open and the F7 packet 16 ticks later
// completes it. Joined, it has one line at the later time; with -m each packet keeps its own time,
// and the second is listed as Arb without an f0.
const ListingCase sysex_cases[] = {
    {"split sysex joined at the time of its last packet", {},
     one_track(bytes({0x00, 0xF0, 0x03, 0x43, 0x12, 0x00, 0x10, 0xF7, 0x02, 0x43, 0xF7})),
     listing("16 SysEx f0 43 12 00 43 f7\n"), "", 0},
    {"-m lists the parts apart", {"-m"}, one_track(bytes({0x00, 0xF0, 0x03, 0x43, 0x12, 0x00, 0x10, 0xF7, 0x02, 0x43, 0xF7})),
     listing("0 SysEx f0 43 12 00\n16 Arb 43 f7\n"), "", 0},
};
INSTANTIATE_TEST_SUITE_P(SystemExclusive, Lines, ::testing::ValuesIn(sysex_cases));

// The listing up to the fault, then one report.
const ListingCase fault_cases[] = {
    {"a data byte before any status", {}, one_track(bytes({0x00, 0xFF, 0x01, 0x00, 0x00, 0x3C, 0x40})),
     "MFile 0 1 96\nMTrk\n0 Meta Text \"\"\n", "Error: unexpected running status\n", 1},
    {"a missing continuation", {}, one_track(bytes({0x00, 0xC0, 0x01, 0x00, 0xF0, 0x01, 0x43, 0x00, 0xC0, 0x02})),
     "MFile 0 1 96\nMTrk\n0 PrCh ch=1 p=1\n", "Error: didn't find expected continuation of a sysex\n", 1},
    {"the same without merging", {"-m"}, one_track(bytes({0x00, 0xC0, 0x01, 0x00, 0xF0, 0x01, 0x43, 0x00, 0xC0, 0x02})),
     listing("0 PrCh ch=1 p=1\n0 SysEx f0 43\n0 PrCh ch=1 p=2\n"), "", 0},
    {"a system common byte", {}, one_track(bytes({0x00, 0xC0, 0x01, 0x00, 0xF4})), "MFile 0 1 96\nMTrk\n0 PrCh ch=1 p=1\n",
     "Error: unexpected byte: 0xf4\n", 1},
    {"end of input inside a track", {}, header_chunk(0, 1, 96) + "MTrk" + be32(10) + bytes({0x00, 0xC0, 0x01, 0x00, 0x90}),
     "MFile 0 1 96\nMTrk\n0 PrCh ch=1 p=1\n", "Error: premature EOF\n", 1},
    {"a fault after the last track is garbage", {}, one_track(end_of_track) + "MTrk" + be32(3) + bytes({0x00, 0xF4}),
     listing("0 Meta TrkEnd\n") + "MTrk\n", "Error: Garbage at end\n", 1},
};
// Lines listed before a fault stay in the output, but the track's closing TrkEnd is missing, so
// most faulty cases cannot use listing(). In the first case the meta event sets no running status,
// which leaves 0x3C without a status to follow. The premature end comes from a chunk that claims
// 10 bytes and holds 5. In the last case the header's one track is already complete, so the 0xF4
// is reported as garbage and not as an unexpected byte.
INSTANTIATE_TEST_SUITE_P(Faults, Lines, ::testing::ValuesIn(fault_cases));

// A sysex of 100,000 bytes: f0, 99,998 data bytes and f7.
Bytes long_sysex_file() {
    Bytes message;
    // Taking i modulo 128 keeps each data byte below 0x80, so the f7 added after the loop is the
    // message's sole status byte. hex_line repeats the formula and the count, and the two must
    // change together.
    for (int i = 0; i < 99998; ++i) message += static_cast<char>(i % 128);
    message += '\xF7';
    // The length takes three bytes of seven bits each: 6 * 16384 + 13 * 128 + 31 = 99,999. It is
    // written by hand, because sysex_event can write one length byte at most, so another message
    // size needs new bytes here.
    return one_track(bytes({0x00, 0xF0, 0x86, 0x8D, 0x1F}) + message);  // 99,999 bytes follow the f0
}

std::string hex_line() {
    std::string line = "0 SysEx f0";
    for (int i = 0; i < 99998; ++i) {
        // Room for the space, two hex digits and the terminating null. Values stay below 128, so
        // two digits are enough; a wider format would be cut short by snprintf.
        char two[4];
        std::snprintf(two, sizeof two, " %02x", i % 128);
        line += two;
    }
    return line + " f7\n";
}

TEST(LongPayloads, ASysexOf100000BytesIsListedWhole) {
    const Bytes file = long_sysex_file();
    const ProcessResult r = run_midilist_on({}, file);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // Comparing inside EXPECT_TRUE makes a failure print the size alone, where EXPECT_EQ would
    // print two strings of some 300,000 characters.
    EXPECT_TRUE(r.out == listing(hex_line())) << "listing of " << r.out.size() << " bytes differs";
}

TEST(LongPayloads, ASysexOf100000BytesFoldsIntoLinesThatJoinBackWhole) {
    const Bytes file = long_sysex_file();
    const ProcessResult r = run_midilist_on({"-f80"}, file);
    EXPECT_EQ(r.status, 0);
    // Undoing each break (backslash, newline, tab) gives back the unfolded line.
    std::string joined;
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < r.out.size(); ++i) {
        // A break stands in place of the space between two bytes, so one space goes back in.
        // Adding 2 here and 1 in the loop header passes all three characters. Hex lines hold no
        // other backslash, so nothing else can match.
        if (r.out.compare(i, 3, "\\\n\t") == 0) {
            joined += ' ';
            i += 2;
            ++breaks;
        } else {
            joined += r.out[i];
        }
    }
    EXPECT_TRUE(joined == listing(hex_line())) << "the folded lines do not join back";
    // The first line holds 19 bytes, every continuation line 23 (columns 14 to 80).
    EXPECT_EQ(breaks, (100000 - 19 + 22) / 23);
    // The text before the first backslash is the two heading lines (18 characters), "0 SysEx" (7)
    // and 19 bytes of three characters each: 25 + 57 = 82. In the check above, the 99,981 bytes
    // left after the first line fill 4,347 continuation lines exactly, and adding 22 before
    // dividing by 23 rounds up.
    EXPECT_EQ(r.out.substr(0, r.out.find('\\', 20)).size(), std::string("MFile 0 1 96\nMTrk\n0 SysEx").size() + 19 * 3);
}

}  // namespace
