// decimal.h: signed and unsigned decimal numbers written straight into a buffer, exact for
// every value; inline, because every line of the listing begins with one.
#pragma once

#include "speed.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

inline constexpr std::array<std::array<char, 2>, 100> digit_pairs = [] {
    std::array<std::array<char, 2>, 100> pairs{};
    for (int i = 0; i < 100; ++i) pairs[i] = {static_cast<char>('0' + i / 10), static_cast<char>('0' + i % 10)};
    return pairs;
}();

// The decimal text of 0 to 999, and its length in the last byte.
inline constexpr std::array<std::array<char, 4>, 1000> small_numbers = [] {
    std::array<std::array<char, 4>, 1000> numbers{};
    for (int i = 0; i < 1000; ++i) {
        auto& n = numbers[i];
        const int length = i < 10 ? 1 : i < 100 ? 2 : 3;
        for (int d = length - 1, v = i; d >= 0; --d, v /= 10) n[d] = static_cast<char>('0' + v % 10);
        n[3] = static_cast<char>(length);
    }
    return numbers;
}();

// The digits of an unsigned number, written backwards so that they end at `end`; numbers
// that fit 32 bits, as nearly all of a listing's do, take the cheaper 32-bit arithmetic.
inline char* digits_before(char* end, unsigned long value) {
    for (; value > UINT32_MAX; value /= 100) {
        end -= 2;
        std::memcpy(end, digit_pairs[value % 100].data(), 2);
    }
    auto v = static_cast<std::uint32_t>(value);
    for (; v >= 100; v /= 100) {
        end -= 2;
        std::memcpy(end, digit_pairs[v % 100].data(), 2);
    }
    if (v >= 10) {
        end -= 2;
        std::memcpy(end, digit_pairs[v].data(), 2);
    } else {
        *--end = static_cast<char>('0' + v);
    }
    return end;
}

// The four digits of 0 to 9999, leading zeros included: 40 KB, of which a listing touches
// the few rows its numbers need.
inline constexpr std::array<std::array<char, 4>, 10000> digit_quads = [] {
    std::array<std::array<char, 4>, 10000> quads{};
    for (int i = 0; i < 10000; ++i)
        quads[i] = {static_cast<char>('0' + i / 1000), static_cast<char>('0' + i / 100 % 10),
                    static_cast<char>('0' + i / 10 % 10), static_cast<char>('0' + i % 10)};
    return quads;
}();

// Four digits of a number below 10000, with its leading zeros.
inline void put_four_digits(char* p, std::uint32_t v) { std::memcpy(p, digit_quads[v].data(), 4); }

// A number below 1000, from the table.
inline char* put_below_thousand(char* p, std::uint32_t v) {
    const auto& text = small_numbers[v];
    std::memcpy(p, text.data(), 4);  // the fourth byte is overwritten by what follows
    return p + text[3];
}

// A number below 10000 without leading zeros.
inline char* put_up_to_four_digits(char* p, std::uint32_t v) {
    if (v < small_numbers.size()) return put_below_thousand(p, v);
    put_four_digits(p, v);
    return p + 4;
}

// Out of line: the lines that need it are rare, and its buffer would cost every caller.
[[gnu::noinline]] inline char* put_large_unsigned(char* p, unsigned long value) {
    char digits[48];
    char* const end = digits + 24;
    const char* start = digits_before(end, value);
    std::memcpy(p, start, 24);
    return p + (end - start);
}

// A number below 100,000,000 as one or two groups of up to four digits.
[[gnu::always_inline]] inline char* put_below_hundred_million(char* p, std::uint32_t v) {
    if (v < 10000) return put_up_to_four_digits(p, v);
    p = put_up_to_four_digits(p, v / 10000);
    put_four_digits(p, v % 10000);
    return p + 4;
}

// Any 32-bit number: above 99,999,999 its last eight digits are two groups of four.
[[gnu::always_inline]] inline char* put_uint32(char* p, std::uint32_t v) {
    if (!digit_tables) return std::to_chars(p, p + 10, v).ptr;
    if (v < 100000000) return put_below_hundred_million(p, v);
    p = put_up_to_four_digits(p, v / 100000000);  // 1 to 42
    const std::uint32_t rest = v % 100000000;
    put_four_digits(p, rest / 10000);
    put_four_digits(p + 4, rest % 10000);
    return p + 8;
}

// A number below 10^16 without a call: above 99,999,999, its last eight digits are two groups
// of four after the rest.
[[gnu::always_inline]] inline char* put_below_ten_to_sixteen(char* p, std::uint64_t v) {
    if (!digit_tables) return std::to_chars(p, p + 16, v).ptr;
    if (v < 100000000) return put_below_hundred_million(p, static_cast<std::uint32_t>(v));
    p = put_below_hundred_million(p, static_cast<std::uint32_t>(v / 100000000));
    const auto rest = static_cast<std::uint32_t>(v % 100000000);
    put_four_digits(p, rest / 10000);
    put_four_digits(p + 4, rest % 10000);
    return p + 8;
}

// Numbers below 1000 come from the table, and the other 32-bit ones, as nearly all of a
// listing's are, are split into groups of four digits; larger ones take the digit loop.
[[gnu::always_inline]] inline char* put_unsigned(char* p, unsigned long value) {
    if (!digit_tables) return std::to_chars(p, p + 20, value).ptr;
    if (value <= UINT32_MAX) return put_uint32(p, static_cast<std::uint32_t>(value));
    return put_large_unsigned(p, value);
}

// The magnitude of a signed number as unsigned, without negating the most negative value.
inline unsigned long magnitude(long value) {
    return value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
}

[[gnu::always_inline]] inline char* put_signed(char* p, long value) {
    if (value < 0) *p++ = '-';
    return put_unsigned(p, magnitude(value));
}

// A 16-bit number, whose magnitude never takes the digit loop.
[[gnu::always_inline]] inline char* put_int16(char* p, std::int16_t value) {
    if (!digit_tables) return std::to_chars(p, p + 6, value).ptr;
    const auto bits = static_cast<std::uint16_t>(value);
    if (bits < small_numbers.size()) return put_below_thousand(p, bits);  // a data byte's value, as most are
    if (value < 0) *p++ = '-';
    return put_below_hundred_million(p, value < 0 ? 0U - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value));
}
