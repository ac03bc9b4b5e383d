// listmidi_flags.h: how an input of listmidi's fuzz target chooses the flags of its run. The
// target sets the options from it directly; the regression test passes the same choice to
// listmidi as command-line flags (the window and midilist's flags stay the target's own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A first byte "M" is the start of a listing's MFile line: the input is the listing, read with
// no flags through the whole window, so that listings serve as seeds as they are. Any other
// first byte chooses the flags, and the listing is the rest of the input.
struct ListmidiFlags {
    bool raw;            // -x
    bool packets_apart;  // -m, and midilist -m for the listing of the file
    bool running;        // -r
    bool small_window;   // a window of 64 bytes, so that lines cross its end everywhere
    char time_form;      // midilist's time flag for the listing of the file: 0 (ticks), 'b', 's' or 'g'
    bool names_verbose;  // midilist -n -v
    bool fold;           // midilist -f20
    std::size_t skip;    // bytes before the listing: 0 or 1
};

inline ListmidiFlags listmidi_flags(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || data[0] == 'M') return {false, false, false, false, 0, false, false, 0};
    const std::uint8_t b = data[0];
    static constexpr char time_forms[4] = {0, 'b', 's', 'g'};
    return {(b & 0x01) != 0, (b & 0x02) != 0, (b & 0x04) != 0, (b & 0x08) != 0,
            time_forms[(b >> 4) & 3], (b & 0x40) != 0, (b & 0x80) != 0, 1};
}

// listmidi's own flags of the choice, as its arguments.
inline std::vector<std::string> listmidi_flag_arguments(const ListmidiFlags& flags) {
    std::vector<std::string> args;
    if (flags.raw) args.push_back("-x");
    if (flags.packets_apart) args.push_back("-m");
    if (flags.running) args.push_back("-r");
    return args;
}
