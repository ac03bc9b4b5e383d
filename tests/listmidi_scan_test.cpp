// listmidi's reader of the listing, driven in this process: its count of lines, which every
// report names, goes on past 2^31 lines (a listing of blank lines can have that many) without
// wrapping.
#include "listmidi.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// Feeding 2^31 lines would take minutes: the count is set to where 2^31 - 1 lines leave it,
// and the next lines are read as usual.
TEST(ListmidiScanDeathTest, TheLineCountGoesOnPast2To31Lines) {
    const std::string listing = "MFile 0 1 96\n\n\nMTrk\n";
    EXPECT_EXIT(
        {
            scan_open_memory(listing.data(), listing.size());
            scan_next_line();
            scan_line = INT32_MAX;
            scan_next_line();
            scan_next_line();
            scan_fail("a fault");
        },
        ::testing::ExitedWithCode(1), "^listmidi: line 2147483649: a fault\n$");
}

}  // namespace
