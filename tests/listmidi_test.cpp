// Process-level tests of listmidi: listings written back byte for byte (hand edits among
// them), a table of bad values and bad listings with their exact reports, the output file that
// a failure leaves alone, and round trips through midilist of every text byte, a long folded
// sysex, measure times, the bytes of a damaged file, and sysex messages divided into packets.
#include "listmidi_flags.h"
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

// Lines longer than listmidi's window of a megabyte: a comment, a line of blanks, a SysEx line
// of 400,000 bytes, and a text with an escape across the window's end somewhere.
std::string long_lines() {
    std::string listing = std::string(head) + "#" + std::string(2 << 20, 'x') + "\n" + std::string(2 << 20, ' ') + "\r\n0 SysEx f0";
    for (int i = 0; i < 400000; ++i) listing += " 01";
    listing += " f7\n0 Meta Text \"";
    for (int i = 0; i < 300000; ++i) listing += "\\x41";
    return listing + "\"\n" + tail;
}
Bytes long_lines_file() {
    Bytes text(300000, 'A');
    return smf(0, 96, {bytes({0x00, 0xF0, 0x98, 0xB5, 0x01}) + Bytes(400000, '\x01') + bytes({0xF7}) +  // 400,001 after f0
                       bytes({0x00, 0xFF, 0x01, 0x92, 0xA7, 0x60}) + text + end_of_track});            // 300,000
}

INSTANTIATE_TEST_SUITE_P(
    Listmidi, Writes,
    ::testing::Values(
        WriteCase{"a note on and off", {}, std::string(head) + "0 On ch=1 n=60 v=64\n96 Off ch=1 n=60 v=64\n96 Meta TrkEnd\n" + tail,
                  smf(0, 96, {note_on_off + bytes({0x00, 0xFF, 0x2F, 0x00})})},
        // As a damaged file's listing ends, at the fault: the track closed at its last event,
        // the tracks that the header counts and the listing does not hold left out.
        WriteCase{"-x: a track that the listing leaves open is closed at its last event", {"-x"},
                  "MFile 1 2 96\nMTrk\n0 On ch=1 n=60 v=64\n96 Off ch=1 n=60 v=64\n",
                  header_chunk(1, 2, 96) + track_chunk(note_on_off + end_of_track)},
        WriteCase{"-x: a second track left open at its MTrk line", {"-x"},
                  "MFile 1 2 96\nMTrk\n0 On ch=1 n=60 v=64\n96 Off ch=1 n=60 v=64\nTrkEnd\nMTrk\n",
                  header_chunk(1, 2, 96) + track_chunk(note_on_off + end_of_track) + track_chunk(end_of_track)},
        WriteCase{"-x: tracks that a listing of all tracks leaves open are closed at their last lines", {"-x"},
                  "MFile 1 3 96\n0 1 MTrk\n0 1 On ch=1 n=60 v=64\n0 2 MTrk\n0 2 TrkEnd\n0 3 MTrk\n96 1 Off ch=1 n=60 v=64\n",
                  header_chunk(1, 3, 96) + track_chunk(note_on_off + end_of_track) + track_chunk(end_of_track) +
                      track_chunk(end_of_track)},
        WriteCase{"the verbose wording, note names and mixed field names", {},
                  std::string(head) + "0 On ch=1 note=c5 vol=64\n96 Off ch=1 n=c5 vol=64\n96 Meta TrkEnd\n" + tail,
                  smf(0, 96, {note_on_off + end_of_track})},
        WriteCase{"-r leaves out a repeated status", {"-r"},
                  std::string(head) + "0 On ch=1 n=60 v=64\n96 On ch=1 n=60 v=0\n96 Meta TrkEnd\n" + tail,
                  smf(0, 96, {bytes({0x00, 0x90, 0x3C, 0x40, 0x60, 0x3C, 0x00}) + end_of_track})},
        WriteCase{"-r keeps the status of a message whose first data byte has its top bit set", {"-rx"},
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
        WriteCase{"note names from c0 to g10, and with -x to d#21", {"-x"},
                  std::string(head) + "0 On ch=1 n=c0 v=1\n0 On ch=1 n=b0 v=1\n0 On ch=1 n=c#5 v=1\n0 On ch=1 n=d#21 v=255\n" +
                      "0 Meta TrkEnd\n" + tail,
                  smf(0, 96, {bytes({0x00, 0x90, 0x00, 0x01, 0x00, 0x90, 0x0B, 0x01, 0x00, 0x90, 0x3D, 0x01,
                                     0x00, 0x90, 0xFF, 0xFF}) + end_of_track})},
        WriteCase{"pitch-wheel values and the bytes chosen for them, with -x beyond 16383", {"-x"},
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
        WriteCase{"an unterminated SysEx line gets an empty F7 packet at its time, also before an Arb line", {},
                  std::string(head) + "0 SysEx f0 43 12\n7 Arb 00 f7\n7 Meta TrkEnd\n" + tail,
                  smf(0, 96, {bytes({0x00, 0xF0, 0x02, 0x43, 0x12, 0x00, 0xF7, 0x00,  // the joined message
                                     0x07, 0xF7, 0x02, 0x00, 0xF7}) +              // a packet of its own
                              end_of_track})},
        WriteCase{"-m: SysEx and Arb lines are the messages and packets as they stand", {"-m"},
                  std::string(head) + "0 SysEx f0 43 12\n7 Arb 00 f7\n7 SysEx f0 01\n8 On ch=1 n=60 v=64\n8 Arb\n" + tail,
                  smf(0, 96, {bytes({0x00, 0xF0, 0x02, 0x43, 0x12,   // the first part of a message
                                     0x07, 0xF7, 0x02, 0x00, 0xF7,   // its last packet
                                     0x00, 0xF0, 0x01, 0x01,         // a message that no packet ends
                                     0x01, 0x90, 0x3C, 0x40,
                                     0x00, 0xF7, 0x00}) +            // an empty packet
                              end_of_track})},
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
        WriteCase{"seconds to the nearest tick, through the listing's Tempo lines", {},
                  std::string(head) + "0.000000 Tempo 1000000\n0.500000 On ch=1 n=60 v=64\n0.510417 Off ch=1 n=60 v=64\n" + tail,
                  smf(0, 96, {bytes({0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // 0 Tempo 1000000
                                     0x30, 0x90, 0x3C, 0x40,                    // 48 ticks: 0.5 s
                                     0x01, 0x80, 0x3C, 0x40}) +                 // 49: 0.510417 s
                              end_of_track})},
        WriteCase{"bars through the listing's TimeSig lines", {},
                  std::string(head) + "1.1.0 TimeSig 3/4 24 8\n2.1.0 On ch=1 n=60 v=64\n2.3.95 Off ch=1 n=60 v=64\n" + tail,
                  smf(0, 96, {bytes({0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08,  // 1.1.0 TimeSig 3/4
                                     0x82, 0x20, 0x90, 0x3C, 0x40,                    // 288: bar 2
                                     0x82, 0x1F, 0x80, 0x3C, 0x40}) +                 // 575: bar 2, beat 3, tick 95
                              end_of_track})},
        // Several forms: the measures give the tick, and the seconds and bars must agree with it.
        WriteCase{"several time forms on a line, each told by its shape", {},
                  std::string(head) + "0:0:0 0.000000 1.1.0 TimeSig 3/4 24 8\n0:1:0 0.500000 1.2.0 On ch=1 n=60 v=64\n"
                                      "1:0:0 1.500000 2.1.0 Off ch=1 n=60 v=64\n" + tail,
                  smf(0, 96, {bytes({0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08,  // TimeSig 3/4
                                     0x60, 0x90, 0x3C, 0x40,                          // 96
                                     0x81, 0x40, 0x80, 0x3C, 0x40}) +                 // 288: bar 2
                              end_of_track})},
        WriteCase{"ticks in the fields of measures and bars, which an SMPTE division has not", {},
                  "MFile 0 1 -25 40\nMTrk\n96 0.096000 96 On ch=1 n=60 v=64\n96 0.096000 96 Meta TrkEnd\nTrkEnd\n",
                  smf(0, 0xE728, {bytes({0x60, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00})})},
        // A tempo of 1 microsecond a quarter note: tick 47 is 0.49 microseconds, which the seconds
        // alone would put at tick 0; the measures give it exactly, and the seconds agree.
        WriteCase{"measures and seconds under ticks shorter than a microsecond", {},
                  std::string(head) + "0:0:0 0.000000 Tempo 1\n0:0:47 0.000000 On ch=1 n=60 v=64\n" + tail,
                  smf(0, 96, {bytes({0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x01, 0x2F, 0x90, 0x3C, 0x40}) + end_of_track})},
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
                              end_of_track})},
        // Hand edits.
        WriteCase{"CR LF line ends, blank lines and comments", {},
                  "# made by hand\r\nMFile 0 1 96\r\n\r\nMTrk\r\n  \t\r\n0 On ch=1 n=60 v=64\r\n#96 Off ch=1 n=61 v=64\r\n"
                  "96 Off ch=1 n=60 v=64\r\n\n96 Meta TrkEnd\r\nTrkEnd\r\n# the end",
                  smf(0, 96, {note_on_off + end_of_track})},
        WriteCase{"CR LF in folded lines and in a last line without a newline", {},
                  "MFile 0 1 96\r\nMTrk\r\n0 SysEx f0\\\r\n\t43 f7\r\n0 Meta Text \"a\\\r\n\tb\"\r\nTrkEnd\r",
                  smf(0, 96, {bytes({0x00, 0xF0, 0x02, 0x43, 0xF7, 0x00, 0xFF, 0x01, 0x02, 'a', 'b'}) + end_of_track})},
        WriteCase{"upper-case note names", {},
                  std::string(head) + "0 On ch=1 n=C5 v=1\n0 On ch=1 note=C#5 vol=1\n0 PoPr ch=1 n=G10 v=1\n0 Off ch=1 n=a#0 v=1\n" + tail,
                  smf(0, 96, {bytes({0x00, 0x90, 0x3C, 0x01, 0x00, 0x90, 0x3D, 0x01, 0x00, 0xA0, 0x7F, 0x01,
                                     0x00, 0x80, 0x0A, 0x01}) + end_of_track})},
        WriteCase{"a listing of comments and blank lines only is an empty file", {}, "# nothing yet\n\n", ""},
        WriteCase{"lines longer than the window", {}, long_lines(), long_lines_file()}));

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
        FaultCase{"a line of spaces before the time", {}, track("  0 Meta TrkEnd\n"), "listmidi: line 3: missing the time at the start of the line\n"},
        FaultCase{"missing field", {}, track("0 On ch=1 n=60\n"), "listmidi: line 3: missing v= (or vol=)\n"},
        FaultCase{"missing channel", {}, track("0 PrCh p=1\n"), "listmidi: line 3: missing ch=\n"},
        FaultCase{"missing number", {}, track("0 PrCh ch=1 p=\n"), "listmidi: line 3: missing the number after p=\n"},
        // Values: a data byte above 127 would be a status byte in the file.
        FaultCase{"a key above 127", {}, track("0 On ch=1 n=132 v=64\n"), "listmidi: line 3: n=132 out of range 0..127 (0..255 with -x)\n"},
        FaultCase{"a velocity above 127, verbose", {}, track("0 Off ch=1 note=60 vol=128\n"),
                  "listmidi: line 3: vol=128 out of range 0..127 (0..255 with -x)\n"},
        FaultCase{"a controller above 127", {}, track("0 Par ch=1 c=200 v=0\n"), "listmidi: line 3: c=200 out of range 0..127 (0..255 with -x)\n"},
        FaultCase{"a program above 127", {}, track("0 ProgCh ch=1 prog=128\n"), "listmidi: line 3: prog=128 out of range 0..127 (0..255 with -x)\n"},
        FaultCase{"a pressure above 127", {}, track("0 ChPr ch=1 v=255\n"), "listmidi: line 3: v=255 out of range 0..127 (0..255 with -x)\n"},
        FaultCase{"a pitch-wheel value above 16383", {}, track("0 Pb ch=1 v=16384\n"),
                  "listmidi: line 3: v=16384 out of range 0..16383 (-32768..32767 with -x)\n"},
        FaultCase{"a note name above key 127", {}, track("0 On ch=1 n=g#10 v=1\n"),
                  "listmidi: line 3: n=g#10 is key 128, out of range 0..127 (0..255 with -x)\n"},
        FaultCase{"a note name whose octave is beyond every key", {}, track("0 On ch=1 n=c99999999999999999 v=1\n"),
                  "listmidi: line 3: n=c99999999999999999 out of range 0..127 (0..255 with -x)\n"},
        FaultCase{"with -x, a velocity above its byte", {"-x"}, track("0 On ch=1 n=60 v=256\n"), "listmidi: line 3: v=256 out of range 0..255\n"},
        FaultCase{"a number beyond 64 bits, quoted as written", {}, track("0 On ch=1 n=60 v=18446744073709551616\n"),
                  "listmidi: line 3: v=18446744073709551616 out of range 0..127 (0..255 with -x)\n"},
        FaultCase{"leading zeros, quoted as written", {}, track("0 ChPr ch=0017 v=1\n"), "listmidi: line 3: ch=0017 out of range 1..16\n"},
        FaultCase{"a number of more than 40 digits, cut in the report", {}, track("0 Tempo " + std::string(45, '9') + "\n"),
                  "listmidi: line 3: Tempo " + std::string(40, '9') + "... out of range 0..16777215\n"},
        FaultCase{"a negative key", {}, track("0 On ch=1 n=-1 v=1\n"), "listmidi: line 3: n=-1 out of range 0..127 (0..255 with -x)\n"},
        FaultCase{"a key that is neither number nor note", {}, track("0 On ch=1 n=h5 v=1\n"),
                  "listmidi: line 3: missing the key after n= (a number, or a note name and its octave such as c#5)\n"},
        FaultCase{"channel 17", {}, track("0 ChPr ch=17 v=1\n"), "listmidi: line 3: ch=17 out of range 1..16\n"},
        FaultCase{"channel 0", {}, track("0 ChPr ch=0 v=1\n"), "listmidi: line 3: ch=0 out of range 1..16\n"},
        FaultCase{"a note name with a flat's letter", {}, track("0 On ch=1 n=e#5 v=1\n"),
                  "listmidi: line 3: no note e# (the names are c c# d d# e f f# g g# a a# b)\n"},
        FaultCase{"with -x, a note above key 255", {"-x"}, track("0 On ch=1 n=E21 v=1\n"), "listmidi: line 3: n=E21 is key 256, out of range 0..255\n"},
        FaultCase{"a note without its octave", {}, track("0 On ch=1 n=g v=1\n"), "listmidi: line 3: missing the octave of note g\n"},
        FaultCase{"with -x, no pitch-wheel value", {"-x"}, track("0 Pb ch=1 v=-1\n"),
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
                  "listmidi: line 4: time 95 goes back before 96, the time of the event before it (a file's delta times only go forward)\n"},
        FaultCase{"a negative first time", {}, track("-1 Meta TrkEnd\n"),
                  "listmidi: line 3: time -1 goes back before the start of the track (a file's delta times only go forward)\n"},
        FaultCase{"a step too large for a delta time", {}, track("268435456 Meta TrkEnd\n"),
                  "listmidi: line 3: time 268435456 is 268435456 ticks after the start of the track: above 0x0FFFFFFF, the largest "
                  "delta time of a file\n"},
        FaultCase{"a step too large after an event, in seconds, quoted as written", {}, track("0.5 Meta Text \"\"\n1400000.000000 Meta TrkEnd\n"),
                  "listmidi: line 4: time 1400000.000000 is 268799904 ticks after 0.5, the time of the event before it: above 0x0FFFFFFF, "
                  "the largest delta time of a file\n"},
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
        FaultCase{"a bar form that no tick has", {}, track("1.5.0 Meta TrkEnd\n"),
                  "listmidi: line 3: time 1.5.0 is not one of the bars of the time signatures\n"},
        FaultCase{"a bar form beyond 64 bits, quoted as written", {}, track("1.99999999999999999999.0 Meta TrkEnd\n"),
                  "listmidi: line 3: time 1.99999999999999999999.0 is not one of the bars of the time signatures\n"},
        FaultCase{"a measure time with leading zeros, quoted as written", {}, track("0:004:0 Meta TrkEnd\n"),
                  "listmidi: line 3: time 0:004:0 is not one of the current time signature (tick 384 lists as 1:0:0)\n"},
        FaultCase{"a bar form without its tick", {}, track("1.1. Meta TrkEnd\n"),
                  "listmidi: line 3: missing the tick of a bar.beat.tick time\n"},
        // Times that go back are quoted as written, in their own form, as is the time before.
        FaultCase{"a negative bar time is before the start of the track", {}, track("-3.2.5 On ch=1 n=60 v=64\n"),
                  "listmidi: line 3: time -3.2.5 goes back before the start of the track (a file's delta times only go forward)\n"},
        FaultCase{"a negative bar time after an event", {}, track("2.1.0 Meta Text \"\"\n-3.2.5 Meta TrkEnd\n"),
                  "listmidi: line 4: time -3.2.5 goes back before 2.1.0, the time of the event before it (a file's delta times only "
                  "go forward)\n"},
        FaultCase{"negative seconds", {}, track("-1.000000 Meta TrkEnd\n"),
                  "listmidi: line 3: time -1.000000 goes back before the start of the track (a file's delta times only go forward)\n"},
        FaultCase{"seconds going back", {}, track("0.600000 Meta Text \"\"\n0.500000 Meta TrkEnd\n"),
                  "listmidi: line 4: time 0.500000 goes back before 0.600000, the time of the event before it (a file's delta times "
                  "only go forward)\n"},
        FaultCase{"a measure time going back", {}, track("0:1:0 Meta Text \"\"\n0:0:5 Meta TrkEnd\n"),
                  "listmidi: line 4: time 0:0:5 goes back before 0:1:0, the time of the event before it (a file's delta times only "
                  "go forward)\n"},
        FaultCase{"a folded line going back is reported at its first line", {}, track("5 SysEx f0\\\n\t01 f7\n4 SysEx f0\\\n\t02 f7\n"),
                  "listmidi: line 5: time 4 goes back before 5, the time of the event before it (a file's delta times only go "
                  "forward)\n"},
        FaultCase{"seconds of seven decimals", {}, track("0.0000001 Meta TrkEnd\n"),
                  "listmidi: line 3: a time in seconds of more than six decimals (microseconds)\n"},
        FaultCase{"seconds of thirteen digits, just below the numbers' limit before the last", {},
                  track("9999999999940.000000 Meta TrkEnd\n"),
                  "listmidi: line 3: time 9999999999940.000000 lies beyond every tick (the last, 2147483647, is at 11184810.661458)\n"},
        FaultCase{"negative seconds beyond 64 bits", {}, track("-99999999999999999999.000000 Meta TrkEnd\n"),
                  "listmidi: line 3: time -99999999999999999999.000000 lies before every tick (the first, -2147483648, is at "
                  "-11184810.666667)\n"},
        FaultCase{"seconds in a file whose division gives none", {}, "MFile 0 1 0\nMTrk\n0.000000 Meta TrkEnd\nTrkEnd\n",
                  "listmidi: line 3: a time in seconds in a file whose division gives none\n"},
        FaultCase{"measures and seconds that disagree", {}, track("0:1:0 1.000000 On ch=1 n=60 v=64\n"),
                  "listmidi: line 3: the times of the line disagree: 0:1:0 is tick 96, at 0.500000 seconds, not 1.000000\n"},
        FaultCase{"ticks and bars that disagree", {}, track("96 1.3.0 Meta TrkEnd\n"),
                  "listmidi: line 3: the times of the line disagree: 96 is tick 96, 1.3.0 is tick 192\n"},
        FaultCase{"two times in seconds that disagree", {}, track("0.500000 0.600000 Meta TrkEnd\n"),
                  "listmidi: line 3: the times of the line disagree: 0.500000 is tick 96, at 0.500000 seconds, not 0.600000\n"},
        FaultCase{"a second time that is no bar form", {}, track("0 1.5.0 Meta TrkEnd\n"),
                  "listmidi: line 3: time 1.5.0 is not one of the bars of the time signatures\n"},
        FaultCase{"more than three times", {}, track("0 0 0 0 Meta TrkEnd\n"), "listmidi: line 3: more than 3 times at the start of the line\n"},
        FaultCase{"a minus sign and no digits after a time", {}, track("0 - Meta TrkEnd\n"),
                  "listmidi: line 3: missing the digits of a time after '-'\n"},
        FaultCase{"a second time beyond 32 bits", {}, track("0 2147483648 Meta TrkEnd\n"),
                  "listmidi: line 3: time 2147483648 out of range -2147483648..2147483647\n"},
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
        FaultCase{"a space after the division", {}, "MFile 1 2 96 \n", "listmidi: line 1: unexpected text ' '\n"},
        FaultCase{"a negative division of one number", {}, "MFile 1 2 -25\n",
                  "listmidi: line 1: division -25 out of range 0..32767 (an SMPTE division is two numbers, the frames per second and "
                  "the ticks per frame, such as -25 40)\n"},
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
        FaultCase{"an unknown flag", {"-rq"}, track(""), "listmidi: no such flag: q\nusage: listmidi [-mrx] [input [output]]\n"},
        FaultCase{"too many arguments", {"extra.txt"}, track(""), "listmidi: too many arguments\nusage: listmidi [-mrx] [input [output]]\n"},
        // Hand edits, and the reports' quotes: every byte outside printable ASCII escaped as
        // the listing escapes it.
        FaultCase{"an escape sequence in a keyword", {}, track("0 On\x1b[31m ch=1 n=60 v=1\n"), "listmidi: line 3: unknown keyword 'On\\x1b[31m'\n"},
        FaultCase{"a NUL after the fields", {}, track(std::string("0 Tempo 500\0x\n", 15)), "listmidi: line 3: unexpected text '\\0x'\n"},
        FaultCase{"a CR inside a line", {}, track("0 Tempo 500\r1\r\n"), "listmidi: line 3: unexpected text '\\r1'\n"},
        FaultCase{"bytes above 0x7E in a keyword", {}, track("0 \xc3\x96n ch=1\n"), "listmidi: line 3: unknown keyword '\\xc3\\x96n'\n"},
        FaultCase{"a control byte after a backslash", {}, track("0 Meta Text \"\\\x01\"\n"),
                  "listmidi: line 3: unknown escape '\\\\x01' in a quoted text\n"},
        FaultCase{"a tab in a hex byte", {}, track("0 SysEx f0 4\t f7\n"), "listmidi: line 3: hex byte '4\\x09' is not two hex digits\n"},
        FaultCase{"a comment where a folded line goes on", {}, track("0 SysEx f0\\\n# f7\n"),
                  "listmidi: line 4: a folded line goes on without a tab\n"},
        FaultCase{"comments and blank lines are counted as lines", {}, "# a\n\nMTrk\nTrkEnd\n",
                  "listmidi: line 3: the listing does not begin with an MFile line\n"},
        FaultCase{"the end inside a track after comments", {}, std::string(head) + "0 Meta TrkEnd\n# a\n\n",
                  "listmidi: line 6: the listing ends inside a track: TrkEnd missing\n"},
        FaultCase{"a division quoted as written", {}, "MFile 0 1 0099999\n", "listmidi: line 1: division 0099999 out of range 0..32767\n"},
        FaultCase{"a number longer than the window", {}, track("0 Tempo " + std::string(2 << 20, '0') + "500\n"),
                  "listmidi: line 3: a number of more than a megabyte of digits\n"},
        FaultCase{"text after the fields, in a line longer than the window", {}, track("0 Tempo 500 " + std::string(2 << 20, 'x') + "\n"),
                  "listmidi: line 3: unexpected text ' xxxxxxxxxxxxxxxxxxx'\n"},
        FaultCase{"--help among other arguments", {"--help"}, track(""), "listmidi: no such flag: -help\nusage: listmidi [-mrx] [input [output]]\n"},
        FaultCase{"--version among other arguments", {"--version"}, track(""),
                  "listmidi: no such flag: -version\nusage: listmidi [-mrx] [input [output]]\n"},
        FaultCase{"-h", {"-h"}, track(""), "listmidi: no such flag: h\nusage: listmidi [-mrx] [input [output]]\n"}));

// ---- Listings of all tracks in one time order (midilist -a) ----

// Two tracks of division 96 in the listing of midilist -a, after its header.
std::string all_tracks(const std::string& lines) { return "MFile 1 2 96\n" + lines; }

// A listing of all tracks and the track-by-track listing of the same file give one file.
struct KindsCase {
    const char* name;
    std::string all_tracks;
    std::string track_by_track;
};

void PrintTo(const KindsCase& c, std::ostream* os) { *os << c.name; }

class AllTracks : public ::testing::TestWithParam<KindsCase> {};

TEST_P(AllTracks, GiveTheFileOfTheTrackByTrackListing) {
    const KindsCase& c = GetParam();
    const Bytes file = file_of(c.track_by_track);
    EXPECT_GT(file.size(), 14u);
    EXPECT_EQ(escaped(file_of(c.all_tracks)), escaped(file));
}

// 65536 tracks, each with a note at tick 5: the lines of each time in track order.
KindsCase many_tracks() {
    KindsCase c{"65536 tracks", "MFile 1 0 96\n", "MFile 1 0 96\n"};
    for (const char* line : {"0 %d MTrk\n", "5 %d On ch=1 n=60 v=64\n", "5 %d TrkEnd\n"})
        for (int track = 1; track <= 65536; ++track) {
            char text[64];
            std::snprintf(text, sizeof text, line, track);
            c.all_tracks += text;
        }
    for (int track = 1; track <= 65536; ++track) c.track_by_track += "MTrk\n5 On ch=1 n=60 v=64\nTrkEnd\n";
    return c;
}

// Two tracks of 16 MB of lines between them, with a text of 3 MB in the middle of track 1, more
// than the texts hold in memory: their blocks in the temporary file.
KindsCase tracks_beyond_the_memory() {
    KindsCase c{"tracks beyond the memory, and a line beyond the window", all_tracks("0 1 MTrk\n0 2 MTrk\n"), "MFile 1 2 96\n"};
    std::string first = "MTrk\n", second = "MTrk\n";
    const std::string text = "Meta Text \"" + std::string(3 << 20, 'x') + "\"\n";
    for (int time = 0; time < 200000; ++time) {
        const std::string at = std::to_string(time);
        const std::string line = time == 100000 ? text : "On ch=1 n=60 v=64\n";
        c.all_tracks += at + " 1 " + line + at + " 2 PrCh ch=2 p=7\n";
        first += at + " " + line;
        second += at + " PrCh ch=2 p=7\n";
    }
    c.all_tracks += "199999 1 TrkEnd\n199999 2 TrkEnd\n";
    c.track_by_track += first + "TrkEnd\n" + second + "TrkEnd\n";
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Listmidi, AllTracks,
    ::testing::Values(
        KindsCase{"lines of two tracks in one time order",
                  all_tracks("0 1 MTrk\n0 1 Tempo 400000\n0 2 MTrk\n0 2 On ch=1 n=60 v=64\n5 1 Meta TrkEnd\n5 1 TrkEnd\n"
                             "96 2 Off ch=1 n=60 v=64\n96 2 TrkEnd\n"),
                  "MFile 1 2 96\nMTrk\n0 Tempo 400000\n5 Meta TrkEnd\nTrkEnd\nMTrk\n0 On ch=1 n=60 v=64\n96 Off ch=1 n=60 v=64\nTrkEnd\n"},
        KindsCase{"an empty track, and a track of one event",
                  all_tracks("0 1 MTrk\n0 1 TrkEnd\n0 2 MTrk\n7 2 Meta TrkEnd\n7 2 TrkEnd\n"),
                  "MFile 1 2 96\nMTrk\nTrkEnd\nMTrk\n7 Meta TrkEnd\nTrkEnd\n"},
        KindsCase{"folded lines under their line, between the lines of another track",
                  all_tracks("0 1 MTrk\n0 2 MTrk\n3 1 SysEx f0\\\n\t43 f7\n3 2 Meta Text \"a\\\n\tb\"\n3 2 TrkEnd\n"
                             "4 1 Meta Lyric \"\\\n\t\"\n4 1 TrkEnd\n"),
                  "MFile 1 2 96\nMTrk\n3 SysEx f0 43 f7\n4 Meta Lyric \"\"\nTrkEnd\nMTrk\n3 Meta Text \"ab\"\nTrkEnd\n"},
        KindsCase{"CR LF line ends, blank lines and comments between the tracks' lines",
                  "# by hand\r\nMFile 1 2 96\r\n\r\n0 1 MTrk\r\n# a comment\r\n0 2 MTrk\r\n  \t\r\n0 2 PrCh ch=2 p=5\r\n"
                  "0 2 TrkEnd\r\n1 1 On ch=1 n=60 v=64\r\n\r\n1 1 TrkEnd",
                  "MFile 1 2 96\nMTrk\n1 On ch=1 n=60 v=64\nTrkEnd\nMTrk\n0 PrCh ch=2 p=5\nTrkEnd\n"},
        // The measures of track 2 count on from track 1's 3/4 at 192, which comes later in the
        // listing: at tick 0 track 2 is two beats before it.
        KindsCase{"measures of a track through the time signatures of the tracks before it, later ones too",
                  all_tracks("0:0:0 1 MTrk\n0:0:0 1 TimeSig 4/4 24 8\n0:-2:0 2 MTrk\n0:-2:0 2 On ch=1 n=60 v=64\n"
                             "0:2:0 1 TimeSig 3/4 24 8\n0:0:0 1 TrkEnd\n0:0:0 2 Off ch=1 n=60 v=64\n0:0:0 2 TrkEnd\n"),
                  "MFile 1 2 96\nMTrk\n0 TimeSig 4/4 24 8\n192 TimeSig 3/4 24 8\nTrkEnd\nMTrk\n0 On ch=1 n=60 v=64\n"
                  "192 Off ch=1 n=60 v=64\nTrkEnd\n"},
        // Track 3's tempo at tick 0 halves the beat for every track, track 2 before it too.
        KindsCase{"seconds of every track through the tempos of every track",
                  "MFile 1 3 96\n0.000000 1 MTrk\n0.000000 1 TrkEnd\n0.000000 2 MTrk\n0.000000 3 MTrk\n0.000000 3 Tempo 250000\n"
                  "0.250000 3 On ch=1 n=61 v=64\n0.250000 3 TrkEnd\n0.500000 2 On ch=1 n=60 v=64\n0.500000 2 TrkEnd\n",
                  "MFile 1 3 96\nMTrk\nTrkEnd\nMTrk\n192 On ch=1 n=60 v=64\nTrkEnd\nMTrk\n0 Tempo 250000\n96 On ch=1 n=61 v=64\nTrkEnd\n"},
        KindsCase{"every time form at once, the track after the last", all_tracks("0:0:0 0.000000 1.1.0 1 MTrk\n"
                  "0:1:0 0.500000 1.2.0 1 On ch=1 n=60 v=64\n0:1:0 0.500000 1.2.0 1 TrkEnd\n0:0:0 0.000000 1.1.0 2 MTrk\n"
                  "0:0:0 0.000000 1.1.0 2 TrkEnd\n"),
                  "MFile 1 2 96\nMTrk\n96 On ch=1 n=60 v=64\nTrkEnd\nMTrk\nTrkEnd\n"},
        many_tracks(), tracks_beyond_the_memory()));

// Each refusal: exactly its report, status 1, and the prior output as it was. Reports name the
// line of the listing as written, also where the lines of a track are read after the whole
// listing (a track's times need the time signatures of every track before it).
INSTANTIATE_TEST_SUITE_P(
    AllTracks, Faults,
    ::testing::Values(
        FaultCase{"a track by number before the track before it", {}, all_tracks("0 1 MTrk\n0 3 MTrk\n"),
                  "listmidi: line 3: MTrk of track 3 before that of track 2\n"},
        FaultCase{"a track whose MTrk line comes first in the listing", {}, all_tracks("0 2 MTrk\n"),
                  "listmidi: line 2: MTrk of track 2 before that of track 1\n"},
        FaultCase{"a second MTrk line of a track", {}, all_tracks("0 1 MTrk\n0 1 MTrk\n"), "listmidi: line 3: a second MTrk line of track 1\n"},
        FaultCase{"a huge track number", {}, all_tracks("0 1 MTrk\n0 99999999999 On ch=1 n=60 v=64\n"),
                  "listmidi: line 3: a line of track 99999999999, which has no MTrk line before it\n"},
        FaultCase{"a track without its MTrk line", {}, all_tracks("0 1 MTrk\n0 2 On ch=1 n=60 v=64\n"),
                  "listmidi: line 3: a line of track 2, which has no MTrk line before it\n"},
        FaultCase{"track 0", {}, all_tracks("0 1 MTrk\n0 0 On ch=1 n=60 v=64\n"),
                  "listmidi: line 3: track 0 is no track number (the tracks count from 1)\n"},
        FaultCase{"a negative track", {}, all_tracks("0 1 MTrk\n0 -1 On ch=1 n=60 v=64\n"),
                  "listmidi: line 3: track -1 is no track number (the tracks count from 1)\n"},
        FaultCase{"a time where the track is due", {}, all_tracks("0 1 MTrk\n0 0:0:0 On ch=1 n=60 v=64\n"),
                  "listmidi: line 3: track 0:0:0 is no track number (the tracks count from 1)\n"},
        FaultCase{"a NUL byte after the track", {}, all_tracks("0 1 MTrk\n0 1" + std::string(1, '\0') + " On ch=1 n=60 v=64\n"),
                  "listmidi: line 3: track 1\\0 is no track number (the tracks count from 1)\n"},
        FaultCase{"a line after its track's TrkEnd", {}, all_tracks("0 1 MTrk\n0 1 TrkEnd\n0 1 On ch=1 n=60 v=64\n"),
                  "listmidi: line 4: a line of track 1 after its TrkEnd\n"},
        FaultCase{"a folded line's tab after its track's TrkEnd", {}, all_tracks("0 1 MTrk\n0 1 TrkEnd\n\t01\n"),
                  "listmidi: line 4: a line outside a track (MTrk missing)\n"},
        FaultCase{"a line without its track", {}, all_tracks("0 1 MTrk\n0 On ch=1 n=60 v=64\n"),
                  "listmidi: line 3: missing the track after the time (a line of a track-by-track listing in a listing of midilist -a)\n"},
        FaultCase{"a time and a track only", {}, all_tracks("0 1 MTrk\n0 1\n"),
                  "listmidi: line 3: missing the keyword after the time and the track\n"},
        FaultCase{"a line without a time", {}, all_tracks("0 1 MTrk\nOn ch=1 n=60 v=64\n"),
                  "listmidi: line 3: missing the time at the start of the line\n"},
        FaultCase{"a track-by-track MTrk line in a listing of all tracks", {}, all_tracks("0 1 MTrk\n0 1 TrkEnd\nMTrk\n"),
                  "listmidi: line 4: MTrk without a time and a track: a line of a track-by-track listing in a listing of all tracks in "
                  "one time order (midilist -a)\n"},
        FaultCase{"an MTrk line of all tracks in a track-by-track listing", {}, "MFile 1 2 96\nMTrk\nTrkEnd\n0 2 MTrk\n",
                  "listmidi: line 4: MTrk with a time before it: a line of a listing of all tracks in one time order (midilist -a) in a "
                  "track-by-track listing\n"},
        FaultCase{"a TrkEnd line of all tracks inside a track", {}, "MFile 1 2 96\nMTrk\n0 Meta TrkEnd\n0 1 TrkEnd\n",
                  "listmidi: line 4: TrkEnd with a time before it: a line of a listing of all tracks in one time order (midilist -a) in "
                  "a track-by-track listing\n"},
        FaultCase{"a second MFile line", {}, all_tracks("0 1 MTrk\nMFile 1 2 96\n"), "listmidi: line 3: a second MFile line\n"},
        FaultCase{"a track without TrkEnd, the others ended", {}, all_tracks("0 1 MTrk\n0 2 MTrk\n0 2 TrkEnd\n\n"),
                  "listmidi: line 6: the listing ends inside track 1: TrkEnd missing\n"},
        FaultCase{"TrkEnd after the last event of its track", {}, all_tracks("0 1 MTrk\n0 1 On ch=1 n=60 v=64\n5 1 TrkEnd\n"),
                  "listmidi: line 4: the time of TrkEnd disagrees with its track: 5 is tick 5, the last event of the track is at tick 0\n"},
        FaultCase{"TrkEnd of an empty track after its start", {}, all_tracks("0:0:0 1 MTrk\n0:1:0 1 TrkEnd\n"),
                  "listmidi: line 3: the time of TrkEnd disagrees with its track: 0:1:0 is tick 96, the track has no event, and ends at "
                  "tick 0\n"},
        FaultCase{"MTrk after the start of its track", {}, all_tracks("0 1 MTrk\n0 1 TrkEnd\n1.2.0 2 MTrk\n1.2.0 2 TrkEnd\n"),
                  "listmidi: line 4: the time of MTrk disagrees with its track: 1.2.0 is tick 96, the track starts at tick 0\n"},
        FaultCase{"a TrkEnd whose time forms disagree", {}, all_tracks("0 1 MTrk\n0 1 TrkEnd\n0 0.000000 2 MTrk\n0 0.500000 2 TrkEnd\n"),
                  "listmidi: line 5: the times of the line disagree: 0 is tick 0, at 0.000000 seconds, not 0.500000\n"},
        FaultCase{"a fault in the lines of track 2, named by its line among blank lines and comments", {},
                  all_tracks("0 1 MTrk\n\n0 2 MTrk\n# a comment\n0 2 On ch=1 n=60 v=64\n0 1 Off ch=1 n=60 v=64\n\n"
                             "0 2 Foo\n0 1 TrkEnd\n0 2 TrkEnd\n"),
                  "listmidi: line 9: unknown keyword 'Foo'\n"},
        FaultCase{"a CR LF listing's fault, named by its line", {},
                  "MFile 1 2 96\r\n0 1 MTrk\r\n0 2 MTrk\r\n0 2 TrkEnd\r\n0 1 PrCh ch=17 p=0\r\n0 1 TrkEnd\r\n",
                  "listmidi: line 5: ch=17 out of range 1..16\n"},
        FaultCase{"a folded line that goes on after a line of another track", {},
                  all_tracks("0 1 MTrk\n0 2 MTrk\n3 1 SysEx f0\\\n3 2 On ch=1 n=60 v=64\n\t43 f7\n3 1 TrkEnd\n3 2 TrkEnd\n"),
                  "listmidi: line 5: a folded line goes on without a tab\n"},
        FaultCase{"a track going back in time", {}, all_tracks("0 1 MTrk\n5 1 On ch=1 n=60 v=64\n4 1 Off ch=1 n=60 v=64\n4 1 TrkEnd\n"),
                  "listmidi: line 4: time 4 goes back before 5, the time of the event before it (a file's delta times only go "
                  "forward)\n"}));

// ---- Round trips through midilist ----

// Lists the file with the flags, writes the listing back, lists that, and expects the same
// listing; returns the file written. A listing of midilist -m is read with listmidi -m.
Bytes round_trip(const Bytes& file, const std::vector<std::string>& flags, std::vector<std::string> listmidi_flags = {}) {
    const std::string listing = listing_of(file, flags);
    for (const std::string& flag : flags)
        if (flag.find('m') != std::string::npos) listmidi_flags.push_back("-m");
    const Bytes written = file_of(listing, listmidi_flags);
    EXPECT_EQ(escaped(listing_of(written, flags)), escaped(listing));
    return written;
}

// The listing of -a of a track whose last event, a system-exclusive message with no F7, is
// dropped at the end of its chunk gives the file of the track-by-track listing: its TrkEnd
// stands at the time of its last line, where listmidi looks for it, in every time form.
TEST(ListmidiRoundTrip, AllTracksOfATrackWhoseLastMessageIsDropped) {
    const Bytes file = smf(1, 96, {bytes({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40, 0x60, 0xF0, 0x02, 0x01, 0x02}),
                                   bytes({0x81, 0x16, 0x90, 0x3E, 0x40}) + end_of_track});
    const Bytes by_track = file_of(listing_of(file, {}));
    EXPECT_GT(by_track.size(), 14u);
    for (const char* flag : {"-a", "-ab", "-as", "-ag", "-absg"}) {
        SCOPED_TRACE(flag);
        EXPECT_EQ(escaped(file_of(listing_of(file, {flag}))), escaped(by_track));
    }
    EXPECT_EQ(escaped(file_of(listing_of(file, {"-am"}), {"-m"})), escaped(file_of(listing_of(file, {"-m"}), {"-m"})));
}

const std::vector<std::vector<std::string>> listing_flags = {{}, {"-n"}, {"-v"}, {"-b"}, {"-nbv"}, {"-f20"}, {"-m"},
                                                             {"-f1"}, {"-f26"}, {"-f40"}, {"-sg"}, {"-bsgv"}};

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

// Under a tempo of 0 every tick of a stretch lists at one time, and under a tempo of 1 one
// microsecond holds dozens of ticks: there a time in seconds cannot tell ticks apart. Such a
// listing is read all the same, each line at a tick of its time that keeps the track's order
// (not before the event before it), and a Tempo line off the tick of another tempo, which it
// would replace, losing the ticks of the times after it. The file comes back as one that lists
// the same in seconds; its ticks are lost, so its bytes need not come back.
TEST(ListmidiRoundTrip, SecondsThatCannotTellTicksApart) {
    auto tempo = [](std::uint32_t delta, int value) {
        return vlq(delta) + bytes({0xFF, 0x51, 0x03, value >> 16, (value >> 8) & 0xFF, value & 0xFF});
    };
    auto note = [](std::uint32_t delta, int key) { return vlq(delta) + bytes({0x90, key, 0x40}); };
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        // Track 1 lists both tempos at 0.000000, track 2 its tempo at 0.000000 and the note at
        // 5.208333: the second tempo on the tick of the first would leave the note no tick.
        {"tempos of 0 in two tracks",
         smf(1, 96, {tempo(0, 0) + tempo(100, 500000) + end_of_track, tempo(50, 0) + note(1000, 60) + end_of_track})},
        {"tempos of 1 in two tracks",
         smf(1, 96, {tempo(0, 1) + tempo(100, 500000) + end_of_track, tempo(50, 1) + note(1000, 60) + end_of_track})},
        // The tempo of 500000 moves to tick 1; the note at the same time follows it there.
        {"an event at the time of a tempo that moved", smf(0, 96, {tempo(0, 0) + tempo(100, 500000) + note(0, 60) + note(96, 61) + end_of_track})},
        // The first track stops the clock at 691496; the second's tempo of 1 at 957893 and its
        // signature after it all list at the time of the stop.
        {"a tempo of 0 in one track, tempos of 1 in another",
         smf(1, 96, {tempo(691496, 0) + end_of_track,
                     tempo(83482, 1) + tempo(957893 - 83482, 1) + vlq(43) + bytes({0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08}) +
                         end_of_track})},
        {"tempos of 0 and 1 in three tracks of format 2",
         smf(2, 480, {tempo(0, 0) + tempo(7, 1) + note(9, 60) + end_of_track, tempo(3, 1) + tempo(0, 0) + note(30, 61) + end_of_track,
                      tempo(0, 1) + note(2, 62) + tempo(1, 0) + note(5, 63) + end_of_track})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        round_trip(c.file, {"-s"});
        round_trip(c.file, {"-sn"}, {"-r"});
        // Measures or bars beside the seconds give every tick exactly: the file comes back.
        EXPECT_EQ(escaped(round_trip(c.file, {"-bs"})), escaped(c.file));
        EXPECT_EQ(escaped(round_trip(c.file, {"-sg"})), escaped(c.file));
    }
}

// Files whose tempos and time signatures stand in several tracks, at ticks that the tracks
// share and in the middle of bars: their listings in seconds and bars are of every track's
// tempos and signatures, and come back to the very file, track by track and in one time order.
TEST(ListmidiRoundTrip, TemposAndSignaturesOfEveryTrack) {
    auto tempo = [](std::uint32_t delta, int value) {
        return vlq(delta) + bytes({0xFF, 0x51, 0x03, value >> 16, (value >> 8) & 0xFF, value & 0xFF});
    };
    auto signature = [](std::uint32_t delta, int nn, int dd) { return vlq(delta) + bytes({0xFF, 0x58, 0x04, nn, dd, 0x18, 0x08}); };
    auto note = [](std::uint32_t delta, int key) { return vlq(delta) + bytes({0x90, key, 0x40}); };
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"a tempo in the third track changes the seconds of the second",
         smf(1, 96, {note(96, 60) + end_of_track, note(96, 61) + note(192, 62) + end_of_track, tempo(192, 1000000) + end_of_track})},
        // 3/4 at beat 2 of bar 1 in track 2, after a note there; track 1 has a note at that tick too.
        {"a signature in the middle of a bar, at a tick of three tracks",
         smf(1, 96, {note(96, 60) + note(96, 61) + end_of_track,
                     note(96, 62) + signature(0, 3, 2) + tempo(0, 250000) + note(96, 63) + end_of_track, note(96, 64) + end_of_track})},
        {"two tempos and two signatures at one tick in two tracks",
         smf(1, 96, {tempo(0, 1000000) + signature(0, 3, 2) + note(288, 60) + end_of_track,
                     tempo(0, 250000) + signature(0, 2, 2) + note(288, 61) + end_of_track})},
        {"format 2, a map each", smf(2, 96, {tempo(0, 1000000) + signature(10, 3, 3) + note(288, 60) + end_of_track,
                                            signature(5, 5, 2) + note(500, 61) + tempo(7, 300000) + note(9, 62) + end_of_track})},
        {"signatures of a later track cutting bars short", smf(1, 480, {signature(0, 4, 2) + note(2000, 60) + note(3000, 61) + end_of_track,
                                                                       signature(700, 3, 3) + note(1, 62) + signature(1300, 5, 4) +
                                                                           tempo(0, 400000) + note(2500, 63) + end_of_track})},
    };
    const std::vector<std::vector<std::string>> forms = {{"-s"}, {"-g"}, {"-sg"}, {"-bsg"}, {"-a", "-s"}, {"-a", "-g"},
                                                         {"-a", "-sg"}, {"-sgnv", "-f20"}};
    for (const Case& c : cases)
        for (const auto& flags : forms) {
            SCOPED_TRACE(std::string(c.name) + ", " + flags[0] + (flags.size() > 1 ? " " + flags[1] : ""));
            EXPECT_EQ(escaped(round_trip(c.file, flags)), escaped(c.file));
        }
}

struct WholeFileCase {
    const char* name;
    std::string listing;
    std::string track_by_track;  // the listing of the file written, in ticks
};

// Times of the whole file that stand before the tempos and signatures they depend on, even in
// another form, and those of the lines at the tick of a signature before it is listed.
TEST(ListmidiWholeFile, TimesComeFromEveryTempoAndSignatureOfTheListing) {
    const WholeFileCase cases[] = {
        {"seconds after a Tempo line in ticks", "MFile 0 1 96\nMTrk\n0 Tempo 250000\n0.500000 Meta TrkEnd\nTrkEnd\n",
         "MFile 0 1 96\nMTrk\n0 Tempo 250000\n192 Meta TrkEnd\nTrkEnd\n"},
        {"bars after a TimeSig line in ticks", "MFile 0 1 96\nMTrk\n0 TimeSig 3/4 24 8\n2.1.0 Meta TrkEnd\nTrkEnd\n",
         "MFile 0 1 96\nMTrk\n0 TimeSig 3/4 24 8\n288 Meta TrkEnd\nTrkEnd\n"},
        // Track 2's tempo from tick 96 (0.5 s) on, at 250,000: 0.75 s is tick 192 in track 1.
        {"seconds of the first track through a tempo of the second",
         "MFile 1 2 96\nMTrk\n0.750000 On ch=1 n=60 v=64\n0.750000 Meta TrkEnd\nTrkEnd\n"
         "MTrk\n0.500000 Tempo 250000\n0.500000 Meta TrkEnd\nTrkEnd\n",
         "MFile 1 2 96\nMTrk\n192 On ch=1 n=60 v=64\n192 Meta TrkEnd\nTrkEnd\nMTrk\n96 Tempo 250000\n96 Meta TrkEnd\nTrkEnd\n"},
        // 3/4 at beat 2 of bar 1 (tick 96) in track 2: track 1's line there comes before it, in
        // bar 1; its line after it, at 2.2.0, is tick 192.
        {"bars of the first track through a signature of the second, in the middle of a bar",
         "MFile 1 2 96\nMTrk\n1.2.0 On ch=1 n=60 v=64\n2.2.0 Off ch=1 n=60 v=64\n2.2.0 Meta TrkEnd\nTrkEnd\n"
         "MTrk\n1.2.0 TimeSig 3/4 24 8\n2.1.0 On ch=1 n=61 v=64\n2.1.0 Meta TrkEnd\nTrkEnd\n",
         "MFile 1 2 96\nMTrk\n96 On ch=1 n=60 v=64\n192 Off ch=1 n=60 v=64\n192 Meta TrkEnd\nTrkEnd\n"
         "MTrk\n96 TimeSig 3/4 24 8\n96 On ch=1 n=61 v=64\n96 Meta TrkEnd\nTrkEnd\n"},
        {"the same in one time order",
         "MFile 1 2 96\n1.1.0 1 MTrk\n1.1.0 2 MTrk\n1.2.0 1 On ch=1 n=60 v=64\n1.2.0 2 TimeSig 3/4 24 8\n"
         "2.1.0 2 On ch=1 n=61 v=64\n2.1.0 2 Meta TrkEnd\n2.1.0 2 TrkEnd\n2.2.0 1 Off ch=1 n=60 v=64\n2.2.0 1 Meta TrkEnd\n"
         "2.2.0 1 TrkEnd\n",
         "MFile 1 2 96\nMTrk\n96 On ch=1 n=60 v=64\n192 Off ch=1 n=60 v=64\n192 Meta TrkEnd\nTrkEnd\n"
         "MTrk\n96 TimeSig 3/4 24 8\n96 On ch=1 n=61 v=64\n96 Meta TrkEnd\nTrkEnd\n"},
        // A tick lasts 5,208.3 microseconds: the Tempo 0 line is nearest tick 1, 0.005208, and
        // time stands still there; the line after it at the time of the Tempo line comes there.
        {"a line at the time of a tempo of 0 that its tick lies short of",
         "MFile 0 1 96\nMTrk\n0.006000 Tempo 0\n0.006000 Meta TrkEnd\nTrkEnd\n",
         "MFile 0 1 96\nMTrk\n1 Tempo 0\n1 Meta TrkEnd\nTrkEnd\n"},
        {"a tempo of a meta line in hex", "MFile 0 1 96\nMTrk\n0.000000 Meta 0x51 03 d0 90\n1.000000 Meta TrkEnd\nTrkEnd\n",
         "MFile 0 1 96\nMTrk\n0 Tempo 250000\n384 Meta TrkEnd\nTrkEnd\n"},
    };
    for (const WholeFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escaped(listing_of(file_of(c.listing), {})), escaped(c.track_by_track));
    }
}

// A Tempo or TimeSig line whose time no tick has under the tempos and signatures before it is
// refused with its line, even before the lines of the tracks before it are read.
INSTANTIATE_TEST_SUITE_P(
    WholeFile, Faults,
    ::testing::Values(
        FaultCase{"a signature in a bar that is not there", {},
                  "MFile 1 2 96\nMTrk\n1.1.0 On ch=1 n=60 v=64\n1.1.0 Meta TrkEnd\nTrkEnd\nMTrk\n1.5.0 TimeSig 3/4 24 8\nTrkEnd\n",
                  "listmidi: line 7: time 1.5.0 of the TimeSig line is not one of the bars of the time signatures before it\n"},
        FaultCase{"a tempo beyond every tick", {},
                  "MFile 1 2 96\nMTrk\n0.500000 On ch=1 n=60 v=64\nTrkEnd\nMTrk\n0.000000 Tempo 0\n1.000000 Tempo 500000\nTrkEnd\n",
                  "listmidi: line 7: time 1.000000 lies beyond every tick (the last, 2147483647, is at 0.000000)\n"},
        FaultCase{"a time more than a tick past a tempo of 0 that holds to the end", {},
                  "MFile 0 1 96\nMTrk\n0.006000 Tempo 0\n0.011000 Meta TrkEnd\nTrkEnd\n",
                  "listmidi: line 4: time 0.011000 lies beyond every tick (the last, 2147483647, is at 0.005208)\n"},
        FaultCase{"a tempo folded onto the next line, where its bytes are", {},
                  "MFile 0 1 96\nMTrk\n0.000000 Meta 0x51 03 d0\\\n\t90\n1.000000 Meta TrkEnd\nTrkEnd\n",
                  "listmidi: line 3: a tempo or time signature whose bytes are folded onto the lines after it: its time cannot "
                  "be placed among the others (write it as a Tempo or TimeSig line)\n"}));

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
        round_trip(file, flags, {"-x"});
        round_trip(file, flags, {"-rx"});
    }
    // Without -x the first data byte above 127 is refused: the velocity 0xFF of the first line.
    const ListmidiRun run = run_listmidi({}, listing_of(file, {}));
    EXPECT_EQ(run.result.err, "listmidi: line 3: v=255 out of range 0..127 (0..255 with -x)\n");
    EXPECT_EQ(run.result.status, 1);
}

// ---- System-exclusive messages divided into packets ----

// Files whose messages are divided into F7 packets, each listed by midilist with and without -m.
// Joined (midilist's default), a message is one SysEx line at the time of its last packet, and
// listmidi writes it whole, with an empty packet after it when its bytes do not end in f7; the
// file need not come back, its listing does. With -m on both sides, every message and packet
// stands as it is, and the file comes back byte for byte.
struct PacketCase {
    const char* name;
    Bytes events;        // the track's events, before its end of track
    std::string joined;  // midilist's listing of the track's events
    bool joins;          // the joined listing can be read at all (midilist lists it without error)
};

void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }

class Packets : public ::testing::TestWithParam<PacketCase> {};

TEST_P(Packets, ComeBackAsListedJoinedAndApart) {
    const PacketCase& c = GetParam();
    const Bytes file = smf(0, 96, {c.events + end_of_track});
    EXPECT_EQ(escaped(round_trip(file, {"-m"})), escaped(file));
    EXPECT_EQ(escaped(round_trip(file, {"-m"}, {"-r"})), escaped(file));
    if (!c.joins) {
        const ProcessResult r = run_midilist_on({}, file);
        EXPECT_EQ(r.status, 1);  // a joining reader waits for the packet that continues the message
        return;
    }
    const std::string listing = listing_of(file, {});
    EXPECT_EQ(listing, "MFile 0 1 96\nMTrk\n" + c.joined + "10 Meta TrkEnd\nTrkEnd\n");
    round_trip(file, {});
    round_trip(file, {}, {"-r"});
}

INSTANTIATE_TEST_SUITE_P(
    Listmidi, Packets,
    ::testing::Values(
        PacketCase{"a message in three packets",
                   bytes({0x00, 0xF0, 0x01, 0x43,         // f0 43: the first part
                          0x03, 0xF7, 0x01, 0x12,         // a packet that goes on
                          0x04, 0xF7, 0x02, 0x00, 0xF7,   // the last packet, ending in f7
                          0x03, 0x90, 0x3C, 0x40}),
                   "7 SysEx f0 43 12 00 f7\n10 On ch=1 n=60 v=64\n", true},
        PacketCase{"a message ended by an empty packet, before a channel message",
                   bytes({0x00, 0xF0, 0x02, 0x43, 0x12,   // f0 43 12
                          0x05, 0xF7, 0x00,               // an empty packet ends it
                          0x05, 0x90, 0x3C, 0x40}),
                   "5 SysEx f0 43 12\n10 On ch=1 n=60 v=64\n", true},
        // The joined listing has a SysEx line without f7 before an Arb line, which is the
        // message (with its empty packet) and then a packet of its own, not one message.
        PacketCase{"a message ended by an empty packet, before a packet of its own",
                   bytes({0x00, 0xF0, 0x02, 0x43, 0x12,   // f0 43 12
                          0x05, 0xF7, 0x00,               // an empty packet ends it
                          0x05, 0xF7, 0x02, 0x01, 0x02}), // a packet that continues nothing
                   "5 SysEx f0 43 12\n10 Arb 01 02\n", true},
        // Listed with -m, the message is a SysEx line without f7 before a channel message,
        // which listmidi -m writes as it stands, with no empty packet after it.
        PacketCase{"an unterminated message before a channel message",
                   bytes({0x00, 0xF0, 0x02, 0x43, 0x12,   // f0 43 12, never ended
                          0x0A, 0x90, 0x3C, 0x40}),
                   "", false},
        PacketCase{"whole messages and empty packets",
                   bytes({0x00, 0xF0, 0x02, 0x7E, 0xF7,   // a whole message
                          0x00, 0xF7, 0x00,               // an empty packet of its own
                          0x0A, 0xF0, 0x00,               // f0 alone,
                          0x00, 0xF7, 0x00}),             // ended by an empty packet
                   "0 SysEx f0 7e f7\n0 Arb\n10 SysEx f0\n", true}));

// ---- The inputs that listmidi's fuzz target kept ----

// Each is replayed with its flags: a whole file and no report, or one report of the listing
// and status 1; and a listing that passes comes back through midilist with the same bytes.
TEST(ListmidiRegressions, EveryKeptInputEndsInAFileOrInOneReport) {
    const std::vector<std::string> inputs = files_below(std::string(MIDILIST_FUZZ_REGRESSIONS) + "/listmidi");
    ASSERT_FALSE(inputs.empty());
    for (const std::string& path : inputs) {
        SCOPED_TRACE(path);
        const std::string input = read_file(path);
        const ListmidiFlags flags = listmidi_flags(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        const std::vector<std::string> args = listmidi_flag_arguments(flags);
        const ListmidiRun run = run_listmidi(args, input.substr(flags.skip));
        if (run.result.status == 0) {
            EXPECT_EQ(run.result.err, "");
            std::vector<std::string> midilist_flags;
            if (flags.packets_apart) midilist_flags.push_back("-m");
            round_trip(run.result.out, midilist_flags, args);
        } else {
            EXPECT_EQ(run.result.status, 1);
            EXPECT_TRUE(run.result.err.rfind("listmidi: line ", 0) == 0 && run.result.err.find('\n') == run.result.err.size() - 1)
                << escaped(run.result.err);
        }
    }
}

}  // namespace
