// Tests of the listing's output layer: the formatter against snprintf, and the buffer's
// handling of long writes.
#include "listing.h"
#include "process.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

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

template <typename... Args>
std::string c_format(const char* format, Args... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

TEST_F(Listing, FormatsEveryConversionOfTheLineFormatsAsSnprintfDoes) {
    std::string expected;
    const int ints[] = {0, 1, -1, 9, 10, 99, 100, 127, 128, 255, 32767, -32768, INT_MAX, INT_MIN};
    const long longs[] = {0L, -1L, 1920L, 16777215L, 2147483647L, -2147483648L, LONG_MAX, LONG_MIN};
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
    EXPECT_EQ(written(), expected);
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
