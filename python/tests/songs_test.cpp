// songs_test.cpp: the Python package's core (python/src/songs.cpp) on its own, where the
// sanitizers see it: the pairing of notes, the columns grown the plain way against the room
// taken at once (columns.h) on fixtures and on the shared corpus, and many files read in
// threads against one by one (which ThreadSanitizer runs too).
#include "process.h"
#include "smf_bytes.h"
#include "songs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The control's third field, untimed, stays at its default of false, so the song comes back with
// its seconds filled in, which note_lines reads for every row.
Song read_bytes(const Bytes& file, bool plain = false, bool merge = false) {
    Song song;
    read_song(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), merge, song, ReadControl{nullptr, plain});
    return song;
}

// The notes as lines "track channel key velocity release start end start_s end_s", in order.
std::string note_lines(const NoteColumns& n) {
    // Walks all nine columns by the row count of the start column, so the notes must already be
    // timed: in a song read untimed the seconds columns are empty while this count is not.
    std::string out;
    for (std::size_t i = 0; i < n.start.size; ++i) {
        char line[160];
        // The 8-bit columns are promoted to int when passed here, which is why %d prints them as
        // numbers and not as characters.
        std::snprintf(line, sizeof line, "%d %d %d %d %d %d %d %.6f %.6f\n", n.track.values[i], n.channel.values[i],
                      n.key.values[i], n.velocity.values[i], n.release.values[i], n.start.values[i], n.end.values[i],
                      n.start_seconds.values[i], n.end_seconds.values[i]);
        out += line;
    }
    return out;
}

// Flattens a song into one string, so that a single comparison covers notes, strays, tracks, fault
// and duration. NaN is spelled out as text because as a number it would be unequal even to itself,
// and two alike songs would seem to differ.
std::string song_trace(const Song& s) {
    return note_lines(s.notes) + "strays " + std::to_string(s.stray_offs) + " tracks " + std::to_string(s.tracks) +
           (s.fault.failed ? " fault " + s.fault.message + " " + std::to_string(s.fault.offset) + " " +
                                 std::to_string(s.fault.track)
                           : "") +
           " duration " + (std::isnan(s.duration) ? std::string("nan") : std::to_string(s.duration)) + "\n";
}

// The delta is written as a single byte, so it must stay below 128. Channels count from 0 here but
// from 1 in the columns: on(0, 2, 60, 80) shows up as channel 3.
Bytes on(int delta, int channel, int key, int velocity) { return bytes({delta, 0x90 | channel, key, velocity}); }
Bytes off(int delta, int channel, int key, int velocity) { return bytes({delta, 0x80 | channel, key, velocity}); }

struct PairingCase {
    const char* name;
    Bytes events;  // of one track, at division 96 and the default tempo
    // The whole of song_trace's output, with strays, tracks, fault and duration after the note
    // lines.
    const char* notes;
};

// At 96 ticks a quarter and 500000 microseconds a quarter, tick 10 falls at 0.052083 s and tick 30
// at 0.156250 s. In the first case the off at tick 20 (release 1) closes the note begun at 0, and
// the one at tick 30 (release 2) that begun at 10; last in, first out would swap the two ends.
TEST(SongNotes, ArePairedFirstInFirstOutAndClosedAtTheTracksEnd) {
    const PairingCase cases[] = {
        {"overlapping notes of one key", on(0, 0, 60, 80) + on(10, 0, 60, 90) + off(10, 0, 60, 1) + off(10, 0, 60, 2) + end_of_track,
         "1 1 60 80 1 0 20 0.000000 0.104167\n1 1 60 90 2 10 30 0.052083 0.156250\nstrays 0 tracks 1 duration 0.156250\n"},
        {"a note-on of velocity 0 ends a note; a stray off is counted",
         off(0, 0, 61, 5) + on(0, 0, 60, 80) + on(96, 0, 60, 0) + end_of_track,
         "1 1 60 80 0 0 96 0.000000 0.500000\nstrays 1 tracks 1 duration 0.500000\n"},
        {"open at the end: its track's last event", on(0, 2, 60, 80) + bytes({0x60, 0xFF, 0x01, 0x00}) + end_of_track,
         "1 3 60 80 0 0 96 0.000000 0.500000\nstrays 0 tracks 1 duration 0.500000\n"},
        {"a queue emptied and filled again", on(0, 0, 60, 1) + off(1, 0, 60, 0) + on(1, 0, 60, 2) + on(1, 0, 60, 3) +
                                                 off(1, 0, 60, 0) + end_of_track,
         "1 1 60 1 0 0 1 0.000000 0.005208\n1 1 60 2 0 2 4 0.010417 0.020833\n1 1 60 3 0 3 4 0.015625 0.020833\n"
         "strays 0 tracks 1 duration 0.020833\n"},
        {"cut inside the track: the notes end at the last event read", (on(0, 0, 60, 1) + on(5, 0, 62, 1)),
         "1 1 60 1 0 0 5 0.000000 0.026042\n1 1 62 1 0 5 5 0.026042 0.026042\nstrays 0 tracks 1 fault premature EOF 30 1 "
         "duration 0.026042\n"},
    };
    for (const PairingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = smf(0, 96, {c.events});
        // Cases whose name begins with "cut" get a chunk that declares 100 bytes but holds 8. The
        // data then ends at 14 + 8 + 8 = 30, the fault offset expected above, so a change to the
        // events moves that number too.
        if (std::strncmp(c.name, "cut", 3) == 0) file = header_chunk(0, 1, 96) + "MTrk" + be32(100) + c.events;
        for (const bool plain : {false, true}) EXPECT_EQ(song_trace(read_bytes(file, plain)), c.notes) << plain;
    }
}

// Division 0 gives ticks no length, so the seconds are NaN; isnan is needed since no equality test
// can match NaN. The open note still makes a row, which keeps values[0] valid.
TEST(SongNotes, AFileOfNoDivisionHasNoSeconds) {
    const Song s = read_bytes(smf(0, 0, {on(0, 0, 60, 1) + end_of_track}));
    EXPECT_TRUE(std::isnan(s.notes.start_seconds.values[0]));
    EXPECT_TRUE(std::isnan(s.duration));
}

// Every corpus file and fixture alike, with the room taken at once and the plain way.
TEST(SongNotes, ThePlainWayOfTheColumnsReadsEveryCorpusFileAlike) {
    NEED_CORPUS(MIDILIST_CORPUS);
    std::size_t notes = 0;
    for (const std::string& path : midi_files_below(MIDILIST_CORPUS)) {
        const std::string file = read_file(path);
        for (const bool merge : {false, true}) {
            const Song trick = read_bytes(file, false, merge);
            EXPECT_EQ(song_trace(trick), song_trace(read_bytes(file, true, merge))) << path;
            notes += trick.notes.start.size;
        }
    }
    // Keeps the comparison from passing on few or no files. Each file's notes count twice, once
    // for each merge setting.
    EXPECT_GT(notes, 100000u);
}

// The files of the corpus (or fixtures without it) in eight threads, as one by one.
TEST(SongFiles, ManyFilesInThreadsReadAsOneByOne) {
    std::vector<std::string> paths = midi_files_below(MIDILIST_CORPUS);
    const std::string dir = make_temp_dir();
    // Header and track chunk header take 22 bytes, so 25 leave a delta, a status and a key: the
    // note-on lacks its velocity and the file yields a fault but no note.
    write_file(dir + "/cut.mid", smf(0, 96, {on(0, 0, 60, 1) + end_of_track}).substr(0, 25));
    write_file(dir + "/whole.mid", smf(1, 96, {on(0, 0, 60, 1) + off(96, 0, 60, 0) + end_of_track, end_of_track}));
    paths.push_back(dir + "/cut.mid");
    paths.push_back(dir + "/missing.mid");
    paths.push_back(dir + "/whole.mid");
    // The loop below finds the missing file and the directory by their distance from the end,
    // third from last and last, so a path appended later must shift those checks.
    paths.push_back(dir);
    std::vector<FileOutcome> outcomes;
    std::atomic<std::size_t> done{0};
    const std::atomic<bool> stop{false};
    read_files(paths, 8, true, outcomes, done, stop);
    // An assertion that ends the test, because the loop below indexes outcomes by path.
    ASSERT_EQ(outcomes.size(), paths.size());
    // Files that could not be opened or read count as done too.
    EXPECT_EQ(done.load(), paths.size());
    // Each file's notes, gathered, are those of the file read alone, its seconds too.
    std::string expected;
    std::vector<std::string> faults(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        if (i + 3 == paths.size()) {
            EXPECT_EQ(outcomes[i].system_error, ENOENT);
            continue;
        }
        if (i + 1 == paths.size()) {
            EXPECT_EQ(outcomes[i].system_error, EISDIR);
            continue;
        }
        // A damaged file is no system error: the cut one passes here and carries its fault in its
        // song.
        ASSERT_EQ(outcomes[i].system_error, 0);
        const Song alone = read_bytes(read_file(paths[i]), false, true);
        expected += note_lines(alone.notes);
        // Only the count is compared here, as read_files leaves the notes untimed; their contents
        // are checked after gathering.
        EXPECT_EQ(outcomes[i].song.notes.start.size, alone.notes.start.size);
        EXPECT_EQ(outcomes[i].song.fault.message, alone.fault.message);
        // NaN equals nothing, so equality alone would reject a file whose division gives no
        // seconds.
        EXPECT_EQ(outcomes[i].song.duration == alone.duration || std::isnan(alone.duration), true);
    }
    NoteColumns all;
    Column<std::int32_t> file;
    // Must come after the loop above, since gathering takes the notes out of the songs and frees
    // them. Every path is kept, even the unreadable ones, which add no rows.
    ASSERT_TRUE(gather_notes(outcomes, std::vector<bool>(paths.size(), true), all, file, 8));
    EXPECT_EQ(note_lines(all), expected);
    // File rows may repeat or skip, as a file without notes leaves none, but must not go back.
    for (std::size_t i = 1; i < file.size; ++i) ASSERT_LE(file.values[i - 1], file.values[i]);
    remove_tree(dir);
}

// The stop is set before the threads start. These paths do not exist, so ECANCELED in place of
// ENOENT shows that none was tried.
TEST(SongFiles, AStopEndsTheReading) {
    std::vector<std::string> paths(200, "/nonexistent/x.mid");
    std::vector<FileOutcome> outcomes;
    std::atomic<std::size_t> done{0};
    const std::atomic<bool> stop{true};
    read_files(paths, 4, false, outcomes, done, stop);
    for (const FileOutcome& o : outcomes) EXPECT_EQ(o.system_error, ECANCELED);
}

}  // namespace
