// first_pass.cpp: the first look at a whole file before its listing: the header, where each
// track chunk begins, the tempos and time signatures of every track, and the error that ends
// the file, read by a reader object that passes over the channel messages unseen; and the copy
// of an input that cannot be read twice, made as it is read.
#include "first_pass.h"

#include "files.h"
#include "midilist.h"
#include "wrap.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

TwoPassInput two_pass_input(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))) {
        const off_t here = ::lseek(fd, 0, SEEK_CUR);  // where standard input stands
        const off_t end = ::lseek(fd, 0, SEEK_END);   // a block device's end too
        ::lseek(fd, here > 0 ? here : 0, SEEK_SET);   // where the lines are read from
        return {fd, here > 0 ? here : 0, end, -1, false, false};
    }
    const int copy = anonymous_file("midilist");
    if (copy < 0) {
        print_error("Can't make a temporary file for the input");
        end_run(1);
    }
    return {copy, 0, -1, fd, false, false};
}

// The first pass's source for a copied input: every block it reads goes to the copy as well.
// Only what the pass reads is copied: an input that is no MIDI file ends at its first block,
// not after the copy of an endless stream.
static std::int64_t read_and_copy(void* user, std::uint8_t* buffer, std::size_t size) {
    auto& input = *static_cast<TwoPassInput*>(user);
    ssize_t got = 0;
    do got = ::read(input.from, buffer, size);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        input.input_failed = true;
        return -1;
    }
    if (got > 0 && !write_all(input.fd, buffer, static_cast<std::size_t>(got))) {
        input.copy_failed = true;
        return -1;
    }
    return got;
}

[[noreturn]] static void no_memory() {
    print_error("malloc error!");
    end_run(1);
}

// An input copied as it is read is read to its end: the lines are read from the copy.
FirstPass first_pass(TwoPassInput& input, TimeForms forms, bool every_track) {
    FirstPass pass{mf_reader_new(), false, 0, 0, 0, {}, {}, false, -1, false};
    if (pass.reader == nullptr) no_memory();
    MfReader* r = pass.reader;
    mf_reader_merge_sysex(r, Mf_merge_sysex);
    const bool copied = input.from >= 0;
    if (copied)
        mf_reader_from_function(r, read_and_copy, &input);
    else
        mf_reader_from_fd_at(r, input.fd, input.offset);
    const bool tempos = (forms & seconds_form) != 0, signatures = (forms & (measure_form | bar_form)) != 0;
    const bool to_the_end = copied || every_track || (forms & (seconds_form | bar_form)) != 0;
    file_times_start(pass.times, 0);
    MfEvent e;
    for (;;) {
        const int status = mf_reader_skim(r, &e);
        if (status == MF_END) break;
        if (status == MF_ERROR) {
            pass.failed = true;
            break;
        }
        bool wanted = false;
        switch (e.kind) {
            case MF_HEADER:
                pass.has_header = true;
                pass.format = wrap16(e.value[0]);
                pass.ntracks = wrap16(e.value[1]);
                pass.division = wrap16(e.value[2]);
                pass.input_end = mf_reader_input_end(r);
                file_times_start(pass.times, pass.format);
                continue;
            case MF_TRACK_START:
                pass.tracks.push_back({e.offset, pass.times.entries.size(), 0});
                file_times_track(pass.times);
                if (!to_the_end && e.offset + 8 + e.value[0] == (pass.input_end >= 0 ? pass.input_end : input.size)) {
                    pass.last_unread = true;
                    return pass;
                }
                continue;
            case MF_TEMPO: wanted = tempos; break;
            case MF_TIME_SIGNATURE: wanted = signatures; break;
            default: continue;
        }
        if (!wanted || pass.tracks.empty()) continue;
        TrackStart& track = pass.tracks.back();
        const std::int32_t index = wrap32(static_cast<std::int64_t>(pass.tracks.size()) - 1);
        file_times_add(pass.times, {e.time, index, e.kind, {e.value[0], e.kind == MF_TEMPO ? 0 : e.value[1]}});
        track.entry_count = pass.times.entries.size() - track.first_entry;
    }
    if (input.copy_failed) {
        first_pass_free(pass);
        print_error("Can't copy the input to a temporary file");
        end_run(1);
    }
    file_times_finish(pass.times);
    return pass;
}

void first_pass_free(FirstPass& pass) {
    mf_reader_free(pass.reader);
    pass.reader = nullptr;
}
