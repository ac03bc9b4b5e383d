// wrap.h: the fixed-width arithmetic of the file format and of the listing.
// Values are computed wide or unsigned and narrowed once; since C++20 a narrowing
// conversion to a signed type is defined as modulo 2^N, which is the wrap we want.
#pragma once

#include <cstdint>

// The low 16 bits of v as a signed value.
constexpr std::int16_t wrap16(std::int64_t v) { return static_cast<std::int16_t>(v); }

// The low 32 bits of v as a signed value.
constexpr std::int32_t wrap32(std::int64_t v) { return static_cast<std::int32_t>(v); }

// The low 8 bits of v as a signed value: a byte 0x80..0xFF becomes -128..-1.
constexpr std::int16_t signed_byte(std::int32_t v) { return static_cast<std::int8_t>(v); }

// Signed 32-bit division truncating toward zero. A zero divisor has no quotient and gives 0;
// INT32_MIN / -1 does not fit and wraps to INT32_MIN (computed in 64 bits, then narrowed).
constexpr std::int32_t div32(std::int32_t a, std::int32_t b) {
    return b == 0 ? 0 : wrap32(static_cast<std::int64_t>(a) / b);
}

// The remainder that goes with div32: the sign of the dividend, 0 for a zero divisor, and
// 0 for INT32_MIN % -1 (computed in 64 bits, where it does not trap).
constexpr std::int32_t rem32(std::int32_t a, std::int32_t b) {
    return b == 0 ? 0 : wrap32(static_cast<std::int64_t>(a) % b);
}

// The high 64 bits of the 128-bit product a x b, from four products of 32-bit halves.
constexpr std::uint64_t high_product_by_halves(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t a_low = a & 0xFFFFFFFF, a_high = a >> 32;
    const std::uint64_t b_low = b & 0xFFFFFFFF, b_high = b >> 32;
    const std::uint64_t low = a_low * b_low, cross = a_high * b_low;
    const std::uint64_t middle = (low >> 32) + (cross & 0xFFFFFFFF) + a_low * b_high;  // below 2^64
    return a_high * b_high + (cross >> 32) + (middle >> 32);
}

// The same in one multiplication where the compiler has a 128-bit type (64-bit targets):
// half the cost of a time lookup.
constexpr std::uint64_t high_product(std::uint64_t a, std::uint64_t b) {
#ifdef __SIZEOF_INT128__
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
#else
    return high_product_by_halves(a, b);
#endif
}
