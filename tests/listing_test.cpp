// Tests of the listing's output layer: the formatter against snprintf, and the buffer's
// handling of long writes.
#include "listing.h"
#include "measures.h"
#include "midilist.h"
#include "process.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

// Captures the listing in a temporary file for the duration of a test.
class Listing : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_temp_dir();
        fd = ::open((dir + "/listing").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        listing_open(fd);
    }
    void TearDown() override {
        listing_flush();
        listing_open(-1);
        ::close(fd);
        remove_tree(dir);
    }
    std::string written() {
        EXPECT_TRUE(listing_flush());
        return read_file(dir + "/listing");
    }
    std::string dir;
    int fd = -1;
};

// Empty when the texts are equal; otherwise both texts around their first difference.
std::string around_first_difference(const std::string& got, const std::string& expected) {
    if (got == expected) return "";
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    const std::size_t from = at < 40 ? 0 : at - 40;
    return "at byte " + std::to_string(at) + ": got \"" + escaped(got.substr(from, 80)) + "\", expected \"" +
           escaped(expected.substr(from, 80)) + "\"";
}

template <typename... Args>
std::string c_format(const char* format, Args... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

TEST_F(Listing, FormatsEveryConversionOfTheLineFormatsAsSnprintfDoes) {
    std::string expected;
    const int ints[] = {0, 1, -1, 9, 10, 99, 100, 127, 128, 255, 32767, -32768, INT_MAX, INT_MIN};
    const long longs[] = {0L, -1L, 1920L, 16777215L, 99999999L, 100000000L, 2147483647L, -2147483648L,
                          4294967295L, 4294967296L, -4294967295L, LONG_MAX, LONG_MIN};
    for (int v : ints) {
        listing_printf("%d|%02x|%x ", v, static_cast<unsigned>(v), static_cast<unsigned>(v));
        expected += c_format("%d|%02x|%x ", v, static_cast<unsigned>(v), static_cast<unsigned>(v));
    }
    for (long v : longs) {
        listing_printf("%ld:%ld ", v, v);
        expected += c_format("%ld:%ld ", v, v);
    }
    listing_printf("Meta %s %c%c 100%% %5d|%05d\n", "TrkName", 'a', '"', -42, -42);
    expected += c_format("Meta %s %c%c 100%% %5d|%05d\n", "TrkName", 'a', '"', -42, -42);
    EXPECT_EQ(written(), expected);
}

// The writers the channel lines and times use, over every 16-bit value and 32-bit values at
// the edges of their digit groups.
TEST(DecimalWriters, WriteEveryValueAsSnprintfDoes) {
    char text[32];
    for (int v = INT16_MIN; v <= INT16_MAX; ++v) {
        char* end = put_int16(text, static_cast<std::int16_t>(v));
        ASSERT_EQ(std::string(text, static_cast<std::size_t>(end - text)), std::to_string(v));
    }
    std::vector<std::uint32_t> values = {UINT32_MAX, UINT32_MAX - 1};
    for (std::uint32_t p = 1; p <= 1000000000; p *= 10)
        for (const std::uint32_t v : {p - 1, p, p + 1, 2 * p - 1, 4 * p}) values.push_back(v);
    for (const std::uint32_t v : values) {
        char* end = put_uint32(text, v);
        ASSERT_EQ(std::string(text, static_cast<std::size_t>(end - text)), std::to_string(v));
    }
}

TEST_F(Listing, FormatsRandomValuesAsSnprintfDoes) {
    std::mt19937_64 random(20261221);
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        const auto v = static_cast<long>(random());
        const auto i32 = static_cast<int>(random());
        const auto byte = static_cast<unsigned>(random() & 0xFF);
        listing_printf("%ld %d %02x\n", v, i32, byte);
        expected += c_format("%ld %d %02x\n", v, i32, byte);
    }
    EXPECT_EQ(around_first_difference(written(), expected), "");
}

TEST_F(Listing, FormatsLongFormatsPercentSignsAndForeignConversionsAsSnprintfDoes) {
    // More pieces than one compiled format holds, literals longer than a piece, "%%", and a
    // "%" that starts none of our conversions (printed as it stands, as snprintf does).
    const char* const many = "a=%d b=%d c=%d d=%d e=%d f=%d g=%d h=%d i=%d j=%d k=%d|%s|\n";
    listing_printf(many, 1, -2, 3, -40, 500, -6000, 70000, -800000, 9000000, INT_MIN, INT_MAX, "end");
    std::string expected = c_format(many, 1, -2, 3, -40, 500, -6000, 70000, -800000, 9000000, INT_MIN, INT_MAX, "end");
    const std::string long_literal(100, 'L');
    listing_printf((long_literal + "%d" + long_literal + "\n").c_str(), 42);
    expected += long_literal + "42" + long_literal + "\n";
    listing_printf("100%% %d%%|%q|%", 7);
    expected += "100% 7%|%q|%";
    EXPECT_EQ(written(), expected);
}

TEST_F(Listing, UnrolledFieldsMatchSnprintf) {
    std::mt19937 random(7);
    std::string expected;
    LineFormat note{}, controller{}, pair{};
    ASSERT_EQ(*listing_compile(note, "On ch=%d n=%s v=%d\n"), '\0');
    ASSERT_EQ(*listing_compile(controller, "Param ch=%d con=%d val=%d\n"), '\0');
    ASSERT_EQ(*listing_compile(pair, "%05d|%02x\n"), '\0');  // pieces that take the general path
    const int edges[] = {0, 9, 10, 99, 100, 999, 1000, 9999, 10000, 99999999, 100000000, INT_MAX, -1, INT_MIN};
    for (int i = 0; i < 3000; ++i) {
        const int a = i < 14 ? edges[i] : static_cast<int>(random());
        const int b = static_cast<int>(random() % 300);
        const char* text = i % 2 != 0 ? "c#5" : "";
        listing_next = listing_put_fields(listing_room(listing_fields_room(note)), note, a, text, b);
        listing_next = listing_put_fields(listing_room(listing_fields_room(controller)), controller, b, a, -b);
        listing_next = listing_put_fields(listing_room(listing_fields_room(pair)), pair, a, b);
        expected += c_format("On ch=%d n=%s v=%d\n", a, text, b) + c_format("Param ch=%d con=%d val=%d\n", b, a, -b) +
                    c_format("%05d|%02x\n", a, static_cast<unsigned>(b));
    }
    EXPECT_EQ(around_first_difference(written(), expected), "");
}

TEST(LineFormats, EveryChannelFormatOfBothSetsCompilesWhole) {
    for (const auto* set : {short_channel_formats, verbose_channel_formats}) {
        for (int slot = 0; slot < 7; ++slot) {
            SCOPED_TRACE(set[slot]);
            LineFormat compiled{};
            EXPECT_EQ(*listing_compile(compiled, set[slot]), '\0');
        }
    }
}

// The seven channel lines for every channel a hook can be handed, keys, values and times at
// their edges, with numbers and ticks and with names and measure times, against snprintf on
// the format in use. The third set
// takes the whole-format path: its channel is padded.
TEST_F(Listing, ChannelLinesMatchTheirFormats) {
    static const char* const padded_formats[7] = {
        "on%03d %s %d\n", "off%03d %s %d\n", "pp%03d %s %d\n", "par%03d %d %d\n", "pb%03d %d\n", "pc%03d %d\n", "cp%03d %d\n",
    };
    static const char* const names[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};
    auto key_text = [](int key, bool as_name) {
        if (!as_name || key < 0) return std::to_string(key);
        return names[key % 12] + std::to_string(key / 12);
    };
    const std::int16_t channels[] = {0, 1, 9, 15, 16, -1, 300};
    const std::int16_t numbers[] = {0, 1, 9, 10, 59, 60, 99, 100, 127, 128, 255, 256, 999, 1000, 9999, 32767, -1, -32768};
    const std::int32_t times[] = {0, 7, 9999, 10000, 99999999, 100000000, INT32_MAX, -1, INT32_MIN};
    reset_time_stamps();
    auto prefix = [](std::int32_t time) {
        if (measure_times == 0) return std::to_string(time) + " ";
        const MeasureTime m = measure_time(wrap32(std::int64_t{time} - last_signature_time), ticks_per_beat,
                                           beats_per_measure, measure_offset);
        return std::to_string(m.measure) + ":" + std::to_string(m.beat) + ":" + std::to_string(m.tick) + " ";
    };
    std::string expected;
    // Three rounds: more than the listing's buffer holds, so that lines meet its end.
    for (int round = 0; round < 3; ++round) {
        for (const auto* set : {short_channel_formats, verbose_channel_formats, padded_formats}) {
            channel_formats = set;
            for (const std::int16_t names_flag : {std::int16_t{0}, std::int16_t{1}}) {
                note_names = names_flag;
                measure_times = names_flag;  // with names, times as measure:beat:tick
                for (const std::int16_t channel : channels) {
                    for (const std::int16_t n : numbers) {
                        Mf_current_time = times[static_cast<std::size_t>(n + channel) % std::size(times)];
                        const std::string at = prefix(Mf_current_time);
                        const std::int16_t v = static_cast<std::int16_t>(127 - n);
                        const int ch = channel + 1;
                        const std::string key = key_text(n, names_flag != 0);
                        print_note_on(channel, n, v);
                        print_note_off(channel, n, v);
                        print_key_pressure(channel, n, v);
                        print_controller(channel, n, v);
                        print_pitch_bend(channel, n, v);  // lsb, msb: msb * 128 + lsb in 16 bits
                        print_program(channel, n);
                        print_channel_pressure(channel, n);
                        const std::int16_t bend = static_cast<std::int16_t>(v * 128 + n);
                        for (const std::string& line :
                             {c_format(set[0], ch, key.c_str(), v), c_format(set[1], ch, key.c_str(), v),
                              c_format(set[2], ch, key.c_str(), v), c_format(set[3], ch, n, v),
                              c_format(set[4], ch, bend), c_format(set[5], ch, n), c_format(set[6], ch, n)})
                            expected += at + line;
                    }
                }
            }
        }
    }
    channel_formats = short_channel_formats;
    note_names = 0;
    measure_times = 0;
    Mf_current_time = 0;
    EXPECT_EQ(around_first_difference(written(), expected), "");
}

// Measure prefixes reuse the measure and beat of the line before while the time stays in its
// beat, and count on to the next beat without a division. A walk of times, mostly forward in small steps, sometimes back or far, with the
// signature state changed now and then (zero, negative and extreme values among them),
// must give the text of the arithmetic on every line.
TEST_F(Listing, MeasurePrefixesFollowTheArithmeticThroughAnyWalkOfTimes) {
    std::mt19937 random(42);
    const std::int16_t edges16[] = {0, 1, -1, 3, 96, 480, 32767, -32768};
    auto some16 = [&] {
        return random() % 2 != 0 ? edges16[random() % std::size(edges16)] : static_cast<std::int16_t>(random() % 1000);
    };
    measure_times = 1;
    Mf_current_time = 0;
    reset_time_stamps();
    std::string expected;
    for (int step = 0; step < 100000; ++step) {
        switch (random() % 64) {
            case 0: ticks_per_beat = some16(); break;
            case 1: beats_per_measure = some16(); break;
            case 2: measure_offset = some16(); break;
            case 3: last_signature_time = static_cast<std::int32_t>(random()); break;
            case 4: Mf_current_time = static_cast<std::int32_t>(random()); break;
            case 5: Mf_current_time = static_cast<std::int32_t>(random() % 2000) - 1000; break;
            case 6: Mf_current_time = INT32_MAX - static_cast<std::int32_t>(random() % 500); break;
            default: Mf_current_time = wrap32(std::int64_t{Mf_current_time} + random() % 300); break;
        }
        listing_next = put_time_prefix(listing_room(time_prefix_room));
        if (ticks_per_beat == 0 || beats_per_measure == 0) {
            expected += std::to_string(Mf_current_time) + " ";
            continue;
        }
        const MeasureTime m = measure_time(wrap32(std::int64_t{Mf_current_time} - last_signature_time), ticks_per_beat,
                                           beats_per_measure, measure_offset);
        expected += std::to_string(m.measure) + ":" + std::to_string(m.beat) + ":" + std::to_string(m.tick) + " ";
    }
    measure_times = 0;
    Mf_current_time = 0;
    reset_time_stamps();
    EXPECT_EQ(around_first_difference(written(), expected), "");
}

TEST_F(Listing, KeepsTheOrderOfShortAndLongWrites) {
    const std::string big(300000, 'x');  // larger than the buffer: written straight through
    listing_puts("head ");
    listing_write(big.data(), big.size());
    listing_putc('\n');
    EXPECT_EQ(written(), "head " + big + "\n");
}

TEST(ListingFailures, AWriteThatFailsMarksTheListing) {
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    listing_open(fd);
    listing_puts("line\n");
    EXPECT_FALSE(listing_flush());
    ::close(fd);
}

}  // namespace
