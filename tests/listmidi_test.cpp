// Process-level tests of listmidi: listings written back byte for byte, a table of bad
// listings with their exact reports, the output file that a failure leaves alone, and round
// trips through midilist of every text byte, a long folded sysex and measure times.
#include "process.h"
#include "smf_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

// Runs listmidi in a fresh folder holding the listing as "in.txt" and, when given, a prior
// "out.mid"; returns the result with the folder's files afterwards.
struct ListmidiRun {
    ProcessResult result;
    std::vector<std::string> files;  // names in the folder afterwards, sorted
    std::string output;              // out.mid afterwards ("" when absent)
};

ListmidiRun run_listmidi(const std::vector<std::string>& args, const std::string& listing, const std::string* prior = nullptr) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/in.txt", listing);
    if (prior != nullptr) write_file(dir + "/out.mid", *prior);
    ListmidiRun run{run_process(LISTMIDI_BIN, args, dir, dir + "/in.txt"), {}, ""};
    for (const auto& entry : std::filesystem::directory_iterator(dir)) run.files.push_back(entry.path().filename().string());
    std::sort(run.files.begin(), run.files.end());
    if (file_exists(dir + "/out.mid")) run.output = read_file(dir + "/out.mid");
    remove_tree(dir);
    return run;
}

// midilist's listing of a file, with flags.
std::string listing_of(const Bytes& file, std::vector<std::string> flags) {
    const ProcessResult r = run_midilist_on(flags, file);
    EXPECT_EQ(r.status, 0) << escaped(r.err);
    return r.out;
}

// The file that listmidi writes for a listing (to standard output), with flags.
Bytes file_of(const std::string& listing, std::vector<std::string> flags = {}) {
    const ListmidiRun run = run_listmidi(flags, listing);
    EXPECT_EQ(run.result.status, 0) << escaped(run.result.err);
    EXPECT_EQ(run.result.err, "");
    return run.result.out;
}

const char* const head = "MFile 0 1 96\nMTrk\n";
const char* const tail = "TrkEnd\n";

// ---- Files written for listings ----

struct WriteCase {
    const char* name;
    std::vector<std::string> flags;
    std::string listing;
    Bytes file;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class Writes : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Writes, TheFileThatTheListingDescribes) {
    const WriteCase& c = GetParam();
    const Bytes file = file_of(c.listing, c.flags);
    EXPECT_EQ(escaped(file), escaped(c.file));
}

const Bytes note_on_off = bytes({0x00, 0x90, 0x3C, 0x40,    // 0 On ch=1 n=60 v=64
                                 0x60, 0x80, 0x3C, 0x40});  // 96 Off ch=1 n=60 v=64

INSTANTIATE_TEST_SUITE_P(
    Listmidi, Writes,
    ::testing::Values(
        WriteCase{"a note on and off", {}, std::string(head) + "0 On ch=1 n=60 v=64\n96 Off ch=1 n=60 v=64\n96 Meta TrkEnd\n" + tail,
                  smf(0, 96, {note_on_off + bytes({0x00, 0xFF, 0x2F, 0x00})})},
        WriteCase{"the verbose wording, note names and mixed field names", {},
                  std::string(head) + "0 On ch=1 note=c5 vol=64\n96 Off ch=1 n=c5 vol=64\n96 Meta TrkEnd\n" + tail,
                  smf(0, 96, {note_on_off + end_of_track})},
        WriteCase{"-r leaves out a repeated status", {"-r"},
                  std::string(head) + "0 On ch=1 n=60 v=64\n96 On ch=1 n=60 v=0\n96 Meta TrkEnd\n" + tail,
                  smf(0, 96, {bytes({0x00, 0x90, 0x3C, 0x40, 0x60, 0x3C, 0x00}) + end_of_track})},
        WriteCase{"-r keeps the status of a message whose first data byte has its top bit set", {"-r"},
                  std::string(head) + "0 On ch=1 n=60 v=64\n0 On ch=1 n=144 v=64\n0 On ch=1 n=61 v=200\n0 Meta TrkEnd\n" + tail,
                  smf(0, 96, {bytes({0x00, 0x90, 0x3C, 0x40,    // status written
                                     0x00, 0x90, 0x90, 0x40,    // kept: 0x90 would read as a status
                                     0x00, 0x3D, 0xC8}) +       // left out: only the second byte is high
                              end_of_track})},
        WriteCase{"every channel message, short wording", {},
                  std::string(head) +
                      "0 PoPr ch=16 n=127 v=5\n0 Par ch=1 c=7 v=90\n0 Pb ch=1 v=8192\n0 PrCh ch=2 p=0\n"
                      "0 ChPr ch=4 v=64\n0 Meta TrkEnd\n" + tail,
                  smf(0, 96, {bytes({0x00, 0xAF, 0x7F, 0x05, 0x00, 0xB0, 0x07, 0x5A, 0x00, 0xE0, 0x00, 0x40,
                                     0x00, 0xC1, 0x00, 0x00, 0xD3, 0x40}) + end_of_track})},
        WriteCase{"every channel message, verbose wording", {},
                  std::string(head) +
                      "0 PolyPr ch=16 note=g10 val=5\n0 Param ch=1 con=7 val=90\n0 Pb ch=1 val=8192\n"
                      "0 ProgCh ch=2 prog=0\n0 ChanPr ch=4 val=64\n0 Meta TrkEnd\n" + tail,
                  smf(0, 96, {bytes({0x00, 0xAF, 0x7F, 0x05, 0x00, 0xB0, 0x07, 0x5A, 0x00, 0xE0, 0x00, 0x40,
                                     0x00, 0xC1, 0x00, 0x00, 0xD3, 0x40}) + end_of_track})},
        WriteCase{"note names from c0 to d#21", {},
                  std::string(head) + "0 On ch=1 n=c0 v=1\n0 On ch=1 n=b0 v=1\n0 On ch=1 n=c#5 v=1\n0 On ch=1 n=d#21 v=255\n" +
                      "0 Meta TrkEnd\n" + tail,
                  smf(0, 96, {bytes({0x00, 0x90, 0x00, 0x01, 0x00, 0x90, 0x0B, 0x01, 0x00, 0x90, 0x3D, 0x01,
                                     0x00, 0x90, 0xFF, 0xFF}) + end_of_track})},
        WriteCase{"pitch-wheel values and the bytes chosen for them", {},
                  std::string(head) + "0 Pb ch=1 v=0\n0 Pb ch=1 v=16383\n0 Pb ch=1 v=16384\n0 Pb ch=1 v=32767\n" +
                      "0 Pb ch=1 v=-32768\n0 Pb ch=1 v=-32641\n0 Meta TrkEnd\n" + tail,
                  smf(0, 96, {bytes({0x00, 0xE0, 0x00, 0x00, 0x00, 0xE0, 0x7F, 0x7F,
                                     0x00, 0xE0, 0x00, 0x80,    // 16384: msb 128
                                     0x00, 0xE0, 0x7F, 0xFF,    // 32767: msb 255, lsb 127
                                     0x00, 0xE0, 0x80, 0xFF,    // -32768 is 32768: lsb 128
                                     0x00, 0xE0, 0xFF, 0xFF}) + // -32641 is 32895, the largest
                              end_of_track})},
        WriteCase{"the fixed meta lines", {},
                  std::string(head) + "0 SeqNr -200\n0 Tempo 500\n0 TimeSig 6/8 36 8\n0 KeySig -2 major\n" +
                      "0 KeySig 3 minor\n0 SMPTE 96 0 -1 -128 127\n0 Meta TrkEnd\n" + tail,
                  smf(0, 96, {bytes({0x00, 0xFF, 0x00, 0x02, 0xFF, 0x38, 0x00, 0xFF, 0x51, 0x03, 0x00, 0x01, 0xF4,
                                     0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x24, 0x08, 0x00, 0xFF, 0x59, 0x02, 0xFE, 0x00,
                                     0x00, 0xFF, 0x59, 0x02, 0x03, 0x01,
                                     0x00, 0xFF, 0x54, 0x05, 0x60, 0x00, 0xFF, 0x80, 0x7F}) + end_of_track})},
        WriteCase{"a denominator of 1 is the exponent 0, of 0 the exponent 16", {},
                  std::string(head) + "0 TimeSig 4/1 24 8\n0 TimeSig 4/0 24 8\n0 TimeSig 4/-32768 24 8\n0 Meta TrkEnd\n" + tail,
                  smf(0, 96, {bytes({0x00, 0xFF, 0x58, 0x04, 0x04, 0x00, 0x18, 0x08, 0x00, 0xFF, 0x58, 0x04, 0x04, 0x10,
                                     0x18, 0x08, 0x00, 0xFF, 0x58, 0x04, 0x04, 0x0F, 0x18, 0x08}) + end_of_track})},
        WriteCase{"text metas by label, SeqName and TrkName both type 3, escapes", {},
                  std::string(head) + "0 Meta SeqName \"A\\x09B\\\"C\\\\D\\0\\n\\r\\xe9~\"\n0 Meta TrkName \"\"\n" +
                      "0 Meta Unrec \"u\"\n0 Meta 0x0f \"f\"\n0 Meta TrkEnd\n" + tail,
                  smf(0, 96, {bytes({0x00, 0xFF, 0x03, 0x0C, 'A', 0x09, 'B', '"', 'C', '\\', 'D', 0x00, 0x0A, 0x0D,
                                     0xE9, '~', 0x00, 0xFF, 0x03, 0x00, 0x00, 0xFF, 0x08, 0x01, 'u',
                                     0x00, 0xFF, 0x0F, 0x01, 'f'}) + end_of_track})},
        WriteCase{"hex meta lines, either case of digits", {},
                  std::string(head) + "0 Meta 0x21 00\n0 Meta 0x51 07 A1\n0 Meta 0x20\n0 SeqSpec 00 00 41\n0 Meta TrkEnd\n" + tail,
                  smf(0, 96, {bytes({0x00, 0xFF, 0x21, 0x01, 0x00, 0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1,
                                     0x00, 0xFF, 0x20, 0x00, 0x00, 0xFF, 0x7F, 0x03, 0x00, 0x00, 0x41}) + end_of_track})},
        WriteCase{"a joined SysEx line is one whole message; an Arb line is an F7 packet", {},
                  std::string(head) + "0 SysEx f0 43 12 00 43 f7\n5 Arb f3 01\n5 Meta TrkEnd\n" + tail,
                  smf(0, 96, {bytes({0x00, 0xF0, 0x05, 0x43, 0x12, 0x00, 0x43, 0xF7, 0x05, 0xF7, 0x02, 0xF3, 0x01}) +
                              end_of_track})},
        WriteCase{"an unterminated SysEx line before an Arb line stands as it is", {},
                  std::string(head) + "0 SysEx f0 43 12\n7 Arb 00 f7\n7 Meta TrkEnd\n" + tail,
                  smf(0, 96, {bytes({0x00, 0xF0, 0x02, 0x43, 0x12, 0x07, 0xF7, 0x02, 0x00, 0xF7}) + end_of_track})},
        WriteCase{"any other unterminated SysEx line gets an empty F7 packet at its time", {},
                  std::string(head) + "0 SysEx f0 43 12\n7 On ch=1 n=60 v=64\n8 SysEx f0\n" + tail,
                  smf(0, 96, {bytes({0x00, 0xF0, 0x02, 0x43, 0x12, 0x00, 0xF7, 0x00,  // the message and its packet
                                     0x07, 0x90, 0x3C, 0x40,
                                     0x01, 0xF0, 0x00, 0x00, 0xF7, 0x00}) +           // at the track's end too
                              end_of_track})},
        WriteCase{"a track without Meta TrkEnd gets one from the writer", {}, std::string(head) + "0 On ch=1 n=60 v=64\n96 Off ch=1 n=60 v=64\n" + tail,
                  smf(0, 96, {note_on_off + end_of_track})},
        WriteCase{"the header's count is written as it stands, with a chunk per MTrk line", {},
                  "MFile 1 -1 480\nMTrk\nTrkEnd\nMTrk\nTrkEnd\nMTrk\nTrkEnd\n",
                  header_chunk(1, 0xFFFF, 480) + track_chunk(end_of_track) + track_chunk(end_of_track) + track_chunk(end_of_track)},
        WriteCase{"an SMPTE division", {}, "MFile 1 0 -25 40\n", header_chunk(1, 0, 0xE728)},
        WriteCase{"a negative format and the largest division", {}, "MFile -3 2 32767\n", header_chunk(0xFFFD, 2, 0x7FFF)},
        WriteCase{"an empty listing is an empty file", {}, "", ""},
        WriteCase{"delta times of up to four bytes", {},
                  std::string(head) + "127 Meta Text \"\"\n255 Meta Text \"\"\n268435710 Meta TrkEnd\n" + tail,
                  smf(0, 96, {bytes({0x7F, 0xFF, 0x01, 0x00, 0x81, 0x00, 0xFF, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF,
                                     0x2F, 0x00})})},
        WriteCase{"a last line without a newline", {}, std::string(head) + "0 Meta TrkEnd\nTrkEnd",
                  smf(0, 96, {end_of_track})},
        WriteCase{"folded hex and text lines", {},
                  std::string(head) + "0 SysEx\\\n\tf0\\\n\t43 f7\n0 Meta Text \"\\\n\t\\ a\\\n\t\\\\x09\\\n\tb\"\n" +
                      "0 Meta TrkEnd\n" + tail,
                  smf(0, 96, {bytes({0x00, 0xF0, 0x02, 0x43, 0xF7, 0x00, 0xFF, 0x01, 0x04, ' ', 'a', 0x09, 'b'}) +
                              end_of_track})}));

// ---- Bad listings ----

struct FaultCase {
    const char* name;
    std::vector<std::string> args;  // before the file names in.txt out.mid
    std::string listing;
    std::string err;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

// Each fault: exactly its report, status 1, nothing on standard output, and the prior output
// file as it was, with no temporary file left beside it.
TEST_P(Faults, AreReportedAndLeaveThePriorOutputAlone) {
    const FaultCase& c = GetParam();
    const std::string prior = "the output file from before";
    std::vector<std::string> args = c.args;
    args.push_back("in.txt");
    args.push_back("out.mid");
    const ListmidiRun run = run_listmidi(args, c.listing, &prior);
    EXPECT_EQ(escaped(run.result.err), escaped(c.err));
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.output, prior);
    EXPECT_EQ(run.files, (std::vector<std::string>{"in.txt", "out.mid"}));
}

std::string track(const std::string& lines) { return std::string(head) + lines + tail; }

INSTANTIATE_TEST_SUITE_P(
    Listmidi, Faults,
    ::testing::Values(
        FaultCase{"unknown keyword", {}, track("0 Foo ch=1\n"), "listmidi: line 3: unknown keyword 'Foo'\n"},
        FaultCase{"missing keyword", {}, track("0 \n"), "listmidi: line 3: missing the keyword after the time\n"},
        FaultCase{"missing time", {}, track("On ch=1 n=60 v=64\n"), "listmidi: line 3: missing the time at the start of the line\n"},
        FaultCase{"an empty line", {}, track("0 Meta TrkEnd\n\n"), "listmidi: line 4: missing the time at the start of the line\n"},
        FaultCase{"missing field", {}, track("0 On ch=1 n=60\n"), "listmidi: line 3: missing v= (or vol=)\n"},
        FaultCase{"missing channel", {}, track("0 PrCh p=1\n"), "listmidi: line 3: missing ch=\n"},
        FaultCase{"missing number", {}, track("0 PrCh ch=1 p=\n"), "listmidi: line 3: missing the number after p=\n"},
        FaultCase{"velocity above its byte", {}, track("0 On ch=1 n=60 v=256\n"), "listmidi: line 3: v=256 out of range 0..255\n"},
        FaultCase{"channel 17", {}, track("0 ChPr ch=17 v=1\n"), "listmidi: line 3: ch=17 out of range 1..16\n"},
        FaultCase{"channel 0", {}, track("0 ChPr ch=0 v=1\n"), "listmidi: line 3: ch=0 out of range 1..16\n"},
        FaultCase{"a note name with a flat's letter", {}, track("0 On ch=1 n=e#5 v=1\n"),
                  "listmidi: line 3: no note e# (the names are c c# d d# e f f# g g# a a# b)\n"},
        FaultCase{"a note above key 255", {}, track("0 On ch=1 n=e21 v=1\n"), "listmidi: line 3: note e21 out of range c0..d#21 (keys 0..255)\n"},
        FaultCase{"a note without its octave", {}, track("0 On ch=1 n=g v=1\n"), "listmidi: line 3: missing the octave of note g\n"},
        FaultCase{"no pitch-wheel value", {}, track("0 Pb ch=1 v=-1\n"),
                  "listmidi: line 3: v=-1 is no pitch-wheel value (-32768..-32641 or 0..32767)\n"},
        FaultCase{"text after the fields", {}, track("0 Tempo 500 x\n"), "listmidi: line 3: unexpected text ' x'\n"},
        FaultCase{"tempo above three bytes", {}, track("0 Tempo 16777216\n"), "listmidi: line 3: Tempo 16777216 out of range 0..16777215\n"},
        FaultCase{"a signed byte out of range", {}, track("0 KeySig 128 major\n"), "listmidi: line 3: KeySig 128 out of range -128..127\n"},
        FaultCase{"neither major nor minor", {}, track("0 KeySig 1 dorian\n"),
                  "listmidi: line 3: missing major or minor after the key signature's sharps\n"},
        FaultCase{"a denominator that is no power of two", {}, track("0 TimeSig 4/3 24 8\n"),
                  "listmidi: line 3: TimeSig denominator 3 is not a power of two (1, 2, 4 .. 16384, or -32768 or 0)\n"},
        FaultCase{"an SMPTE offset short of a field", {}, track("0 SMPTE 1 2 3 4\n"), "listmidi: line 3: missing the SMPTE fractional frames\n"},
        FaultCase{"time going backwards", {}, track("96 On ch=1 n=60 v=64\n95 Off ch=1 n=60 v=64\n"),
                  "listmidi: line 4: time 95 goes back before 96, the time of the event before it\n"},
        FaultCase{"a negative first time", {}, track("-1 Meta TrkEnd\n"), "listmidi: line 3: time -1 goes back before 0, the time of the event before it\n"},
        FaultCase{"a step too large for a delta time", {}, track("268435456 Meta TrkEnd\n"),
                  "listmidi: line 3: time step of 268435456 ticks is above 0x0FFFFFFF\n"},
        FaultCase{"a time beyond 32 bits", {}, track("2147483648 Meta TrkEnd\n"),
                  "listmidi: line 3: time 2147483648 out of range -2147483648..2147483647\n"},
        FaultCase{"a beat beyond the measure", {}, track("0:4:0 Meta TrkEnd\n"),
                  "listmidi: line 3: time 0:4:0 is not one of the current time signature (tick 384 lists as 1:0:0)\n"},
        FaultCase{"a tick beyond the beat", {}, track("0:0:96 Meta TrkEnd\n"),
                  "listmidi: line 3: time 0:0:96 is not one of the current time signature (tick 96 lists as 0:1:0)\n"},
        FaultCase{"a measure time after a numerator of 0", {}, track("0 TimeSig 0/4 24 8\n0:0:0 Meta TrkEnd\n"),
                  "listmidi: line 4: a measure:beat:tick time where the time signature gives beats per measure of 0 (midilist prints ticks there)\n"},
        FaultCase{"a measure time with an SMPTE division", {}, "MFile 0 1 -25 40\nMTrk\n0:0:0 Meta TrkEnd\nTrkEnd\n",
                  "listmidi: line 3: a measure:beat:tick time in a file with an SMPTE division\n"},
        FaultCase{"a measure time without its tick", {}, track("0:0 Meta TrkEnd\n"),
                  "listmidi: line 3: missing the ':' before the tick of a measure:beat:tick time\n"},
        FaultCase{"unterminated quote", {}, track("0 Meta Text \"abc\n"), "listmidi: line 3: unterminated quote\n"},
        FaultCase{"text after the closing quote", {}, track("0 Meta Text \"abc\" d\n"), "listmidi: line 3: unexpected text ' d'\n"},
        FaultCase{"unknown escape", {}, track("0 Meta Lyric \"a\\qb\"\n"), "listmidi: line 3: unknown escape '\\q' in a quoted text\n"},
        FaultCase{"a \\x escape without its digits", {}, track("0 Meta Cue \"\\x4\"\n"),
                  "listmidi: line 3: escape '\\x4\"' is not \\x and two hex digits\n"},
        FaultCase{"a text without quotes", {}, track("0 Meta Marker abc\n"), "listmidi: line 3: missing the opening quote of the text\n"},
        FaultCase{"unknown meta", {}, track("0 Meta Foo \"x\"\n"), "listmidi: line 3: unknown meta event 'Meta Foo'\n"},
        FaultCase{"a meta type of three digits", {}, track("0 Meta 0x123 00\n"), "listmidi: line 3: unknown meta event 'Meta 0x123'\n"},
        FaultCase{"a bad hex byte", {}, track("0 SysEx f0 zz f7\n"), "listmidi: line 3: hex byte 'zz' is not two hex digits\n"},
        FaultCase{"a hex byte of three digits", {}, track("0 Arb 123\n"), "listmidi: line 3: hex byte '123' is not two hex digits\n"},
        FaultCase{"a space at the end of a hex line", {}, track("0 SeqSpec 00 \n"), "listmidi: line 3: missing a hex byte after the space\n"},
        FaultCase{"a SysEx line that does not begin with f0", {}, track("0 SysEx 43 f7\n"),
                  "listmidi: line 3: a SysEx line begins with the byte f0\n"},
        FaultCase{"an empty SysEx line", {}, track("0 SysEx\n"), "listmidi: line 3: a SysEx line begins with the byte f0\n"},
        FaultCase{"a folded line that goes on without a tab", {}, track("0 SysEx f0\\\n43 f7\n"),
                  "listmidi: line 4: a folded line goes on without a tab\n"},
        FaultCase{"a listing that ends after a fold", {}, std::string(head) + "0 SysEx f0\\\n",
                  "listmidi: line 3: the listing ends after a backslash that folds the line\n"},
        FaultCase{"a fold in a fixed line", {}, track("0 Tempo\\\n\t500\n"), "listmidi: line 3: missing the space after Tempo\n"},
        FaultCase{"a listing that does not begin with MFile", {}, "MTrk\nTrkEnd\n",
                  "listmidi: line 1: the listing does not begin with an MFile line\n"},
        FaultCase{"a second MFile line", {}, "MFile 0 1 96\nMFile 0 1 96\n", "listmidi: line 2: a second MFile line\n"},
        FaultCase{"a format beyond 16 bits", {}, "MFile 40000 1 96\n", "listmidi: line 1: format 40000 out of range -32768..32767\n"},
        FaultCase{"an SMPTE rate of 0", {}, "MFile 0 1 0 40\n", "listmidi: line 1: SMPTE frames per second 0 out of range -128..-1\n"},
        FaultCase{"SMPTE ticks beyond their byte", {}, "MFile 0 1 -25 256\n",
                  "listmidi: line 1: SMPTE ticks per frame 256 out of range 0..255\n"},
        FaultCase{"a header without its division", {}, "MFile 0 1\n", "listmidi: line 1: missing the division of the MFile line\n"},
        FaultCase{"a line outside a track", {}, "MFile 0 1 96\n0 On ch=1 n=60 v=64\n",
                  "listmidi: line 2: a line outside a track (MTrk missing)\n"},
        FaultCase{"MTrk inside a track", {}, std::string(head) + "MTrk\n", "listmidi: line 3: MTrk inside a track: the TrkEnd before it is missing\n"},
        FaultCase{"TrkEnd outside a track", {}, "MFile 0 1 96\nTrkEnd\n", "listmidi: line 2: TrkEnd outside a track\n"},
        FaultCase{"the listing ends inside a track", {}, std::string(head) + "0 Meta TrkEnd\n",
                  "listmidi: line 4: the listing ends inside a track: TrkEnd missing\n"},
        FaultCase{"a fault after many good lines", {}, track("0 Meta TrkEnd\n0 Meta TrkEnd\n0 Meta TrkEnd\n0 Tempo -1\n"),
                  "listmidi: line 6: Tempo -1 out of range 0..16777215\n"},
        FaultCase{"an unknown flag", {"-x"}, track(""), "listmidi: no such flag: x\nusage: listmidi [-r] [input [output]]\n"},
        FaultCase{"too many arguments", {"extra.txt"}, track(""), "listmidi: too many arguments\nusage: listmidi [-r] [input [output]]\n"}));

// ---- Inputs and outputs ----

TEST(ListmidiFiles, ANamedOutputIsReplacedWholeAndKeepsItsMode) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/in.txt", track("0 Meta TrkEnd\n"));
    write_file(dir + "/out.mid", "old");
    ASSERT_EQ(chmod((dir + "/out.mid").c_str(), 0640), 0);
    const ProcessResult r = run_process(LISTMIDI_BIN, {"in.txt", "out.mid"}, dir, "");
    EXPECT_EQ(r.status, 0) << escaped(r.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir + "/out.mid"), smf(0, 96, {end_of_track}));
    struct stat status {};
    ASSERT_EQ(stat((dir + "/out.mid").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 2);
    remove_tree(dir);
}

TEST(ListmidiFiles, StandardInputAndAnInputFileGiveTheSameFile) {
    const std::string listing = track("0 On ch=1 n=60 v=64\n");
    const std::string dir = make_temp_dir();
    write_file(dir + "/in.txt", listing);
    const ProcessResult from_stdin = run_process(LISTMIDI_BIN, {}, dir, dir + "/in.txt");
    const ProcessResult from_file = run_process(LISTMIDI_BIN, {"in.txt"}, dir, "");
    remove_tree(dir);
    EXPECT_EQ(from_stdin.status, 0);
    EXPECT_EQ(from_file.status, 0);
    EXPECT_EQ(from_stdin.out, smf(0, 96, {bytes({0x00, 0x90, 0x3C, 0x40}) + end_of_track}));
    EXPECT_EQ(from_file.out, from_stdin.out);
}

struct IoFaultCase {
    const char* name;
    std::string program;             // run with /bin/sh -c when it redirects
    std::vector<std::string> args;
    std::string err;
};

// Each case runs in a folder with a small listing in.txt, a large one big.txt, a folder and a
// prior out.mid; afterwards exactly those are there, and out.mid as it was.
TEST(ListmidiFiles, InputsAndOutputsThatFailAreReported) {
    std::string big = "MFile 0 1 96\nMTrk\n";
    for (int i = 0; i < 3000; ++i) big += std::to_string(i) + " On ch=1 n=60 v=64\n";
    big += "TrkEnd\n";
    const std::string listmidi = LISTMIDI_BIN;
    // SIGXFSZ ignored, so that a write beyond the file size limit fails instead of ending the process.
    const std::string small_files = "trap '' XFSZ; ulimit -f 4; exec " + listmidi;
    const IoFaultCase cases[] = {
        {"an input that does not exist", listmidi, {"missing.txt", "out.mid"},
         "listmidi: cannot open missing.txt: No such file or directory\n"},
        {"an input that is a folder", listmidi, {".", "out.mid"}, "listmidi: cannot read .: Is a directory\n"},
        {"an output in a folder that does not exist", listmidi, {"in.txt", "nowhere/out.mid"},
         "listmidi: cannot make a temporary file beside nowhere/out.mid: No such file or directory\n"},
        {"an output name that is a folder", listmidi, {"in.txt", "folder"}, "listmidi: cannot replace folder: Is a directory\n"},
        {"the writer fails on a named output", "/bin/sh", {"-c", small_files + " big.txt out.mid"},
         "listmidi: error writing: File too large\n"},
        {"the writer fails on standard output", "/bin/sh", {"-c", small_files + " big.txt > standard-output"},
         "listmidi: error writing: File too large\n"},
        {"a full standard output", "/bin/sh", {"-c", "exec " + listmidi + " in.txt > /dev/full"},
         "listmidi: error writing standard output: No space left on device\n"},
    };
    for (const IoFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = make_temp_dir();
        write_file(dir + "/in.txt", track("0 Meta TrkEnd\n"));
        write_file(dir + "/big.txt", big);
        write_file(dir + "/out.mid", "old");
        std::filesystem::create_directory(dir + "/folder");
        const ProcessResult r = run_process(c.program, c.args, dir, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        std::filesystem::remove(dir + "/standard-output");  // where the shell sent it, if it did
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"big.txt", "folder", "in.txt", "out.mid"}));
        EXPECT_EQ(read_file(dir + "/out.mid"), "old");
        remove_tree(dir);
    }
}

// ---- Round trips through midilist ----

// Lists the file with the flags, writes the listing back, lists that, and expects the same
// listing; returns the file written.
Bytes round_trip(const Bytes& file, const std::vector<std::string>& flags, const std::vector<std::string>& listmidi_flags = {}) {
    const std::string listing = listing_of(file, flags);
    const Bytes written = file_of(listing, listmidi_flags);
    EXPECT_EQ(escaped(listing_of(written, flags)), escaped(listing));
    return written;
}

const std::vector<std::vector<std::string>> listing_flags = {{}, {"-n"}, {"-v"}, {"-b"}, {"-nbv"}, {"-f20"}, {"-m"},
                                                             {"-f1"}, {"-f26"}, {"-f40"}};

// A variable-length quantity, most significant group first.
Bytes vlq(std::uint32_t value) {
    Bytes out(1, static_cast<char>(value & 0x7F));
    while ((value >>= 7) != 0) out.insert(out.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    return out;
}

Bytes text_meta(int type, const Bytes& text) {
    return bytes({0x00, 0xFF, type}) + vlq(static_cast<std::uint32_t>(text.size())) + text;
}

TEST(ListmidiRoundTrip, ATextMetaWithEveryByteValue) {
    Bytes all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    const Bytes spaced = all + "  \t\t \t" + all;  // spaces and tabs in a row meet the folds at every column
    const Bytes file = smf(0, 96, {text_meta(0x01, all) + text_meta(0x05, spaced) + end_of_track});
    for (const auto& flags : listing_flags) {
        SCOPED_TRACE(flags.empty() ? "no flags" : flags[0]);
        EXPECT_EQ(escaped(round_trip(file, flags)), escaped(file));
    }
}

// A literal backslash followed by x09 just after a break lists like a guarded tab; it is read
// as the tab. At the same fold width the listing comes back the same, but the file does not:
// the four bytes are one tab now, as the listing without folding shows.
TEST(ListmidiRoundTrip, ABackslashAndX09AfterABreakComesBackAsATab) {
    const Bytes file = smf(0, 96, {text_meta(0x01, "\\x09") + end_of_track});
    const std::string folded = listing_of(file, {"-f18"});
    EXPECT_EQ(folded, "MFile 0 1 96\nMTrk\n0 Meta Text \"\\\n\t\\\\x09\"\n0 Meta TrkEnd\nTrkEnd\n");
    const Bytes written = round_trip(file, {"-f18"});
    EXPECT_EQ(written, smf(0, 96, {bytes({0x00, 0xFF, 0x01, 0x01, 0x09}) + end_of_track}));
    EXPECT_EQ(listing_of(written, {}), "MFile 0 1 96\nMTrk\n0 Meta Text \"\\x09\"\n0 Meta TrkEnd\nTrkEnd\n");
}

TEST(ListmidiRoundTrip, AHundredThousandByteSysexFoldedAtWidth10) {
    Bytes message = bytes({0xF0});
    for (int i = 1; i < 99999; ++i) message += static_cast<char>((i * 37) & 0x7F);
    message += bytes({0xF7});
    ASSERT_EQ(message.size(), 100000u);
    const Bytes file = smf(0, 96, {bytes({0x00, 0xF0}) + vlq(99999) + message.substr(1) + end_of_track});
    const std::string listing = listing_of(file, {"-f10"});
    EXPECT_GT(std::count(listing.begin(), listing.end(), '\n'), 99999);  // folded before every byte but one
    EXPECT_EQ(escaped(round_trip(file, {"-f10"})), escaped(file));
    EXPECT_EQ(round_trip(file, {"-f10"}, {"-r"}), file);
}

// Division 96. Track 1: 4/4 at 0, 3/4 at 960 (beat 2 of measure 2), 6/8 at 1536, 2/2 in the
// middle of a measure at 1700. Track 2 is measured against track 1's last signature first
// (negative fields), then against its own 5/4 at 200 and 7/16 at 1000.
TEST(ListmidiRoundTrip, MeasureTimesAcrossTimeSignaturesInTwoTracks) {
    auto signature = [](std::uint32_t delta, int nn, int dd) { return vlq(delta) + bytes({0xFF, 0x58, 0x04, nn, dd, 0x18, 0x08}); };
    auto note = [](std::uint32_t delta, int key) { return vlq(delta) + bytes({0x90, key, 0x40}); };
    const Bytes first = signature(0, 4, 2) + note(96, 60) + note(304, 61) + note(367, 62) + note(193, 63) +
                        signature(0, 3, 2) + note(100, 64) + signature(476, 6, 3) + note(50, 65) +
                        signature(114, 2, 1) + note(300, 66) + end_of_track;
    const Bytes second = note(0, 70) + note(100, 71) + signature(100, 5, 2) + note(500, 72) + signature(200, 7, 4) +
                         note(37, 73) + note(1000, 74) + end_of_track;
    const Bytes file = smf(1, 96, {first, second});
    const std::string listing = listing_of(file, {"-b"});
    EXPECT_NE(listing.find("2:2:0 TimeSig 3/4 24 8\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("4:3:20 TimeSig 2/2 24 8\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("MTrk\n0:0:-164 On ch=1 n=70 v=64\n"), std::string::npos) << listing;  // 1700 ticks before
    EXPECT_NE(listing.find("1:-1:-156 TimeSig 5/4 24 8\n"), std::string::npos) << listing;
    for (const auto& flags : std::vector<std::vector<std::string>>{{"-b"}, {"-nbv"}, {"-bf20"}}) {
        SCOPED_TRACE(flags[0]);
        EXPECT_EQ(escaped(round_trip(file, flags)), escaped(file));
    }
}

// The bytes that only a damaged file holds, each in a line midilist prints as read.
TEST(ListmidiRoundTrip, DataBytesOfADamagedFile) {
    Bytes events;
    for (int status : {0x80, 0x90, 0xA0, 0xB0, 0xE0})
        for (int value : {0x00, 0x7F, 0x80, 0xC3, 0xFF}) events += bytes({0x00, status | (value & 0x0F), value, 0xFF - value});
    for (int status : {0xC0, 0xD0})
        for (int value : {0x00, 0x7F, 0x80, 0xFF}) events += bytes({0x00, status, value});
    events += bytes({0x00, 0xFF, 0x59, 0x02, 0x80, 0xFF,                        // KeySig -128 minor
                     0x00, 0xFF, 0x54, 0x05, 0xFF, 0x80, 0x7F, 0x00, 0x01,      // SMPTE with negative bytes
                     0x00, 0xFF, 0x58, 0x04, 0x80, 0xFF, 0x80, 0x7F,            // TimeSig -128/1
                     0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF,                  // Tempo 16777215
                     0x00, 0xFF, 0x00, 0x02, 0x80, 0x00,                        // SeqNr -32768
                     0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1,                        // a tempo too short: hex
                     0x00, 0xF7, 0x00});                                        // an empty F7 packet
    const Bytes file = smf(0, 96, {events + end_of_track});
    for (const auto& flags : listing_flags) {
        SCOPED_TRACE(flags.empty() ? "no flags" : flags[0]);
        round_trip(file, flags);
        round_trip(file, flags, {"-r"});
    }
}

}  // namespace
