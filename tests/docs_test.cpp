// The examples of the manual page and of the READMEs, run as a reader would run them, so that
// what they show is what the programs do. A block after a marker line, `.\" test: KIND` in
// the manual page or `<!-- test: KIND -->` in Markdown, is checked by its kind:
//   bytes       the manual's example file demo.mid, as hex bytes, a comment after two spaces;
//   transcript  "$ command" lines, each followed by exactly what the command prints;
//   parallel    a script that lists a whole collection of files, a listing beside each file,
//               and names the file of each report;
//   summary     a script that does the same and leaves a table of the collection, summary.tsv,
//               which the block after `summary-table` shows;
//   transpose   listmidi's script that transposes song.mid into up.mid, run on a file of notes,
//               drums and a lyric.
// Commands run with /bin/sh in a scratch folder that holds the build's example files
// (example.mid, example-2.mid, drums.mid, meter.mid) and demo.mid, with
// midilist, listmidi and the library reference's programs on the PATH.
#include "process.h"
#include "smf_bytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

struct Block {
    std::string kind;
    std::string text;   // the block's lines, each with its newline, as a reader sees them
    std::string where;  // file and line of the marker, for failure messages
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A line of an .EX block as it renders: the page writes a backslash as \e, a minus as \-,
// and quotes as \(aq and \(dq there. Any other escape would be shown wrongly, so it fails.
std::string unroff(const std::string& line, const std::string& where) {
    static const std::pair<std::string, std::string> escapes[] = {
        {"\\e", "\\"}, {"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\(ga", "`"}, {"\\&", ""},
    };
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] != '\\') {
            out += line[i++];
            continue;
        }
        bool known = false;
        for (const auto& [escape, text] : escapes) {
            if (line.compare(i, escape.size(), escape) == 0) {
                out += text;
                i += escape.size();
                known = true;
                break;
            }
        }
        if (!known) {
            ADD_FAILURE() << where << ": an escape the docs test does not know in: " << line;
            out += line[i++];
        }
    }
    return out;
}

// The marked blocks of a document: in a manual page an .EX block, its lines unescaped; in
// Markdown a fenced block.
std::vector<Block> marked_blocks(const std::string& path) {
    const bool roff = !path.ends_with(".md");
    const std::string marker = roff ? ".\\\" test: " : "<!-- test: ";
    const std::string opening = roff ? ".EX" : "```";  // the whole line, or its start
    const std::string closing = roff ? ".EE" : "```";
    const std::vector<std::string> lines = lines_of(read_file(path));
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(marker, 0) != 0) continue;
        const std::string rest = lines[i].substr(marker.size());
        Block block{rest.substr(0, rest.find(' ')), "", path + ":" + std::to_string(i + 1)};
        std::size_t j = i + 1;
        if (j >= lines.size() || lines[j].rfind(opening, 0) != 0)
            ADD_FAILURE() << block.where << ": the marker is not followed by " << opening;
        for (++j; j < lines.size() && lines[j] != closing; ++j)
            block.text += (roff ? unroff(lines[j], block.where) : lines[j]) + "\n";
        blocks.push_back(block);
    }
    return blocks;
}

std::vector<Block> of_kind(const std::vector<Block>& blocks, const std::string& kind) {
    std::vector<Block> chosen;
    for (const Block& b : blocks)
        if (b.kind == kind) chosen.push_back(b);
    return chosen;
}

const std::string source_dir = MIDILIST_SOURCE_DIR;
const std::string manual_page = source_dir + "/converter/midilist.1";
const std::string readme = source_dir + "/README.md";
const std::string library_reference = source_dir + "/smf/README.md";
const std::string listmidi_page = source_dir + "/listmidi/listmidi.1";

// The manual's example file: the hex pairs before the comment of each line of its block.
std::string manual_example_file() {
    const std::vector<Block> blocks = of_kind(marked_blocks(manual_page), "bytes");
    EXPECT_EQ(blocks.size(), 1u) << manual_page << " shows one example file";
    if (blocks.empty()) return "";
    std::string file;
    for (const std::string& line : lines_of(blocks[0].text)) {
        std::istringstream hex(line.substr(0, line.find("  ")));
        for (std::string pair; hex >> pair;) {
            EXPECT_TRUE(pair.size() == 2 && std::isxdigit(static_cast<unsigned char>(pair[0])) &&
                        std::isxdigit(static_cast<unsigned char>(pair[1])))
                << blocks[0].where << ": not a hex byte: " << pair;
            file += static_cast<char>(std::stoi(pair, nullptr, 16));
        }
    }
    return file;
}

// The build writes the manual's example file as build/examples/demo.mid (examples/write_demo.cpp),
// for a reader who tries the manual's and the READMEs' commands: byte for byte the file whose
// bytes the manual shows.
TEST(Docs, TheBuiltDemoFileIsTheManualsExampleFile) {
    const std::string built = read_file(std::string(MIDILIST_EXAMPLES_DIR) + "/demo.mid");
    const std::string shown = manual_example_file();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(escaped(built), escaped(shown));
}

// The programs the docs name, first on the PATH of the commands they show.
void put_programs_on_path() {
    static const bool done = [] {
        const std::string bin = fs::path(MIDILIST_BIN).parent_path().string();
        const std::string listmidi_bin = fs::path(LISTMIDI_BIN).parent_path().string();
        const char* path = std::getenv("PATH");
        const std::string value =
            bin + ":" + listmidi_bin + ":" + MIDILIST_EXAMPLES_DIR + ":" + (path != nullptr ? path : "/usr/bin:/bin");
        return setenv("PATH", value.c_str(), 1) == 0;
    }();
    ASSERT_TRUE(done);
}

// A scratch folder holding the files that the examples list: the build's examples and demo.mid.
std::string example_folder() {
    const std::string dir = make_temp_dir();
    for (const char* name : {"example.mid", "example-2.mid", "drums.mid", "meter.mid"})
        write_file(dir + "/" + name, read_file(std::string(MIDILIST_EXAMPLES_DIR) + "/" + name));
    write_file(dir + "/demo.mid", manual_example_file());
    return dir;
}

// Runs a script with /bin/sh, standard error into standard output as a terminal would show it.
ProcessResult shell(const std::string& script, const std::string& dir) {
    return run_process("/bin/sh", {"-c", "exec 2>&1\n" + script}, dir, "");
}

// Runs each "$ command" of a transcript in one folder, in order, and compares what it prints.
void check_transcript(const Block& block) {
    SCOPED_TRACE(block.where);
    put_programs_on_path();
    const std::vector<std::string> lines = lines_of(block.text);
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines[0].rfind("$ ", 0), 0u) << "a transcript begins with a command";
    const std::string dir = example_folder();
    for (std::size_t i = 0; i < lines.size();) {
        const std::string command = lines[i].substr(2);
        std::string expected;
        for (++i; i < lines.size() && lines[i].rfind("$ ", 0) != 0; ++i) expected += lines[i] + "\n";
        SCOPED_TRACE(command);
        EXPECT_EQ(escaped(shell(command, dir).out), escaped(expected));
    }
    remove_tree(dir);
}

void check_transcripts(const std::string& doc) {
    const std::vector<Block> transcripts = of_kind(marked_blocks(doc), "transcript");
    ASSERT_FALSE(transcripts.empty()) << doc << " has no transcript to check";
    for (const Block& b : transcripts) check_transcript(b);
}

TEST(Docs, TheManualExampleFileIsWholeChunks) {
    const std::string file = manual_example_file();
    ASSERT_GE(file.size(), 14u);
    EXPECT_EQ(file.substr(0, 4), "MThd");
    // Each chunk's length field counts exactly the bytes up to the next chunk.
    std::size_t at = 0;
    int chunks = 0;
    while (at + 8 <= file.size()) {
        std::uint32_t length = 0;
        for (int i = 4; i < 8; ++i) length = length << 8 | static_cast<unsigned char>(file[at + i]);
        at += 8 + length;
        ++chunks;
    }
    EXPECT_EQ(at, file.size());
    EXPECT_EQ(chunks, 3);
}

// The paragraph of the README that begins with these words, its white space made single.
std::string readme_paragraph(const std::string& opening) {
    const std::string text = read_file(readme);
    const std::size_t start = text.find(opening);
    if (start == std::string::npos) return "";
    std::string out;
    for (std::size_t i = start; i < text.size() && text.compare(i, 2, "\n\n") != 0; ++i)
        out += text[i] == '\n' ? ' ' : text[i];
    return out;
}

// The section of a manual page, as groff renders it on lines too long to wrap or hyphenate,
// its white space made single.
std::string manual_section(const std::string& page, const std::string& heading) {
    const ProcessResult r = run_process("/bin/sh", {"-c", "groff -man -rLL=5000n -rHY=0 -Tascii -P-cbou '" + page + "'"}, "/", "");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out;
    bool inside = false;
    for (const std::string& line : lines_of(r.out)) {
        if (!line.empty() && line[0] != ' ') {  // a heading
            inside = line == heading;
            continue;
        }
        if (!inside) continue;
        std::istringstream words(line);
        for (std::string word; words >> word;) out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

// The round trip that listmidi guarantees is stated once, in the same words, in both places.
TEST(Docs, TheRoundTripGuaranteeReadsTheSameInTheReadmeAndTheManualPage) {
    const std::string stated = readme_paragraph("Every listing that midilist writes");
    EXPECT_NE(stated.find("two exceptions"), std::string::npos) << stated;
    EXPECT_EQ(manual_section(source_dir + "/listmidi/listmidi.1", "ROUND TRIP"), stated);
}

// --help and the manual page in step: the usage is the page's synopsis, every flag of the usage
// has a line in the help, and every flag that the help names is told under OPTIONS.
TEST(Docs, TheHelpAndTheManualPageGiveTheSameFlags) {
    const std::pair<std::string, std::string> programs[] = {{MIDILIST_BIN, manual_page}, {LISTMIDI_BIN, listmidi_page}};
    for (const auto& [binary, page] : programs) {
        SCOPED_TRACE(page);
        const std::vector<std::string> help = lines_of(run_process(binary, {"--help"}, "/", "").out);
        ASSERT_FALSE(help.empty());
        ASSERT_EQ(help[0].rfind("usage: ", 0), 0u) << help[0];
        const std::string usage = help[0].substr(std::strlen("usage: "));
        EXPECT_EQ(manual_section(page, "SYNOPSIS").rfind(usage + " ", 0), 0u) << usage;
        // The flags of the help: the start of each line indented by two, up to two spaces.
        std::string named;
        const std::string options = " " + manual_section(page, "OPTIONS") + " ";
        for (const std::string& line : help) {
            if (line.rfind("  -", 0) != 0) continue;
            const std::string flags = line.substr(2, line.find("  ", 2) - 2);
            named += flags + " ";
            EXPECT_NE(options.find(" " + flags + " "), std::string::npos) << flags << " is not under OPTIONS";
        }
        // The letters of the usage's first bracket, such as [-abgmnstvw], each in the help.
        const std::size_t open = usage.find("[-"), close = usage.find(']', open);
        ASSERT_NE(open, std::string::npos);
        for (const char letter : usage.substr(open + 2, close - open - 2))
            EXPECT_NE(named.find(std::string("-") + letter), std::string::npos) << "-" << letter << " has no line in --help";
    }
}

// The bash completion offers exactly the flags that --help names, for each program: the words
// that its function (_midilist, _listmidi) gives while flags may come.
TEST(Docs, TheCompletionOffersTheFlagsOfTheHelp) {
    const std::string completion = read_file(source_dir + "/completion/midilist.bash");
    const std::pair<std::string, std::string> programs[] = {{MIDILIST_BIN, "_midilist"}, {LISTMIDI_BIN, "_listmidi"}};
    for (const auto& [binary, function] : programs) {
        SCOPED_TRACE(function);
        std::set<std::string> helped;
        for (const std::string& line : lines_of(run_process(binary, {"--help"}, "/", "").out)) {
            if (line.rfind("  -", 0) != 0) continue;
            std::istringstream flags(line.substr(2, line.find("  ", 2) - 2));  // such as "-b, -t" or "-f[width]"
            for (std::string flag; flags >> flag;) helped.insert(flag.substr(0, flag.find_first_of(",[")));
        }
        const std::size_t body = completion.find("\n" + function + "() {");
        ASSERT_NE(body, std::string::npos);
        const std::string lead = "flag) _midilist_flags \"";
        const std::size_t start = completion.find(lead, body);
        ASSERT_NE(start, std::string::npos);
        const std::size_t words_at = start + lead.size();
        std::istringstream words(completion.substr(words_at, completion.find('"', words_at) - words_at));
        std::set<std::string> offered;
        for (std::string word; words >> word;) offered.insert(word);
        EXPECT_FALSE(helped.empty());
        EXPECT_EQ(offered, helped);
    }
}

TEST(Docs, TheManualPagesTranscriptsPrintWhatTheyShow) { check_transcripts(manual_page); }
TEST(Docs, TheReadmesTranscriptsPrintWhatTheyShow) { check_transcripts(readme); }
TEST(Docs, TheLibraryReferencesTranscriptsPrintWhatTheyShow) { check_transcripts(library_reference); }

// Every file below dir, as paths relative to it.
std::set<std::string> files_below(const std::string& dir) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), dir).string());
    return files;
}

enum class Copy { example, demo, example_in_rmid };  // what a file of the collection holds

struct Member {
    std::string name;
    Copy copy;
};

// The collection: names with spaces, quotes, a newline and a leading minus, in sub-folders,
// and every name that a MIDI file goes by (.mid, .midi, .kar, .rmi, in any case).
const std::vector<Member> collection = {
    {"plain.mid", Copy::example},
    {"with space.mid", Copy::demo},
    {"sub dir/it's \"quoted\".mid", Copy::example},
    {"-n.mid", Copy::demo},
    {"new\nline.mid", Copy::example},
    {"deep/a/b/c.mid", Copy::demo},
    {"LOUD.MID", Copy::example},
    {"song.midi", Copy::demo},
    {"sub dir/Sing.Kar", Copy::example},
    {"wrapped.rmi", Copy::example_in_rmid},
};

// Files that are no MIDI files by their names, which the scripts leave alone.
const std::vector<std::string> not_midi = {"notes.txt", "song.mid~"};

// A scratch folder holding the collection and the files that are not MIDI files.
std::string collection_folder() {
    const std::string dir = make_temp_dir();
    const std::string example = read_file(std::string(MIDILIST_EXAMPLES_DIR) + "/example.mid");
    const std::string contents[] = {example, manual_example_file(), rmid(example)};  // by Copy
    for (const Member& m : collection) {
        fs::create_directories(fs::path(dir + "/" + m.name).parent_path());
        write_file(dir + "/" + m.name, contents[static_cast<int>(m.copy)]);
    }
    for (const std::string& name : not_midi) write_file(dir + "/" + name, "not a MIDI file");
    return dir;
}

void check_parallel_listing(const Block& block) {
    SCOPED_TRACE(block.where);
    put_programs_on_path();
    const std::string dir = collection_folder();

    const ProcessResult r = shell(block.text, dir);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    std::set<std::string> expected_files(not_midi.begin(), not_midi.end());
    for (const Member& m : collection) {
        const std::string& name = m.name;
        SCOPED_TRACE(escaped(name));
        expected_files.insert(name);
        expected_files.insert(name + ".txt");
        const ProcessResult direct = run_process(MIDILIST_BIN, {"./" + name}, dir, "");
        ASSERT_EQ(direct.status, 0);
        ASSERT_TRUE(file_exists(dir + "/" + name + ".txt"));
        EXPECT_EQ(read_file(dir + "/" + name + ".txt"), direct.out);
    }
    EXPECT_EQ(files_below(dir), expected_files);

    // A file that cannot be listed: its report shows after its name, the others are listed
    // all the same, and the script fails (xargs exits with 123).
    write_file(dir + "/sub dir/bad.mid", "MTrk");
    const ProcessResult bad = shell(block.text, dir);
    EXPECT_EQ(bad.out, "./sub dir/bad.mid: Error: expecting MThd\n");
    EXPECT_EQ(bad.status, 123);
    EXPECT_EQ(read_file(dir + "/plain.mid.txt"), run_process(MIDILIST_BIN, {"plain.mid"}, dir, "").out);
    remove_tree(dir);
}

// The README's table of a collection: the run over the collection with a file that cannot be
// listed names it on the standard error stream and leaves the table that the README shows,
// each listing beside its file as midilist writes it.
TEST(Docs, TheSummaryRunLeavesTheTableShown) {
    const std::vector<Block> blocks = marked_blocks(readme);
    const std::vector<Block> scripts = of_kind(blocks, "summary");
    const std::vector<Block> tables = of_kind(blocks, "summary-table");
    ASSERT_EQ(scripts.size(), 1u) << readme << " shows one script for a table of a collection";
    ASSERT_EQ(tables.size(), 1u) << readme << " shows one table of a collection";
    SCOPED_TRACE(scripts[0].where);
    put_programs_on_path();
    const std::string dir = collection_folder();
    write_file(dir + "/sub dir/bad.mid", "MTrk");
    const ProcessResult r = shell(scripts[0].text, dir);
    EXPECT_EQ(escaped(r.out), escaped("./sub dir/bad.mid: Error: expecting MThd\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(escaped(read_file(dir + "/summary.tsv")), escaped(tables[0].text));
    for (const Member& m : collection) {
        SCOPED_TRACE(escaped(m.name));
        EXPECT_EQ(read_file(dir + "/" + m.name + ".txt"), run_process(MIDILIST_BIN, {"./" + m.name}, dir, "").out);
    }
    remove_tree(dir);
}

// listmidi's transposing example moves the keys of the note lines (On, Off, PoPr) of pitched
// channels an octave up, as far as 127: a lyric with the word On in it, the drums of channel 10,
// a key above 115 and a controller stay as they were.
TEST(Docs, TheTransposingExampleMovesTheNotesOfPitchedChannelsAlone) {
    const std::vector<Block> scripts = of_kind(marked_blocks(listmidi_page), "transpose");
    ASSERT_EQ(scripts.size(), 1u) << listmidi_page << " shows one transposing script";
    SCOPED_TRACE(scripts[0].where);
    put_programs_on_path();
    const std::string dir = make_temp_dir();
    write_file(dir + "/song.mid", smf(0, 96, {bytes({0x00, 0xFF, 0x05, 0x0D, 'H', 'o', 'l', 'd', ' ', 'O', 'n', ' ', 'T', 'i', 'g', 'h', 't',
                                                     0x00, 0x90, 0x3C, 0x50,   // a note on channel 1
                                                     0x00, 0x99, 0x24, 0x64,   // a drum on channel 10
                                                     0x00, 0x91, 0x78, 0x50,   // key 120 on channel 2
                                                     0x00, 0xB0, 0x07, 0x64,   // a controller
                                                     0x30, 0xA0, 0x3C, 0x1E,   // the pressure of the key
                                                     0x30, 0x80, 0x3C, 0x00,   // the notes off
                                                     0x00, 0x89, 0x24, 0x00,
                                                     0x00, 0x81, 0x78, 0x00}) + end_of_track}));
    const ProcessResult r = shell(scripts[0].text, dir);
    EXPECT_EQ(escaped(r.out), "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(escaped(run_process(MIDILIST_BIN, {"up.mid"}, dir, "").out),
              escaped("MFile 0 1 96\nMTrk\n"
                      "0 Meta Lyric \"Hold On Tight\"\n"
                      "0 On ch=1 n=72 v=80\n"
                      "0 On ch=10 n=36 v=100\n"
                      "0 On ch=2 n=120 v=80\n"
                      "0 Par ch=1 c=7 v=100\n"
                      "48 PoPr ch=1 n=72 v=30\n"
                      "96 Off ch=1 n=72 v=0\n"
                      "96 Off ch=10 n=36 v=0\n"
                      "96 Off ch=2 n=120 v=0\n"
                      "96 Meta TrkEnd\nTrkEnd\n"));
    remove_tree(dir);
}

TEST(Docs, TheParallelListingListsEveryFileBesideIt) {
    for (const std::string& doc : {readme, manual_page}) {
        const std::vector<Block> scripts = of_kind(marked_blocks(doc), "parallel");
        ASSERT_EQ(scripts.size(), 1u) << doc << " shows one script for a whole collection";
        check_parallel_listing(scripts[0]);
    }
}

}  // namespace
