// Unit tests of the run's small helpers: the fold value of -f, the reason of an error, and the
// words of a fault's report with where it lies (-w).
#include "midilist.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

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

struct WordsCase {
    const char* name;
    std::int16_t positions;  // -w given
    const char* report;
    MfError where;           // message null: none
    bool given;              // where is passed at all
    const char* words;
};

// The report alone without -w or without a fault to place; with both, the byte and the track
// chunk counted from 1 (track -1 is the header), and for garbage the fault found there. The
// widest numbers of the error's fields fit, and the track after INT32_MAX is counted wide.
TEST(FaultWords, GiveTheReportAndWithWWhereTheFaultLies) {
    const WordsCase cases[] = {
        {"no -w", 0, "premature EOF", {"premature EOF", "premature EOF", 12890, 16, 0}, true, "premature EOF"},
        {"no -w, garbage", 0, "Garbage at end", {"unexpected running status", "Garbage at end", 12890, 17, 0}, true, "Garbage at end"},
        {"-w and no fault given", 1, "Input file error", {}, false, "Input file error"},
        {"-w and a fault of no message", 1, "Input file error", {}, true, "Input file error"},
        {"a fault in a track", 1, "premature EOF", {"premature EOF", "premature EOF", 12890, 16, 0}, true,
         "premature EOF (byte 12890, track 17)"},
        {"garbage after the tracks", 1, "Garbage at end", {"unexpected running status", "Garbage at end", 12890, 17, 0}, true,
         "Garbage at end (unexpected running status at byte 12890, in track 18)"},
        {"the header", 1, "expecting MThd", {"expecting MThd", "expecting MThd", 0, -1, 0}, true, "expecting MThd (byte 0, header)"},
        {"garbage in the header", 1, "Garbage at end", {"premature EOF", "Garbage at end", 14, -1, 0}, true,
         "Garbage at end (premature EOF at byte 14, in the header)"},
        {"the widest fields", 1, "Garbage at end",
         {"RMID data chunk runs past the end of the file", "Garbage at end", INT64_MAX, INT32_MAX, 0}, true,
         "Garbage at end (RMID data chunk runs past the end of the file at byte 9223372036854775807, in track 2147483648)"},
        {"the lowest track", 1, "premature EOF", {"premature EOF", "premature EOF", INT64_MIN, INT32_MIN, 0}, true,
         "premature EOF (byte -9223372036854775808, header)"},
    };
    for (const WordsCase& c : cases) {
        SCOPED_TRACE(c.name);
        reset_converter();
        if (c.positions != 0) apply_flag('w', nullptr);
        char text[fault_words_room];
        fault_words(text, c.report, c.given ? &c.where : nullptr);
        EXPECT_STREQ(text, c.words);
    }
    reset_converter();
}

// The first pass's fault places the listing's only when both have the same message and report.
TEST(SameFault, IsTheFirstPasssOnlyWhenItsWordsAreTheListings) {
    const MfError found{"unexpected running status", "Garbage at end", 43, 1, 0};
    EXPECT_EQ(same_fault(found, "Garbage at end", "unexpected running status"), &found);
    EXPECT_EQ(same_fault(found, "unexpected running status", "unexpected running status"), nullptr);  // not garbage here
    EXPECT_EQ(same_fault(found, "Garbage at end", "premature EOF"), nullptr);
    EXPECT_EQ(same_fault(MfError{}, "Garbage at end", "unexpected running status"), nullptr);  // the pass met none
}

}  // namespace
