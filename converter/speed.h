// speed.h: the speed tricks of the listing, each a constant that a benchmark build turns off
// (MIDILIST_PLAIN, a mask of the bits below) so that bench/results.md shows what each one gains
// against the plain way beside it. The listing is the same, byte for byte, either way.
#pragma once

#ifndef MIDILIST_PLAIN
#define MIDILIST_PLAIN 0
#endif

// A channel line in the common state (a tick time, or one in measures, seconds or bars within
// the window of the line before; a channel of a file; room in the buffer) is written with no
// call, so with no registers to save; otherwise through the general way.
inline constexpr bool call_free_lines = (MIDILIST_PLAIN & 1) == 0;
// The head of each channel's line ("On ch=1 n=") is made once, then copied; otherwise written
// from the vocabulary on every line.
inline constexpr bool heads_made_ahead = (MIDILIST_PLAIN & 2) == 0;
// The texts of keys 0..255, as numbers and as names, are made once; otherwise on every line.
inline constexpr bool key_texts_made_ahead = (MIDILIST_PLAIN & 4) == 0;
// The "measure:beat:" of the last measure prefix is kept for the lines in its beat and the
// next; otherwise every prefix is divided out afresh.
inline constexpr bool beat_text_kept = (MIDILIST_PLAIN & 8) == 0;
// Numbers come from tables of the texts of 0..999 and the four digits of 0..9999; otherwise
// from std::to_chars.
inline constexpr bool digit_tables = (MIDILIST_PLAIN & 16) == 0;
// A line in seconds or bars copies the whole seconds, or the bar and beat, of the line before
// when it falls in the same second or beat; otherwise its whole time is written afresh.
inline constexpr bool clock_texts_kept = (MIDILIST_PLAIN & 32) == 0;
