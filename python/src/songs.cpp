// songs.cpp: a Standard MIDI File read into columns by a reader object: the notes paired as
// songs.h says, timed by maps of every tempo and signature of the file once the whole file has
// been read; every event in columns; a batch of events for an iterator; many files in threads.
#include "songs.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <system_error>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::size_t queue_count = 16 * 256;  // a queue of open notes per channel and key byte
constexpr std::uint32_t stop_check_events = 1u << 16;  // how often a read looks at its stop flag
constexpr std::int32_t no_note = -1;

// The notes still open in the current track: for each channel and key, a queue in order of
// their note-ons, linked by their rows in the columns through the end column, which holds the
// row of the next open note of the queue until the note is closed and given its end.
struct OpenNotes {
    std::int32_t head[queue_count];
    std::int32_t tail[queue_count];
    std::vector<std::uint16_t> active;  // the queues that have held a note in this track
    bool failed;                        // a column could not grow: no memory
};

void open_notes_start(OpenNotes& open) {
    std::fill(std::begin(open.head), std::end(open.head), no_note);
    std::fill(std::begin(open.tail), std::end(open.tail), no_note);
    open.failed = false;
}

std::size_t queue_of(const MfEvent& e) {
    return static_cast<std::size_t>(e.channel & 0x0F) * 256 + static_cast<std::size_t>(e.data[0] & 0xFF);
}

void open_note(NoteColumns& notes, OpenNotes& open, const MfEvent& e, std::int32_t track) {
    const auto row = static_cast<std::int32_t>(notes.start.size);
    const bool added = column_add(notes.track, track) && column_add(notes.channel, static_cast<std::uint8_t>(e.channel + 1)) &&
                       column_add(notes.key, static_cast<std::uint8_t>(e.data[0])) &&
                       column_add(notes.velocity, static_cast<std::uint8_t>(e.data[1])) &&
                       column_add(notes.release, std::uint8_t{0}) && column_add(notes.start, e.time) &&
                       column_add(notes.end, no_note);
    if (!added) {
        open.failed = true;
        return;
    }
    const std::size_t q = queue_of(e);
    if (open.head[q] == no_note) {
        open.head[q] = row;
        if (open.tail[q] == no_note) open.active.push_back(static_cast<std::uint16_t>(q));
    } else {
        notes.end.values[static_cast<std::size_t>(open.tail[q])] = row;
    }
    open.tail[q] = row;
}

// Closes the earliest open note of the event's channel and key; false when none is open.
bool close_note(NoteColumns& notes, OpenNotes& open, const MfEvent& e, std::uint8_t release) {
    const std::size_t q = queue_of(e);
    const std::int32_t row = open.head[q];
    if (row == no_note) return false;
    const auto r = static_cast<std::size_t>(row);
    open.head[q] = notes.end.values[r];  // the next open note, or none
    notes.end.values[r] = e.time;
    notes.release.values[r] = release;
    return true;
}

// The track has ended (or the file stopped in it): its open notes end at `time`.
void close_open_notes(NoteColumns& notes, OpenNotes& open, std::int32_t time) {
    for (const std::uint16_t q : open.active) {
        for (std::int32_t row = open.head[q]; row != no_note;) {
            const auto r = static_cast<std::size_t>(row);
            row = notes.end.values[r];
            notes.end.values[r] = time;
        }
        open.head[q] = no_note;
        open.tail[q] = no_note;
    }
    open.active.clear();
}

void add_row(MetaColumns& table, std::int32_t track, std::int32_t tick, std::initializer_list<std::int32_t> values) {
    table.track.push_back(track);
    table.tick.push_back(tick);
    std::size_t i = 0;
    for (const std::int32_t v : values) table.value[i++].push_back(v);
}

void add_text(MetaColumns& table, const MfEvent& e, std::int32_t track) {
    add_row(table, track, e.time, {e.type});
    table.text_start.push_back(static_cast<std::int64_t>(table.text_bytes.size()));
    table.text_length.push_back(e.length);
    if (e.length > 0) table.text_bytes.append(reinterpret_cast<const char*>(e.bytes), static_cast<std::size_t>(e.length));
}

ReadFault fault_of(const MfReader* reader) {
    const MfError error = mf_reader_error(reader);
    return {true, error.message, error.report, error.offset, error.track + 1};
}

ReadFault no_memory() { return {true, "malloc error!", "malloc error!", 0, 0}; }

void trim_notes(NoteColumns& n) {
    column_trim(n.track);
    column_trim(n.channel);
    column_trim(n.key);
    column_trim(n.velocity);
    column_trim(n.release);
    column_trim(n.start);
    column_trim(n.end);
}

// The seconds of every note and the file's duration, from the maps of the whole file.
// The seconds of the notes of a song into `start` and `end` (rows first to last of its notes),
// from the maps of the whole file.
void time_notes(const NoteColumns& n, FileMaps& maps, double* start, double* end) {
    std::int32_t track = -1;
    MfTimeMap* map = nullptr;
    bool timed = false;  // the map gives seconds
    for (std::size_t i = 0; i < n.start.size; ++i) {
        if (n.track.values[i] != track) {
            track = n.track.values[i];
            map = maps_for_track(maps, track);
            timed = map != nullptr && mf_time_map_has_seconds(map) != 0;
        }
        start[i] = timed ? static_cast<double>(mf_time_map_microseconds(map, n.start.values[i])) / 1e6 : std::nan("");
        end[i] = timed ? static_cast<double>(mf_time_map_microseconds(map, n.end.values[i])) / 1e6 : std::nan("");
    }
}

// The seconds of every note (unless `untimed`: a collection times them as it gathers them) and
// the song's duration, the time of its latest event, as the latest line of a listing in seconds.
bool time_song(Song& song, bool plain, bool untimed) {
    NoteColumns& n = song.notes;
    const std::size_t count = n.start.size;
    if (!untimed) {
        if (!column_reserve(n.start_seconds, count, plain, true) || !column_reserve(n.end_seconds, count, plain, true))
            return false;
        // The plain way grows the columns value by value, the trick writes them in place.
        if (plain) {
            for (std::size_t i = 0; i < count; ++i)
                if (!column_add(n.start_seconds, 0.0) || !column_add(n.end_seconds, 0.0)) return false;
        }
        n.start_seconds.size = n.end_seconds.size = count;
        time_notes(n, song.maps, n.start_seconds.values, n.end_seconds.values);
    }
    MfTimeMap* first = maps_for_track(song.maps, 1);
    if (first == nullptr || mf_time_map_has_seconds(first) == 0) {
        song.duration = std::nan("");
        return true;
    }
    double duration = 0;
    for (std::size_t t = 0; t < song.track_latest.size(); ++t) {
        if (song.track_latest[t] == std::numeric_limits<std::int32_t>::min()) continue;  // no event
        duration = std::max(duration, seconds_of(maps_for_track(song.maps, static_cast<std::int32_t>(t) + 1), song.track_latest[t]));
    }
    song.duration = duration;
    return true;
}

}  // namespace

// ---- Notes ----

bool notes_reserve(NoteColumns& n, std::size_t count, bool plain, bool exact) {
    return column_reserve(n.track, count, plain, exact) && column_reserve(n.channel, count, plain, exact) &&
           column_reserve(n.key, count, plain, exact) && column_reserve(n.velocity, count, plain, exact) &&
           column_reserve(n.release, count, plain, exact) && column_reserve(n.start, count, plain, exact) &&
           column_reserve(n.end, count, plain, exact);
}

void notes_free(NoteColumns& n) { n = NoteColumns{}; }

// ---- Maps ----

MfTimeMap* maps_for_track(FileMaps& maps, std::int32_t track) {
    const std::int32_t key = maps.format == 2 ? track : 0;
    if (maps.map != nullptr && maps.map_track == key) return maps.map;
    if (maps.map == nullptr) maps.map = mf_time_map_new();
    if (maps.map == nullptr) return nullptr;
    maps.map_track = key;
    if (!maps.has_header) return maps.map;  // no division: no seconds and no bars
    mf_time_map_header(maps.map, maps.format, maps.division);
    // The entries stand in the file's order, and so by track: in format 2 a track's are together.
    std::size_t first = 0, last = maps.tempo_tick.size();
    if (key != 0) {
        first = static_cast<std::size_t>(std::lower_bound(maps.tempo_track.begin(), maps.tempo_track.end(), key) -
                                         maps.tempo_track.begin());
        last = static_cast<std::size_t>(std::upper_bound(maps.tempo_track.begin(), maps.tempo_track.end(), key) -
                                        maps.tempo_track.begin());
    }
    bool complete = true;
    for (std::size_t i = first; i < last; ++i)
        complete = complete && mf_time_map_add_tempo(maps.map, maps.tempo_tick[i], maps.tempo_value[i]) == MF_OK;
    first = 0, last = maps.meter_tick.size();
    if (key != 0) {
        first = static_cast<std::size_t>(std::lower_bound(maps.meter_track.begin(), maps.meter_track.end(), key) -
                                         maps.meter_track.begin());
        last = static_cast<std::size_t>(std::upper_bound(maps.meter_track.begin(), maps.meter_track.end(), key) -
                                        maps.meter_track.begin());
    }
    for (std::size_t i = first; i < last; ++i)
        complete = complete && mf_time_map_add_meter(maps.map, maps.meter_tick[i], static_cast<std::int16_t>(maps.meter_numerator[i]),
                                                     static_cast<std::int16_t>(maps.meter_power[i])) == MF_OK;
    if (!complete) {  // no memory for the map: none, rather than one that misses some
        mf_time_map_free(maps.map);
        maps.map = nullptr;
        maps.map_track = -1;
    }
    return maps.map;
}

FileMaps& FileMaps::operator=(FileMaps&& other) noexcept {
    if (this == &other) return *this;
    mf_time_map_free(map);
    format = other.format;
    division = other.division;
    has_header = other.has_header;
    tempo_track = std::move(other.tempo_track);
    tempo_tick = std::move(other.tempo_tick);
    tempo_value = std::move(other.tempo_value);
    meter_track = std::move(other.meter_track);
    meter_tick = std::move(other.meter_tick);
    meter_numerator = std::move(other.meter_numerator);
    meter_power = std::move(other.meter_power);
    map = other.map;
    map_track = other.map_track;
    other.map = nullptr;
    other.map_track = -1;
    return *this;
}

FileMaps::~FileMaps() { mf_time_map_free(map); }

void maps_free(FileMaps& maps) {
    mf_time_map_free(maps.map);
    maps.map = nullptr;
    maps.map_track = -1;
}

double seconds_of(MfTimeMap* map, std::int32_t tick) {
    if (map == nullptr || mf_time_map_has_seconds(map) == 0) return std::nan("");
    return static_cast<double>(mf_time_map_microseconds(map, tick)) / 1e6;
}

// ---- One song ----

void read_song(const std::uint8_t* bytes, std::size_t size, bool merge, Song& song, const ReadControl& control) {
    MfReader* r = mf_reader_new();
    OpenNotes* open = new (std::nothrow) OpenNotes;
    if (r == nullptr || open == nullptr) {
        mf_reader_free(r);
        delete open;
        song.fault = no_memory();
        return;
    }
    open_notes_start(*open);
    // A note-on takes three bytes at least: a delta time and two data bytes under running status.
    if (!notes_reserve(song.notes, size / 3 + 1, control.plain)) {
        mf_reader_free(r);
        delete open;
        song.fault = no_memory();
        return;
    }
    mf_reader_from_memory(r, bytes, size);
    mf_reader_merge_sysex(r, merge ? 1 : 0);
    NoteColumns& notes = song.notes;
    FileMaps& maps = song.maps;
    std::int32_t track = 0;  // the current track, from 1
    std::int32_t last = 0;   // the time of its last event so far
    std::int32_t latest = std::numeric_limits<std::int32_t>::min();  // its latest time so far
    std::uint32_t count = 0;
    MfEvent e;
    int status;
    while ((status = mf_reader_next(r, &e)) == MF_EVENT) {
        switch (e.kind) {
            case MF_HEADER:
                song.has_header = maps.has_header = true;
                song.format = maps.format = static_cast<std::int16_t>(e.value[0]);
                song.ntracks = static_cast<std::int16_t>(e.value[1]);
                song.division = maps.division = static_cast<std::int16_t>(e.value[2]);
                continue;
            case MF_TRACK_START:
                song.tracks = track = e.track + 1;
                last = 0;
                latest = std::numeric_limits<std::int32_t>::min();
                song.track_ends.push_back(0);
                song.track_latest.push_back(latest);
                continue;
            case MF_TRACK_END:
                close_open_notes(notes, *open, e.time);
                song.track_ends.back() = e.time;
                song.track_latest.back() = latest;
                continue;
            case MF_NOTE_ON:
                if (e.data[1] > 0)
                    open_note(notes, *open, e, track);
                else if (!close_note(notes, *open, e, 0))
                    ++song.stray_offs;
                break;
            case MF_NOTE_OFF:
                if (!close_note(notes, *open, e, static_cast<std::uint8_t>(e.data[1]))) ++song.stray_offs;
                break;
            case MF_TEMPO:
                add_row(song.tempos, track, e.time, {e.value[0]});
                maps.tempo_track.push_back(track);
                maps.tempo_tick.push_back(e.time);
                maps.tempo_value.push_back(e.value[0]);
                break;
            case MF_TIME_SIGNATURE:
                add_row(song.time_signatures, track, e.time, {e.value[0], e.value[1], e.value[2], e.value[3]});
                maps.meter_track.push_back(track);
                maps.meter_tick.push_back(e.time);
                maps.meter_numerator.push_back(e.value[0]);
                maps.meter_power.push_back(e.value[1]);
                break;
            case MF_KEY_SIGNATURE: add_row(song.key_signatures, track, e.time, {e.value[0], e.value[1]}); break;
            case MF_TEXT: add_text(song.texts, e, track); break;
            default: break;
        }
        last = e.time;
        latest = std::max(latest, e.time);
        if (open->failed) break;
        if (++count == stop_check_events) {
            count = 0;
            if (control.stop != nullptr && control.stop->load(std::memory_order_relaxed)) {
                song.stopped = true;
                break;
            }
        }
    }
    if (status == MF_ERROR) song.fault = fault_of(r);
    if (status != MF_END) {  // a damaged file, or a stop: the track read so far
        close_open_notes(notes, *open, last);
        if (!song.track_latest.empty()) song.track_latest.back() = latest;
    }
    const bool failed = open->failed;
    mf_reader_free(r);
    delete open;
    trim_notes(notes);
    if (failed || !time_song(song, control.plain, control.untimed)) {
        notes_free(notes);
        song.fault = no_memory();
    }
}

void song_free(Song& song) {
    maps_free(song.maps);
    song = Song{};
}

// ---- Every event ----

void read_events(const std::uint8_t* bytes, std::size_t size, bool merge, EventColumns& events, ReadFault& fault) {
    MfReader* r = mf_reader_new();
    if (r == nullptr) {
        fault = no_memory();
        return;
    }
    mf_reader_from_memory(r, bytes, size);
    mf_reader_merge_sysex(r, merge ? 1 : 0);
    MfEvent e;
    int status;
    while ((status = mf_reader_next(r, &e)) == MF_EVENT) {
        if (e.kind == MF_HEADER || e.kind == MF_TRACK_START || e.kind == MF_TRACK_END) continue;
        const bool channel_message = e.kind >= MF_NOTE_OFF && e.kind <= MF_PITCH_BEND;
        events.kind.push_back(static_cast<std::uint8_t>(e.kind));
        events.track.push_back(e.track + 1);
        events.tick.push_back(e.time);
        events.offset.push_back(e.offset);
        events.status.push_back(static_cast<std::uint8_t>(e.status & 0xFF));
        events.channel.push_back(static_cast<std::uint8_t>(channel_message ? e.channel + 1 : 0));
        events.data1.push_back(static_cast<std::uint8_t>(e.data[0] & 0xFF));
        events.data2.push_back(static_cast<std::uint8_t>(e.data[1] & 0xFF));
        events.type.push_back(static_cast<std::uint8_t>(e.type & 0xFF));
        events.value.insert(events.value.end(), std::begin(e.value), std::end(e.value));
        events.payload_start.push_back(static_cast<std::int64_t>(events.payload_bytes.size()));
        events.payload_length.push_back(e.length);
        if (e.length > 0) events.payload_bytes.insert(events.payload_bytes.end(), e.bytes, e.bytes + e.length);
    }
    if (status == MF_ERROR) fault = fault_of(r);
    mf_reader_free(r);
}

bool next_events(MfReader* reader, std::size_t count, std::vector<KeptEvent>& kept, std::vector<std::uint8_t>& payloads,
                 bool& ended) {
    kept.clear();
    payloads.clear();
    MfEvent e;
    while (kept.size() < count) {
        if (mf_reader_next(reader, &e) != MF_EVENT) {
            ended = true;
            break;
        }
        // The header is kept, for the format and the division; the track boundaries are none.
        if (e.kind == MF_TRACK_START || e.kind == MF_TRACK_END) continue;
        kept.push_back({e, payloads.size()});
        if (e.length > 0) payloads.insert(payloads.end(), e.bytes, e.bytes + e.length);
        kept.back().event.bytes = nullptr;  // the payload is in `payloads` now
    }
    return !kept.empty();
}

// ---- Many files ----

namespace {

// The whole file at `path` into `buffer`; 0, or the errno of what failed.
int read_whole_file(const std::string& path, std::vector<std::uint8_t>& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
        ::close(fd);
        return error;
    }
    buffer.clear();
    std::size_t size = 0;
    for (;;) {
        if (buffer.size() - size < 65536) buffer.resize(std::max<std::size_t>(buffer.size() * 2, size + 65536));
        const ssize_t got = ::read(fd, buffer.data() + size, buffer.size() - size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (got == 0) break;
        size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    buffer.resize(size);
    return 0;
}

}  // namespace

void read_files(const std::vector<std::string>& paths, unsigned threads, bool merge, std::vector<FileOutcome>& outcomes,
                std::atomic<std::size_t>& done, const std::atomic<bool>& stop, bool plain) {
    outcomes.clear();
    outcomes.resize(paths.size());
    std::atomic<std::size_t> next{0};
    const ReadControl control{&stop, plain, true};
    auto work = [&] {
        std::vector<std::uint8_t> buffer;
        for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= paths.size()) break;
            FileOutcome& outcome = outcomes[i];
            if (stop.load(std::memory_order_relaxed)) {
                outcome.system_error = ECANCELED;
                continue;
            }
            outcome.system_error = read_whole_file(paths[i], buffer);
            if (outcome.system_error == 0) {
                Song& song = outcome.song;
                read_song(buffer.data(), buffer.size(), merge, song, control);
                if (song.stopped) outcome.system_error = ECANCELED;
                // A collection keeps the notes, the maps that time them, the duration and the
                // fault: the rest goes here, in the threads, and not after them.
                song.tempos = song.time_signatures = song.key_signatures = song.texts = MetaColumns{};
                song.track_ends = song.track_latest = {};
            }
            done.fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::vector<std::thread> pool;
    const unsigned count = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(paths.size(), 1))));
    for (unsigned t = 1; t < count; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no more threads: those made, and this one, read them all
        }
    }
    work();
    for (std::thread& thread : pool) thread.join();
}

namespace {

// Copies the column into `to` from row `at` on, and frees it.
template <typename T>
void place(Column<T>& to, std::size_t at, Column<T>& from) {
    if (from.size > 0) std::memcpy(to.values + at, from.values, from.size * sizeof(T));
    column_free(from);
}

}  // namespace

bool gather_notes(std::vector<FileOutcome>& outcomes, const std::vector<bool>& keep, NoteColumns& notes,
                  Column<std::int32_t>& file, unsigned threads) {
    // Where each file's notes begin among all of them.
    std::vector<std::size_t> first(outcomes.size() + 1, 0);
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        first[i + 1] = first[i] + (keep[i] ? outcomes[i].song.notes.start.size : 0);
    const std::size_t total = first.back();
    if (!notes_reserve(notes, total, false) || !column_reserve(notes.start_seconds, total, false) ||
        !column_reserve(notes.end_seconds, total, false) || !column_reserve(file, total, false))
        return false;
    std::vector<std::int32_t> row(outcomes.size(), 0);  // each file's row among those kept
    for (std::size_t i = 0, kept = 0; i < outcomes.size(); ++i)
        if (keep[i]) row[i] = static_cast<std::int32_t>(kept++);
    // Each thread copies whole files into their places (faulting in the pages there itself),
    // times their notes and frees their songs: the files whose first rows fall in its share of
    // the rows, an equal stretch of them.
    threads = std::max(1u, threads);
    auto worker_of = [&](std::size_t i) {
        return total == 0 ? 0u : static_cast<unsigned>(std::min<std::size_t>(threads - 1, first[i] * threads / total));
    };
    auto work = [&](unsigned worker) {
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            if (worker_of(i) != worker) continue;
            NoteColumns& n = outcomes[i].song.notes;
            if (!keep[i]) {
                outcomes[i].song = Song{};
                continue;
            }
            const std::size_t at = first[i];
            std::fill(file.values + at, file.values + at + n.start.size, row[i]);
            time_notes(n, outcomes[i].song.maps, notes.start_seconds.values + at, notes.end_seconds.values + at);
            place(notes.track, at, n.track);
            place(notes.channel, at, n.channel);
            place(notes.key, at, n.key);
            place(notes.velocity, at, n.velocity);
            place(notes.release, at, n.release);
            place(notes.start, at, n.start);
            place(notes.end, at, n.end);
            outcomes[i].song = Song{};  // freed here, in the threads
        }
    };
    std::vector<std::thread> pool;
    unsigned made = 1;
    for (; made < threads; ++made) {
        try {
            pool.emplace_back(work, made);
        } catch (const std::system_error&) {
            break;
        }
    }
    for (unsigned t = made; t < threads; ++t) work(t);  // the threads that could not be made
    work(0);
    for (std::thread& thread : pool) thread.join();
    for (auto* c : {&notes.channel, &notes.key, &notes.velocity, &notes.release}) c->size = total;
    for (auto* c : {&notes.track, &notes.start, &notes.end, &file}) c->size = total;
    notes.start_seconds.size = notes.end_seconds.size = total;
    return true;
}
