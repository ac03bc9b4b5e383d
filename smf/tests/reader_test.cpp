// Tests of the reader core: quantities, chunk tags, the header chunk, end of input, the
// message buffer and the fatal-error path.
#include "internal.h"
#include "recorder.h"

#include <gtest/gtest.h>

namespace {

class ReaderCore : public ::testing::Test {
  protected:
    // This runs once per test, not once per row, so tests that loop over rows within the same
    // process and compare traces repeat both calls inside the loop.
    void SetUp() override {
        reset_library();
        install_recorder();
    }
};

struct QuantityCase {
    const char* name;
    Bytes input;
    std::int32_t value;
};

// Each byte gives its low 7 bits, and a set top bit says that another follows: 81 00 is 1 x 128 +
// 0. Five bytes carry 35 bits, of which the upper 3 are lost: a first byte of 8F still puts 15
// into the top four bits, giving -1 here, while 90 puts its 16 just past them and leaves 0.
TEST_F(ReaderCore, VariableLengthQuantitiesAccumulateIn32BitsAndLoseTheTopBits) {
    const QuantityCase cases[] = {
        {"zero", bytes({0x00}), 0},
        {"largest one-byte", bytes({0x7F}), 127},
        {"two bytes", bytes({0x81, 0x00}), 128},
        {"two bytes, high", bytes({0xC0, 0x00}), 8192},
        {"largest four-byte", bytes({0xFF, 0xFF, 0xFF, 0x7F}), 268435455},
        {"five bytes of zero", bytes({0x80, 0x80, 0x80, 0x80, 0x00}), 0},
        {"five bytes, all 32 bits set", bytes({0x8F, 0xFF, 0xFF, 0xFF, 0x7F}), -1},
        {"five bytes, top bits shifted out", bytes({0x90, 0x80, 0x80, 0x80, 0x00}), 0},
        {"nine bytes keep the last 32 bits", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80, 0x01}), 1},
    };
    for (const QuantityCase& c : cases) {
        SCOPED_TRACE(c.name);
        feed(c.input + "rest");
        // Any count larger than the longest row would do; it is there to show that each byte read
        // lowers it by one.
        Mf_bytes_left = 100;
        EXPECT_EQ(read_vlq(), c.value);
        EXPECT_EQ(Mf_bytes_left, 100 - static_cast<std::int32_t>(c.input.size()));
        EXPECT_EQ(unread_bytes(), 4u);  // nothing read beyond the quantity
    }
}

TEST_F(ReaderCore, BigEndianNumbersAreBuiltFromUnsignedBytes) {
    // The three reads below use these ten bytes in order: FF 9C, then 80 00 00 00, then four times
    // FF. Bytes widened with their sign would spoil the upper half of such numbers.
    feed(bytes({0xFF, 0x9C, 0x80, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(read_be16(), -100);
    EXPECT_EQ(read_be32(), INT32_MIN);
    EXPECT_EQ(read_be32(), -1);
}

struct HeaderCase {
    const char* name;
    Bytes input;
    const char* trace;
    // This is the claimed length minus the 6 field bytes, after any skipping: 2 gives -4, and
    // 0xFFFFFFF0, read as -16, gives -22. A positive rest is skipped down to 0.
    std::int32_t bytes_left;  // after the header chunk
    std::size_t unread;       // input bytes left for the first track tag
};

TEST_F(ReaderCore, HeaderChunkReadsItsFieldsWhateverItsLengthSays) {
    const HeaderCase cases[] = {
        {"length 6", header_chunk(0, 1, 96) + "MTrk", "header 0 1 96\n", 0, 4},
        {"length 8 skips two bytes after the hook", header_chunk(1, 2, 480, 8) + "xy" + "MTrk", "header 1 2 480\n", 0, 4},
        {"length 2 still reads six field bytes", header_chunk(2, 3, 24, 2) + "MTrk", "header 2 3 24\n", -4, 4},
        {"length with the top bit set skips nothing", header_chunk(0, 1, 96, 0xFFFFFFF0u) + "MTrk", "header 0 1 96\n", -22, 4},
        {"fields with the top bit set arrive negative", header_chunk(0x8000, 0x8000, 0xFF9C), "header -32768 -32768 -100\n", 0, 0},
        {"SMPTE division", header_chunk(1, 2, 0xE728), "header 1 2 -6360\n", 0, 0},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state for each row, so that its trace and byte count owe nothing to the row
        // before.
        reset_library();
        install_recorder();
        feed(c.input);
        read_header_chunk();
        EXPECT_EQ(trace(), c.trace);
        EXPECT_EQ(Mf_bytes_left, c.bytes_left);
        EXPECT_EQ(unread_bytes(), c.unread);
    }
}

struct TagCase {
    const char* name;
    Bytes input;
    const char* trace;  // an empty trace: mfread returned without any hook
};

// A program that reads many files in one process resets the library between them: the second
// file is then read as if by a fresh process, with no hook of the first left to call.
TEST_F(ReaderCore, ResetLeavesNoHookSettingOrCounterOfTheFileBefore) {
    // The sysex and its closing packet make the merge setting visible in the trace: joined they
    // are one message of 4 bytes, apart a sysex of 3 and a packet of 1.
    const Bytes file = smf(0, 96, {bytes({0x00, 0x90, 0x3C, 0x40,          // note on
                                          0x60, 0xF0, 0x02, 0x43, 0x12,    // sysex, no final F7
                                          0x00, 0xF7, 0x01, 0xF7,          // its last packet
                                          0x00, 0xFF, 0x2F, 0x00})});      // end of track
    // From here to the feed, settings and hooks are given values other than their start values,
    // the writer's included, so that the checks after the reset can tell a cleared one from one
    // never set.
    Mf_merge_sysex = 1;
    Mf_use_running_status = 1;
    Mf_on_error = print_error_for_death_test;
    Mf_putc = [](std::int16_t byte) { return byte; };
    Mf_mf_writetrack = [](std::int16_t) {};
    Mf_write_tempo_track = [](std::int16_t) {};
    feed(file);
    mfread();
    // A copy, since the recorder's text is compared with it again after the second reading.
    const std::string first = trace();
    EXPECT_NE(first.find("sysex 4: f0 43 12 f7 @96"), std::string::npos) << first;

    // The library's own reset is called here because it is the function under test.
    mf_reset();
    EXPECT_EQ(Mf_getc, nullptr);
    EXPECT_EQ(Mf_on_error, nullptr);
    EXPECT_EQ(Mf_putc, nullptr);
    EXPECT_EQ(Mf_mf_writetrack, nullptr);
    EXPECT_EQ(Mf_write_tempo_track, nullptr);
    EXPECT_EQ(Mf_merge_sysex, 0);
    EXPECT_EQ(Mf_use_running_status, 0);
    EXPECT_EQ(Mf_current_time, 0);
    EXPECT_EQ(Mf_bytes_left, 0);
    EXPECT_EQ(Mf_bytes_written, 0);
    EXPECT_EQ(message_length(), 0);
    // The reset also cleared the byte source, so the input must be fed again before mfread().
    feed(file);
    mfread();
    EXPECT_EQ(trace(), first);  // read through, and no reporting hook was left to call

    install_recorder();  // now with the start settings: the sysex is not joined
    feed(file);
    mfread();
    EXPECT_NE(trace().find("sysex 3: f0 43 12 @96\npacket 1: f7 @96"), std::string::npos) << trace();
}

// Running out of input within a tag is a normal end even after three matching bytes; past the
// complete tag the same shortage is fatal, as the fault table below shows.
TEST_F(ReaderCore, EndOfInputBeforeOrInsideAChunkTagIsTheNormalEnd) {
    const TagCase cases[] = {
        {"empty input", "", ""},
        {"one byte of the header tag", "M", ""},
        {"two bytes", "MT", ""},
        {"three bytes", "MTh", ""},
        {"the header alone", header_chunk(0, 1, 96), "header 0 1 96\n"},
        {"one byte of a track tag", header_chunk(0, 1, 96) + "M", "header 0 1 96\n"},
        {"three bytes of a track tag", header_chunk(0, 1, 96) + "MTr", "header 0 1 96\n"},
    };
    for (const TagCase& c : cases) {
        SCOPED_TRACE(c.name);
        reset_library();
        install_recorder();
        feed(c.input);
        mfread();
        EXPECT_EQ(trace(), c.trace);
    }
}

struct FatalCase {
    const char* name;
    Bytes input;
    // Unlike the decoder's fault table, this text holds the "error: " prefix and the line end
    // itself; it too is used as a regular expression.
    const char* message;
};

class ReaderCoreDeath : public ReaderCore {};

// Tags are judged as their bytes arrive: "Mx" fails at the x although the input ends there, and is
// not taken for a short tag. In the row with length 10, four bytes should be skipped after the
// fields but only two exist.
TEST_F(ReaderCoreDeath, EveryFaultOfAChunkEndsTheProcessWithItsMessage) {
    const FatalCase cases[] = {
        {"a track tag where the header belongs", "MTrk" + be32(6), "error: expecting MThd\n"},
        {"the header tag broken at its first byte", "xThd", "error: expecting MThd\n"},
        {"the header tag broken at its last byte", "MThx", "error: expecting MThd\n"},
        {"a track tag broken at its second byte", header_chunk(0, 1, 96) + "Mx", "error: expecting MTrk\n"},
        {"a track tag broken at its last byte", header_chunk(0, 1, 96) + "MTrx", "error: expecting MTrk\n"},
        {"end of input right after the header tag", "MThd", "error: premature EOF\n"},
        {"end of input inside the length", "MThd" + bytes({0, 0}), "error: premature EOF\n"},
        {"end of input inside the fields", "MThd" + be32(6) + bytes({0, 1, 0}), "error: premature EOF\n"},
        {"end of input among the skipped header bytes", header_chunk(0, 1, 96, 10) + "ab", "error: premature EOF\n"},
        {"end of input inside a track length", header_chunk(0, 1, 96) + "MTrk" + bytes({0}), "error: premature EOF\n"},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                feed(c.input);
                Mf_on_error = print_error_for_death_test;
                mfread();
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), ::testing::ContainsRegex(std::string("^") + c.message + "$"));
    }
}

TEST_F(ReaderCoreDeath, ReadingWithoutAByteSourceIsFatal) {
    Mf_on_error = print_error_for_death_test;
    // The parentheses are escaped because the expected text is a regular expression. Nothing was
    // fed, so the byte source is still empty from the reset.
    EXPECT_EXIT(mfread(), ::testing::ExitedWithCode(1), "^error: mfread\\(\\) called without setting Mf_getc\n$");
}

// The error hook only reports; the exit with code 1 happens without it, and "^$" demands an empty
// error stream. If mfread() returned instead, EXPECT_EXIT would itself fail, so no exit(0) is
// needed.
TEST_F(ReaderCoreDeath, AFatalErrorWithoutAnErrorHookPrintsNothing) {
    EXPECT_EXIT(
        {
            feed("MTrk");
            mfread();
        },
        ::testing::ExitedWithCode(1), "^$");
}

}  // namespace
