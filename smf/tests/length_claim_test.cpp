// length_claim_test.cpp: a payload length that claims far more bytes than the input holds.
// The reader reads toward the claim byte by byte, and the payload buffer grows only with the
// bytes actually read, so when the input runs out its block is the one those bytes needed.
// Each case runs in a child process, whose buffer is fresh; the error hook shows its size.
#include "internal.h"
#include "recorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

void print_error_and_buffer(const char* message) {
    std::fprintf(stderr, "%s with a block of %d bytes\n", message, static_cast<int>(message_capacity()));
}

struct ClaimCase {
    const char* name;
    Bytes input;
    int block;  // the block that the bytes read need: 128-byte steps, then doubling past 32,640
};

void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.name; }

const Bytes most = bytes({0xFF, 0xFF, 0xFF, 0x7F});  // 0x0FFFFFFF, the most that four bytes hold
const Bytes head = header_chunk(0, 1, 96) + "MTrk" + be32(0x7FFFFFFF);

const ClaimCase claim_cases[] = {
    {"a sysex with no byte of its payload: the F0 alone", head + bytes({0x00, 0xF0}) + most, 128},
    {"a sysex with 1,000 of its bytes: 1,001 with the F0", head + bytes({0x00, 0xF0}) + most + Bytes(1000, '\x11'), 1024},
    {"a meta event with 1,000", head + bytes({0x00, 0xFF, 0x01}) + most + Bytes(1000, 'a'), 1024},
    {"an F7 packet with 40,000, past the fixed steps", head + bytes({0x00, 0xF7}) + most + Bytes(40000, '\x22'), 65280},
    {"a meta event with none", head + bytes({0x00, 0xFF, 0x7F}) + most, 0},
};

class LengthClaim : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(LengthClaim, GrowsTheBufferOnlyWithTheBytesRead) {
    const ClaimCase& c = GetParam();
    EXPECT_EXIT(
        {
            reset_library();
            feed(c.input);
            Mf_on_error = print_error_and_buffer;
            mfread();
        },
        ::testing::ExitedWithCode(1), "^premature EOF with a block of " + std::to_string(c.block) + " bytes\n$");
}
INSTANTIATE_TEST_SUITE_P(Claims, LengthClaim, ::testing::ValuesIn(claim_cases));

}  // namespace
