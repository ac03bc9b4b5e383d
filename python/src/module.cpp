// module.cpp: the binding of songs.h to Python (the extension midilist._midilist): each column
// goes to NumPy without a copy, as an array whose base is a capsule that owns its vector. The
// interpreter lock is released around every reading and every lookup, and no Python object is
// touched while it is. The package midilist (__init__.py) builds its classes on these calls.
#include "songs.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <algorithm>
#include <thread>

namespace py = pybind11;

namespace {

// ---- Columns to NumPy ----

// The vector, moved into a capsule that the array keeps as its base: no copy of the data.
template <typename T>
py::array_t<T> column(std::vector<T>&& v) {
    if (v.empty()) return py::array_t<T>(0);
    auto* held = new std::vector<T>(std::move(v));
    py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>({held->size()}, {sizeof(T)}, held->data(), owner);
}

// The same for a column of notes, whose room the capsule frees.
template <typename T>
py::array_t<T> column(Column<T>&& c) {
    if (c.size == 0) return py::array_t<T>(0);
    auto* held = new Column<T>(std::move(c));
    py::capsule owner(held, [](void* p) { delete static_cast<Column<T>*>(p); });
    return py::array_t<T>({held->size}, {sizeof(T)}, held->values, owner);
}

// A vector of rows of `width` values each, as a two-dimensional array.
template <typename T>
py::array_t<T> rows(std::vector<T>&& v, std::size_t width) {
    const std::size_t n = v.size() / width;
    if (n == 0) return py::array_t<T>(std::vector<py::ssize_t>{0, static_cast<py::ssize_t>(width)});
    auto* held = new std::vector<T>(std::move(v));
    py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>({n, width}, {width * sizeof(T), sizeof(T)}, held->data(), owner);
}

py::dict note_columns(NoteColumns& n) {
    py::dict d;
    d["track"] = column(std::move(n.track));
    d["channel"] = column(std::move(n.channel));
    d["key"] = column(std::move(n.key));
    d["velocity"] = column(std::move(n.velocity));
    d["release"] = column(std::move(n.release));
    d["start"] = column(std::move(n.start));
    d["end"] = column(std::move(n.end));
    d["start_seconds"] = column(std::move(n.start_seconds));
    d["end_seconds"] = column(std::move(n.end_seconds));
    return d;
}

// A table of metas: track, tick and the named value columns; a text's bytes as `text` (few rows).
py::dict meta_columns(MetaColumns& m, std::initializer_list<const char*> names) {
    py::dict d;
    d["track"] = column(std::move(m.track));
    d["tick"] = column(std::move(m.tick));
    std::size_t i = 0;
    for (const char* name : names) d[name] = column(std::move(m.value[i++]));
    if (!m.text_start.empty()) {
        py::list texts;
        for (std::size_t r = 0; r < m.text_start.size(); ++r)
            texts.append(py::bytes(m.text_bytes.data() + m.text_start[r], static_cast<std::size_t>(m.text_length[r])));
        d["text"] = texts;
    }
    return d;
}

py::object fault_tuple(const ReadFault& f) {
    if (!f.failed) return py::none();
    return py::make_tuple(f.message, f.report, f.offset, f.track);
}

// Bytes-like input, held while its buffer is read with the lock released: the caller hands an
// immutable object (bytes), so that no other thread changes it meanwhile.
struct Input {
    const std::uint8_t* bytes;
    std::size_t size;
};
Input input_of(const py::buffer_info& info) {
    return {static_cast<const std::uint8_t*>(info.ptr), static_cast<std::size_t>(info.size * info.itemsize)};
}

// ---- The maps of a song ----

// The tempos and signatures of a file and its maps, looked up one call at a time.
struct Maps {
    FileMaps maps;
    std::mutex lock;  // a lookup moves a map's cursor
    ~Maps() { maps_free(maps); }
};

std::int32_t track_key(const Maps& m, std::int32_t track) {
    if (m.maps.format == 2 && track < 1) throw py::value_error("a format-2 file has a map per track: give track= (from 1)");
    return track < 1 ? 1 : track;
}

py::array_t<double> maps_seconds(Maps& m, const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& ticks,
                                 std::int32_t track) {
    const std::int32_t key = track_key(m, track);
    py::array_t<double> out(ticks.request().shape);
    const std::int64_t* in = ticks.data();
    double* o = out.mutable_data();
    const auto n = static_cast<std::size_t>(ticks.size());
    bool outside = false;
    {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> hold(m.lock);
        MfTimeMap* map = maps_for_track(m.maps, key);
        for (std::size_t i = 0; i < n; ++i) {
            outside = outside || in[i] < INT32_MIN || in[i] > INT32_MAX;
            o[i] = outside ? 0 : seconds_of(map, static_cast<std::int32_t>(in[i]));
        }
    }
    if (outside) throw py::value_error("a tick outside the 32-bit ticks of a file");
    return out;
}

py::array_t<std::int32_t> maps_ticks(Maps& m, const py::array_t<double, py::array::c_style | py::array::forcecast>& seconds,
                                     std::int32_t track) {
    const std::int32_t key = track_key(m, track);
    py::array_t<std::int32_t> out(seconds.request().shape);
    const double* in = seconds.data();
    std::int32_t* o = out.mutable_data();
    const auto n = static_cast<std::size_t>(seconds.size());
    std::size_t missing = n;  // the first time that has no tick
    {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> hold(m.lock);
        MfTimeMap* map = maps_for_track(m.maps, key);
        for (std::size_t i = 0; i < n && missing == n; ++i) {
            // Beyond 2^62 microseconds no tick has a time: the longest is below 2^55.
            const double us = in[i] * 1e6;
            std::int32_t tick = 0;
            if (map == nullptr || !(std::fabs(us) < 4.0e18) ||
                mf_time_map_tick(map, static_cast<std::int64_t>(std::llround(us)), &tick) == 0)
                missing = i;
            o[i] = tick;
        }
    }
    if (missing != n) throw py::value_error("no tick has the time " + std::to_string(in[missing]) + " s");
    return out;
}

py::tuple maps_bars(Maps& m, const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& ticks,
                    std::int32_t track) {
    const std::int32_t key = track_key(m, track);
    const auto shape = ticks.request().shape;
    py::array_t<std::int64_t> bar(shape);
    py::array_t<std::int32_t> beat(shape), tick(shape);
    const std::int64_t* in = ticks.data();
    std::int64_t* b = bar.mutable_data();
    std::int32_t* be = beat.mutable_data();
    std::int32_t* t = tick.mutable_data();
    const auto n = static_cast<std::size_t>(ticks.size());
    bool outside = false;
    {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> hold(m.lock);
        MfTimeMap* map = maps_for_track(m.maps, key);
        for (std::size_t i = 0; i < n; ++i) {
            outside = outside || in[i] < INT32_MIN || in[i] > INT32_MAX;
            const MfBarTime form = map == nullptr || outside ? MfBarTime{0, 0, 0} : mf_time_map_bar(map, static_cast<std::int32_t>(in[i]));
            b[i] = form.bar;
            be[i] = form.beat;
            t[i] = form.tick;
        }
    }
    if (outside) throw py::value_error("a tick outside the 32-bit ticks of a file");
    return py::make_tuple(bar, beat, tick);
}

// ---- One file ----

py::dict read_song_columns(const py::buffer& data, bool merge, bool plain) {
    const py::buffer_info info = data.request();
    const Input in = input_of(info);
    auto song = std::make_unique<Song>();
    {
        py::gil_scoped_release release;
        read_song(in.bytes, in.size, merge, *song, ReadControl{nullptr, plain});
    }
    py::dict d;
    d["has_header"] = song->has_header;
    d["format"] = song->format;
    d["ntracks"] = song->ntracks;
    d["division"] = song->division;
    d["tracks"] = song->tracks;
    d["track_ends"] = column(std::move(song->track_ends));
    d["stray_offs"] = song->stray_offs;
    d["duration"] = song->duration;
    d["error"] = fault_tuple(song->fault);
    d["notes"] = note_columns(song->notes);
    d["tempos"] = meta_columns(song->tempos, {"tempo"});
    d["time_signatures"] = meta_columns(song->time_signatures,
                                        {"numerator", "denominator_power", "clocks_per_click", "thirty_seconds_per_quarter"});
    d["key_signatures"] = meta_columns(song->key_signatures, {"sharps", "minor"});
    d["texts"] = meta_columns(song->texts, {"type"});
    auto maps = std::make_unique<Maps>();
    maps->maps = std::move(song->maps);  // the Maps object owns the map now
    d["maps"] = py::cast(std::move(maps));
    return d;
}

py::dict read_event_columns(const py::buffer& data, bool merge) {
    const py::buffer_info info = data.request();
    const Input in = input_of(info);
    EventColumns e;
    ReadFault fault;
    {
        py::gil_scoped_release release;
        read_events(in.bytes, in.size, merge, e, fault);
    }
    py::dict d;
    d["kind"] = column(std::move(e.kind));
    d["track"] = column(std::move(e.track));
    d["tick"] = column(std::move(e.tick));
    d["offset"] = column(std::move(e.offset));
    d["status"] = column(std::move(e.status));
    d["channel"] = column(std::move(e.channel));
    d["data1"] = column(std::move(e.data1));
    d["data2"] = column(std::move(e.data2));
    d["type"] = column(std::move(e.type));
    d["value"] = rows(std::move(e.value), 5);
    d["payload_start"] = column(std::move(e.payload_start));
    d["payload_length"] = column(std::move(e.payload_length));
    d["payload_bytes"] = column(std::move(e.payload_bytes));
    d["error"] = fault_tuple(fault);
    return d;
}

// ---- Events one batch at a time ----

// A reader over bytes, a descriptor or a Python object's read(): pulled a batch at a time, in
// constant memory. The lock is released while it reads, and taken back only to ask the
// object for its next block.
struct EventStream {
    MfReader* reader = nullptr;
    py::object keep;    // the bytes read, or the object whose read() gives the blocks
    py::buffer_info view;
    py::object failure;  // what read() raised, raised again after the batch
    std::vector<KeptEvent> kept;
    std::vector<std::uint8_t> payloads;
    bool ended = false;

    ~EventStream() { mf_reader_free(reader); }
};

std::int64_t read_from_object(void* user, std::uint8_t* buffer, std::size_t size) {
    auto* s = static_cast<EventStream*>(user);
    py::gil_scoped_acquire acquire;
    try {
        const py::object block = s->keep.attr("read")(size);
        const py::buffer_info info = py::buffer(block).request();
        const auto got = static_cast<std::size_t>(info.size * info.itemsize);
        if (got > size) throw py::value_error("read(n) gave more than n bytes");
        if (got > 0) std::memcpy(buffer, info.ptr, got);
        return static_cast<std::int64_t>(got);
    } catch (py::error_already_set& e) {
        s->failure = e.value();
        return -1;
    } catch (const std::exception& e) {
        s->failure = py::reinterpret_borrow<py::object>(PyExc_ValueError)(e.what());
        return -1;
    }
}

std::unique_ptr<EventStream> event_stream(py::object source, int fd, bool merge) {
    auto s = std::make_unique<EventStream>();
    s->reader = mf_reader_new();
    if (s->reader == nullptr) throw std::bad_alloc();
    mf_reader_merge_sysex(s->reader, merge ? 1 : 0);
    if (fd >= 0) {
        s->keep = source;  // the file object that owns the descriptor
        mf_reader_from_fd(s->reader, fd);
    } else if (py::isinstance<py::bytes>(source)) {
        s->keep = source;
        s->view = py::buffer(source).request();
        mf_reader_from_memory(s->reader, s->view.ptr, static_cast<std::size_t>(s->view.size));
    } else {
        s->keep = source;
        mf_reader_from_function(s->reader, read_from_object, s.get());
    }
    return s;
}

// The next batch: a list of tuples (kind, track, tick, status, channel, data1, data2, type,
// value, payload, offset), the header's too (kind 1); empty at the end.
py::list next_batch(EventStream& s, std::size_t count) {
    py::list out;
    if (s.ended) return out;
    {
        py::gil_scoped_release release;
        next_events(s.reader, count, s.kept, s.payloads, s.ended);
    }
    if (s.failure) {
        py::object failure = s.failure;
        s.failure = py::object();
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(failure.ptr())), failure.ptr());
        throw py::error_already_set();
    }
    for (const KeptEvent& k : s.kept) {
        const MfEvent& e = k.event;
        const bool channel_message = e.kind >= MF_NOTE_OFF && e.kind <= MF_PITCH_BEND;
        out.append(py::make_tuple(
            e.kind, e.track + 1, e.time, e.status & 0xFF, channel_message ? e.channel + 1 : 0, e.data[0], e.data[1],
            e.type, py::make_tuple(e.value[0], e.value[1], e.value[2], e.value[3], e.value[4]),
            py::bytes(reinterpret_cast<const char*>(s.payloads.data() + k.payload_start), static_cast<std::size_t>(e.length)),
            e.offset));
    }
    return out;
}

py::object stream_error(const EventStream& s) {
    const MfError error = mf_reader_error(s.reader);
    if (error.message == nullptr) return py::none();
    return py::make_tuple(error.message, error.report, error.offset, error.track + 1);
}

// ---- Many files ----

// A collection being read: the reading runs in a thread of its own while Python waits on it
// in short steps, so that a progress bar moves and Ctrl-C is heard.
struct Job {
    std::vector<std::string> paths;
    unsigned threads = 1;
    std::vector<FileOutcome> outcomes;
    std::atomic<std::size_t> done{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable finished_signal;
    bool finished = false;
    std::thread runner;

    ~Job() {
        stop = true;
        if (runner.joinable()) runner.join();
    }
};

std::unique_ptr<Job> start_job(std::vector<std::string> paths, unsigned threads, bool merge, bool plain) {
    auto job = std::make_unique<Job>();
    job->paths = std::move(paths);
    job->threads = std::max(1u, threads);
    Job* j = job.get();
    j->runner = std::thread([j, threads, merge, plain] {
        read_files(j->paths, threads, merge, j->outcomes, j->done, j->stop, plain);
        std::lock_guard<std::mutex> hold(j->lock);
        j->finished = true;
        j->finished_signal.notify_all();
    });
    return job;
}

bool job_wait(Job& j, double seconds) {
    py::gil_scoped_release release;
    std::unique_lock<std::mutex> hold(j.lock);
    j.finished_signal.wait_for(hold, std::chrono::duration<double>(seconds), [&j] { return j.finished; });
    return j.finished;
}

// The table of the files, as columns: the system error of each (0, or the errno of a file
// that could not be read), its notes and duration, the offset and track of its fault (-1 and 0
// when it was read whole), and the faults of the damaged files as (row, message, report).
py::dict job_outcomes(Job& j) {
    {
        std::lock_guard<std::mutex> hold(j.lock);
        if (!j.finished) throw py::value_error("the files are still being read");
    }
    const std::size_t n = j.outcomes.size();
    std::vector<std::int32_t> system_error(n), track(n);
    std::vector<std::int64_t> notes(n), offset(n);
    std::vector<double> duration(n);
    py::list faults;
    for (std::size_t i = 0; i < n; ++i) {
        const FileOutcome& o = j.outcomes[i];
        system_error[i] = o.system_error;
        notes[i] = static_cast<std::int64_t>(o.song.notes.start.size);
        duration[i] = o.system_error != 0 ? std::nan("") : o.song.duration;
        offset[i] = o.song.fault.failed && o.system_error == 0 ? o.song.fault.offset : -1;
        track[i] = o.song.fault.failed && o.system_error == 0 ? o.song.fault.track : 0;
        if (o.song.fault.failed && o.system_error == 0)
            faults.append(py::make_tuple(i, o.song.fault.message, o.song.fault.report));
    }
    py::dict d;
    d["system_error"] = column(std::move(system_error));
    d["notes"] = column(std::move(notes));
    d["duration"] = column(std::move(duration));
    d["offset"] = column(std::move(offset));
    d["track"] = column(std::move(track));
    d["faults"] = faults;
    return d;
}

py::dict job_notes(Job& j, const std::vector<bool>& keep) {
    if (keep.size() != j.outcomes.size()) throw py::value_error("one flag a file");
    NoteColumns notes;
    Column<std::int32_t> file;
    bool gathered = false;
    {
        py::gil_scoped_release release;
        if (j.runner.joinable()) j.runner.join();
        gathered = gather_notes(j.outcomes, keep, notes, file, j.threads);
    }
    if (!gathered) throw std::bad_alloc();
    py::dict d = note_columns(notes);
    d["file"] = column(std::move(file));
    return d;
}

}  // namespace

PYBIND11_MODULE(_midilist, m) {
    m.doc() = "The C++ core of the package midilist; use the package, not this module.";
    m.attr("version") = std::to_string(MF_VERSION_MAJOR) + "." + std::to_string(MF_VERSION_MINOR) + "." +
                        std::to_string(MF_VERSION_PATCH);
    m.def("read_song", &read_song_columns, py::arg("data"), py::arg("merge"), py::arg("plain") = false,
          "The notes, tables and maps of a file held in a bytes object, as a dict of columns; plain: the columns grown "
          "the plain way.");
    m.def("read_events", &read_event_columns, py::arg("data"), py::arg("merge"),
          "Every event of a file held in a bytes object, as a dict of columns.");
    m.def("kind_name", [](int kind) { return std::string(mf_kind_name(kind)); }, py::arg("kind"));

    py::class_<Maps>(m, "Maps", "The seconds and bars of a file's ticks, from all of its tempos and signatures.")
        .def("seconds", &maps_seconds, py::arg("ticks"), py::arg("track"))
        .def("ticks", &maps_ticks, py::arg("seconds"), py::arg("track"))
        .def("bars", &maps_bars, py::arg("ticks"), py::arg("track"))
        .def_property_readonly("has_seconds", [](Maps& maps) {
            std::lock_guard<std::mutex> hold(maps.lock);
            MfTimeMap* map = maps_for_track(maps.maps, 1);
            return map != nullptr && mf_time_map_has_seconds(map) != 0;
        });

    py::class_<EventStream>(m, "EventStream", "A reader of one file's events, a batch at a time.")
        .def(py::init(&event_stream), py::arg("source"), py::arg("fd"), py::arg("merge"))
        .def("next_batch", &next_batch, py::arg("count"))
        .def_property_readonly("error", &stream_error);

    py::class_<Job>(m, "Job", "Files being read in threads.")
        .def(py::init(&start_job), py::arg("paths"), py::arg("threads"), py::arg("merge"), py::arg("plain") = false)
        .def("wait", &job_wait, py::arg("seconds"))
        .def_property_readonly("done", [](const Job& j) { return j.done.load(); })
        .def("stop", [](Job& j) { j.stop = true; })
        .def("outcomes", &job_outcomes)
        .def("notes", &job_notes, py::arg("keep"));
}
