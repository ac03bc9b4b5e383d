// reader_replay_test.cpp: the regression inputs of the reader's fuzz target, replayed through
// the target itself. Each one is read by the hook interface and by reader objects, from memory
// and in pieces; any difference of items, offsets or errors aborts the run.
#include "process.h"

#include <gtest/gtest.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(FuzzRegressions, EveryReaderInputReadsAlikeThroughObjectsAndHooks) {
    const std::vector<std::string> files = files_below(MIDILIST_FUZZ_REGRESSIONS "/reader");
    ASSERT_FALSE(files.empty()) << "no inputs in " MIDILIST_FUZZ_REGRESSIONS "/reader";
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string input = read_file(file);
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), 0);
    }
}
