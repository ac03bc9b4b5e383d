// The speed tricks of converter/speed.h change how fast a listing is written, never what it
// is: midilist_plain, the same program with every trick off, must list every file of the
// shared corpus and every input the listing fuzzer ever found exactly as midilist does (the
// same standard output, standard error and exit status), under flag sets that take every
// way of the lines.
#include "fuzz_flags.h"
#include "process.h"

#include <gtest/gtest.h>

namespace {

void expect_alike(const std::vector<std::string>& args, const std::string& input_path) {
    const ProcessResult fast = run_process(MIDILIST_BIN, args, "/", input_path);
    const ProcessResult plain = run_process(MIDILIST_PLAIN_BIN, args, "/", input_path);
    EXPECT_TRUE(fast.out == plain.out) << first_difference(fast.out, plain.out, "midilist", "midilist_plain");
    EXPECT_EQ(escaped(fast.err), escaped(plain.err));
    EXPECT_EQ(fast.status, plain.status);
}

std::string flags_name(const ::testing::TestParamInfo<std::vector<std::string>>& param) {
    std::string name;
    for (const std::string& flag : param.param)
        for (const char c : flag)
            if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    return name.empty() ? "none" : name;
}

class CorpusWithoutSpeedTricks : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CorpusWithoutSpeedTricks, ListsAlike) {
    NEED_CORPUS(MIDILIST_CORPUS);
    const std::vector<std::string> files = midi_files_below(MIDILIST_CORPUS);
    EXPECT_GE(files.size(), 300u) << "corpus folder: " << MIDILIST_CORPUS;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        std::vector<std::string> args = GetParam();
        args.push_back(file);
        expect_alike(args, "");
    }
}

// Ticks, every other form alone and together, names and the verbose wording, folds and split
// packets: each takes its own way through the lines and the time stamps; and all tracks in
// one time order, whose merge has a plain way of its own.
INSTANTIATE_TEST_SUITE_P(SpeedTricks, CorpusWithoutSpeedTricks,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"-nbv", "-f72"},
                                           std::vector<std::string>{"-m", "-n"}, std::vector<std::string>{"-s"},
                                           std::vector<std::string>{"-g"}, std::vector<std::string>{"-bsg"},
                                           std::vector<std::string>{"-sgv", "-f30"}, std::vector<std::string>{"-bs"},
                                           std::vector<std::string>{"-a"}, std::vector<std::string>{"-a", "-bsg"}),
                         flags_name);

// Each input of fuzz/regressions/listing, with the flags that its first bytes choose, and with
// every set of time forms besides.
TEST(SpeedTricks, TheFuzzRegressionInputsListAlike) {
    const std::vector<std::string> files = files_below(MIDILIST_FUZZ_REGRESSIONS "/listing");
    ASSERT_FALSE(files.empty()) << "no inputs in " MIDILIST_FUZZ_REGRESSIONS "/listing";
    const std::string dir = make_temp_dir();
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string input = read_file(file);
        FuzzFlags flags = fuzz_flags(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        write_file(dir + "/input.mid", input.substr(flags.skip));
        for (std::uint8_t forms = 0; forms < 8; ++forms) {
            flags.time_forms = forms;
            SCOPED_TRACE("time forms " + std::to_string(forms));
            expect_alike(fuzz_flag_arguments(flags), dir + "/input.mid");
        }
    }
    remove_tree(dir);
}

}  // namespace
