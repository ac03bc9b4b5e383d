// quotient.h: division by a divisor fixed ahead, as a multiplication (Granlund and
// Montgomery). Time lookups divide by the same divisor on every line of a listing, and a
// division instruction would cost more than all the rest of such a lookup.
#pragma once

#include <cstdint>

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
    __extension__ typedef unsigned __int128 uint128;
    return static_cast<std::uint64_t>((static_cast<uint128>(a) * b) >> 64);
#else
    return high_product_by_halves(a, b);
#endif
}

// A divisor d of 2 or more as a multiplier: with l = ceil(log2 d), value = ceil(2^(63 + l) / d),
// which is below 2^64, and shift = l - 1, floor(n x value / 2^(63 + l)) = floor(n / d) for
// every n < 2^63, because value x d - 2^(63 + l) < d <= 2^l.
struct Reciprocal {
    std::uint64_t value;
    std::int32_t shift;
};

// The reciprocal of a divisor from 2 to 2^32. ceil(2^(63 + l) / d) = floor((2^(63 + l) - 1) / d)
// + 1, by long division in digits of 32 bits: 2^(63 + l) - 1 has the digits 2^(l - 1) - 1 (below
// d), 2^32 - 1 and 2^32 - 1.
constexpr Reciprocal reciprocal_of(std::uint64_t d) {
    std::int32_t l = 0;
    while ((std::uint64_t{1} << l) < d) ++l;
    const std::uint64_t first = (((std::uint64_t{1} << (l - 1)) - 1) << 32) | 0xFFFFFFFF;  // below 2^65 / 2
    const std::uint64_t second = ((first % d) << 32) | 0xFFFFFFFF;
    return Reciprocal{((first / d) << 32) + second / d + 1, l - 1};
}

// floor(n / d) for n below 2^63, by the reciprocal of d.
constexpr std::uint64_t quotient(std::uint64_t n, Reciprocal r) { return high_product(n, r.value) >> r.shift; }
