// quick.h: the switches of listmidi's quick readers, each beside the plain reader that it must
// agree with (LISTMIDI_PLAIN, a mask of the bits below; -1 turns every one off), and the first
// of them, the decimal digits read eight at once. The build listmidi_plain, with every quick
// reader off, must write every file and every report as listmidi does (the test
// listmidi_plain_corpus over midilist's listings of the corpus, listmidi_plain_regressions over
// the fuzz target's inputs), and listmidi's fuzz target reads each listing both ways.
//
// The quick readers and when each is taken (anything else goes the plain way):
// - the eight digits (bit 1, here): the first up to eight digits of every number, as many as
//   the line has before its end; eight bytes after the end of a line are always readable.
// - the quick channel fields (bit 2, quick_lines.h): a channel line whose fields are all
//   numbers of at most five digits, without a sign, each after its lead in either wording and
//   inside its range, and nothing after the last, on a line that the window holds whole.
// - the quick tick (bit 4, quick_lines.h): a time of at most nine digits, without a sign or a
//   leading zero, then a space and a byte from 'A' on (a keyword), or the end of the line, taken as the
//   value of its digits; the plain way reads such a time with times_read_prefix.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifndef LISTMIDI_PLAIN
#define LISTMIDI_PLAIN 0
#endif

// In the fuzz build each quick reader is a variable, which the fuzz target turns off and on
// again; elsewhere a constant, whose other way the compiler leaves out.
#ifdef MIDILIST_FUZZ
#define LISTMIDI_QUICK_READER inline bool
#else
#define LISTMIDI_QUICK_READER inline constexpr bool
#endif

LISTMIDI_QUICK_READER quick_digits = (LISTMIDI_PLAIN & 1) == 0;
LISTMIDI_QUICK_READER quick_channel_fields = (LISTMIDI_PLAIN & 2) == 0;
LISTMIDI_QUICK_READER quick_ticks = (LISTMIDI_PLAIN & 4) == 0;

#ifdef MIDILIST_FUZZ
// Every quick reader on, or every one off.
inline void use_quick_readers(bool on) { quick_digits = quick_channel_fields = quick_ticks = on; }
#endif

// The count of the decimal digits from p, up to eight and at most `room` (the bytes of the line
// there), and their value. The eight bytes from p, each XOR 0x30, are 0..9 where they are
// digits; the first byte that is not is the lowest with a high nibble set, in itself or once 6
// is added (a carry out of a byte runs only into the bytes after it). The digits, moved to the
// top, are then summed in pairs, quads and the whole (Lemire's method).
inline std::size_t eight_digits_at_once(const char* p, std::size_t room, std::int64_t& value) {
    static_assert(std::endian::native == std::endian::little, "the digits are read as a little-endian word");
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    word ^= 0x3030303030303030u;
    const std::uint64_t not_digits = (word | (word + 0x0606060606060606u)) & 0xF0F0F0F0F0F0F0F0u;
    std::size_t count = not_digits == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(not_digits)) / 8;
    if (count > room) count = room;
    if (count == 0) return 0;
    word <<= 8 * (8 - count);  // the last digit in the top byte, zeros below the first
    word = ((word & 0x0F0F0F0F0F0F0F0Fu) * 2561) >> 8;
    word = ((word & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
    word = ((word & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;
    value = static_cast<std::int64_t>(word);
    return count;
}

// The plain way: the same digits, one at a time.
inline std::size_t eight_digits_one_by_one(const char* p, std::size_t room, std::int64_t& value) {
    std::size_t count = 0;
    std::int64_t digits = 0;
    for (; count < 8 && count < room && static_cast<unsigned char>(p[count] - '0') <= 9; ++count) digits = digits * 10 + (p[count] - '0');
    value = digits;
    return count;
}
