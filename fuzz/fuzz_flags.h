// fuzz_flags.h: how an input of the listing fuzzer chooses the flags of its run. The fuzzer
// sets the options from it directly; the regression test passes the same choice to midilist
// as command-line flags, so that a saved input replays exactly as it was found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A first byte "M" is the start of a Standard MIDI File, and "R" that of an RMID file: the
// input is taken whole and listed with no flags, so that real files serve as seeds as they are. Any other first byte chooses
// the flags, and the file is the rest of the input; when its bit 0x20 is set, the byte after
// it chooses the time forms and whether all tracks are listed in one time order (-a) too, and
// the file begins after that one.
struct FuzzFlags {
    std::int16_t fold_width;  // -f<width>; 0: no folding
    bool note_names;          // -n
    std::uint8_t time_forms;  // bits of the second byte: 1 -b, 2 -s, 4 -g; none: ticks
    bool verbose;             // -v
    bool split_sysex;         // -m: Mf_merge_sysex 0
    std::size_t skip;         // bytes before the file: 0, 1 or 2
    bool all_tracks;          // -a: bit 8 of the second byte
};

// Low four bits of the flag byte. Widths at and around the columns that the payload printers
// count from (25 at the start, 13 and 14 after a break), tiny and negative ones (every byte
// folds) and both ends of the 16-bit range.
inline constexpr std::int16_t fuzz_fold_widths[16] = {0, 80, 1, 2, 3, 13, 14, 15, 25, 26, 28, 40, -1, -5, -32768, 32767};

inline FuzzFlags fuzz_flags(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || data[0] == 'M' || data[0] == 'R') return {0, false, 0, false, false, 0, false};
    const std::uint8_t b = data[0];
    const bool forms_follow = (b & 0x20) != 0 && size >= 2;
    return {fuzz_fold_widths[b & 0x0F], (b & 0x10) != 0, static_cast<std::uint8_t>(forms_follow ? data[1] & 0x07 : 0),
            (b & 0x40) != 0, (b & 0x80) != 0, forms_follow ? std::size_t{2} : std::size_t{1},
            forms_follow && (data[1] & 0x08) != 0};
}

// The same choice as midilist's arguments.
inline std::vector<std::string> fuzz_flag_arguments(const FuzzFlags& flags) {
    std::vector<std::string> args;
    if (flags.fold_width != 0) args.push_back("-f" + std::to_string(flags.fold_width));
    if (flags.note_names) args.push_back("-n");
    if ((flags.time_forms & 1) != 0) args.push_back("-b");
    if ((flags.time_forms & 2) != 0) args.push_back("-s");
    if ((flags.time_forms & 4) != 0) args.push_back("-g");
    if (flags.verbose) args.push_back("-v");
    if (flags.split_sysex) args.push_back("-m");
    if (flags.all_tracks) args.push_back("-a");
    return args;
}
