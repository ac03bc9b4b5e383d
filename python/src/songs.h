// songs.h: a Standard MIDI File read into columns, for the Python module and knowing nothing of
// Python: the notes paired from their note-ons and note-offs, with their times in seconds of
// the whole file; the tempos, signatures and texts; every event, when asked; and many files at
// once in threads. Each call owns its reader and its time maps, so any number run at once.
#pragma once

#include "columns.h"

#include <midilist/midifile.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// ---- The pairing rule ----
// A note-on of velocity above 0 opens a note; a note-off, or a note-on of velocity 0, of the
// same track, channel and key closes the earliest note still open there (first in, first
// out); a note still open when its track ends ends there, at the time of the track's last
// event (and so does one open where a damaged file stops); a note-off with nothing open is
// counted as a stray. The notes stand in the order of their note-ons, in the file's order.

// The notes of a file, a column each. Tracks and channels count from 1, as the listing
// prints them; keys and velocities are the data bytes as read (0..255 in a damaged file).
struct NoteColumns {
    Column<std::int32_t> track;
    Column<std::uint8_t> channel;
    Column<std::uint8_t> key;
    Column<std::uint8_t> velocity;
    Column<std::uint8_t> release;  // the closing note-off's velocity; 0 for a note-on or the track's end
    Column<std::int32_t> start;    // ticks from the start of the track
    Column<std::int32_t> end;
    Column<double> start_seconds;  // from the exact microseconds of the whole file's map
    Column<double> end_seconds;
};

// Room for `count` notes in every column but the seconds (see columns.h; `exact`: every row will
// be written); false without memory.
bool notes_reserve(NoteColumns& notes, std::size_t count, bool plain, bool exact = false);
void notes_free(NoteColumns& notes);

// A tempo, time signature, key signature or text of the file, a row each, in the file's order.
struct MetaColumns {
    std::vector<std::int32_t> track;  // from 1
    std::vector<std::int32_t> tick;
    std::vector<std::int32_t> value[4];  // by kind: the tempo; numerator, power of the denominator,
                                         // clocks, 32nds; sharps, minor; a text's meta type
    std::vector<std::int64_t> text_start;  // a text's bytes in MetaColumns::text_bytes
    std::vector<std::int32_t> text_length;
    std::string text_bytes;
};

// Where the reading of a file stopped short, as the reader tells it.
struct ReadFault {
    bool failed = false;
    std::string message;  // the library's message
    std::string report;   // what midilist reports after "Error: "
    std::int64_t offset = 0;
    std::int32_t track = 0;  // the track chunk, from 1; 0 for the header
};

// The tempos and time signatures of a file as they were read, and maps of seconds and bars made
// from all of them: every one applies from its tick on to every track (in format 2, each
// track's to its own), of several at one tick the one the file holds last. Lookups move a
// cursor in a map: one thread at a time.
struct FileMaps {
    std::int16_t format = 0;
    std::int16_t division = 0;
    bool has_header = false;
    std::vector<std::int32_t> tempo_track, tempo_tick, tempo_value;        // tracks from 1
    std::vector<std::int32_t> meter_track, meter_tick, meter_numerator, meter_power;
    MfTimeMap* map = nullptr;  // the whole file's; in format 2, that of track map_track
    std::int32_t map_track = -1;

    // The maps own their map: moved, never copied, and freed with them.
    FileMaps() = default;
    FileMaps(const FileMaps&) = delete;
    FileMaps& operator=(const FileMaps&) = delete;
    FileMaps(FileMaps&& other) noexcept { *this = std::move(other); }
    FileMaps& operator=(FileMaps&& other) noexcept;
    ~FileMaps();
};

// The map that holds for a track (from 1), made when it is not made yet; null without memory.
MfTimeMap* maps_for_track(FileMaps& maps, std::int32_t track);
void maps_free(FileMaps& maps);

struct Song {
    bool has_header = false;
    std::int16_t format = 0, ntracks = 0, division = 0;
    std::int32_t tracks = 0;                 // track chunks begun
    std::vector<std::int32_t> track_ends;    // each track's last event's tick (where a damaged one stopped)
    std::vector<std::int32_t> track_latest;  // each track's latest tick
    NoteColumns notes;
    std::int64_t stray_offs = 0;
    MetaColumns tempos, time_signatures, key_signatures, texts;
    FileMaps maps;
    double duration = 0;  // seconds: the latest time of any event; NaN when the division gives none
    ReadFault fault;
    bool stopped = false;  // a stop was asked for while it was read
};

// What reading may be told from outside: stop (checked every few thousand events); the plain
// way of the columns' growth (columns.h) instead of the room taken at once; and the seconds of
// the notes left for later (the columns of seconds left empty, the maps kept), for a collection,
// which times the notes as it gathers them into its own columns.
struct ReadControl {
    const std::atomic<bool>* stop = nullptr;
    bool plain = false;
    bool untimed = false;
};

// Reads a file from memory into a song: the notes with their seconds, the tables and the maps.
// The bytes need not stay after it returns. merge: system-exclusive packets joined.
void read_song(const std::uint8_t* bytes, std::size_t size, bool merge, Song& song, const ReadControl& control = {});
void song_free(Song& song);

// Microseconds to seconds, or NaN for a map whose division gives no seconds.
double seconds_of(MfTimeMap* map, std::int32_t tick);

// ---- Every event ----

// Every event of a file (the header and the track boundaries are none), a column each.
struct EventColumns {
    std::vector<std::uint8_t> kind;  // an MfKind
    std::vector<std::int32_t> track;  // from 1
    std::vector<std::int32_t> tick;
    std::vector<std::int64_t> offset;  // the byte where the event begins
    std::vector<std::uint8_t> status;
    std::vector<std::uint8_t> channel;  // from 1; 0 for an event of no channel
    std::vector<std::uint8_t> data1, data2;
    std::vector<std::uint8_t> type;  // a meta event's type byte
    std::vector<std::int32_t> value;  // five a row: the numbers of the header's kind of the fixed-layout metas
    std::vector<std::int64_t> payload_start;  // in payload_bytes
    std::vector<std::int32_t> payload_length;
    std::vector<std::uint8_t> payload_bytes;
};

// Reads every event; the fault, if any, into `fault`.
void read_events(const std::uint8_t* bytes, std::size_t size, bool merge, EventColumns& events, ReadFault& fault);

// One event as a reader gives it, kept for an iterator: its numbers, and its payload copied.
struct KeptEvent {
    MfEvent event;
    std::size_t payload_start;  // in the batch's payload bytes
};
// A reader pulled a batch at a time: up to `count` items, the header and the events (not the
// track boundaries), into `kept`, their payloads into `payloads`; `ended` once the reader has
// ended (its error is then in mf_reader_error). False when the batch is empty.
bool next_events(MfReader* reader, std::size_t count, std::vector<KeptEvent>& kept, std::vector<std::uint8_t>& payloads,
                 bool& ended);

// ---- Many files ----

// One file of many: how it went, and its song (whose notes the collection takes and times).
struct FileOutcome {
    int system_error = 0;  // errno of a file that could not be opened or read; 0 otherwise
    Song song;             // of which a collection keeps the notes, the duration and the fault
};

// Reads the files in `threads` threads (each takes the next file not yet taken), their notes
// untimed (gather_notes times them), into
// outcomes[i] for paths[i]; `done` counts the files read, `stop` ends the reading early (the
// files not read then have system_error ECANCELED). The calling thread only waits.
void read_files(const std::vector<std::string>& paths, unsigned threads, bool merge, std::vector<FileOutcome>& outcomes,
                std::atomic<std::size_t>& done, const std::atomic<bool>& stop, bool plain = false);

// The notes of the files chosen (`keep`), one after another, with the row of each file among
// those kept, copied and timed in `threads` threads; the songs are freed as their notes are
// taken (the outcomes keep their system errors). False without memory.
bool gather_notes(std::vector<FileOutcome>& outcomes, const std::vector<bool>& keep, NoteColumns& notes,
                  Column<std::int32_t>& file, unsigned threads);
