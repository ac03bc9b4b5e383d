// Process-level tests of the command line and the run: the built midilist runs on small
// byte fixtures, and stdout, stderr and the exit status are compared exactly.
#include "process.h"
#include "smf_bytes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

// A one-track file: a note on, the note off a beat later, end of track.
const Bytes song = smf(0, 96, {bytes({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40}) + end_of_track});
// The delta bytes 0x00 and 0x60 add up to the absolute times 0 and 96; 0x3C is n=60, 0x40 is v=64,
// and channel nibble 0 prints as ch=1. "96 Meta TrkEnd" is the event stored in the file, while the
// bare "TrkEnd" after it closes the track.
const char* const song_listing =
    "MFile 0 1 96\n"
    "MTrk\n"
    "0 On ch=1 n=60 v=64\n"
    "96 Off ch=1 n=60 v=64\n"
    "96 Meta TrkEnd\n"
    "TrkEnd\n";

// Another MIDI file, which no listing may replace.
const Bytes other_song = smf(0, 480, {bytes({0x00, 0xC0, 0x05}) + end_of_track});
// A MIDI file in the RIFF wrapper of an RMID file: "RIFF", the length, "RMID", its data chunk.
const Bytes rmid_song = "RIFF" + bytes({0x1A, 0x00, 0x00, 0x00}) + "RMIDdata" + bytes({0x0E, 0x00, 0x00, 0x00}) + header_chunk(0, 0, 96);
// A RIFF file of another kind, which is no MIDI file.
const Bytes wave_sound = "RIFF" + bytes({0x04, 0x00, 0x00, 0x00}) + "WAVE";

// A sysex of 24 bytes: it folds after 19 bytes at width 80; at width 40 after 5, and then
// after every 10 (a continuation line starts at the estimated column 14).
const Bytes long_sysex = smf(0, 96, {bytes({0x00, 0xF0, 0x17}) + Bytes(22, '\x11') + bytes({0xF7}) + end_of_track});

// A sysex of 100,000 bytes: its one line of 300,000 characters outgrows the listing's buffer,
// so the listing is written out while it is being made.
const Bytes huge_sysex = smf(0, 96, {bytes({0x00, 0xF0, 0x86, 0x8D, 0x20}) + Bytes(99999, '\x11') + bytes({0xF7}) + end_of_track});

// One file to be written before a run. The tables also use a name with a slash, "sub/.keep", which
// is how a case gets a folder, since the list has no entry of its own for one.
struct File {
    std::string name;
    Bytes content;
};

// One run of midilist with everything it must produce. Rows are filled by position, so a new field
// or a changed order means going through every table built from this type.
struct CliCase {
    // Shown when a case fails, through PrintTo. It is free text and not part of the test's
    // identifier, which GoogleTest forms from the row's index.
    const char* name;
    // The arguments after the program name, one string for each, with no shell in between: "-|"
    // arrives as written and needs no quoting.
    std::vector<std::string> args;
    std::vector<File> files;     // made in the run's folder before the run
    // Must not be a null pointer, because the test body reads its first character to tell the two
    // cases apart.
    const char* stdin_file;      // a file of the folder to read as standard input, or ""
    std::string out;
    std::string err;
    int status;
    std::vector<std::pair<std::string, std::optional<Bytes>>> after;  // files expected afterwards; nullopt: absent
};

// GoogleTest finds this overload through the namespace of CliCase, so the two must stay in the
// same one. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

// The tables are instantiated on this one fixture, each under a prefix of its own; the prefixes
// have to differ for the test names to stay distinct.
class Cli : public ::testing::TestWithParam<CliCase> {};

TEST_P(Cli, ListsOrReportsExactly) {
    const CliCase& c = GetParam();
    // A new folder for each case, so that no output of an earlier row can be found by a later one.
    const std::string dir = make_temp_dir();
    for (const File& f : c.files) write_file(dir + "/" + f.name, f.content);
    const std::string stdin_path = *c.stdin_file != '\0' ? dir + "/" + c.stdin_file : "";
    // The run takes place inside the folder, which lets the tables use relative names. The
    // expected messages can therefore quote 'missing.mid' exactly, without a temporary path that
    // changes from run to run.
    const ProcessResult r = run_process(MIDILIST_BIN, c.args, dir, stdin_path);
    // The checks from here on are EXPECT and not ASSERT: a mismatch in one stream still shows the
    // others, and the folder is still removed at the end.
    EXPECT_EQ(escaped(r.out), escaped(c.out));
    EXPECT_EQ(escaped(r.err), escaped(c.err));
    EXPECT_EQ(r.status, c.status);
    // Only the files listed in the row are looked at; one that is left out may have changed or
    // appeared without failing the case.
    for (const auto& [name, content] : c.after) {
        SCOPED_TRACE("file " + name);
        const std::string path = dir + "/" + name;
        // An absent optional and an empty one differ: nullopt demands that the file was never
        // created, while empty Bytes would demand a file of length 0.
        if (!content) {
            EXPECT_FALSE(file_exists(path));
        } else {
            EXPECT_EQ(escaped(read_file(path)), escaped(*content));
        }
    }
    remove_tree(dir);
}

// Defined after song and before the tables, and that order matters: within one source file,
// objects at namespace scope are initialised from top to bottom, and the rows copy this list.
const std::vector<File> with_song = {{"song.mid", song}};

// Letters are read up to the first file argument, so "song.mid -n" writes a file called "-n". What
// follows f in the same argument is its value, even a letter, as in "-fv". In the -b rows, 96
// ticks at a division of 96 are one beat, so time 96 reads 0:1:0; under -n, note 60 is c5, as 60 /
// 12 is 5. The 24 bytes of long_sysex split into 19 + 5 at width 80 and into 5 + 10 + 9 at width
// 40.
const CliCase flag_cases[] = {
    {"no arguments: standard input to standard output", {}, with_song, "song.mid", song_listing, "", 0, {}},
    {"a named input", {"song.mid"}, with_song, "", song_listing, "", 0, {}},
    {"combined letters", {"-nv", "song.mid"}, with_song, "",
     "MFile 0 1 96\nMTrk\n0 On ch=1 note=c5 vol=64\n96 Off ch=1 note=c5 vol=64\n96 Meta TrkEnd\nTrkEnd\n", "", 0, {}},
    {"separate letters", {"-n", "-v", "song.mid"}, with_song, "",
     "MFile 0 1 96\nMTrk\n0 On ch=1 note=c5 vol=64\n96 Off ch=1 note=c5 vol=64\n96 Meta TrkEnd\nTrkEnd\n", "", 0, {}},
    {"-nbv", {"-nbv", "song.mid"}, with_song, "",
     "MFile 0 1 96\nMTrk\n0:0:0 On ch=1 note=c5 vol=64\n0:1:0 Off ch=1 note=c5 vol=64\n0:1:0 Meta TrkEnd\nTrkEnd\n", "", 0, {}},
    {"upper-case letters", {"-NTV", "song.mid"}, with_song, "",
     "MFile 0 1 96\nMTrk\n0:0:0 On ch=1 note=c5 vol=64\n0:1:0 Off ch=1 note=c5 vol=64\n0:1:0 Meta TrkEnd\nTrkEnd\n", "", 0, {}},
    {"a repeated letter", {"-nn", "-n", "song.mid"}, with_song, "",
     "MFile 0 1 96\nMTrk\n0 On ch=1 n=c5 v=64\n96 Off ch=1 n=c5 v=64\n96 Meta TrkEnd\nTrkEnd\n", "", 0, {}},
    {"a lone - is skipped", {"-", "-n", "song.mid"}, with_song, "",
     "MFile 0 1 96\nMTrk\n0 On ch=1 n=c5 v=64\n96 Off ch=1 n=c5 v=64\n96 Meta TrkEnd\nTrkEnd\n", "", 0, {}},
    {"-- is an unknown letter", {"--", "song.mid"}, with_song, "", "", "midilist: no such flag: -\n", 1, {}},
    {"an unknown letter after a good one", {"-nx", "song.mid"}, with_song, "", "", "midilist: no such flag: x\n", 1, {}},
    {"the rest of the argument is reported", {"-nxq", "song.mid"}, with_song, "", "", "midilist: no such flag: xq\n", 1, {}},
    {"an unknown letter opens no file", {"-z", "missing.mid", "out.txt"}, {}, "", "", "midilist: no such flag: z\n", 1,
     {{"out.txt", std::nullopt}}},
    {"-| is accepted and does nothing", {"-|", "song.mid"}, with_song, "", song_listing, "", 0, {}},
    {"-f alone folds at 80", {"-f", "long.mid"}, {{"long.mid", long_sysex}}, "",
     "MFile 0 1 96\nMTrk\n0 SysEx f0 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11\\\n\t11 11 11 11 f7\n"
     "0 Meta TrkEnd\nTrkEnd\n",
     "", 0, {}},
    {"-f40 folds at 40", {"-f40", "long.mid"}, {{"long.mid", long_sysex}}, "",
     "MFile 0 1 96\nMTrk\n0 SysEx f0 11 11 11 11\\\n\t11 11 11 11 11 11 11 11 11 11\\\n\t11 11 11 11 11 11 11 11 f7\n"
     "0 Meta TrkEnd\nTrkEnd\n",
     "", 0, {}},
    {"-F 40: the value is never the next argument", {"-F", "40"}, {{"40", long_sysex}}, "",
     "MFile 0 1 96\nMTrk\n0 SysEx f0 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11\\\n\t11 11 11 11 f7\n"
     "0 Meta TrkEnd\nTrkEnd\n",
     "", 0, {}},
    {"-f 72 makes 72 the input", {"-f", "72"}, {}, "", "",
     "*** ERROR *** Cannot open '72'!\n************* Reason: No such file or directory\n", 1, {}},
    {"-fv: v is the value, so no folding and no verbose wording", {"-fv", "long.mid"}, {{"long.mid", long_sysex}}, "",
     "MFile 0 1 96\nMTrk\n0 SysEx f0 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 f7\n"
     "0 Meta TrkEnd\nTrkEnd\n",
     "", 0, {}},
    {"-vf: verbose, then the fold value 80", {"-vf", "song.mid"}, with_song, "",
     "MFile 0 1 96\nMTrk\n0 On ch=1 note=60 vol=64\n96 Off ch=1 note=60 vol=64\n96 Meta TrkEnd\nTrkEnd\n", "", 0, {}},
    {"-f40 -f0: the last value counts", {"-f40", "-f0", "long.mid"}, {{"long.mid", long_sysex}}, "",
     "MFile 0 1 96\nMTrk\n0 SysEx f0 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 f7\n"
     "0 Meta TrkEnd\nTrkEnd\n",
     "", 0, {}},
    {"a flag after the input names the output", {"song.mid", "-n"}, with_song, "", "", "", 0, {{"-n", Bytes(song_listing)}}},
    {"a third file argument is ignored", {"song.mid", "out.txt", "extra.txt"}, with_song, "", "", "", 0,
     {{"out.txt", Bytes(song_listing)}, {"extra.txt", std::nullopt}}},
    {"an existing output file is replaced", {"song.mid", "out.txt"}, {{"song.mid", song}, {"out.txt", Bytes(5000, 'x')}}, "",
     "", "", 0, {{"out.txt", Bytes(song_listing)}}},
};
// The tests are named Flags/Cli.ListsOrReportsExactly/0 and so on by row index, so a row inserted
// in the middle renumbers those after it, which matters to filters that select by number.
INSTANTIATE_TEST_SUITE_P(Flags, Cli, ::testing::ValuesIn(flag_cases));

// These rows fix the order of opening: the input comes first, and if that fails the output is
// neither created nor emptied. A directory named as an argument is refused at opening with the
// system's reason, but as standard input it is already open and only its first read fails. Input
// that ends within the first four bytes gives an empty listing and status 0, not an error.
const CliCase input_cases[] = {
    {"an input that cannot be opened leaves the output alone", {"missing.mid", "out.txt"}, {}, "", "",
     "*** ERROR *** Cannot open 'missing.mid'!\n************* Reason: No such file or directory\n", 1,
     {{"out.txt", std::nullopt}}},
    {"an existing output is not truncated either", {"missing.mid", "out.txt"}, {{"out.txt", "keep"}}, "", "",
     "*** ERROR *** Cannot open 'missing.mid'!\n************* Reason: No such file or directory\n", 1,
     {{"out.txt", Bytes("keep")}}},
    {"a directory is an input that cannot be opened", {"."}, {}, "", "",
     "*** ERROR *** Cannot open '.'!\n************* Reason: Is a directory\n", 1, {}},
    {"a directory as input leaves the output alone", {"sub", "out.txt"}, {{"sub/.keep", ""}, {"out.txt", "keep"}}, "",
     "", "*** ERROR *** Cannot open 'sub'!\n************* Reason: Is a directory\n", 1, {{"out.txt", Bytes("keep")}}},
    {"a directory as standard input fails at its first read", {}, {{"sub/.keep", ""}}, "sub", "",
     "Error: Input file error\n", 1, {}},
    {"empty input: no lines", {}, {{"empty.mid", ""}}, "empty.mid", "", "", 0, {}},
    {"end of input inside the header tag", {}, {{"short.mid", "MT"}}, "short.mid", "", "", 0, {}},
};
INSTANTIATE_TEST_SUITE_P(Input, Cli, ::testing::ValuesIn(input_cases));

// The header fields are read as signed 16-bit numbers: 0x8000 prints as -32768 and 0xFFFF as -1. A
// division with its top bit set is split into bytes, so 0xE728 gives 0xE7 = -25 and 0x28 = 40. In
// the -b row the delta 0x83 0x74 is 3 * 128 + 116 = 500, and it stays 500 because such a division
// has no beats to count in.
const CliCase header_cases[] = {
    {"a tick division", {"h.mid"}, {{"h.mid", header_chunk(1, 0, 480)}}, "", "MFile 1 0 480\n", "", 0, {}},
    {"an SMPTE division prints frames and ticks per frame", {"h.mid"}, {{"h.mid", header_chunk(1, 2, 0xE728)}}, "",
     "MFile 1 2 -25 40\n", "", 0, {}},
    {"an SMPTE division keeps absolute times under -b",
     {"-b", "h.mid"},
     {{"h.mid", header_chunk(0, 1, 0xE728) + track_chunk(bytes({0x83, 0x74, 0xC0, 0x05}))}},
     "",
     "MFile 0 1 -25 40\nMTrk\n500 PrCh ch=1 p=5\nTrkEnd\n",
     "",
     0,
     {}},
    {"format 3 is refused after its header line", {"h.mid"}, {{"h.mid", header_chunk(3, 1, 96) + track_chunk(end_of_track)}},
     "", "MFile 3 1 96\n", "Can't deal with format 3 files\n", 1, {}},
    {"negative format and track count print as such and pass",
     {"h.mid"},
     {{"h.mid", header_chunk(0x8000, 0xFFFF, 96) + track_chunk(end_of_track)}},
     "",
     "MFile -32768 -1 96\nMTrk\n0 Meta TrkEnd\nTrkEnd\n",
     "",
     0,
     {}},
    {"a header chunk of length 8 skips two bytes", {"h.mid"},
     {{"h.mid", header_chunk(0, 1, 96, 8) + "xy" + track_chunk(end_of_track)}}, "",
     "MFile 0 1 96\nMTrk\n0 Meta TrkEnd\nTrkEnd\n", "", 0, {}},
    {"a reader error before the header", {"h.mid"}, {{"h.mid", "MTrk" + be32(0)}}, "", "", "Error: expecting MThd\n", 1, {}},
    {"end of input inside the header fields", {"h.mid"}, {{"h.mid", "MThd" + be32(6) + bytes({0, 1})}}, "", "",
     "Error: premature EOF\n", 1, {}},
    {"a header of 0 tracks makes every later error garbage", {"h.mid"}, {{"h.mid", header_chunk(0, 0, 96) + "junk"}}, "",
     "MFile 0 0 96\n", "Error: Garbage at end\n", 1, {}},
    {"bytes after the last announced track are garbage", {"h.mid"}, {{"h.mid", song + "junk"}}, "", song_listing,
     "Error: Garbage at end\n", 1, {}},
    {"a broken tag while tracks are due is reported as such",
     {"h.mid"},
     {{"h.mid", header_chunk(0, 2, 96) + track_chunk(end_of_track) + "MTrx"}},
     "",
     "MFile 0 2 96\nMTrk\n0 Meta TrkEnd\nTrkEnd\n",
     "Error: expecting MTrk\n",
     1,
     {}},
    {"a track count of -32768 wraps to 32767 after the first track end",
     {"h.mid"},
     {{"h.mid", header_chunk(0, 0x8000, 96) + track_chunk(end_of_track) + "junk"}},
     "",
     "MFile 0 -32768 96\nMTrk\n0 Meta TrkEnd\nTrkEnd\n",
     "Error: expecting MTrk\n",
     1,
     {}},
    {"a track count of -1 is garbage at once",
     {"h.mid"},
     {{"h.mid", header_chunk(0, 0xFFFF, 96) + track_chunk(bytes({0x00, 0x90}))}},
     "",
     "MFile 0 -1 96\nMTrk\n",
     "Error: Garbage at end\n",
     1,
     {}},
};
// Which report a fault gets depends on the tracks still due. With none due it is "Garbage at end",
// even where the input merely stops: the -1 row ends after a status byte and would otherwise be a
// premature end. With tracks due, the same stray bytes "junk" are a missing MTrk. The header line
// is printed before the format is checked, so format 3 still shows its MFile line.
INSTANTIATE_TEST_SUITE_P(Header, Cli, ::testing::ValuesIn(header_cases));

// An RMID file lists as the file in its data chunk, damaged or not; its wrapper's faults end
// the run with their report.
const CliCase rmid_cases[] = {
    {"an RMID file lists as the file it holds", {"song.rmi"}, {{"song.rmi", rmid(song)}}, "", song_listing, "", 0, {}},
    {"an RMID file on standard input", {}, {{"song.rmi", rmid(song)}}, "song.rmi", song_listing, "", 0, {}},
    {"an RMID file of a damaged file: its lines and its report", {"song.rmi"}, {{"song.rmi", rmid(song + "junk")}}, "",
     song_listing, "Error: Garbage at end\n", 1, {}},
    {"a RIFF file of another form", {"sound.mid"}, {{"sound.mid", riff_file("WAVE", riff_chunk("fmt ", Bytes(16, '\x01')))}},
     "", "", "Error: RIFF form WAVE is not RMID\n", 1, {}},
    {"an RMID file without a data chunk", {"song.rmi"}, {{"song.rmi", riff_file("RMID", riff_chunk("LIST", "INFO"))}}, "",
     "", "Error: RMID file without a data chunk\n", 1, {}},
    {"an RMID file whose data chunk runs past the file, after its tracks", {"song.rmi"},
     {{"song.rmi", riff_file("RMID", riff_chunk("data", song, static_cast<std::uint32_t>(song.size()) + 10))}}, "",
     song_listing, "Error: RMID data chunk runs past the end of the file\n", 1, {}},
    {"an RMID file whose data chunk runs past the file, inside a track", {"song.rmi"},
     {{"song.rmi", riff_file("RMID", riff_chunk("data", song, static_cast<std::uint32_t>(song.size()) + 10)).substr(0, 47)}},
     "", "MFile 0 1 96\nMTrk\n0 On ch=1 n=60 v=64\n", "Error: RMID data chunk runs past the end of the file\n", 1, {}},
};
// In the last row, substr(0, 47) keeps 20 bytes of wrapper ("RIFF", length, "RMID", "data",
// length) and 27 bytes of the song: 14 of header, 8 of track tag and length, and 5 of events.
// Those 5 are the note on and the delta time of the note off, so one event is listed before the
// input ends. The data length claims 10 bytes more than the song has, which is why the wrapper is
// blamed and not the track.
INSTANTIATE_TEST_SUITE_P(Rmid, Cli, ::testing::ValuesIn(rmid_cases));

// A refused output gives "Can't open output file" at once and does not stop the reading. "Output
// file error" follows only when a line falls due that cannot be written: the empty input never
// gets that far, and the input "MTrk" fails with its own report first. An existing file is
// protected by its first bytes and not by its name: the four bytes "MThd", or "RIFF" with the form
// "RMID", are refused, while "MTh", "MTrk" and "WAVE" files are replaced.
const CliCase output_cases[] = {
    {"the listing to a named file", {"song.mid", "out.txt"}, with_song, "", "", "", 0, {{"out.txt", Bytes(song_listing)}}},
    {"a write failure is a failure", {"song.mid", "/dev/full"}, with_song, "", "", "Error: Output file error\n", 1, {}},
    {"a write failure in the middle of a long listing", {"long.mid", "/dev/full"}, {{"long.mid", huge_sysex}}, "", "",
     "Error: Output file error\n", 1, {}},
    {"/dev/null is opened as usual", {"song.mid", "/dev/null"}, with_song, "", "", "", 0, {}},
    {"an output that cannot be opened: the input is still read, and the run fails",
     {"song.mid", "no/such/dir/out.txt"}, with_song, "", "",
     "Error: Can't open output file\nError: Output file error\n", 1, {}},
    {"an output that cannot be opened, and no line was due", {"empty.mid", "no/such/dir/out.txt"}, {{"empty.mid", ""}}, "",
     "", "Error: Can't open output file\n", 1, {}},
    {"reader errors are still reported without an output",
     {"bad.mid", "no/such/dir/out.txt"}, {{"bad.mid", "MTrk"}}, "", "",
     "Error: Can't open output file\nError: expecting MThd\n", 1, {}},
    {"the input named as output is not truncated", {"song.mid", "song.mid"}, with_song, "", "",
     "Error: Can't open output file\nError: Output file error\n", 1, {{"song.mid", song}}},
    {"the input spelled another way", {"song.mid", "./sub/../song.mid"}, {{"song.mid", song}, {"sub/.keep", ""}}, "", "",
     "Error: Can't open output file\nError: Output file error\n", 1, {{"song.mid", song}}},
    {"standard input's file named as output", {"/dev/stdin", "song.mid"}, with_song, "song.mid", "",
     "Error: Can't open output file\nError: Output file error\n", 1, {{"song.mid", song}}},
    {"another MIDI file as output is not truncated: midilist a.mid b.mid", {"a.mid", "b.mid"},
     {{"a.mid", song}, {"b.mid", other_song}}, "", "", "Error: Can't open output file\nError: Output file error\n", 1,
     {{"a.mid", song}, {"b.mid", other_song}}},
    {"a file of the tag MThd alone counts as a MIDI file", {"song.mid", "out.mid"}, {{"song.mid", song}, {"out.mid", "MThd"}},
     "", "", "Error: Can't open output file\nError: Output file error\n", 1, {{"out.mid", Bytes("MThd")}}},
    {"a MIDI file as output when no line falls due: the refusal alone", {"empty.mid", "b.mid"},
     {{"empty.mid", ""}, {"b.mid", other_song}}, "", "", "Error: Can't open output file\n", 1, {{"b.mid", other_song}}},
    {"a file of three bytes of the tag is no MIDI file, and is replaced", {"song.mid", "out.txt"},
     {{"song.mid", song}, {"out.txt", "MTh"}}, "", "", "", 0, {{"out.txt", Bytes(song_listing)}}},
    {"a file that begins with a track tag is replaced", {"song.mid", "out.txt"},
     {{"song.mid", song}, {"out.txt", "MTrk" + be32(0)}}, "", "", "", 0, {{"out.txt", Bytes(song_listing)}}},
    {"an RMID file as output is not truncated", {"song.mid", "song.rmi"}, {{"song.mid", song}, {"song.rmi", rmid_song}}, "", "",
     "Error: Can't open output file\nError: Output file error\n", 1, {{"song.rmi", rmid_song}}},
    {"a RIFF file of another kind is replaced", {"song.mid", "sound.wav"}, {{"song.mid", song}, {"sound.wav", wave_sound}}, "",
     "", "", 0, {{"sound.wav", Bytes(song_listing)}}},
};
// /dev/full is the Linux device on which every write fails for lack of space. The short song and
// huge_sysex are both sent there because they fail at different moments: a short listing can wait
// in the buffer until the end of the run, while 100,000 bytes at three characters each must be
// written out midway.
INSTANTIATE_TEST_SUITE_P(Output, Cli, ::testing::ValuesIn(output_cases));

// Links cannot be made by the table's file list; the same file under another name is
// refused all the same.
TEST(CliOutput, TheInputThroughALinkIsNotTruncated) {
    // Both kinds are needed: a hard link is a second name for the same file with nothing to
    // resolve, while a symbolic link is a file of its own that points to the input. Comparing the
    // names as given would miss either.
    for (const bool hard : {true, false}) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        const std::string dir = make_temp_dir();
        write_file(dir + "/song.mid", song);
        const std::string link = dir + "/alias.mid";
        // The symbolic link's target is the bare name, which is resolved from the folder holding
        // the link, so it works wherever the temporary folder lies. Both calls return 0 on
        // success; going on without the link would test a missing output instead.
        ASSERT_EQ(hard ? ::link((dir + "/song.mid").c_str(), link.c_str()) : ::symlink("song.mid", link.c_str()), 0);
        const ProcessResult r = run_process(MIDILIST_BIN, {"song.mid", "alias.mid"}, dir, "");
        EXPECT_EQ(r.err, "Error: Can't open output file\nError: Output file error\n");
        EXPECT_EQ(r.status, 1);
        // Read through the original name, since the harm to rule out is the input being emptied by
        // way of its alias.
        EXPECT_EQ(read_file(dir + "/song.mid"), song);
        remove_tree(dir);
    }
}

// ---- Outputs that the shell opens: standard output redirected, FIFOs, links ----

// A script for /bin/sh, run in a folder holding the files; "$0" is midilist and "$1" listmidi.
// Its standard error and status are midilist's where the script ends in `exec`.
struct ShellCase {
    const char* name;
    // Names are relative to the run's folder, and $0 and $1 are quoted so that a build path with
    // spaces stays one word.
    const char* script;
    std::vector<File> files;
    std::string err;
    int status;
    // There is no way here to say that a file must be absent. The case that needs it has its
    // script write a folder listing to files.txt and compares that.
    std::vector<std::pair<std::string, Bytes>> after;  // files expected afterwards
};

void PrintTo(const ShellCase& c, std::ostream* os) { *os << c.name; }

class CliShell : public ::testing::TestWithParam<ShellCase> {};

TEST_P(CliShell, WritesOrRefusesAsTheNamedOutput) {
    const ShellCase& c = GetParam();
    const std::string dir = make_temp_dir();
    for (const File& f : c.files) write_file(dir + "/" + f.name, f.content);
    // With -c, sh takes the first argument after the script as $0 and the next as $1, so the order
    // of these two paths is what the scripts rely on.
    const ProcessResult r = run_process("/bin/sh", {"-c", c.script, MIDILIST_BIN, LISTMIDI_BIN}, dir, "");
    // Every script sends the listing to a file, pipe or device, closes standard output or expects
    // a refusal. Anything that arrives here has therefore escaped its redirection, which is why
    // ShellCase has no field for it.
    EXPECT_EQ(escaped(r.out), "");
    EXPECT_EQ(escaped(r.err), escaped(c.err));
    // This is the shell's status. Scripts that must do more after midilist save its status first,
    // in a variable or a file, and exit with it.
    EXPECT_EQ(r.status, c.status);
    for (const auto& [name, content] : c.after) {
        SCOPED_TRACE("file " + name);
        EXPECT_EQ(escaped(read_file(dir + "/" + name)), escaped(content));
    }
    remove_tree(dir);
}

// The pair expected when the output is refused and at least one line was due. Cases where the
// refusal stands alone spell out the first line themselves.
const char* const refused = "Error: Can't open output file\nError: Output file error\n";
// Two different MIDI files, so that a refusal can only come from what the output file holds, not
// from its being the input.
const std::vector<File> song_and_other = {{"song.mid", song}, {"other.mid", other_song}};

// The redirections differ in what is left for midilist to protect: 1<> opens for reading and
// writing and >> for appending, both keeping the content, while > empties the file before the
// program starts. In the FIFO scripts, s=$? must come before wait, which would overwrite it, and
// wait lets cat finish got.txt before the test reads it. The pipe script keeps the status in a
// file because a pipeline reports that of its last command.
const ShellCase shell_cases[] = {
    {"standard output opened read-write on the input: 1<>", "exec \"$0\" song.mid 1<>song.mid", with_song, refused, 1,
     {{"song.mid", song}}},
    {"standard output appending to the input: >>", "exec \"$0\" song.mid >>song.mid", with_song, refused, 1,
     {{"song.mid", song}}},
    {"standard input and standard output on one file", "exec \"$0\" <song.mid 1<>song.mid", with_song, refused, 1,
     {{"song.mid", song}}},
    {"standard output through a symbolic link to the input", "ln -s song.mid alias.mid && exec \"$0\" song.mid >>alias.mid",
     with_song, refused, 1, {{"song.mid", song}}},
    {"standard output on another MIDI file: 1<>", "exec \"$0\" song.mid 1<>other.mid", song_and_other, refused, 1,
     {{"other.mid", other_song}}},
    {"standard output appending to another MIDI file: >>", "exec \"$0\" song.mid >>other.mid", song_and_other, refused, 1,
     {{"other.mid", other_song}}},
    {"a named output through a symbolic link to another MIDI file", "ln -s other.mid alias.mid && exec \"$0\" song.mid alias.mid",
     song_and_other, refused, 1, {{"other.mid", other_song}}},
    // The shell has emptied the file before midilist starts: nothing is due, and still nothing is written.
    {"> on the input: the refusal alone", "exec \"$0\" song.mid >song.mid", with_song, "Error: Can't open output file\n", 1,
     {{"song.mid", ""}}},
    {"standard output appending to a listing", "exec \"$0\" song.mid >>listing.txt",
     {{"song.mid", song}, {"listing.txt", "before\n"}}, "", 0, {{"listing.txt", "before\n" + std::string(song_listing)}}},
    {"a FIFO as standard output", "mkfifo f && { cat f >got.txt & } && \"$0\" song.mid >f; s=$?; wait; exit $s", with_song, "",
     0, {{"got.txt", song_listing}}},
    {"a FIFO named as output", "mkfifo f && { cat f >got.txt & } && \"$0\" song.mid f; s=$?; wait; exit $s", with_song, "", 0,
     {{"got.txt", song_listing}}},
    // A closed standard output is refused; no file opened later takes its number (the input,
    // or the copy of a piped input that -s, -g and -a make, would take it).
    {"a closed standard output", "exec \"$0\" song.mid >&-", with_song, refused, 1, {{"song.mid", song}}},
    {"a closed standard output, a piped input copied for -s", "cat song.mid | \"$0\" -s >&-", with_song, refused, 1,
     {{"song.mid", song}}},
    {"a closed standard output, a piped input copied for -a", "cat song.mid | \"$0\" -a >&-", with_song, refused, 1,
     {{"song.mid", song}}},
    {"a closed standard input", "exec \"$0\" -s <&-", {},
     "*** ERROR *** Cannot open 'standard input'!\n************* Reason: Bad file descriptor\n", 1, {}},
    {"/dev/null as standard output", "exec \"$0\" song.mid >/dev/null", with_song, "", 0, {{"song.mid", song}}},
    {"/dev/full as standard output", "exec \"$0\" song.mid >/dev/full", with_song, "Error: Output file error\n", 1, {}},
    {"--help into /dev/full", "exec \"$0\" --help >/dev/full", {}, "Error: Output file error\n", 1, {}},
    {"--version onto a MIDI file: 1<>", "exec \"$0\" --version 1<>song.mid", with_song, "Error: Can't open output file\n", 1,
     {{"song.mid", song}}},
    {"--help appending to a listing", "exec \"$0\" --help >>listing.txt", {{"listing.txt", "before\n"}}, "", 0, {}},
    {"--version into a closed standard output", "exec \"$0\" --version >&-", {}, "Error: Output file error\n", 1, {}},
    {"listmidi --version into /dev/full", "exec \"$1\" --version >/dev/full",
     {}, "listmidi: cannot write standard output: No space left on device\n", 1, {}},
    {"standard output on an RMID file: >>", "exec \"$0\" song.mid >>song.rmi", {{"song.mid", song}, {"song.rmi", rmid_song}},
     refused, 1, {{"song.rmi", rmid_song}}},
    // A descriptor named as the output is written as it stands: where it is, at its end when it
    // appends, never truncated, a pipe as a pipe; refused on the grounds of standard output.
    {"/dev/stdout appending to a listing", "exec \"$0\" song.mid /dev/stdout >>listing.txt",
     {{"song.mid", song}, {"listing.txt", "before\n"}}, "", 0, {{"listing.txt", "before\n" + std::string(song_listing)}}},
    {"/dev/fd/1 appending to a listing", "exec \"$0\" song.mid /dev/fd/1 >>listing.txt",
     {{"song.mid", song}, {"listing.txt", "before\n"}}, "", 0, {{"listing.txt", "before\n" + std::string(song_listing)}}},
    {"/proc/self/fd/1 appending to a listing", "exec \"$0\" song.mid /proc/self/fd/1 >>listing.txt",
     {{"song.mid", song}, {"listing.txt", "before\n"}}, "", 0, {{"listing.txt", "before\n" + std::string(song_listing)}}},
    {"/dev/fd/3 appending to a listing", "exec \"$0\" song.mid /dev/fd/3 3>>listing.txt",
     {{"song.mid", song}, {"listing.txt", "before\n"}}, "", 0, {{"listing.txt", "before\n" + std::string(song_listing)}}},
    {"/dev/stderr appending to a listing", "exec \"$0\" song.mid /dev/stderr 2>>listing.txt",
     {{"song.mid", song}, {"listing.txt", "before\n"}}, "", 0, {{"listing.txt", "before\n" + std::string(song_listing)}}},
    {"a symbolic link to /dev/stdout", "ln -s /dev/stdout out.txt && exec \"$0\" song.mid out.txt >>listing.txt",
     {{"song.mid", song}, {"listing.txt", "before\n"}}, "", 0, {{"listing.txt", "before\n" + std::string(song_listing)}}},
    {"/dev/stdout opened read-write is written from its start, not truncated",
     "exec \"$0\" song.mid /dev/stdout 1<>listing.txt", {{"song.mid", song}, {"listing.txt", std::string(100, 'x')}}, "", 0,
     {{"listing.txt", song_listing + std::string(100 - std::strlen(song_listing), 'x')}}},
    {"/dev/stdout into a pipe", "{ \"$0\" song.mid /dev/stdout; echo $? >status; } | cat >got.txt; exit $(cat status)", with_song,
     "", 0, {{"got.txt", song_listing}}},
    {"/dev/stdout on the input", "exec \"$0\" song.mid /dev/stdout >>song.mid", with_song, refused, 1, {{"song.mid", song}}},
    {"/dev/stdout on another MIDI file", "exec \"$0\" song.mid /dev/stdout >>other.mid", song_and_other, refused, 1,
     {{"other.mid", other_song}}},
    {"/dev/fd/3 on an RMID file", "exec \"$0\" song.mid /dev/fd/3 3>>song.rmi", {{"song.mid", song}, {"song.rmi", rmid_song}},
     refused, 1, {{"song.rmi", rmid_song}}},
    {"a closed descriptor named as the output", "exec \"$0\" song.mid /dev/fd/7", with_song, refused, 1, {}},
    {"a descriptor open for reading only", "exec \"$0\" song.mid /dev/fd/3 3<listing.txt",
     {{"song.mid", song}, {"listing.txt", "before\n"}}, refused, 1, {{"listing.txt", "before\n"}}},
    {"/dev/stdout closed is refused", "exec \"$0\" song.mid /dev/stdout >&-", with_song, refused, 1, {{"song.mid", song}}},
    // A named output is made beside its name and takes the old file's place only at the end
    // of the run: a failed write leaves the old file as it was, standard output appending is
    // cut back to where it ended, and a read-only file is refused, to root too.
    {"a read-only output is refused, to root too", "printf old > ro.txt; chmod 444 ro.txt; exec \"$0\" song.mid ro.txt", with_song,
     refused, 1, {{"ro.txt", "old"}}},
    {"a named output under a file-size limit is left as it was",
     "printf old > out.txt; trap '' XFSZ; ulimit -f 100; exec \"$0\" long.mid out.txt", {{"long.mid", huge_sysex}},
     "Error: Output file error\n", 1, {{"out.txt", "old"}}},
    {"standard output appending under a file-size limit is cut back",
     "printf 'before\\n' > listing.txt; trap '' XFSZ; ulimit -f 100; exec \"$0\" long.mid >> listing.txt",
     {{"long.mid", huge_sysex}}, "Error: Output file error\n", 1, {{"listing.txt", "before\n"}}},
    {"/dev/fd/3 appending under a file-size limit is cut back",
     "printf 'before\\n' > listing.txt; trap '' XFSZ; ulimit -f 100; exec \"$0\" long.mid /dev/fd/3 3>> listing.txt",
     {{"long.mid", huge_sysex}}, "Error: Output file error\n", 1, {{"listing.txt", "before\n"}}},
    {"a damaged file's listing up to the fault replaces the old output",
     "printf old > out.txt; head -c 22 song.mid > cut.mid; exec \"$0\" cut.mid out.txt", with_song,
     "Error: premature EOF\n", 1, {{"out.txt", "MFile 0 1 96\nMTrk\n"}}},
    {"a replaced output keeps its mode, and no temporary file stays beside it",
     "printf old > out.txt; chmod 0604 out.txt; \"$0\" song.mid out.txt && stat -c %a out.txt > mode.txt && ls -A > files.txt",
     with_song, "", 0, {{"out.txt", song_listing}, {"mode.txt", "604\n"}, {"files.txt", "files.txt\nmode.txt\nout.txt\nsong.mid\n"}}},
};
// The listing has 82 characters, so written over 100 x's it leaves 18 of them, which shows that
// nothing was truncated. head -c 22 keeps the 14 bytes of the header and the 8 of the track's tag
// and length, hence a listing that stops after MTrk. Whether ulimit -f counts blocks of 512 or
// 1024 bytes, 100 of them are far fewer than the 300,000 characters of huge_sysex. Ignoring XFSZ
// is needed because that signal would otherwise kill the run before the failed write could be
// reported.
INSTANTIATE_TEST_SUITE_P(Redirections, CliShell, ::testing::ValuesIn(shell_cases));

// ---- --help and --version, each as the one argument ----

// --version: the name and the project's version. --help: the synopsis of the manual page
// first, then a line for each flag; listmidi's synopsis is also the one its reports end with.
TEST(CliHelp, HelpAndVersionAloneAnswerOnStandardOutput) {
    struct Program {
        const char* name;
        const char* binary;
        // Ends with its newline, so the comparison with the start of the help text also proves
        // that nothing follows the synopsis on that line.
        const char* synopsis;
        // Each entry is the whole flag column of one help line; "-b, -t" is a single entry because
        // the two letters share a line.
        std::vector<std::string> flags;
    };
    // The order counts: the check after the loop takes listmidi's synopsis from index 1.
    const Program programs[] = {
        {"midilist", MIDILIST_BIN, "usage: midilist [-abgmnstvw] [-f[width]] [input [output]]\n",
         {"-a", "-b, -t", "-s", "-g", "-f[width]", "-m", "-n", "-v", "-w"}},
        {"listmidi", LISTMIDI_BIN, "usage: listmidi [-mrx] [input [output]]\n", {"-m", "-r", "-x"}},
    };
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        const ProcessResult version = run_process(p.binary, {"--version"}, "/", "");
        // MIDILIST_VERSION has to be a string literal from the build, since it is joined to its
        // neighbours by literal concatenation.
        EXPECT_EQ(escaped(version.out), escaped(std::string(p.name) + " " MIDILIST_VERSION "\n"));
        EXPECT_EQ(version.err, "");
        EXPECT_EQ(version.status, 0);
        const ProcessResult help = run_process(p.binary, {"--help"}, "/", "");
        // substr with a length beyond the end simply gives the whole text, so a help output that
        // is too short fails the comparison and does not throw.
        EXPECT_EQ(escaped(help.out.substr(0, std::strlen(p.synopsis))), escaped(p.synopsis));
        // The newline, two spaces and trailing space pin the flag to the start of its own line. A
        // mention of "-n" within a description does not count.
        for (const std::string& flag : p.flags) EXPECT_NE(help.out.find("\n  " + flag + " "), std::string::npos) << flag;
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.status, 0);
    }
    // An unknown letter provokes the report. The synopsis is only searched for, because the report
    // has text of its own before it.
    const ProcessResult bad_flag = run_process(LISTMIDI_BIN, {"-q"}, "/", "");
    EXPECT_NE(bad_flag.err.find(programs[1].synopsis), std::string::npos) << escaped(bad_flag.err);
}

// Anything else is scanned as before: "--help" and "--version" among other arguments, and
// other long names, are the unknown flag letter "-".
const CliCase help_cases[] = {
    {"--help with a file", {"--help", "song.mid"}, with_song, "", "", "midilist: no such flag: -help\n", 1, {}},
    {"a flag before --help", {"-n", "--help"}, {}, "", "", "midilist: no such flag: -help\n", 1, {}},
    {"--version with a file", {"--version", "song.mid"}, with_song, "", "", "midilist: no such flag: -version\n", 1, {}},
    {"--help twice", {"--help", "--help"}, {}, "", "", "midilist: no such flag: -help\n", 1, {}},
    {"--HELP is not --help", {"--HELP"}, {}, "", "", "midilist: no such flag: -HELP\n", 1, {}},
    {"--x", {"--x"}, {}, "", "", "midilist: no such flag: -x\n", 1, {}},
    {"-h is an unknown letter", {"-h"}, {}, "", "", "midilist: no such flag: h\n", 1, {}},
    {"-V is the verbose wording, not the version", {"-V", "song.mid"}, with_song, "",
     "MFile 0 1 96\nMTrk\n0 On ch=1 note=60 vol=64\n96 Off ch=1 note=60 vol=64\n96 Meta TrkEnd\nTrkEnd\n", "", 0, {}},
    {"a file named --help given by its path", {"./--help"}, {{"--help", song}}, "", song_listing, "", 0, {}},
};
// The first dash introduces the flags and the second is then an unknown letter, so the report
// quotes the rest from there: "--help" gives "-help". A path such as "./--help" does not begin
// with a dash and is therefore taken as a file.
INSTANTIATE_TEST_SUITE_P(HelpAndVersion, Cli, ::testing::ValuesIn(help_cases));

// Runs midilist on `input` with its listing into a pipe whose reader takes a few bytes and
// closes it; SIGPIPE as given. Returns the wait status and what midilist wrote on stderr.
std::pair<int, std::string> run_into_closed_pipe(const std::string& input, bool ignore_sigpipe) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/big.mid", input);
    int listing[2];
    // The function has no value that stands for a failed setup, so it gives up on the whole test
    // program.
    if (pipe(listing) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        // When this is skipped the child keeps the disposition of the test process, so the case of
        // the fatal signal relies on that being the default one.
        if (ignore_sigpipe) signal(SIGPIPE, SIG_IGN);  // kept across exec
        dup2(listing[1], 1);
        // Standard error goes to a file and not to a second pipe, so the parent has nothing to
        // drain while it waits and neither side can block on it.
        dup2(open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        // The child would otherwise hold a read end of its own pipe, also after exec. The pipe
        // would then still have a reader once the parent closes its end, and midilist would block
        // on a full pipe where it should get SIGPIPE.
        close(listing[0]);
        // The path is absolute because the child never changes its folder. The cast is needed in a
        // variadic call, where a bare null constant need not be passed as a pointer.
        execl(MIDILIST_BIN, "midilist", (dir + "/big.mid").c_str(), static_cast<char*>(nullptr));
        // Reached only if exec fails. _exit skips the exit handlers and the stdio buffers copied
        // from the parent, which would otherwise be written twice; 127 matches neither outcome
        // that the test accepts.
        _exit(127);
    }
    // Without this the parent would count as a writer itself, and the read below would wait
    // forever if the child ended without output.
    close(listing[1]);
    char some[64];
    // Blocks until the first bytes arrive, which makes sure that midilist is already writing its
    // listing when the reader goes away.
    EXPECT_GT(read(listing[0], some, sizeof some), 0);
    // This closes the last read end, so the next write, or one already blocked on the full pipe,
    // meets a pipe without a reader.
    close(listing[0]);
    int status = 0;
    // Must come before the error file is read: only after the child has ended is that file
    // complete.
    waitpid(pid, &status, 0);
    const std::string err = read_file(dir + "/err");
    remove_tree(dir);
    return {status, err};
}

// With SIGPIPE as it comes, the signal ends the run; ignored, the failed write ends it with
// the report of every output failure.
TEST(CliOutput, AReaderThatClosesThePipeEndsTheRun) {
    // About 4 MB of listing: far more than a pipe holds, so the writes meet the closed pipe.
    Bytes events;
    // Each pass adds two events in seven bytes: a note on with its status byte, then a delta of 0,
    // key 0x3C and velocity 0 under running status. At about twenty characters a line that makes
    // some 40 for each pass, and 100,000 passes give the size named above.
    for (int i = 0; i < 100000; ++i) events += bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0x3C, 0x00});
    const Bytes file = smf(0, 96, {events});
    const auto [killed, killed_err] = run_into_closed_pipe(file, false);
    // WTERMSIG means something only if WIFSIGNALED holds, hence the order. The raw status is
    // printed because it tells a normal exit from a signal when the check fails.
    EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGPIPE) << "wait status " << killed;
    EXPECT_EQ(killed_err, "");
    const auto [ended, ended_err] = run_into_closed_pipe(file, true);
    // Here the write returns an error in place of the signal, so the program lives on to report it
    // and exits by itself with 1.
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 1) << "wait status " << ended;
    EXPECT_EQ(ended_err, "Error: Output file error\n");
}

// ---- Standard input at a terminal ----

// A pseudo-terminal as a shell leaves it (canonical lines, echo), as standard input: what the
// test writes to its other side is typed, and ^D ends the input. midilist without a file
// refuses it at once, before anything is read or opened, since no one types a MIDI file; with
// a file it lists as ever. A listing is typed into listmidi all the same.
TEST(CliTerminal, MidilistWithoutAFileRefusesItAndListmidiReadsWhatIsTyped) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process, where typed control characters could raise signals in it.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    // Some environments offer no pseudo-terminals; that says nothing about midilist, so the test
    // is skipped and not failed.
    if (master < 0) GTEST_SKIP() << "no pseudo-terminal to be had here (" << std::strerror(errno) << ")";
    // The other side can be opened only after grantpt and unlockpt, in this order.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // Kept open by the test through all the cases, so the terminal does not hang up when one
    // program ends and the next can use the same one.
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    const std::string refusal =
        "midilist: standard input is a terminal, not a MIDI file: name the file to list (see midilist --help)\n";
    struct Case {
        const char* name;
        const char* program;
        std::vector<std::string> args;
        // Bytes sent before the program starts. "\x04" is ^D: at the start of a line it makes the
        // reader's next read return 0, which is the end of input.
        std::string typed;
        std::string out;
        std::string err;
        int status;
    };
    const Case cases[] = {
        // A ^D is typed for it all the same: a midilist that read would end at once, not wait.
        {"midilist alone", MIDILIST_BIN, {}, "\x04", "", refusal, 1},
        {"midilist with flags", MIDILIST_BIN, {"-nb", "-"}, "\x04", "", refusal, 1},
        {"midilist with a file", MIDILIST_BIN, {"song.mid"}, "", song_listing, "", 0},
        {"listmidi reads what is typed", LISTMIDI_BIN, {}, "MFile 0 0 96\n\x04", header_chunk(0, 0, 96), "", 0},
    };
    const std::string dir = make_temp_dir();
    write_file(dir + "/song.mid", song);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The terminal holds what is typed until someone reads it, so writing ahead of the start
        // is no race. The case with a file types nothing, and there both sides are 0.
        ASSERT_EQ(write(master, c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
        ProcessOptions options;
        // The descriptor itself is handed over, with no path for standard input, because the
        // program must find a terminal there and not a file.
        options.stdin_fd = terminal;
        const ProcessResult r = run_process(c.program, c.args, dir, "", options);
        EXPECT_EQ(escaped(r.out), escaped(c.out));
        EXPECT_EQ(escaped(r.err), escaped(c.err));
        EXPECT_EQ(r.status, c.status);
        // Without the flush, the ^D that a refusing midilist never reads would be waiting for the
        // next program and end its input too early. The echo would pile up as well, since the test
        // never reads the master side.
        tcflush(terminal, TCIOFLUSH);  // the echo, and anything left unread
    }
    remove_tree(dir);
    close(terminal);
    close(master);
}

}  // namespace
