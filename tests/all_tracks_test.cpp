// Process-level tests of -a, every track's lines in one time order: small byte fixtures whose
// listings are worked out by hand, a pipe as the input, and every corpus file under several
// flag sets, whose -a lines must be the track-by-track listing's lines, each with its track.
#include "process.h"
#include "smf_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <tuple>
#include <string_view>
#include <fcntl.h>
#include <unistd.h>

namespace {

// ---- Small files ----

Bytes tempo(int microseconds) {
    return bytes({0xFF, 0x51, 0x03, (microseconds >> 16) & 0xFF, (microseconds >> 8) & 0xFF, microseconds & 0xFF});
}
Bytes time_signature(int nn, int dd) { return bytes({0xFF, 0x58, 0x04, nn, dd, 0x18, 0x08}); }

// Three tracks and an empty one between them: lines at one time in all three, the lower track
// first, and in the file's order within a track.
const Bytes first_track = bytes({0x00}) + time_signature(3, 2) + bytes({0x60, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40}) + end_of_track;
const Bytes second_track = bytes({0x30, 0x91, 0x40, 0x50, 0x30, 0xF0, 0x05, 0x01, 0x02, 0x03, 0x04, 0xF7, 0x00, 0x81, 0x40, 0x00}) +
                           end_of_track;
const Bytes fourth_track = bytes({0x60, 0x92, 0x30, 0x30}) + end_of_track;
const Bytes four_tracks = smf(1, 96, {first_track, second_track, "", fourth_track});
const std::string four_tracks_listing =
    "MFile 1 4 96\n"
    "0 1 MTrk\n"
    "0 1 TimeSig 3/4 24 8\n"
    "0 2 MTrk\n"
    "0 3 MTrk\n"
    "0 3 TrkEnd\n"
    "0 4 MTrk\n"
    "48 2 On ch=2 n=64 v=80\n"
    "96 1 On ch=1 n=60 v=64\n"
    "96 2 SysEx f0 01 02 03 04 f7\n"
    "96 2 Off ch=2 n=64 v=0\n"
    "96 2 Meta TrkEnd\n"
    "96 2 TrkEnd\n"
    "96 4 On ch=3 n=48 v=48\n"
    "96 4 Meta TrkEnd\n"
    "96 4 TrkEnd\n"
    "192 1 Off ch=1 n=60 v=64\n"
    "192 1 Meta TrkEnd\n"
    "192 1 TrkEnd\n";

// The same three tracks without the empty one.
const Bytes three_tracks = smf(1, 96, {first_track, second_track, fourth_track});
const std::string three_tracks_head =
    "MFile 1 3 96\n"
    "0 1 MTrk\n"
    "0 1 TimeSig 3/4 24 8\n"
    "0 2 MTrk\n";
const std::string three_tracks_listing = three_tracks_head +
                                         "0 3 MTrk\n"
                                         "48 2 On ch=2 n=64 v=80\n"
                                         "96 1 On ch=1 n=60 v=64\n"
                                         "96 2 SysEx f0 01 02 03 04 f7\n"
                                         "96 2 Off ch=2 n=64 v=0\n"
                                         "96 2 Meta TrkEnd\n"
                                         "96 2 TrkEnd\n"
                                         "96 3 On ch=3 n=48 v=48\n"
                                         "96 3 Meta TrkEnd\n"
                                         "96 3 TrkEnd\n"
                                         "192 1 Off ch=1 n=60 v=64\n"
                                         "192 1 Meta TrkEnd\n"
                                         "192 1 TrkEnd\n";
// Cut after the second track's note-on: the first track is listed whole, the second up to the
// cut, and the third, never reached by the reading, not at all.
const std::size_t cut_in_second = header_chunk(1, 3, 96).size() + track_chunk(first_track).size() + 8 + 6;
const std::string cut_listing = three_tracks_head +
                                "48 2 On ch=2 n=64 v=80\n"
                                "96 1 On ch=1 n=60 v=64\n"
                                "192 1 Off ch=1 n=60 v=64\n"
                                "192 1 Meta TrkEnd\n"
                                "192 1 TrkEnd\n";

// Two tracks whose time signatures move the measures of the track after them: the second
// track's lines are measured from the first track's last signature, as the track-by-track
// listing measures them, though they come before it in time. Division 96: 4/4 at 0 and 3/4
// at 960 (2:2:0) in the first track; in the second, 0 is -1:-1:0 and 100 is 0:-2:-92.
const Bytes measured = smf(1, 96, {bytes({0x00}) + time_signature(4, 2) + bytes({0x87, 0x40}) + time_signature(3, 2) + end_of_track,
                                   bytes({0x00, 0x90, 0x3C, 0x40, 0x64, 0x80, 0x3C, 0x40}) + end_of_track});

// Tempo 250,000 at tick 96 of the first track; in the second a note at 48 (0.25 s) and one at
// 192 (0.5 + 0.25 s). Bars of 3/4: tick 192 is bar 1, beat 3.
const Bytes timed = smf(1, 96, {bytes({0x00}) + time_signature(3, 2) + bytes({0x60}) + tempo(250000) + end_of_track,
                                bytes({0x30, 0x90, 0x3C, 0x40, 0x81, 0x10, 0x80, 0x3C, 0x40}) + end_of_track});

// Format 2: each track is a song of its own, its tempos its own.
const Bytes patterns = smf(2, 96, {bytes({0x00}) + tempo(250000) + bytes({0x60, 0x90, 0x3C, 0x40}) + end_of_track,
                                   bytes({0x60, 0x90, 0x3E, 0x40}) + end_of_track});

// A sysex of 24 bytes that folds at width 40 (after 4 bytes, then after every 10) in the first
// track, and notes of the second at its time: its folded lines stay under it.
const Bytes folded = smf(1, 96, {bytes({0x00, 0xF0, 0x17}) + Bytes(22, '\x11') + bytes({0xF7, 0x60, 0x90, 0x3C, 0x40}) + end_of_track,
                                 bytes({0x00, 0x91, 0x3C, 0x40, 0x60, 0x81, 0x3C, 0x40}) + end_of_track});

// The first track's length field is one short: its last event is read whole all the same,
// and the second track begins after it, where the reading stands, not where the field says.
Bytes short_length() {
    const Bytes events = bytes({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40}) + end_of_track;
    return header_chunk(1, 2, 96) + "MTrk" + be32(static_cast<std::uint32_t>(events.size() - 1)) + events +
           track_chunk(bytes({0x30, 0x91, 0x40, 0x50}) + end_of_track);
}
// The first track's length field runs 4 bytes into the second chunk: the reading takes "MTrk"
// as two events (a delta of 0x4D, then 0x54 0x72 under the running status of note-on; a delta
// of 0x6B and the length's bytes 00 00 as a note-on of key 0, velocity 0), and the second
// chunk's tag is then looked for in the middle of its length field.
Bytes long_length() {
    const Bytes events = bytes({0x00, 0x90, 0x3C, 0x40}) + end_of_track;
    return header_chunk(1, 2, 96) + "MTrk" + be32(static_cast<std::uint32_t>(events.size() + 4)) + events +
           track_chunk(bytes({0x30, 0x91, 0x40, 0x50}) + end_of_track);
}

// A track whose last event, a system-exclusive message at 192 with no F7, waits for packets
// that never come and is dropped at the end of its chunk (which has no end-of-track meta):
// its last line is the note-off at 96, and TrkEnd comes at that line's time, before the
// second track's lines at 150. With -m the message is a line of its own.
const Bytes dropped_sysex = smf(1, 96, {bytes({0x00, 0x90, 0x3C, 0x40,  // 0 On
                                               0x60, 0x80, 0x3C, 0x40,  // 96 Off
                                               0x60, 0xF0, 0x02, 0x01, 0x02}),  // 192 F0 01 02, no F7
                                        bytes({0x81, 0x16, 0x90, 0x3E, 0x40}) + end_of_track});  // 150 On
const std::string dropped_sysex_head = "MFile 1 2 96\n0 1 MTrk\n0 1 On ch=1 n=60 v=64\n0 2 MTrk\n96 1 Off ch=1 n=60 v=64\n";

class AllTracks : public ::testing::TestWithParam<ListingCase> {};
TEST_P(AllTracks, AreListedExactly) { expect_listing(GetParam()); }
std::string case_name(const ::testing::TestParamInfo<ListingCase>& param) { return "case" + std::to_string(param.index); }

const ListingCase order_cases[] = {
    {"by time, the lower track first at one time, the file's order within a track", {"-a"}, four_tracks, four_tracks_listing, "", 0},
    {"-A is -a", {"-A"}, four_tracks, four_tracks_listing, "", 0},
    {"format 0", {"-a"}, smf(0, 96, {bytes({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40}) + end_of_track}),
     "MFile 0 1 96\n0 1 MTrk\n0 1 On ch=1 n=60 v=64\n96 1 Off ch=1 n=60 v=64\n96 1 Meta TrkEnd\n96 1 TrkEnd\n", "", 0},
    {"an RMID file is the file in its data chunk", {"-a"}, rmid(three_tracks), three_tracks_listing, "", 0},
    {"zero tracks", {"-a"}, header_chunk(1, 0, 96), "MFile 1 0 96\n", "", 0},
    {"a header of zero tracks before a track: the track is listed", {"-a"}, header_chunk(1, 0, 96) + track_chunk(end_of_track),
     "MFile 1 0 96\n0 1 MTrk\n0 1 Meta TrkEnd\n0 1 TrkEnd\n", "", 0},
    {"more tracks than the header says", {"-a"},
     header_chunk(1, 1, 96) + track_chunk(bytes({0x10, 0x90, 0x3C, 0x40}) + end_of_track) + track_chunk(bytes({0x08, 0x90, 0x3E, 0x40}) + end_of_track),
     "MFile 1 1 96\n0 1 MTrk\n0 2 MTrk\n8 2 On ch=1 n=62 v=64\n8 2 Meta TrkEnd\n8 2 TrkEnd\n16 1 On ch=1 n=60 v=64\n16 1 Meta TrkEnd\n"
     "16 1 TrkEnd\n", "", 0},
    {"an empty input", {"-a"}, "", "", "", 0},
    {"TrkEnd at the last event, which may follow the end-of-track meta", {"-a"},
     smf(1, 96, {end_of_track + bytes({0x40, 0x90, 0x3C, 0x40}), bytes({0x20, 0x90, 0x3E, 0x40})}),
     "MFile 1 2 96\n0 1 MTrk\n0 1 Meta TrkEnd\n0 2 MTrk\n32 2 On ch=1 n=62 v=64\n32 2 TrkEnd\n64 1 On ch=1 n=60 v=64\n64 1 TrkEnd\n",
     "", 0},
    {"a track of running status and long delta times", {"-a"},
     smf(1, 96, {bytes({0x83, 0x60, 0x90, 0x3C, 0x40, 0x83, 0x60, 0x3C, 0x00}), bytes({0x87, 0x40, 0xC0, 0x05})}),
     "MFile 1 2 96\n0 1 MTrk\n0 2 MTrk\n480 1 On ch=1 n=60 v=64\n960 1 On ch=1 n=60 v=0\n960 1 TrkEnd\n960 2 PrCh ch=1 p=5\n"
     "960 2 TrkEnd\n", "", 0},
    {"TrkEnd at the time of the track's last line, not of a system-exclusive message dropped after it", {"-a"}, dropped_sysex,
     dropped_sysex_head + "96 1 TrkEnd\n150 2 On ch=1 n=62 v=64\n150 2 Meta TrkEnd\n150 2 TrkEnd\n", "", 0},
    {"-m: the message has a line, and TrkEnd its time", {"-am"}, dropped_sysex,
     dropped_sysex_head + "150 2 On ch=1 n=62 v=64\n150 2 Meta TrkEnd\n150 2 TrkEnd\n192 1 SysEx f0 01 02\n192 1 TrkEnd\n", "", 0},
    // A delta of 0x0FFFFFF0 takes the first track from 96 back to 80: its line comes at once,
    // after the line before it, and the track's lines stay in the file's order.
    {"a track whose time goes back keeps the file's order", {"-a"},
     smf(1, 96, {bytes({0x60, 0x90, 0x3C, 0x40, 0x8F, 0xFF, 0xFF, 0xFF, 0x70, 0x80, 0x3C, 0x40, 0x40, 0x90, 0x3E, 0x40}) + end_of_track,
                 bytes({0x00, 0x91, 0x3C, 0x40, 0x30, 0x81, 0x3C, 0x40, 0x30, 0x91, 0x3C, 0x40}) + end_of_track}),
     "MFile 1 2 96\n0 1 MTrk\n0 2 MTrk\n0 2 On ch=2 n=60 v=64\n48 2 Off ch=2 n=60 v=64\n96 1 On ch=1 n=60 v=64\n"
     "80 1 Off ch=1 n=60 v=64\n96 2 On ch=2 n=60 v=64\n96 2 Meta TrkEnd\n96 2 TrkEnd\n144 1 On ch=1 n=62 v=64\n"
     "144 1 Meta TrkEnd\n144 1 TrkEnd\n", "", 0},
};
INSTANTIATE_TEST_SUITE_P(Order, AllTracks, ::testing::ValuesIn(order_cases), case_name);

const ListingCase form_cases[] = {
    {"-b: the track after the measures, as the track-by-track listing measures them", {"-ab"}, measured,
     "MFile 1 2 96\n0:0:0 1 MTrk\n0:0:0 1 TimeSig 4/4 24 8\n-1:-1:0 2 MTrk\n-1:-1:0 2 On ch=1 n=60 v=64\n"
     "0:-2:-92 2 Off ch=1 n=60 v=64\n0:-2:-92 2 Meta TrkEnd\n0:-2:-92 2 TrkEnd\n2:2:0 1 TimeSig 3/4 24 8\n2:0:0 1 Meta TrkEnd\n"
     "2:0:0 1 TrkEnd\n", "", 0},
    {"-s: the track after the seconds", {"-as"}, timed,
     "MFile 1 2 96\n0.000000 1 MTrk\n0.000000 1 TimeSig 3/4 24 8\n0.000000 2 MTrk\n0.250000 2 On ch=1 n=60 v=64\n"
     "0.500000 1 Tempo 250000\n0.500000 1 Meta TrkEnd\n0.500000 1 TrkEnd\n0.750000 2 Off ch=1 n=60 v=64\n"
     "0.750000 2 Meta TrkEnd\n0.750000 2 TrkEnd\n", "", 0},
    {"-g: the track after the bars", {"-ga"}, timed,
     "MFile 1 2 96\n1.1.0 1 MTrk\n1.1.0 1 TimeSig 3/4 24 8\n1.1.0 2 MTrk\n1.1.48 2 On ch=1 n=60 v=64\n1.2.0 1 Tempo 250000\n"
     "1.2.0 1 Meta TrkEnd\n1.2.0 1 TrkEnd\n1.3.0 2 Off ch=1 n=60 v=64\n1.3.0 2 Meta TrkEnd\n1.3.0 2 TrkEnd\n", "", 0},
    {"-s -g -b: the track after the last of the three fields", {"-s", "-g", "-a", "-b"}, timed,
     "MFile 1 2 96\n0:0:0 0.000000 1.1.0 1 MTrk\n0:0:0 0.000000 1.1.0 1 TimeSig 3/4 24 8\n0:0:0 0.000000 1.1.0 2 MTrk\n"
     "0:0:48 0.250000 1.1.48 2 On ch=1 n=60 v=64\n0:1:0 0.500000 1.2.0 1 Tempo 250000\n0:1:0 0.500000 1.2.0 1 Meta TrkEnd\n"
     "0:1:0 0.500000 1.2.0 1 TrkEnd\n0:2:0 0.750000 1.3.0 2 Off ch=1 n=60 v=64\n0:2:0 0.750000 1.3.0 2 Meta TrkEnd\n"
     "0:2:0 0.750000 1.3.0 2 TrkEnd\n", "", 0},
    {"format 2: each track's seconds by its own tempos", {"-as"}, patterns,
     "MFile 2 2 96\n0.000000 1 MTrk\n0.000000 1 Tempo 250000\n0.000000 2 MTrk\n0.250000 1 On ch=1 n=60 v=64\n"
     "0.250000 1 Meta TrkEnd\n0.250000 1 TrkEnd\n0.500000 2 On ch=1 n=62 v=64\n0.500000 2 Meta TrkEnd\n0.500000 2 TrkEnd\n",
     "", 0},
    {"-n -v: the lines' own wording", {"-anv"}, three_tracks,
     "MFile 1 3 96\n0 1 MTrk\n0 1 TimeSig 3/4 24 8\n0 2 MTrk\n0 3 MTrk\n48 2 On ch=2 note=e5 vol=80\n"
     "96 1 On ch=1 note=c5 vol=64\n96 2 SysEx f0 01 02 03 04 f7\n96 2 Off ch=2 note=e5 vol=0\n96 2 Meta TrkEnd\n"
     "96 2 TrkEnd\n96 3 On ch=3 note=c4 vol=48\n96 3 Meta TrkEnd\n96 3 TrkEnd\n192 1 Off ch=1 note=c5 vol=64\n"
     "192 1 Meta TrkEnd\n192 1 TrkEnd\n", "", 0},
    {"-f: continuation lines stay under their line, folded where the track-by-track listing folds them", {"-a", "-f40"}, folded,
     "MFile 1 2 96\n0 1 MTrk\n0 1 SysEx f0 11 11 11 11\\\n\t11 11 11 11 11 11 11 11 11 11\\\n\t11 11 11 11 11 11 11 11 f7\n"
     "0 2 MTrk\n0 2 On ch=2 n=60 v=64\n96 1 On ch=1 n=60 v=64\n96 1 Meta TrkEnd\n96 1 TrkEnd\n96 2 Off ch=2 n=60 v=64\n"
     "96 2 Meta TrkEnd\n96 2 TrkEnd\n", "", 0},
};
INSTANTIATE_TEST_SUITE_P(Forms, AllTracks, ::testing::ValuesIn(form_cases), case_name);

const ListingCase damage_cases[] = {
    {"cut in the second of three tracks: the lines before the cut, then the report", {"-a"}, three_tracks.substr(0, cut_in_second),
     cut_listing, "Error: premature EOF\n", 1},
    {"garbage after the last track", {"-a"}, three_tracks + "xyzw", three_tracks_listing, "Error: Garbage at end\n", 1},
    {"garbage for a track chunk before the last track", {"-a"},
     header_chunk(1, 3, 96) + track_chunk(first_track) + "MTrx" + be32(0),
     "MFile 1 3 96\n0 1 MTrk\n0 1 TimeSig 3/4 24 8\n96 1 On ch=1 n=60 v=64\n192 1 Off ch=1 n=60 v=64\n192 1 Meta TrkEnd\n"
     "192 1 TrkEnd\n", "Error: expecting MTrk\n", 1},
    {"a length field one short: the reading decides where the next track begins", {"-a"}, short_length(),
     "MFile 1 2 96\n0 1 MTrk\n0 1 On ch=1 n=60 v=64\n0 2 MTrk\n48 2 On ch=2 n=64 v=80\n48 2 Meta TrkEnd\n48 2 TrkEnd\n"
     "96 1 Off ch=1 n=60 v=64\n96 1 Meta TrkEnd\n96 1 TrkEnd\n", "", 0},
    {"a length field that runs into the next chunk", {"-a"}, long_length(),
     "MFile 1 2 96\n0 1 MTrk\n0 1 On ch=1 n=60 v=64\n0 1 Meta TrkEnd\n77 1 On ch=1 n=84 v=114\n184 1 On ch=1 n=0 v=0\n"
     "184 1 TrkEnd\n", "Error: expecting MTrk\n", 1},
    {"not a MIDI file", {"-a"}, "hello world", "", "Error: expecting MThd\n", 1},
    {"format 3", {"-a"}, smf(3, 96, {end_of_track}), "MFile 3 1 96\n", "Can't deal with format 3 files\n", 1},
    {"a WAVE file", {"-a"}, riff_file("WAVE", riff_chunk("data", "abcd")), "", "Error: RIFF form WAVE is not RMID\n", 1},
};
INSTANTIATE_TEST_SUITE_P(Damage, AllTracks, ::testing::ValuesIn(damage_cases), case_name);

// Standard input as a pipe, which cannot be read at an offset: it is read as the file is.
TEST(AllTracksInput, APipeIsListedAsTheFileIs) {
    for (const auto& [input, out, err, status] :
         {std::tuple{three_tracks, three_tracks_listing, std::string(), 0},
          std::tuple{three_tracks.substr(0, cut_in_second), cut_listing, std::string("Error: premature EOF\n"), 1}}) {
        const ProcessResult r = run_midilist_on_pipe({"-a"}, input);
        EXPECT_EQ(escaped(r.out), escaped(out));
        EXPECT_EQ(escaped(r.err), escaped(err));
        EXPECT_EQ(r.status, status);
    }
}

// Standard input of which the caller has read a part: the rest is the file, whose track chunks
// lie at offsets past that part.
TEST(AllTracksInput, StandardInputReadInPartIsListedFromWhereItStands) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/input", "read before " + rmid(three_tracks));
    const int fd = open((dir + "/input").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 12, SEEK_SET), 12);
    ProcessOptions options;
    options.stdin_fd = fd;
    const ProcessResult r = run_process(MIDILIST_BIN, {"-a"}, dir, "", options);
    close(fd);
    remove_tree(dir);
    EXPECT_EQ(escaped(r.out), escaped(three_tracks_listing));
    EXPECT_EQ(escaped(r.err), "");
    EXPECT_EQ(r.status, 0);
}

// Of more tracks than a word of bits holds, at times near and far: the lines by time, the lower
// track first at one time, as a stable sort gives them. Each track has a note at a time of its
// own below 11, then one at a later time that many tracks share, which they reach from those
// different times, so that the tracks of that time come in runs that are not in order; as far
// as a two-byte delta time goes, within the merge's slots, or further, past them, where the
// tracks wait in its heap. Some tracks play on, a note a tick, after the others have ended:
// their readers then read in larger blocks than they began with. Both builds, the plain one
// with a heap of every track alone and the blocks as they began.
struct ManyTracksCase {
    std::uint16_t tracks;
    long later;       // the later note comes from this on, at one of three times
    long playing_on;  // every this many tracks, one plays on (0: none)
    int notes_on;     // with this many notes more, 3 bytes each
};
const ManyTracksCase many_tracks_cases[] = {
    {130, 3000, 0, 0}, {3000, 3000, 0, 0}, {3000, 9000, 0, 0}, {4100, 16000, 0, 0}, {3000, 300, 100, 5000},
};

TEST(AllTracksOrder, ManyTracksAreMergedByTimeThenTrack) {
    struct Line {
        long time, track;
        std::string text;
    };
    for (const ManyTracksCase& c : many_tracks_cases) {
        SCOPED_TRACE(std::to_string(c.tracks) + " tracks, later notes from " + std::to_string(c.later));
        Bytes file = header_chunk(1, c.tracks, 96);
        std::vector<Line> lines;
        for (long track = 1; track <= c.tracks; ++track) {
            const long first = (track * 37) % 11, second = first + c.later + track % 3;
            const long delta = second - first;  // two delta bytes
            Bytes events = bytes({static_cast<int>(first), 0x90, 0x3C, 0x40, static_cast<int>(0x80 | (delta >> 7)),
                                  static_cast<int>(delta & 0x7F), 0x3D, 0x40});
            const std::string field = " " + std::to_string(track) + " ";
            lines.push_back({0, track, "0" + field + "MTrk"});
            lines.push_back({first, track, std::to_string(first) + field + "On ch=1 n=60 v=64"});
            lines.push_back({second, track, std::to_string(second) + field + "On ch=1 n=61 v=64"});
            long end = second;
            const int more = c.playing_on != 0 && track % c.playing_on == 0 ? c.notes_on : 0;
            for (int i = 0; i < more; ++i) {
                events += bytes({0x01, 0x3E + i % 3, 0x40});  // under the running status
                ++end;
                lines.push_back({end, track, std::to_string(end) + field + "On ch=1 n=" + std::to_string(62 + i % 3) + " v=64"});
            }
            file += track_chunk(events + end_of_track);
            lines.push_back({end, track, std::to_string(end) + field + "Meta TrkEnd"});
            lines.push_back({end, track, std::to_string(end) + field + "TrkEnd"});
        }
        std::stable_sort(lines.begin(), lines.end(),
                         [](const Line& a, const Line& b) { return a.time != b.time ? a.time < b.time : a.track < b.track; });
        std::string expected = "MFile 1 " + std::to_string(c.tracks) + " 96\n";
        for (const Line& line : lines) expected += line.text + "\n";
        const std::string dir = make_temp_dir();
        write_file(dir + "/input.mid", file);
        for (const char* program : {MIDILIST_BIN, MIDILIST_PLAIN_BIN}) {
            SCOPED_TRACE(program);
            const ProcessResult r = run_process(program, {"-a", dir + "/input.mid"}, "/", "");
            EXPECT_TRUE(r.out == expected) << "the first lines: " << escaped(r.out.substr(0, 200));
            EXPECT_EQ(escaped(r.err), "");
            EXPECT_EQ(r.status, 0);
        }
        remove_tree(dir);
    }
}

// ---- Every corpus file ----

// A logical line: its first physical line and the folded ones under it.
struct Entry {
    long track;  // 0 for the header line
    std::string text;
};

// The -a listing as the track-by-track one would have it: the track field (after `times`
// time fields) taken out of each line, the times of MTrk and TrkEnd too, and the lines sorted
// by track, stably. `tracks` gets the tracks in the order of the lines.
std::vector<Entry> by_track(const std::string& listing, std::size_t times, std::vector<long>& tracks) {
    std::vector<Entry> entries;
    for (const std::string_view line : lines_of(listing)) {
        if (!entries.empty() && !line.empty() && line[0] == '\t') {
            entries.back().text.append(1, '\n').append(line);
            continue;
        }
        if (line.starts_with("MFile ") && entries.empty()) {
            entries.push_back({0, std::string(line)});
            continue;
        }
        std::size_t at = 0;
        for (std::size_t i = 0; i < times && at != std::string_view::npos; ++i) at = line.find(' ', at) + 1;
        const std::size_t track_end = line.find(' ', at);
        if (at == 0 || track_end == std::string_view::npos) {
            entries.push_back({-1, "(no track field) " + std::string(line)});
            continue;
        }
        const long track = std::stol(std::string(line.substr(at, track_end - at)));
        const std::string_view rest = line.substr(track_end + 1);
        tracks.push_back(track);
        std::string text(rest == "MTrk" || rest == "TrkEnd" ? std::string_view() : line.substr(0, at));
        entries.push_back({track, text.append(rest)});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.track < b.track; });
    return entries;
}

std::vector<std::string> logical_lines(const std::string& listing) {
    std::vector<std::string> out;
    for (const std::string_view line : lines_of(listing)) {
        if (!out.empty() && !line.empty() && line[0] == '\t')
            out.back().append(1, '\n').append(line);
        else
            out.emplace_back(line);
    }
    return out;
}

struct FlagSet {
    std::vector<std::string> flags;
    std::size_t times;       // time fields at the head of a line
    bool ticks_first;        // the first field is the tick time
};
const FlagSet flag_sets[] = {
    {{}, 1, true},       {{"-b"}, 1, false},          {{"-s"}, 1, false}, {{"-g"}, 1, false},
    {{"-s", "-g", "-b"}, 3, false}, {{"-n", "-v"}, 1, true}, {{"-f"}, 1, true},   {{"-m"}, 1, true},
};

TEST(AllTracksCorpus, EveryFileGivesTheTrackByTrackLinesInTimeOrder) {
    NEED_CORPUS(MIDILIST_CORPUS);
    const std::vector<std::string> files = midi_files_below(MIDILIST_CORPUS);
    std::size_t lines_compared = 0, multi_track_files = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        std::vector<long> tick_order;  // the tracks of the -a lines in ticks
        for (const FlagSet& set : flag_sets) {
            SCOPED_TRACE(set.flags.empty() ? "ticks" : set.flags[0]);
            std::vector<std::string> args = set.flags;
            args.push_back(file);
            const ProcessResult plain = run_process(MIDILIST_BIN, args, "/", "");
            args.insert(args.begin(), "-a");
            const ProcessResult merged = run_process(MIDILIST_BIN, args, "/", "");
            ASSERT_EQ(merged.status, plain.status);
            ASSERT_EQ(merged.err, plain.err);
            std::vector<long> tracks;
            const std::vector<Entry> entries = by_track(merged.out, set.times, tracks);
            const std::vector<std::string> expected = logical_lines(plain.out);
            ASSERT_EQ(entries.size(), expected.size());
            for (std::size_t i = 0; i < entries.size(); ++i) {
                ASSERT_EQ(entries[i].text, expected[i]) << "line " << i << " by track";
                ++lines_compared;
            }
            if (set.flags.empty()) {
                tick_order = tracks;
                if (!tracks.empty() && tracks.back() > 1) ++multi_track_files;
                // In time order: the first field never goes back (only a track whose own time
                // goes back could make it, by a delta past 2^31).
                long last = LONG_MIN;
                for (const std::string_view line : lines_of(merged.out)) {
                    if (line.starts_with("MFile ") || (!line.empty() && line[0] == '\t')) continue;
                    const long time = std::stol(std::string(line.substr(0, line.find(' '))));
                    ASSERT_GE(time, last) << line;
                    last = time;
                }
            } else if (set.flags[0] != "-m") {
                // The same order in every form: the tracks of the lines one after another.
                ASSERT_EQ(tracks, tick_order);
            }
        }
    }
    EXPECT_GT(lines_compared, 1000000u);
    EXPECT_GT(multi_track_files, 20u);
}

}  // namespace
