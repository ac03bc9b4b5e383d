// Process-level tests of the time forms of the whole file: -s (seconds, six decimals) and -g
// (bar.beat.tick), alone and with -b and each other, on small files whose times are worked out
// by hand in the comments.
#include "process.h"
#include "smf_bytes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

Bytes tempo(int microseconds) {
    return bytes({0xFF, 0x51, 0x03, (microseconds >> 16) & 0xFF, (microseconds >> 8) & 0xFF, microseconds & 0xFF});
}
Bytes time_signature(int nn, int dd) { return bytes({0xFF, 0x58, 0x04, nn, dd, 0x18, 0x08}); }
const Bytes note_on = bytes({0x90, 0x3C, 0x40});   // key 60
const Bytes note_off = bytes({0x80, 0x3C, 0x40});

// The listing of a one-track format-0 file around its event lines.
std::string one_track(const std::string& lines, const std::string& division = "96") {
    return "MFile 0 1 " + division + "\nMTrk\n" + lines + "TrkEnd\n";
}

class TimeForms : public ::testing::TestWithParam<ListingCase> {};
TEST_P(TimeForms, AreListedExactly) { expect_listing(GetParam()); }

const ListingCase seconds_cases[] = {
    // 96 ticks at 500,000, then 96 at 250,000: 0.5 s + 0.25 s.
    {"a tempo change between a note-on and its note-off", {"-s"},
     smf(0, 96, {bytes({0x00}) + tempo(500000) + bytes({0x00}) + note_on + bytes({0x60}) + tempo(250000) + bytes({0x60}) +
                 note_off + end_of_track}),
     one_track("0.000000 Tempo 500000\n0.000000 On ch=1 n=60 v=64\n0.500000 Tempo 250000\n0.750000 Off ch=1 n=60 v=64\n"
               "0.750000 Meta TrkEnd\n"),
     "", 0},
    {"of several tempos at one tick the last holds", {"-s"},
     smf(0, 96, {bytes({0x00}) + tempo(1000000) + bytes({0x00}) + tempo(2000000) + bytes({0x60}) + note_on + end_of_track}),
     one_track("0.000000 Tempo 1000000\n0.000000 Tempo 2000000\n2.000000 On ch=1 n=60 v=64\n2.000000 Meta TrkEnd\n"), "", 0},
    {"500,000 microseconds a quarter note before the first tempo", {"-s"},
     smf(0, 96, {bytes({0x60}) + note_on + bytes({0x00}) + tempo(1000000) + bytes({0x60}) + note_off + end_of_track}),
     one_track("0.500000 On ch=1 n=60 v=64\n0.500000 Tempo 1000000\n1.500000 Off ch=1 n=60 v=64\n1.500000 Meta TrkEnd\n"),
     "", 0},
    // One microsecond a quarter: tick 47 is 0.49 us, tick 48 exactly half of one, which rounds up.
    {"a tempo of one microsecond rounds to the nearest, halves away from zero", {"-s"},
     smf(0, 96, {bytes({0x00}) + tempo(1) + bytes({0x2F}) + note_on + bytes({0x01}) + note_off + bytes({0x30}) + note_on +
                 end_of_track}),
     one_track("0.000000 Tempo 1\n0.000000 On ch=1 n=60 v=64\n0.000001 Off ch=1 n=60 v=64\n0.000001 On ch=1 n=60 v=64\n"
               "0.000001 Meta TrkEnd\n"),
     "", 0},
    // 16,777,215 / 96 = 174,762.65625 us a tick.
    {"the largest tempo", {"-s"},
     smf(0, 96, {bytes({0x00}) + tempo(16777215) + bytes({0x01}) + note_on + bytes({0x5F}) + note_off + end_of_track}),
     one_track("0.000000 Tempo 16777215\n0.174763 On ch=1 n=60 v=64\n16.777215 Off ch=1 n=60 v=64\n16.777215 Meta TrkEnd\n"),
     "", 0},
    {"a division of 480", {"-s"}, smf(0, 480, {bytes({0x83, 0x60}) + note_on + end_of_track}),
     one_track("0.500000 On ch=1 n=60 v=64\n0.500000 Meta TrkEnd\n", "480"), "", 0},
    // 481 x 500,000 / 960 = 250,520.83 us.
    {"a division of 960", {"-s"}, smf(0, 960, {bytes({0x83, 0x60}) + note_on + bytes({0x01}) + note_off + end_of_track}),
     one_track("0.250000 On ch=1 n=60 v=64\n0.250521 Off ch=1 n=60 v=64\n0.250521 Meta TrkEnd\n", "960"), "", 0},
    // 1000 ticks of 24 frames of 40 ticks a second: 1.041666.. s.
    {"SMPTE 24 frames of 40 ticks", {"-s"}, smf(0, 0xE828, {bytes({0x87, 0x68}) + note_on + end_of_track}),
     one_track("1.041667 On ch=1 n=60 v=64\n1.041667 Meta TrkEnd\n", "-24 40"), "", 0},
    {"SMPTE 25 frames of 40 ticks, whatever the tempo", {"-s"},
     smf(0, 0xE728, {bytes({0x00}) + tempo(1000000) + bytes({0x87, 0x68}) + note_on + end_of_track}),
     one_track("0.000000 Tempo 1000000\n1.000000 On ch=1 n=60 v=64\n1.000000 Meta TrkEnd\n", "-25 40"), "", 0},
    {"SMPTE 25 frames of 80 ticks", {"-s"}, smf(0, 0xE750, {bytes({0x8F, 0x50}) + note_on + end_of_track}),
     one_track("1.000000 On ch=1 n=60 v=64\n1.000000 Meta TrkEnd\n", "-25 80"), "", 0},
    // Code 29 is 30000/1001 frames a second: a tick of 80 a frame is 1001 / 2400 ms = 417.08 us.
    {"SMPTE 29.97 frames of 80 ticks", {"-s"},
     smf(0, 0xE350, {bytes({0x01}) + note_on + bytes({0x92, 0x5F}) + note_off + end_of_track}),
     one_track("0.000417 On ch=1 n=60 v=64\n1.001000 Off ch=1 n=60 v=64\n1.001000 Meta TrkEnd\n", "-29 80"), "", 0},
    {"SMPTE 30 frames of 80 ticks", {"-s"}, smf(0, 0xE250, {bytes({0x92, 0x60}) + note_on + end_of_track}),
     one_track("1.000000 On ch=1 n=60 v=64\n1.000000 Meta TrkEnd\n", "-30 80"), "", 0},
    // 200 quarter notes of 16,777,215 us at a division of 1: 3,355,443,000 us, past 2^31.
    {"a time beyond 2^31 microseconds", {"-s"},
     smf(0, 1, {bytes({0x00}) + tempo(16777215) + bytes({0x81, 0x48}) + note_on + end_of_track}),
     one_track("0.000000 Tempo 16777215\n3355.443000 On ch=1 n=60 v=64\n3355.443000 Meta TrkEnd\n", "1"), "", 0},
    // A delta of all 32 bits set takes the track time to -1: -500,000 / 96 us.
    {"a negative tick time is negative seconds", {"-s"},
     smf(0, 96, {bytes({0x8F, 0xFF, 0xFF, 0xFF, 0x7F}) + note_on + bytes({0x00, 0xFF, 0x2F, 0x00})}),
     one_track("-0.005208 On ch=1 n=60 v=64\n-0.005208 Meta TrkEnd\n"), "", 0},
    {"a division of 0 gives no seconds: ticks", {"-s"}, smf(0, 0, {bytes({0x60}) + note_on + end_of_track}),
     one_track("96 On ch=1 n=60 v=64\n96 Meta TrkEnd\n", "0"), "", 0},
    {"an SMPTE division of no ticks a frame gives no seconds: ticks", {"-s"},
     smf(0, 0xE700, {bytes({0x05}) + note_on + end_of_track}), one_track("5 On ch=1 n=60 v=64\n5 Meta TrkEnd\n", "-25 0"),
     "", 0},
    // The tempo map is the first track's: 192 ticks at 500,000 (1 s), then 1,000,000.
    {"format 1 with the tempo map in the first track and notes in the others", {"-s"},
     smf(1, 96,
         {bytes({0x00}) + tempo(500000) + bytes({0x81, 0x40}) + tempo(1000000) + end_of_track,
          bytes({0x60}) + note_on + bytes({0x81, 0x40}) + note_off + end_of_track,
          bytes({0x83, 0x00, 0x90, 0x40, 0x40}) + end_of_track}),
     "MFile 1 3 96\nMTrk\n0.000000 Tempo 500000\n1.000000 Tempo 1000000\n1.000000 Meta TrkEnd\nTrkEnd\n"
     "MTrk\n0.500000 On ch=1 n=60 v=64\n2.000000 Off ch=1 n=60 v=64\n2.000000 Meta TrkEnd\nTrkEnd\n"
     "MTrk\n3.000000 On ch=1 n=64 v=64\n3.000000 Meta TrkEnd\nTrkEnd\n",
     "", 0},
    // The second track's tempo holds from its tick on in every track, the first one's too.
    {"a tempo in a later track applies from its tick in every track", {"-s"},
     smf(1, 96,
         {bytes({0x81, 0x40}) + note_on + end_of_track, bytes({0x00}) + tempo(1000000) + bytes({0x60}) + note_on + end_of_track,
          bytes({0x60}) + note_on + end_of_track}),
     "MFile 1 3 96\nMTrk\n2.000000 On ch=1 n=60 v=64\n2.000000 Meta TrkEnd\nTrkEnd\n"
     "MTrk\n0.000000 Tempo 1000000\n1.000000 On ch=1 n=60 v=64\n1.000000 Meta TrkEnd\nTrkEnd\n"
     "MTrk\n1.000000 On ch=1 n=60 v=64\n1.000000 Meta TrkEnd\nTrkEnd\n",
     "", 0},
    {"in format 2 each track has a tempo map of its own", {"-s"},
     smf(2, 96, {bytes({0x00}) + tempo(1000000) + bytes({0x60}) + note_on + end_of_track, bytes({0x60}) + note_on + end_of_track}),
     "MFile 2 2 96\nMTrk\n0.000000 Tempo 1000000\n1.000000 On ch=1 n=60 v=64\n1.000000 Meta TrkEnd\nTrkEnd\n"
     "MTrk\n0.500000 On ch=1 n=60 v=64\n0.500000 Meta TrkEnd\nTrkEnd\n",
     "", 0},
};
INSTANTIATE_TEST_SUITE_P(Seconds, TimeForms, ::testing::ValuesIn(seconds_cases));

const ListingCase bar_cases[] = {
    // 4/4 bars of 384 ticks to 768, 3/4 bars of 288 to 1344, then 6/8 bars of six 48-tick beats.
    {"4/4, then 3/4, then 6/8", {"-g"},
     smf(0, 96,
         {bytes({0x00}) + time_signature(4, 2) + bytes({0x60}) + note_on + bytes({0x82, 0x30}) + note_on + bytes({0x82, 0x70}) +
          time_signature(3, 2) + bytes({0x82, 0x20}) + note_on + bytes({0x82, 0x20}) + time_signature(6, 3) + bytes({0x30}) +
          note_on + bytes({0x81, 0x6F}) + note_on + bytes({0x01}) + note_on + end_of_track}),
     one_track("1.1.0 TimeSig 4/4 24 8\n1.2.0 On ch=1 n=60 v=64\n2.1.16 On ch=1 n=60 v=64\n3.1.0 TimeSig 3/4 24 8\n"
               "4.1.0 On ch=1 n=60 v=64\n5.1.0 TimeSig 6/8 24 8\n5.2.0 On ch=1 n=60 v=64\n5.6.47 On ch=1 n=60 v=64\n"
               "6.1.0 On ch=1 n=60 v=64\n6.1.0 Meta TrkEnd\n"),
     "", 0},
    // The signature's own line is stamped before it: beat 2 of bar 2. Then bar 3 starts there.
    {"a signature in the middle of a bar starts a new bar", {"-g"},
     smf(0, 96,
         {bytes({0x00}) + time_signature(4, 2) + bytes({0x83, 0x60}) + time_signature(3, 2) + bytes({0x00}) + note_on +
          bytes({0x82, 0x1F}) + note_on + bytes({0x01}) + note_on + end_of_track}),
     one_track("1.1.0 TimeSig 4/4 24 8\n2.2.0 TimeSig 3/4 24 8\n3.1.0 On ch=1 n=60 v=64\n3.3.95 On ch=1 n=60 v=64\n"
               "4.1.0 On ch=1 n=60 v=64\n4.1.0 Meta TrkEnd\n"),
     "", 0},
    // Under 4/4 alone, tick 768 would be 3.1.0; the second track's 3/4 at 384 (a bar line) makes
    // it 3.2.0 in the first track too.
    {"a signature in a later track applies from its tick in every track", {"-g"},
     smf(1, 96,
         {bytes({0x00}) + time_signature(4, 2) + bytes({0x83, 0x00}) + note_on + bytes({0x83, 0x00}) + note_on + end_of_track,
          bytes({0x83, 0x00}) + time_signature(3, 2) + bytes({0x82, 0x20}) + note_on + end_of_track,
          bytes({0x85, 0x20}) + note_on + end_of_track}),
     "MFile 1 3 96\nMTrk\n1.1.0 TimeSig 4/4 24 8\n2.1.0 On ch=1 n=60 v=64\n3.2.0 On ch=1 n=60 v=64\n3.2.0 Meta TrkEnd\n"
     "TrkEnd\nMTrk\n2.1.0 TimeSig 3/4 24 8\n3.1.0 On ch=1 n=60 v=64\n3.1.0 Meta TrkEnd\nTrkEnd\n"
     "MTrk\n3.1.0 On ch=1 n=60 v=64\n3.1.0 Meta TrkEnd\nTrkEnd\n",
     "", 0},
    // 0/4 has no bars: its stretch lists ticks and counts as bar 1; 4/4 at 384 starts bar 2.
    {"a numerator of 0 gives no bars, and its stretch counts as one bar", {"-g"},
     smf(0, 96,
         {bytes({0x00}) + time_signature(0, 2) + bytes({0x00}) + note_on + bytes({0x64}) + note_on + bytes({0x82, 0x1C}) +
          time_signature(4, 2) + bytes({0x00}) + note_on + end_of_track}),
     one_track("1.1.0 TimeSig 0/4 24 8\n0 On ch=1 n=60 v=64\n100 On ch=1 n=60 v=64\n384 TimeSig 4/4 24 8\n"
               "2.1.0 On ch=1 n=60 v=64\n2.1.0 Meta TrkEnd\n"),
     "", 0},
    {"an SMPTE division gives no bars: ticks", {"-g"}, smf(0, 0xE728, {bytes({0x83, 0x74}) + note_on + end_of_track}),
     one_track("500 On ch=1 n=60 v=64\n500 Meta TrkEnd\n", "-25 40"), "", 0},
    {"a negative tick time gives no bars: ticks", {"-g"},
     smf(0, 96, {bytes({0x8F, 0xFF, 0xFF, 0xFF, 0x7F}) + note_on + bytes({0x00, 0xFF, 0x2F, 0x00})}),
     one_track("-1 On ch=1 n=60 v=64\n-1 Meta TrkEnd\n"), "", 0},
    {"before any time signature, 4/4", {"-g"}, smf(0, 120, {bytes({0x83, 0x5F}) + note_on + bytes({0x01}) + note_on + end_of_track}),
     one_track("1.4.119 On ch=1 n=60 v=64\n2.1.0 On ch=1 n=60 v=64\n2.1.0 Meta TrkEnd\n", "120"), "", 0},
};
INSTANTIATE_TEST_SUITE_P(Bars, TimeForms, ::testing::ValuesIn(bar_cases));

const Bytes a_beat_in = smf(0, 96, {bytes({0x60}) + note_on + end_of_track});

const ListingCase flag_cases[] = {
    {"-sg: seconds, then bars", {"-sg"}, a_beat_in, one_track("0.500000 1.2.0 On ch=1 n=60 v=64\n0.500000 1.2.0 Meta TrkEnd\n"), "", 0},
    {"-gs: the fields in their fixed order, not in that of the flags", {"-gs"}, a_beat_in,
     one_track("0.500000 1.2.0 On ch=1 n=60 v=64\n0.500000 1.2.0 Meta TrkEnd\n"), "", 0},
    {"-bs: measures, then seconds", {"-bs"}, a_beat_in, one_track("0:1:0 0.500000 On ch=1 n=60 v=64\n0:1:0 0.500000 Meta TrkEnd\n"),
     "", 0},
    {"-s -t: in two arguments", {"-s", "-t"}, a_beat_in,
     one_track("0:1:0 0.500000 On ch=1 n=60 v=64\n0:1:0 0.500000 Meta TrkEnd\n"), "", 0},
    {"-gb: measures, then bars", {"-gb"}, a_beat_in, one_track("0:1:0 1.2.0 On ch=1 n=60 v=64\n0:1:0 1.2.0 Meta TrkEnd\n"), "", 0},
    {"-gsb: all three", {"-gsb"}, a_beat_in,
     one_track("0:1:0 0.500000 1.2.0 On ch=1 n=60 v=64\n0:1:0 0.500000 1.2.0 Meta TrkEnd\n"), "", 0},
    {"upper case S and G", {"-GS"}, a_beat_in, one_track("0.500000 1.2.0 On ch=1 n=60 v=64\n0.500000 1.2.0 Meta TrkEnd\n"), "", 0},
    {"-G alone", {"-G"}, a_beat_in, one_track("1.2.0 On ch=1 n=60 v=64\n1.2.0 Meta TrkEnd\n"), "", 0},
    {"-bt: b and t are one form", {"-bt"}, a_beat_in, one_track("0:1:0 On ch=1 n=60 v=64\n0:1:0 Meta TrkEnd\n"), "", 0},
    {"-ss -s: a repeated letter is one form", {"-ss", "-s"}, a_beat_in,
     one_track("0.500000 On ch=1 n=60 v=64\n0.500000 Meta TrkEnd\n"), "", 0},
};
INSTANTIATE_TEST_SUITE_P(Flags, TimeForms, ::testing::ValuesIn(flag_cases));

// Several forms at once: each field is what its form alone prints, or the tick time where the
// form has none.
const ListingCase several_form_cases[] = {
    // 4/4 and 500,000 at 0; 250,000 at 384 (2 s); 3/4 at 480 (2.25 s, beat 2 of bar 2), which
    // leaves 1 whole measure counted and starts bar 3; tick 768 is 1 s after 384, one 3/4 bar on.
    {"measures, seconds and bars through tempos and time signatures", {"-bsg"},
     smf(0, 96,
         {bytes({0x00}) + time_signature(4, 2) + bytes({0x00}) + tempo(500000) + bytes({0x60}) + note_on + bytes({0x82, 0x20}) +
          tempo(250000) + bytes({0x60}) + time_signature(3, 2) + bytes({0x82, 0x20}) + note_off + end_of_track}),
     one_track("0:0:0 0.000000 1.1.0 TimeSig 4/4 24 8\n0:0:0 0.000000 1.1.0 Tempo 500000\n"
               "0:1:0 0.500000 1.2.0 On ch=1 n=60 v=64\n1:0:0 2.000000 2.1.0 Tempo 250000\n"
               "1:1:0 2.250000 2.2.0 TimeSig 3/4 24 8\n2:0:0 3.000000 4.1.0 Off ch=1 n=60 v=64\n"
               "2:0:0 3.000000 4.1.0 Meta TrkEnd\n"),
     "", 0},
    // 25 frames of 40 ticks: 1,000 ticks a second; no measures nor bars.
    {"an SMPTE division: ticks in the fields of measures and bars", {"-bsg"}, smf(0, 0xE728, {bytes({0x60}) + note_on + end_of_track}),
     one_track("96 0.096000 96 On ch=1 n=60 v=64\n96 0.096000 96 Meta TrkEnd\n", "-25 40"), "", 0},
    {"a division of 0: ticks in every field", {"-sg"}, smf(0, 0, {bytes({0x60}) + note_on + end_of_track}),
     one_track("96 96 On ch=1 n=60 v=64\n96 96 Meta TrkEnd\n", "0"), "", 0},
    // The signature's own line has the meter before it; the stretch of 0/4 has no bars.
    {"a stretch without bars: the tick time in the field of bars", {"-sg"},
     smf(0, 96, {bytes({0x00}) + time_signature(0, 2) + bytes({0x60}) + note_on + end_of_track}),
     one_track("0.000000 1.1.0 TimeSig 0/4 24 8\n0.500000 96 On ch=1 n=60 v=64\n0.500000 96 Meta TrkEnd\n"), "", 0},
    // Tick -1: 0:0:-1 in measures, -500,000 / 96 us, no bars.
    {"a negative tick time in every form", {"-bsg"},
     smf(0, 96, {bytes({0x8F, 0xFF, 0xFF, 0xFF, 0x7F}) + note_on + bytes({0x00, 0xFF, 0x2F, 0x00})}),
     one_track("0:0:-1 -0.005208 -1 On ch=1 n=60 v=64\n0:0:-1 -0.005208 -1 Meta TrkEnd\n"), "", 0},
    // The second track is measured against the first one's 3/4 at 480 (1 measure counted), and
    // its seconds and bars take the first one's tempo and meter from their ticks on.
    {"a second track in measures, seconds and bars", {"-bsg", "-nv"},
     smf(1, 96,
         {bytes({0x00}) + tempo(1000000) + bytes({0x83, 0x60}) + time_signature(3, 2) + end_of_track,
          bytes({0x60}) + note_on + bytes({0x83, 0x00}) + note_off + end_of_track}),
     "MFile 1 2 96\nMTrk\n0:0:0 0.000000 1.1.0 Tempo 1000000\n1:1:0 5.000000 2.2.0 TimeSig 3/4 24 8\n"
     "1:0:0 5.000000 3.1.0 Meta TrkEnd\nTrkEnd\n"
     "MTrk\n0:-1:0 1.000000 1.2.0 On ch=1 note=c5 vol=64\n1:0:0 5.000000 3.1.0 Off ch=1 note=c5 vol=64\n"
     "1:0:0 5.000000 3.1.0 Meta TrkEnd\nTrkEnd\n",
     "", 0},
    {"a damaged file: the lines up to the fault, then the report", {"-sg"},
     smf(0, 96, {bytes({0x60}) + note_on + bytes({0x00, 0xF4})}),
     "MFile 0 1 96\nMTrk\n0.500000 1.2.0 On ch=1 n=60 v=64\n", "Error: unexpected byte: 0xf4\n", 1},
};
INSTANTIATE_TEST_SUITE_P(SeveralForms, TimeForms, ::testing::ValuesIn(several_form_cases));

// ---- One map of the whole file ----

// Every tempo and signature of every track holds from its tick on in every track (format 2:
// in its own), track by track and in one time order alike. Division 96: a beat of 96 ticks.
const Bytes tempo_in_a_third_track =
    smf(1, 96, {bytes({0x60}) + note_on + end_of_track, bytes({0x60}) + note_on + bytes({0x81, 0x40}) + note_on + end_of_track,
                bytes({0x81, 0x40}) + tempo(1000000) + end_of_track});
// Tick 96, beat 2 of bar 1, in three tracks; the second holds a 3/4 and a tempo there, after its
// note. A line of that tick is in bar 2 once the signature has been listed before it.
const Bytes one_tick_in_three_tracks =
    smf(1, 96, {bytes({0x60}) + note_on + bytes({0x60}) + note_on + end_of_track,
                bytes({0x60}) + note_on + bytes({0x00}) + time_signature(3, 2) + bytes({0x00}) + tempo(250000) + bytes({0x60}) +
                    note_on + end_of_track,
                bytes({0x60}) + note_on + end_of_track});

const ListingCase whole_file_cases[] = {
    // Tick 288 of the second track: 192 ticks at 500,000 (1 s), then 96 at 1,000,000 (1 s).
    {"a tempo in the third track changes the seconds of the second track's later notes", {"-s"}, tempo_in_a_third_track,
     "MFile 1 3 96\nMTrk\n0.500000 On ch=1 n=60 v=64\n0.500000 Meta TrkEnd\nTrkEnd\n"
     "MTrk\n0.500000 On ch=1 n=60 v=64\n2.000000 On ch=1 n=60 v=64\n2.000000 Meta TrkEnd\nTrkEnd\n"
     "MTrk\n1.000000 Tempo 1000000\n1.000000 Meta TrkEnd\nTrkEnd\n",
     "", 0},
    {"the same in one time order", {"-a", "-s"}, tempo_in_a_third_track,
     "MFile 1 3 96\n0.000000 1 MTrk\n0.000000 2 MTrk\n0.000000 3 MTrk\n0.500000 1 On ch=1 n=60 v=64\n"
     "0.500000 1 Meta TrkEnd\n0.500000 1 TrkEnd\n0.500000 2 On ch=1 n=60 v=64\n1.000000 3 Tempo 1000000\n"
     "1.000000 3 Meta TrkEnd\n1.000000 3 TrkEnd\n2.000000 2 On ch=1 n=60 v=64\n2.000000 2 Meta TrkEnd\n2.000000 2 TrkEnd\n",
     "", 0},
    // After tick 96, 3/4 bars of 288 from bar 2 and 250,000 a quarter: tick 192 is 0.75 s, 2.2.0.
    {"one tick in several tracks: one time, and the bar that a signature starts once it is listed", {"-sg"},
     one_tick_in_three_tracks,
     "MFile 1 3 96\nMTrk\n0.500000 1.2.0 On ch=1 n=60 v=64\n0.750000 2.2.0 On ch=1 n=60 v=64\n0.750000 2.2.0 Meta TrkEnd\n"
     "TrkEnd\nMTrk\n0.500000 1.2.0 On ch=1 n=60 v=64\n0.500000 1.2.0 TimeSig 3/4 24 8\n0.500000 2.1.0 Tempo 250000\n"
     "0.750000 2.2.0 On ch=1 n=60 v=64\n0.750000 2.2.0 Meta TrkEnd\nTrkEnd\n"
     "MTrk\n0.500000 2.1.0 On ch=1 n=60 v=64\n0.500000 2.1.0 Meta TrkEnd\nTrkEnd\n",
     "", 0},
    {"the same in one time order, whose bars never go back", {"-a", "-sg"}, one_tick_in_three_tracks,
     "MFile 1 3 96\n0.000000 1.1.0 1 MTrk\n0.000000 1.1.0 2 MTrk\n0.000000 1.1.0 3 MTrk\n0.500000 1.2.0 1 On ch=1 n=60 v=64\n"
     "0.500000 1.2.0 2 On ch=1 n=60 v=64\n0.500000 1.2.0 2 TimeSig 3/4 24 8\n0.500000 2.1.0 2 Tempo 250000\n"
     "0.500000 2.1.0 3 On ch=1 n=60 v=64\n0.500000 2.1.0 3 Meta TrkEnd\n0.500000 2.1.0 3 TrkEnd\n"
     "0.750000 2.2.0 1 On ch=1 n=60 v=64\n0.750000 2.2.0 1 Meta TrkEnd\n0.750000 2.2.0 1 TrkEnd\n"
     "0.750000 2.2.0 2 On ch=1 n=60 v=64\n0.750000 2.2.0 2 Meta TrkEnd\n0.750000 2.2.0 2 TrkEnd\n",
     "", 0},
    // 1,000,000 and 3/4 in the first track, 250,000 and 2/4 in the second, all at tick 0: the
    // second's stand. Tick 288 is 0.75 s, and beat 2 of bar 2 of 2/4.
    {"of two tempos and two signatures at one tick in two tracks, the higher track's stand", {"-sg"},
     smf(1, 96,
         {bytes({0x00}) + tempo(1000000) + bytes({0x00}) + time_signature(3, 2) + bytes({0x82, 0x20}) + note_on + end_of_track,
          bytes({0x00}) + tempo(250000) + bytes({0x00}) + time_signature(2, 2) + bytes({0x82, 0x20}) + note_on + end_of_track}),
     "MFile 1 2 96\nMTrk\n0.000000 1.1.0 Tempo 1000000\n0.000000 1.1.0 TimeSig 3/4 24 8\n0.750000 2.2.0 On ch=1 n=60 v=64\n"
     "0.750000 2.2.0 Meta TrkEnd\nTrkEnd\nMTrk\n0.000000 1.1.0 Tempo 250000\n0.000000 1.1.0 TimeSig 2/4 24 8\n"
     "0.750000 2.2.0 On ch=1 n=60 v=64\n0.750000 2.2.0 Meta TrkEnd\nTrkEnd\n",
     "", 0},
    // Tick 288: 3 s and bar 2 under the first track's 1,000,000 and 3/4; 1.5 s and 1.4.0 in the second.
    {"in format 2 each track keeps maps of its own, in one time order too", {"-a", "-sg"},
     smf(2, 96,
         {bytes({0x00}) + tempo(1000000) + bytes({0x00}) + time_signature(3, 2) + bytes({0x82, 0x20}) + note_on + end_of_track,
          bytes({0x82, 0x20}) + note_on + end_of_track}),
     "MFile 2 2 96\n0.000000 1.1.0 1 MTrk\n0.000000 1.1.0 1 Tempo 1000000\n0.000000 1.1.0 1 TimeSig 3/4 24 8\n"
     "0.000000 1.1.0 2 MTrk\n3.000000 2.1.0 1 On ch=1 n=60 v=64\n3.000000 2.1.0 1 Meta TrkEnd\n3.000000 2.1.0 1 TrkEnd\n"
     "1.500000 1.4.0 2 On ch=1 n=60 v=64\n1.500000 1.4.0 2 Meta TrkEnd\n1.500000 1.4.0 2 TrkEnd\n",
     "", 0},
    // The second track's tempo was read before the third track's fault, so it holds in the first.
    {"a fault after a tempo: the tempo holds, and the listing ends as without the maps", {"-sg"},
     smf(1, 96, {bytes({0x81, 0x40}) + note_on + end_of_track, bytes({0x00}) + tempo(1000000) + end_of_track,
                 bytes({0x60}) + note_on + bytes({0x00, 0xF4})}),
     "MFile 1 3 96\nMTrk\n2.000000 1.3.0 On ch=1 n=60 v=64\n2.000000 1.3.0 Meta TrkEnd\nTrkEnd\n"
     "MTrk\n0.000000 1.1.0 Tempo 1000000\n0.000000 1.1.0 Meta TrkEnd\nTrkEnd\nMTrk\n1.000000 1.2.0 On ch=1 n=60 v=64\n",
     "Error: unexpected byte: 0xf4\n", 1},
    {"a fault before a tempo: the maps do not hold it", {"-a", "-s"},
     smf(1, 96, {bytes({0x81, 0x40}) + note_on + end_of_track, bytes({0x00, 0xF4, 0x00}) + tempo(1000000) + end_of_track}),
     "MFile 1 2 96\n0.000000 1 MTrk\n0.000000 2 MTrk\n1.000000 1 On ch=1 n=60 v=64\n1.000000 1 Meta TrkEnd\n1.000000 1 TrkEnd\n",
     "Error: unexpected byte: 0xf4\n", 1},
};
INSTANTIATE_TEST_SUITE_P(WholeFile, TimeForms, ::testing::ValuesIn(whole_file_cases));

// Standard input that cannot be read at an offset (a pipe) is copied as the first pass reads
// it, and listed from the copy exactly as a file is; so is one whose reading ends in a fault.
TEST(WholeFileInput, APipeIsListedAsTheFileIs) {
    for (const ListingCase& c : whole_file_cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = run_midilist_on_pipe(c.args, c.input);
        EXPECT_EQ(escaped(r.out), escaped(c.out));
        EXPECT_EQ(escaped(r.err), escaped(c.err));
        EXPECT_EQ(r.status, c.status);
    }
}

// Standard input of which the caller has read a part: the first pass and the lines both read
// the file from where it stands.
TEST(WholeFileInput, StandardInputReadInPartIsListedFromWhereItStands) {
    const ListingCase& c = whole_file_cases[0];
    const std::string dir = make_temp_dir();
    write_file(dir + "/input", "read before " + c.input);
    const int fd = open((dir + "/input").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 12, SEEK_SET), 12);
    ProcessOptions options;
    options.stdin_fd = fd;
    const ProcessResult r = run_process(MIDILIST_BIN, c.args, dir, "", options);
    close(fd);
    remove_tree(dir);
    EXPECT_EQ(escaped(r.out), escaped(c.out));
    EXPECT_EQ(escaped(r.err), "");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
