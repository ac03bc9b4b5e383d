// first_pass.h: a first look at the whole file before its listing, for what the lines need to
// know ahead: where each track chunk begins, as the reading finds it (for -a), and the tempos
// and time signatures of every track (for times in seconds and bars of the whole file, and the
// measures that each track of -a starts from). An input that cannot be read at an offset (a
// pipe, a terminal, a device) is copied to an anonymous temporary file as the first pass reads
// it, and the listing reads the copy.
#pragma once

#include "time_forms.h"

#include <midilist/midifile.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// A track chunk as the first pass found it.
struct TrackStart {
    std::int64_t offset;      // its tag
    std::size_t first_entry;  // its tempos and signatures in the pass's times
    std::size_t entry_count;
};

struct FirstPass {
    MfReader* reader;  // kept for its error, whose texts it holds
    bool has_header;
    std::int16_t format, ntracks, division;
    std::vector<TrackStart> tracks;
    FileTimes times;    // the tempos and signatures that were asked for
    bool failed;
    std::int64_t input_end;  // the end of an RMID file's data chunk, or -1
    bool last_unread;        // the last track's events were not read
};

// The input of a listing that reads it twice: once by the first pass, then for the lines.
struct TwoPassInput {
    int fd;               // what the lines are read from: the input itself, or its copy
    std::int64_t offset;  // where the file begins there (standard input may stand further on)
    std::int64_t size;    // the end of the input; -1 for a copy, which grows as it is read
    int from;             // the input, read and copied by the first pass; -1 for none
    bool copy_failed;     // a block could not be written to the copy
    bool input_failed;    // reading the input failed: the copy ends there, in that error
};

// The input for two readings: a regular file or a block device as it is, from where it stands;
// anything else to be copied by the first pass. Ends the run when no temporary file can be made.
TwoPassInput two_pass_input(int fd);

// Reads the file (through the copy, for a copied input): the header, where each track begins,
// the error that ends the file, and the tempos (for seconds) and signatures (for measures and
// bars) of the forms. A track chunk whose length field ends it where the input ends is the last:
// unless `every_track`, or seconds or bars are asked for, the pass stops at its head, since no
// chunk can follow it (so a file of one track is read once). Ends the run when it has no memory
// or cannot copy the input.
FirstPass first_pass(TwoPassInput& input, TimeForms forms, bool every_track);
void first_pass_free(FirstPass& pass);
