// The round trip over the shared corpus of real files: every file that midilist lists without
// an error, under each flag set, is listed, turned back into a file by listmidi (with and
// without running status; with -m for a listing of midilist -m), and listed again; the two
// listings must be the same byte for byte. A listing that holds data bytes above 127 (a
// damaged file's) is refused without -x, naming such a value, and comes back with -x. A
// listing of several time forms, and one of all tracks in one time order, give the file of the
// listing in ticks.
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

std::vector<std::string> corpus_files() { return midi_files_below(MIDILIST_CORPUS); }

// The report "listmidi: line N: name=value out of range ..." names a line of the listing that
// holds that field with that value, above 127 (or a pitch-wheel value above 16383).
bool holds_a_raw_value(const std::string& listing, const std::string& report) {
    const std::size_t after_line = report.find("line ") + 5;
    const std::size_t colon = report.find(": ", after_line);
    const std::size_t line_number = std::stoul(report.substr(after_line, colon - after_line));
    const std::string field = report.substr(colon + 2, report.find(' ', colon + 2) - colon - 2);  // "v=255"
    std::size_t start = 0;
    for (std::size_t n = 1; n < line_number && start != std::string::npos; ++n) start = listing.find('\n', start) + 1;
    const std::string line = " " + listing.substr(start, listing.find('\n', start) - start) + " ";
    const long value = std::stol(field.substr(field.find('=') + 1));
    return line.find(" " + field + " ") != std::string::npos && value > 127;
}

struct SweepCase {
    std::vector<std::string> flags;  // midilist's flags, for both listings
    bool running_status;             // listmidi -r
};

void PrintTo(const SweepCase& c, std::ostream* os) {
    *os << "midilist " << (c.flags.empty() ? "(no flags)" : c.flags[0]) << (c.running_status ? ", listmidi -r" : ", listmidi");
}

std::string sweep_name(const ::testing::TestParamInfo<SweepCase>& param) {
    std::string name = param.param.flags.empty() ? "none" : param.param.flags[0].substr(1);
    return name + (param.param.running_status ? "_running_status" : "");
}

class CorpusRoundTrip : public ::testing::TestWithParam<SweepCase> {};

TEST_P(CorpusRoundTrip, ListsTheSameAfterListmidi) {
    NEED_CORPUS(MIDILIST_CORPUS);
    const SweepCase& c = GetParam();
    const std::string dir = make_temp_dir();
    std::size_t round_trips = 0;
    std::size_t raw_listings = 0;  // refused without -x
    for (const std::string& file : corpus_files()) {
        SCOPED_TRACE(file);
        std::vector<std::string> args = c.flags;
        args.push_back(file);
        const ProcessResult first = run_process(MIDILIST_BIN, args, dir, "");
        if (first.status != 0) continue;  // damaged on purpose: midilist reports it, nothing to turn back

        write_file(dir + "/listing.txt", first.out);
        std::vector<std::string> back_args;
        if (c.running_status) back_args.push_back("-r");
        if (!c.flags.empty() && c.flags[0].find('m') != std::string::npos) back_args.push_back("-m");  // a listing of midilist -m
        back_args.push_back("listing.txt");
        back_args.push_back("back.mid");
        ProcessResult back = run_process(LISTMIDI_BIN, back_args, dir, "");
        if (back.status == 1 && back.err.find(" with -x)\n") != std::string::npos) {
            EXPECT_TRUE(holds_a_raw_value(first.out, back.err)) << escaped(back.err);
            back_args.insert(back_args.begin(), "-x");
            back = run_process(LISTMIDI_BIN, back_args, dir, "");
            ++raw_listings;
        }
        ASSERT_EQ(back.status, 0) << escaped(back.err);
        EXPECT_EQ(back.err, "");

        args.back() = "back.mid";
        const ProcessResult second = run_process(MIDILIST_BIN, args, dir, "");
        EXPECT_EQ(second.status, 0) << escaped(second.err);
        EXPECT_TRUE(second.out == first.out) << first_difference(first.out, second.out, "listed first", "listed after listmidi");
        ++round_trips;
    }
    remove_tree(dir);
    // Most of the corpus lists whole under every flag set; a sweep that turns back few files
    // has not found the corpus or fails on something common.
    EXPECT_GE(round_trips, 350u) << "corpus folder: " << MIDILIST_CORPUS;
    RecordProperty("round_trips", static_cast<int>(round_trips));
    RecordProperty("listings_that_need_x", static_cast<int>(raw_listings));
}

std::vector<SweepCase> sweep_cases() {
    std::vector<SweepCase> cases;
    for (const char* flags : {"", "-n", "-v", "-b", "-nbv", "-f20", "-m", "-s", "-g", "-sn", "-gv", "-sg", "-bsgm"})
        for (bool running_status : {false, true})
            cases.push_back({*flags == '\0' ? std::vector<std::string>{} : std::vector<std::string>{flags}, running_status});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Listmidi, CorpusRoundTrip, ::testing::ValuesIn(sweep_cases()), sweep_name);

// listmidi on a listing, into a file of the folder; with -x where the listing holds the data
// bytes of a damaged file. Returns the file, or "" after a report (recorded as a failure).
std::string listmidi_file(const std::string& dir, const std::string& listing, const std::string& name) {
    write_file(dir + "/" + name + ".txt", listing);
    ProcessResult back = run_process(LISTMIDI_BIN, {name + ".txt", name + ".mid"}, dir, "");
    if (back.status == 1 && back.err.find(" with -x)\n") != std::string::npos)
        back = run_process(LISTMIDI_BIN, {"-x", name + ".txt", name + ".mid"}, dir, "");
    EXPECT_EQ(back.status, 0) << name << ": " << escaped(back.err);
    return back.status == 0 ? read_file(dir + "/" + name + ".mid") : "";
}

// A listing of several time forms at once is read through one of them, checked against the
// others, and a listing of all tracks in one time order (-a) track after track, in any of the
// time forms: each gives the very file that the listing in ticks gives, byte for byte.
TEST(CorpusOtherListings, GiveTheFileOfTheListingInTicks) {
    NEED_CORPUS(MIDILIST_CORPUS);
    const std::string dir = make_temp_dir();
    std::size_t files = 0;
    for (const std::string& file : corpus_files()) {
        SCOPED_TRACE(file);
        const ProcessResult ticks = run_process(MIDILIST_BIN, {file}, dir, "");
        if (ticks.status != 0) continue;
        const std::string expected = listmidi_file(dir, ticks.out, "ticks");
        for (const char* flags : {"-bsg", "-sg", "-bs", "-gbvn", "-a", "-as", "-ag", "-asg", "-ab", "-absg", "-anvf20"}) {
            SCOPED_TRACE(flags);
            const ProcessResult several = run_process(MIDILIST_BIN, {flags, file}, dir, "");
            ASSERT_EQ(several.status, 0) << escaped(several.err);
            EXPECT_TRUE(listmidi_file(dir, several.out, "several") == expected);
        }
        ++files;
    }
    remove_tree(dir);
    EXPECT_GE(files, 350u) << "corpus folder: " << MIDILIST_CORPUS;
}

// The manual's "Rebuild a damaged file" on every damaged file of the corpus (one that midilist
// lists with an error): `midilist -m damaged.mid | listmidi -mx > rebuilt.mid` writes what
// the listing holds, a track that the listing leaves open (it stops at the fault) closed at
// its last event. The rebuilt file lists without an error as the damaged one did up to its
// fault, with the End of Track and the TrkEnd that close that track after it; the listing of
// all tracks in one time order (-a) gives the same file.
TEST(CorpusDamagedFiles, AreRebuiltFromTheirListings) {
    NEED_CORPUS(MIDILIST_CORPUS);
    const std::string dir = make_temp_dir();
    std::size_t damaged = 0;
    for (const std::string& file : corpus_files()) {
        SCOPED_TRACE(file);
        const ProcessResult listed = run_process(MIDILIST_BIN, {"-m", file}, dir, "");
        if (listed.status == 0) continue;
        ++damaged;
        write_file(dir + "/damaged.txt", listed.out);
        const ProcessResult rebuilt = run_process(LISTMIDI_BIN, {"-mx", "damaged.txt", "rebuilt.mid"}, dir, "");
        ASSERT_EQ(rebuilt.status, 0) << escaped(rebuilt.err);
        EXPECT_EQ(rebuilt.err, "");
        const ProcessResult again = run_process(MIDILIST_BIN, {"-m", "rebuilt.mid"}, dir, "");
        EXPECT_EQ(again.status, 0) << escaped(again.err);
        // Where the listing ends inside a track, its last event's time and the lines that close it.
        std::string expected = listed.out;
        const std::vector<std::string_view> lines = lines_of(listed.out);
        if (!lines.empty() && lines.back() != "TrkEnd" && lines.back().substr(0, 5) != "MFile") {
            std::size_t at = lines.size();
            while (at > 0 && lines[at - 1] != "MTrk" && !(lines[at - 1][0] >= '0' && lines[at - 1][0] <= '9')) --at;  // folded lines
            const std::string_view last = at > 0 ? lines[at - 1] : "MTrk";
            const std::string time = last != "MTrk" ? std::string(last.substr(0, last.find(' '))) : "0";  // MTrk alone: the start
            expected += time + " Meta TrkEnd\nTrkEnd\n";
        }
        EXPECT_EQ(again.out, expected) << first_difference(expected, again.out, "listed first", "listed after listmidi");
        // The listing of all tracks in one time order, in ticks and in every form, stops at the
        // fault too, with every track that it reached left open: the same file.
        const std::string rebuilt_file = read_file(dir + "/rebuilt.mid");
        for (const char* flags : {"-am", "-absgm"}) {
            SCOPED_TRACE(flags);
            const ProcessResult merged = run_process(MIDILIST_BIN, {flags, file}, dir, "");
            write_file(dir + "/merged.txt", merged.out);
            const ProcessResult from_merged = run_process(LISTMIDI_BIN, {"-mx", "merged.txt", "merged.mid"}, dir, "");
            ASSERT_EQ(from_merged.status, 0) << escaped(from_merged.err);
            EXPECT_TRUE(read_file(dir + "/merged.mid") == rebuilt_file);
        }
    }
    remove_tree(dir);
    EXPECT_GE(damaged, 25u) << "corpus folder: " << MIDILIST_CORPUS;
}

}  // namespace
