// plain_twins_test.cpp: the fast ways of the reader objects (smf/reader_fast.h) and listmidi's
// quick readers (listmidi/quick.h) against their plain twins, the builds with every one of them
// off. The reader gives the same items, with every field, offset and error, in every way of
// reading, of every corpus file and every regression input; listmidi writes the same file, or
// the same report with the same status, of every listing that midilist makes of them and of
// every regression input of its fuzz target. Each part is a ctest of its own
// (reader_plain_corpus, reader_plain_regressions, listmidi_plain_corpus,
// listmidi_plain_regressions).
#include "listmidi_flags.h"
#include "process.h"

#include <gtest/gtest.h>

namespace {

// The sections of a read_items output, one a file, by the file's line.
std::vector<std::pair<std::string, std::string>> sections(const std::string& out) {
    std::vector<std::pair<std::string, std::string>> parts;
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t line_end = out.find('\n', at);
        std::size_t next = out.find("\nfile ", line_end);
        next = next == std::string::npos ? out.size() : next + 1;
        parts.emplace_back(out.substr(at, line_end - at), out.substr(line_end + 1, next - line_end - 1));
        at = next;
    }
    return parts;
}

// Every way of read_items.cpp over the files, by both builds.
void expect_read_alike(const std::vector<std::string>& files) {
    for (const char* way : {"memory", "memory-merged", "fd-256", "fd-1000", "file", "skim", "skim-256", "tracks-256"}) {
        SCOPED_TRACE(way);
        std::vector<std::string> args{way};
        args.insert(args.end(), files.begin(), files.end());
        const ProcessResult fast = run_process(READ_ITEMS_BIN, args, "/", "");
        const ProcessResult plain = run_process(READ_ITEMS_PLAIN_BIN, args, "/", "");
        ASSERT_EQ(fast.status, 0) << escaped(fast.err);
        ASSERT_EQ(plain.status, 0) << escaped(plain.err);
        const auto fast_files = sections(fast.out), plain_files = sections(plain.out);
        ASSERT_EQ(fast_files.size(), files.size());
        ASSERT_EQ(plain_files.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i)
            EXPECT_TRUE(fast_files[i].second == plain_files[i].second)
                << fast_files[i].first << ": " << first_difference(fast_files[i].second, plain_files[i].second, "fast", "plain");
    }
}

TEST(ReaderPlain, EveryCorpusFileReadsAlikeInEveryWay) {
    NEED_CORPUS(MIDILIST_CORPUS);
    const std::vector<std::string> files = midi_files_below(MIDILIST_CORPUS);
    EXPECT_GE(files.size(), 300u) << "corpus folder: " << MIDILIST_CORPUS;
    expect_read_alike(files);
}

// The inputs of the reader's and the listing's fuzz targets, taken as files as they stand
// (their first bytes choose the targets' flags, and are here the file's first bytes): damaged
// files of every kind, which end the fast ways everywhere.
TEST(ReaderPlain, EveryRegressionInputReadsAlikeInEveryWay) {
    std::vector<std::string> files = files_below(MIDILIST_FUZZ_REGRESSIONS "/reader");
    const std::vector<std::string> listing = files_below(MIDILIST_FUZZ_REGRESSIONS "/listing");
    files.insert(files.end(), listing.begin(), listing.end());
    ASSERT_GE(files.size(), 10u) << "inputs in " MIDILIST_FUZZ_REGRESSIONS;
    expect_read_alike(files);
}

// listmidi and listmidi_plain on one listing, with the given flags: the same file on standard
// output, the same report and the same status.
void expect_listmidi_alike(const std::vector<std::string>& flags, const std::string& dir) {
    std::vector<std::string> args = flags;
    args.push_back("listing.txt");
    const ProcessResult fast = run_process(LISTMIDI_BIN, args, dir, "");
    const ProcessResult plain = run_process(LISTMIDI_PLAIN_BIN, args, dir, "");
    EXPECT_TRUE(fast.out == plain.out) << "the files differ";
    EXPECT_EQ(escaped(fast.err), escaped(plain.err));
    EXPECT_EQ(fast.status, plain.status);
}

// midilist's listings of every corpus file (damaged ones too, whose listing ends at the fault)
// in every wording and time form, each read by both listmidis, with -x and without, with -r.
TEST(ListmidiPlain, EveryListingOfTheCorpusReadsAlike) {
    NEED_CORPUS(MIDILIST_CORPUS);
    const std::vector<std::string> files = midi_files_below(MIDILIST_CORPUS);
    EXPECT_GE(files.size(), 300u) << "corpus folder: " << MIDILIST_CORPUS;
    const std::string dir = make_temp_dir();
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        for (const char* listing_flags : {"", "-nv", "-b", "-m", "-sg", "-bsgf20", "-a", "-asv"}) {
            SCOPED_TRACE(listing_flags);
            const ProcessResult listing =
                run_process(MIDILIST_BIN, *listing_flags == '\0' ? std::vector<std::string>{file} : std::vector<std::string>{listing_flags, file}, dir, "");
            write_file(dir + "/listing.txt", listing.out);
            const bool split = std::string(listing_flags).find('m') != std::string::npos;
            expect_listmidi_alike(split ? std::vector<std::string>{"-m"} : std::vector<std::string>{}, dir);
            expect_listmidi_alike(split ? std::vector<std::string>{"-xrm"} : std::vector<std::string>{"-xr"}, dir);
        }
    }
    remove_tree(dir);
}

// Each input of listmidi's fuzz target, with the flags that its first byte chooses.
TEST(ListmidiPlain, EveryRegressionInputReadsAlike) {
    const std::vector<std::string> files = files_below(MIDILIST_FUZZ_REGRESSIONS "/listmidi");
    ASSERT_FALSE(files.empty()) << "no inputs in " MIDILIST_FUZZ_REGRESSIONS "/listmidi";
    const std::string dir = make_temp_dir();
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string input = read_file(file);
        const ListmidiFlags flags = listmidi_flags(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        write_file(dir + "/listing.txt", input.substr(flags.skip));
        expect_listmidi_alike(listmidi_flag_arguments(flags), dir);
    }
    remove_tree(dir);
}

}  // namespace
