// wrap.h: the fixed-width arithmetic of the file format and of the listing, for the library
// and the programs alike.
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
