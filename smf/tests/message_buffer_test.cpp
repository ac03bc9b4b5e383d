// Tests of the message buffer's growth. They need a buffer that no other test has used, so
// they live in their own program and run in this order.
#include "internal.h"

#include <gtest/gtest.h>

namespace {

TEST(MessageBuffer, GrowsIn128ByteStepsUpTo32640BytesThenDoubles) {
    ASSERT_EQ(message_capacity(), 0) << "this test needs a buffer that nothing has used yet";
    EXPECT_EQ(message_bytes(), nullptr);
    for (int i = 0; i < 128; ++i) message_append(i);
    EXPECT_EQ(message_capacity(), 128);  // one 128-byte block, nothing copied
    EXPECT_EQ(message_bytes_copied(), 0);
    message_append(128);
    EXPECT_EQ(message_capacity(), 256);  // the 129th byte moves the 128 held into a new block
    EXPECT_EQ(message_bytes_copied(), 128);
    for (int i = 129; i < 32640; ++i) message_append(i);
    EXPECT_EQ(message_capacity(), 32640);  // 255 steps
    message_append(0x1FF);                 // only the low 8 bits are stored
    EXPECT_EQ(message_capacity(), 65280);
    EXPECT_EQ(message_length(), 32641);
    for (int i = 0; i < 32640; ++i) ASSERT_EQ(message_bytes()[i], static_cast<std::uint8_t>(i)) << i;
    EXPECT_EQ(message_bytes()[32640], 0xFF);
}

TEST(MessageBuffer, ResetKeepsTheBlockAndCopiesStayInProportionToTheBytesHeld) {
    message_reset();
    EXPECT_EQ(message_length(), 0);
    const std::int64_t before = message_bytes_copied();
    const std::int32_t n = 4'000'000;
    for (std::int32_t i = 0; i < n; ++i) message_append(i);
    EXPECT_EQ(message_length(), n);
    EXPECT_GE(message_capacity(), n);
    EXPECT_LE(message_capacity(), 2 * n);
    // The 254 steps up to 32,640 bytes copy 4,145,280 bytes at most, once; doubling beyond
    // that copies less than twice the bytes held.
    EXPECT_LT(message_bytes_copied() - before, 4'145'280 + 2 * std::int64_t{n});
    EXPECT_EQ(message_bytes()[n - 1], static_cast<std::uint8_t>(n - 1));
}

}  // namespace
