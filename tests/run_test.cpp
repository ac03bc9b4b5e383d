// Unit tests of the run's small helpers: the fold value of -f and the reason of an error.
#include "midilist.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

// Checks two helpers at their edges: the fold width parsed from a flag's text, and the text given
// for an error number.
struct FoldCase {
    const char* value;
    std::int16_t width;
};

TEST(FoldValue, IsReadAsADecimalNumberClampedTo16Bits) {
    // Parsing stops at the first character that does not fit: "40x9" gives 40 and "- 5" gives 0.
    // The empty value alone gives 80.
    const FoldCase cases[] = {
        {"", 80},          {"72", 72},        {"0", 0},         {"x", 0},          {"v", 0},
        {"-5", -5},        {"+5", 5},         {" \t 40", 40},   {"40x9", 40},      {"- 5", 0},
        {"32767", 32767},  {"32768", 32767},  {"99999", 32767}, {"-32768", -32768}, {"-99999", -32768},
        {"123456789012345678901234567890", 32767},
    };
    for (const FoldCase& c : cases) {
        SCOPED_TRACE(std::string("value \"") + c.value + "\"");
        EXPECT_EQ(parse_fold_width(c.value), c.width);
    }
}

TEST(ErrorReason, IsTheSystemsTextOrUnknownBeyondItsTable) {
    EXPECT_STREQ(error_reason(ENOENT), "No such file or directory");
    EXPECT_STREQ(error_reason(EISDIR), "Is a directory");
    // Numbers beyond either end of the table share one text, which does not include the number.
    EXPECT_STREQ(error_reason(99999), "Unknown error!");
    EXPECT_STREQ(error_reason(-1), "Unknown error!");
}

}  // namespace
