// writer_replay_test.cpp: the regression inputs of the writer's fuzz target, replayed through
// the target itself. Each one writes a file with the event writers into memory and reads it
// back; any event that does not come back as it was written aborts the run.
#include "process.h"

#include <gtest/gtest.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(FuzzRegressions, EveryWriterInputReadsBackAsWritten) {
    const std::vector<std::string> files = files_below(MIDILIST_FUZZ_REGRESSIONS "/writer");
    ASSERT_FALSE(files.empty()) << "no inputs in " MIDILIST_FUZZ_REGRESSIONS "/writer";
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string input = read_file(file);
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), 0);
    }
}
