// speed.h: the speed tricks of the listing, each a constant that a benchmark build turns off
// (MIDILIST_PLAIN, a mask of the bits below; -1 turns every one off) so that bench/results.md
// shows what each one gains against the plain way beside it. The listing is the same, byte for
// byte, either way: the build midilist_plain, with every trick off, is tested to list every
// corpus file and every fuzz regression input exactly as midilist does, and the listing fuzzer
// lists each of its inputs both ways.
#pragma once

#ifndef MIDILIST_PLAIN
#define MIDILIST_PLAIN 0
#endif

// In the fuzz build each trick is a variable, which the listing fuzzer turns off and on again;
// elsewhere a constant, whose plain way the compiler leaves out.
#ifdef MIDILIST_FUZZ
#define MIDILIST_SPEED_TRICK inline bool
#else
#define MIDILIST_SPEED_TRICK inline constexpr bool
#endif

// A channel line in the common state (a tick time, or one in measures, seconds or bars within
// the kept texts of the line before; a channel of a file; room in the buffer) is written with
// no call, so with no registers to save; otherwise through the general way.
MIDILIST_SPEED_TRICK call_free_lines = (MIDILIST_PLAIN & 1) == 0;
// The head of each channel's line ("On ch=1 n=") is made once, then copied; otherwise written
// from the vocabulary on every line.
MIDILIST_SPEED_TRICK heads_made_ahead = (MIDILIST_PLAIN & 2) == 0;
// The texts of keys 0..255, as numbers and as names, are made once; otherwise on every line.
MIDILIST_SPEED_TRICK key_texts_made_ahead = (MIDILIST_PLAIN & 4) == 0;
// The "measure:beat:" of the last measure prefix is kept for the lines in its beat and the
// next; otherwise every measure field is divided out afresh, the plain way of time_forms.h.
MIDILIST_SPEED_TRICK beat_text_kept = (MIDILIST_PLAIN & 8) == 0;
// Numbers come from tables of the texts of 0..999 and the four digits of 0..9999; otherwise
// from std::to_chars.
MIDILIST_SPEED_TRICK digit_tables = (MIDILIST_PLAIN & 16) == 0;
// A field in seconds or bars within the window of its map around the line before copies the
// whole seconds, or the bar and beat, of that line when it falls in the same second or beat;
// otherwise every such field is looked up in its map afresh, the plain way of time_forms.h.
MIDILIST_SPEED_TRICK clock_texts_kept = (MIDILIST_PLAIN & 32) == 0;
// A tick time from 10000 on whose digits above the last four are those of the line before
// copies them, and writes the last four from the table; otherwise it is written whole.
MIDILIST_SPEED_TRICK tick_text_kept = (MIDILIST_PLAIN & 64) == 0;
// The lines of -a of more than 64 tracks are merged by the chains of the slots of the times to
// come (all_tracks.cpp); otherwise by a heap of every track alone.
MIDILIST_SPEED_TRICK slot_chains = (MIDILIST_PLAIN & 128) == 0;
// The readers of -a take larger blocks as tracks end, those that play on sharing the memory
// that the ended ones held; otherwise each keeps the block it began with.
MIDILIST_SPEED_TRICK blocks_shared_anew = (MIDILIST_PLAIN & 256) == 0;
// Once the header has told a listing's forms, other than ticks, the hooks of its channel lines
// are those of its forms, which write a line with no test of the forms and no second call;
// otherwise every line finds its forms from the hooks of every form.
MIDILIST_SPEED_TRICK hooks_of_the_forms = (MIDILIST_PLAIN & 512) == 0;

#ifdef MIDILIST_FUZZ
// Every trick on, or every one off.
inline void use_speed_tricks(bool on) {
    call_free_lines = heads_made_ahead = key_texts_made_ahead = beat_text_kept = digit_tables = clock_texts_kept =
        tick_text_kept = slot_chains = blocks_shared_anew = hooks_of_the_forms = on;
}
#endif
