// Process-level tests of -w, reports that say where the fault lies: one small damaged file for
// every report that the reader gives, listed track by track and with -a, without -w (the
// report as it always was) and with it (the same listing, and the report with the byte and the
// track chunk that the first pass's reader object found); from a file, a pipe, standard input
// read in part, and inputs whose reading fails.
#include "process.h"
#include "smf_bytes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A note on, its note off a beat later (offsets from the track's first event byte: 0..7), and
// the end of track (8..11).
const Bytes note = bytes({0x00, 0x90, 0x3C, 0x40,    // 0: note on, key 60
                          0x60, 0x80, 0x3C, 0x40});  // 96 later: note off
const Bytes song = smf(0, 96, {note + end_of_track});  // 14 + 8 + 12 = 34 bytes
const std::string song_listing = "MFile 0 1 96\nMTrk\n0 On ch=1 n=60 v=64\n96 Off ch=1 n=60 v=64\n96 Meta TrkEnd\nTrkEnd\n";
const std::string song_head = "MFile 0 1 96\nMTrk\n";

// Two tracks, the second cut after its note on and the next delta time: the input ends at byte
// 47 (14 + 20 for the first track, 8 for the second's head, then 5), in track chunk 2.
const Bytes cut_in_second = (header_chunk(1, 2, 96) + track_chunk(note + end_of_track) + track_chunk(note + end_of_track)).substr(0, 47);

struct WhereCase {
    const char* name;
    Bytes input;
    std::string listing;  // track by track, with or without -w
    std::string report;   // what follows "Error: " without -w
    std::string where;    // and with -w
};

void PrintTo(const WhereCase& c, std::ostream* os) { *os << c.name; }

const WhereCase where_cases[] = {
    {"premature EOF in a track", cut_in_second,
     "MFile 1 2 96\nMTrk\n0 On ch=1 n=60 v=64\n96 Off ch=1 n=60 v=64\n96 Meta TrkEnd\nTrkEnd\nMTrk\n0 On ch=1 n=60 v=64\n",
     "premature EOF", "premature EOF (byte 47, track 2)"},
    {"premature EOF in the header's fields", "MThd" + be32(6) + bytes({0x00, 0x01}), "", "premature EOF",
     "premature EOF (byte 10, header)"},
    // The tag is read up to its first wrong byte: "MTr", then the 'r' at byte 2 where 'h' was due.
    {"expecting MThd", "MTrk" + be32(0), "", "expecting MThd", "expecting MThd (byte 2, header)"},
    {"expecting MTrk for a later chunk while tracks are due", header_chunk(1, 2, 96) + track_chunk(note + end_of_track) + "MTrx" + be32(0),
     "MFile 1 2 96\nMTrk\n0 On ch=1 n=60 v=64\n96 Off ch=1 n=60 v=64\n96 Meta TrkEnd\nTrkEnd\n", "expecting MTrk",
     "expecting MTrk (byte 37, track 2)"},
    {"unexpected running status", smf(0, 96, {bytes({0x00, 0x3C, 0x40}) + end_of_track}), song_head,
     "unexpected running status", "unexpected running status (byte 23, track 1)"},
    // An F0 message without its F7 waits for a packet; a note on comes instead, its status at byte 28.
    {"didn't find expected continuation of a sysex",
     smf(0, 96, {bytes({0x00, 0xF0, 0x02, 0x01, 0x02,  // 22: a sysex that does not end in F7
                        0x00, 0x90, 0x3C, 0x40})       // 27: a note on
                 + end_of_track}),
     song_head, "didn't find expected continuation of a sysex", "didn't find expected continuation of a sysex (byte 28, track 1)"},
    {"unexpected byte", smf(0, 96, {bytes({0x00, 0xF4}) + end_of_track}), song_head, "unexpected byte: 0xf4",
     "unexpected byte: 0xf4 (byte 23, track 1)"},
    // After the one announced track, a second track chunk is read and listed: its fault is garbage.
    {"Garbage at end: a fault in a track chunk after the last announced one", song + track_chunk(bytes({0x00, 0x3C, 0x40})),
     song_listing + "MTrk\n", "Garbage at end", "Garbage at end (unexpected running status at byte 43, in track 2)"},
    {"Garbage at end: bytes that are no chunk after the last track", song + "junk", song_listing, "Garbage at end",
     "Garbage at end (expecting MTrk at byte 34, in track 2)"},
    // A header of 0 tracks whose length of 8 promises two bytes more than the input holds.
    {"Garbage at end: in the rest of a header that announces no tracks", header_chunk(0, 0, 96, 8), "MFile 0 0 96\n",
     "Garbage at end", "Garbage at end (premature EOF at byte 14, in the header)"},
    {"RIFF form X is not RMID", riff_file("WAVE", riff_chunk("fmt ", Bytes(16, '\x01'))), "", "RIFF form WAVE is not RMID",
     "RIFF form WAVE is not RMID (byte 11, header)"},
    {"RMID file without a data chunk", riff_file("RMID", riff_chunk("LIST", "INFO")), "", "RMID file without a data chunk",
     "RMID file without a data chunk (byte 24, header)"},
    // The data chunk's file begins at byte 20, so its track's events at 42: the note on, then the cut.
    {"RMID data chunk runs past the end of the file, inside a track",
     riff_file("RMID", riff_chunk("data", song, static_cast<std::uint32_t>(song.size()) + 10)).substr(0, 47),
     song_head + "0 On ch=1 n=60 v=64\n", "RMID data chunk runs past the end of the file",
     "RMID data chunk runs past the end of the file (byte 47, track 1)"},
    // Reported as it stands after the last track too: where the next chunk would begin.
    {"RMID data chunk runs past the end of the file, after its tracks",
     riff_file("RMID", riff_chunk("data", song, static_cast<std::uint32_t>(song.size()) + 10)), song_listing,
     "RMID data chunk runs past the end of the file", "RMID data chunk runs past the end of the file (byte 54, track 2)"},
};

class Where : public ::testing::TestWithParam<WhereCase> {};

// The listing track by track: without -w the report as it always was, with -w the same lines
// and the report with where the fault lies.
TEST_P(Where, TrackByTrackTheReportSaysWhereTheFaultLies) {
    const WhereCase& c = GetParam();
    expect_listing({"without -w", {}, c.input, c.listing, "Error: " + c.report + "\n", 1});
    expect_listing({"-w", {"-w"}, c.input, c.listing, "Error: " + c.where + "\n", 1});
}

// With -a the lines come in time order, and the report is the same as track by track.
TEST_P(Where, AllTracksGiveTheSameReport) {
    const WhereCase& c = GetParam();
    const ProcessResult plain = run_midilist_on({"-a"}, c.input);
    EXPECT_EQ(escaped(plain.err), escaped("Error: " + c.report + "\n"));
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.out.empty(), c.listing.empty());
    expect_listing({"-a -w", {"-a", "-w"}, c.input, plain.out, "Error: " + c.where + "\n", 1});
}

// Through a pipe, which the first pass copies as it reads it: offsets from the start of what
// midilist read, here the file's own; the lines are those of the file.
TEST_P(Where, APipeGivesTheSameReport) {
    const WhereCase& c = GetParam();
    for (const char* flags : {"-w", "-aw"}) {
        SCOPED_TRACE(flags);
        const std::string listing = flags[1] == 'a' ? run_midilist_on({"-a"}, c.input).out : c.listing;
        const ProcessResult r = run_midilist_on_pipe({flags}, c.input);
        EXPECT_EQ(escaped(r.out), escaped(listing));
        EXPECT_EQ(escaped(r.err), escaped("Error: " + c.where + "\n"));
        EXPECT_EQ(r.status, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryReport, Where, ::testing::ValuesIn(where_cases));

// -w combines with every other flag, upper case too, and changes no line of the listing: the
// output of each set of flags with -w is that of the same flags without it.
TEST(WhereFlags, CombineWithEveryFlagAndChangeNoLine) {
    const std::vector<std::vector<std::string>> flag_sets = {
        {"-W"}, {"-nw"}, {"-vw", "-m"}, {"-wf30"}, {"-bw"}, {"-swg"}, {"-bsgw"}, {"-a", "-W"}, {"-awbsg", "-nv"}, {"-w", "-w"},
    };
    const WhereCase& c = where_cases[0];
    for (const std::vector<std::string>& flags : flag_sets) {
        std::vector<std::string> without;
        for (const std::string& flag : flags) {
            std::string letters;
            for (const char letter : flag)
                if (letter != 'w' && letter != 'W') letters += letter;
            if (letters != "-") without.push_back(letters);
        }
        std::string name;
        for (const std::string& flag : flags) name += flag + " ";
        SCOPED_TRACE(name);
        const ProcessResult plain = run_midilist_on(without, c.input);
        EXPECT_EQ(escaped(plain.err), escaped("Error: " + c.report + "\n"));
        expect_listing({"with -w", flags, c.input, plain.out, "Error: " + c.where + "\n", 1});
    }
}

// A whole file: no report with -w either, and the same listing.
TEST(WhereFlags, AWholeFileListsAsWithout) {
    for (const char* flags : {"-w", "-aw", "-wsg"}) {
        SCOPED_TRACE(flags);
        const ProcessResult plain = run_midilist_on({std::string(flags).erase(std::string(flags).find('w'), 1)}, song);
        EXPECT_EQ(plain.status, 0);
        expect_listing({"whole", {flags}, song, plain.out, "", 0});
    }
}

// Standard input that the caller has read in part: as a file, offsets are those of the file,
// counted from its start; as a pipe, from where midilist began to read it.
TEST(WhereInput, StandardInputReadInPartCountsAsItCanBeRead) {
    const WhereCase& c = where_cases[0];  // premature EOF at byte 47 of the MIDI file
    const std::string before = "read before ";
    for (const char* flags : {"-w", "-aw"}) {
        SCOPED_TRACE(flags);
        const std::string dir = make_temp_dir();
        write_file(dir + "/input", before + c.input);
        const int fd = open((dir + "/input").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(lseek(fd, 12, SEEK_SET), 12);
        ProcessOptions options;
        options.stdin_fd = fd;
        const ProcessResult in_file = run_process(MIDILIST_BIN, {flags}, dir, "", options);
        close(fd);
        EXPECT_EQ(escaped(in_file.err), "Error: premature EOF (byte 59, track 2)\\n\n");
        EXPECT_EQ(in_file.status, 1);

        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        const Bytes piped = before + c.input;
        ASSERT_EQ(write(ends[1], piped.data(), piped.size()), static_cast<ssize_t>(piped.size()));
        close(ends[1]);
        char taken[12];
        ASSERT_EQ(read(ends[0], taken, sizeof taken), 12);
        options.stdin_fd = ends[0];
        const ProcessResult in_pipe = run_process(MIDILIST_BIN, {flags}, dir, "", options);
        close(ends[0]);
        remove_tree(dir);
        EXPECT_EQ(escaped(in_pipe.err), "Error: premature EOF (byte 47, track 2)\\n\n");
        EXPECT_EQ(in_pipe.status, 1);
    }
}

// An input whose reading fails: "Input file error" at the byte where the failing read was to
// begin. A stream socket whose peer closed it with bytes left unread fails with ECONNRESET once
// what was sent has been read; a directory as standard input fails at its first read.
TEST(WhereInput, AReadThatFailsSaysWhere) {
    const Bytes sent = cut_in_second.substr(0, 40);  // inside the second track's head
    const std::string first_track = "MTrk\n0 On ch=1 n=60 v=64\n96 Off ch=1 n=60 v=64\n96 Meta TrkEnd\nTrkEnd\n";
    const std::string first_track_merged = "0 1 MTrk\n0 1 On ch=1 n=60 v=64\n96 1 Off ch=1 n=60 v=64\n96 1 Meta TrkEnd\n96 1 TrkEnd\n";
    const ListingCase cases[] = {
        {"without -w", {}, "", "MFile 1 2 96\n" + first_track, "Error: Input file error\n", 1},
        {"-a", {"-a"}, "", "MFile 1 2 96\n" + first_track_merged, "Error: Input file error\n", 1},
        {"-w", {"-w"}, "", "MFile 1 2 96\n" + first_track, "Error: Input file error (byte 40, track 2)\n", 1},
        {"-aw", {"-aw"}, "", "MFile 1 2 96\n" + first_track_merged, "Error: Input file error (byte 40, track 2)\n", 1},
        {"-wg", {"-wg"}, "",
         "MFile 1 2 96\nMTrk\n1.1.0 On ch=1 n=60 v=64\n1.2.0 Off ch=1 n=60 v=64\n1.2.0 Meta TrkEnd\nTrkEnd\n",
         "Error: Input file error (byte 40, track 2)\n", 1},
    };
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.name);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ASSERT_EQ(write(pair[0], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
        ASSERT_EQ(write(pair[1], "x", 1), 1);  // left unread by pair[0]: its close resets the stream
        close(pair[0]);
        const std::string dir = make_temp_dir();
        ProcessOptions options;
        options.stdin_fd = pair[1];
        const ProcessResult r = run_process(MIDILIST_BIN, c.args, dir, "", options);
        close(pair[1]);
        remove_tree(dir);
        EXPECT_EQ(escaped(r.out), escaped(c.out));
        EXPECT_EQ(escaped(r.err), escaped(c.err));
        EXPECT_EQ(r.status, c.status);
    }
    for (const auto& [flags, err] : std::vector<std::pair<std::string, std::string>>{
             {"-n", "Error: Input file error\n"},
             {"-w", "Error: Input file error (byte 0, header)\n"},
             {"-aw", "Error: Input file error (byte 0, header)\n"}}) {
        SCOPED_TRACE(flags + " on a directory");
        const std::string dir = make_temp_dir();
        const ProcessResult r = run_process(MIDILIST_BIN, {flags}, dir, dir);
        remove_tree(dir);
        EXPECT_EQ(escaped(r.out), "");
        EXPECT_EQ(escaped(r.err), escaped(err));
        EXPECT_EQ(r.status, 1);
    }
}

// The run's own reports, which are no faults of the file, stay as they are under -w; a fault's
// report after one of them says where it lies.
TEST(WhereFlags, TheRunsOwnReportsStayAsTheyAre) {
    const Bytes not_midi = "MTrk" + be32(0);
    const ListingCase cases[] = {
        {"an output that cannot be opened, then the fault", {"-w", "input", "no/such/dir/out.txt"}, not_midi, "",
         "Error: Can't open output file\nError: expecting MThd (byte 2, header)\n", 1},
        {"an output that cannot be written", {"-w", "input", "/dev/full"}, song, "", "Error: Output file error\n", 1},
        {"an input that cannot be opened", {"-w", "missing.mid"}, song, "",
         "*** ERROR *** Cannot open 'missing.mid'!\n************* Reason: No such file or directory\n", 1},
        {"a format above 2", {"-aw", "input"}, smf(3, 96, {end_of_track}), "MFile 3 1 96\n", "Can't deal with format 3 files\n", 1},
        {"a format above 2, track by track", {"-w", "input"}, smf(3, 96, {end_of_track}), "MFile 3 1 96\n",
         "Can't deal with format 3 files\n", 1},
        {"an unknown letter", {"-wx", "input"}, song, "", "midilist: no such flag: x\n", 1},
    };
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.name);
        expect_listing(c);
    }
}

}  // namespace
