"""Standard MIDI Files as NumPy columns, read by the midilist library in C++.

    import midilist
    song = midilist.read("song.mid")          # a path, bytes, or a binary file object
    song.notes["key"], song.notes["start_seconds"]
    song.error                                 # None, or a midilist.ReadError for a damaged file
    collection = midilist.read_many(paths)     # many files in C++ threads
    collection.files["ok"], collection.notes["file"]

Notes are paired by one rule (see Song.notes); times in seconds and bars are those of the
whole file, as `midilist -s` and `-g` give them: every tempo and time signature of every track
holds from its tick on in every track (in format 2, each track's in its own), and of several at
one tick the one the file holds last stands. Tracks and channels count from 1, as midilist's
listing prints them.
"""

from __future__ import annotations

import os
import sys
from typing import Any, Callable, Dict, Iterable, Iterator, List, NamedTuple, Optional, Sequence, Union

import numpy as np

from . import _midilist

__version__ = _midilist.version

__all__ = ["read", "events", "read_many", "read_on_cluster", "Song", "Collection", "Table", "Event", "EventReader",
           "ReadError", "KINDS", "TEXT_TYPES", "__version__"]

# The names of the kinds of item, by their numbers in the events' "kind" column.
KINDS = tuple(_midilist.kind_name(number) for number in range(22))

# The names of the text meta events 0x01..0x0F, by type: the keys of Song.texts.
TEXT_TYPES = {1: "text", 2: "copyright", 3: "track_name", 4: "instrument_name", 5: "lyric", 6: "marker",
              7: "cue_point", 8: "program_name", 9: "device_name", 10: "text_0a", 11: "text_0b", 12: "text_0c",
              13: "text_0d", 14: "text_0e", 15: "text_0f"}

Source = Union[str, bytes, bytearray, memoryview, "os.PathLike[str]", Any]


class ReadError(Exception):
    """A damaged file: what the library found wrong, and where. str() gives it as midilist -w
    reports it, after its "Error: ".

    message: the library's message ("premature EOF", "expecting MTrk", ...)
    report:  what midilist reports for it, without "Error: " ("Garbage at end" once every
             track that the header announced has ended)
    offset:  the byte where it was found (the offending byte, or where a byte was missing)
    track:   the track chunk where it was found, from 1; 0 for the header
    path:    the file's path, when it was read by name (read_many), else None
    """

    def __init__(self, message: str, report: str, offset: int, track: int, path: Optional[str] = None):
        super().__init__(message, report, offset, track, path)
        self.message = message
        self.report = report
        self.offset = offset
        self.track = track
        self.path = path

    def __str__(self) -> str:
        # As midilist -w says it, after its "Error: ".
        if self.report != self.message:
            where = "%s at byte %d, in track %d" % (self.message, self.offset, self.track)
        else:
            where = "byte %d, %s" % (self.offset, "header" if self.track == 0 else "track %d" % self.track)
        return "%s%s (%s)" % ("%s: " % self.path if self.path else "", self.report, where)

    def __repr__(self) -> str:
        return "ReadError(%r, %r, %d, %d)" % (self.message, self.report, self.offset, self.track)

    def __eq__(self, other: object) -> bool:
        return isinstance(other, ReadError) and self.args == other.args

    def __hash__(self) -> int:
        return hash(self.args)

    def __reduce__(self):
        return (ReadError, self.args)


def _error(fault: Optional[tuple], path: Optional[str] = None) -> Optional[ReadError]:
    return None if fault is None else ReadError(*fault, path=path)


class Table:
    """Columns of one length, each a NumPy array, reached by name: table["key"].

    len(table) is the number of rows; table.columns the names, in order; table.row(i) one row
    as a dict. Iterating a table gives its column names, as a dict does.
    """

    def __init__(self, columns: Dict[str, Any]):
        self._columns = dict(columns)

    def __getitem__(self, name: str) -> Any:
        return self._columns[name]

    def __contains__(self, name: object) -> bool:
        return name in self._columns

    def __iter__(self) -> Iterator[str]:
        return iter(self._columns)

    def __len__(self) -> int:
        for value in self._columns.values():
            return len(value)
        return 0

    @property
    def columns(self) -> List[str]:
        """The column names, in order."""
        return list(self._columns)

    def keys(self):
        return self._columns.keys()

    def items(self):
        return self._columns.items()

    def row(self, i: int) -> Dict[str, Any]:
        """Row i as a dict of its values."""
        return {name: value[i] for name, value in self._columns.items()}

    def to_dict(self) -> Dict[str, Any]:
        """The columns, as a dict of arrays (the same arrays, not copies)."""
        return dict(self._columns)

    def nbytes(self) -> int:
        """The bytes of the columns' arrays (of a list of bytes, the bytes it holds)."""
        return sum(value.nbytes if isinstance(value, np.ndarray) else sum(len(v) for v in value)
                   for value in self._columns.values())

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Table) or self.columns != other.columns:
            return False
        return all(_same_column(self[name], other[name]) for name in self.columns)

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return "<midilist.Table of %d rows: %s>" % (len(self), ", ".join(self.columns))

    def __getstate__(self):
        return self._columns

    def __setstate__(self, state):
        self._columns = state


def _same_column(a: Any, b: Any) -> bool:
    if isinstance(a, np.ndarray) and isinstance(b, np.ndarray):
        return a.dtype == b.dtype and a.shape == b.shape and bool(np.array_equal(a, b, equal_nan=a.dtype.kind == "f"))
    return list(a) == list(b)


class Events(Table):
    """Every event of a file in the file's order, a row each (the header and the track
    boundaries are none). Columns:

    kind           the kind's number; KINDS[kind] is its name ("note_on", "tempo", ...)
    track, tick    the track from 1; ticks from the start of the track
    offset         the byte where the event begins in the file
    status         the status byte (0x80..0xEF, 0xF0, 0xF7, 0xFF)
    channel        a channel message's channel, from 1; 0 for any other event
    data1, data2   a channel message's data bytes as read (0..255); data2 is 0 for a program
                   change or channel pressure
    type           a meta event's type byte
    value          five numbers a row (shape (n, 5)): those of the fixed-layout metas, as the
                   library gives them (a tempo's microseconds, a signature's four bytes, ...)
    payload_start, payload_length
                   the event's payload (a meta event's, a system-exclusive message's) within
                   events.payload_bytes; events.payload(i) gives it as bytes
    """

    def __init__(self, columns: Dict[str, Any], payload_bytes: np.ndarray):
        super().__init__(columns)
        self.payload_bytes = payload_bytes

    def payload(self, i: int) -> bytes:
        """Event i's payload, as bytes."""
        start = int(self["payload_start"][i])
        return self.payload_bytes[start:start + int(self["payload_length"][i])].tobytes()

    def payloads(self) -> List[bytes]:
        """Every event's payload, as bytes (b"" for an event without one)."""
        data = self.payload_bytes.tobytes()
        return [data[s:s + n] for s, n in zip(self["payload_start"].tolist(), self["payload_length"].tolist())]

    def nbytes(self) -> int:
        return super().nbytes() + self.payload_bytes.nbytes

    def __getstate__(self):
        return (self._columns, self.payload_bytes)

    def __setstate__(self, state):
        self._columns, self.payload_bytes = state


def _source_bytes(source: Source) -> bytes:
    """The whole file: read from a path (OSError as open() raises it), taken from a bytes-like
    object, or read from a binary file object."""
    if isinstance(source, bytes):
        return source
    if isinstance(source, (str, os.PathLike)):
        with open(source, "rb") as f:
            return f.read()
    if isinstance(source, (bytearray, memoryview)):
        return bytes(source)  # a copy: the C++ reads it without the interpreter lock
    read_method = getattr(source, "read", None)
    if read_method is not None:
        data = read_method()
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError("the file object's read() gave %s, not bytes: open the file in binary mode"
                            % type(data).__name__)
        return bytes(data)
    try:
        return bytes(memoryview(source))
    except TypeError:
        raise TypeError("a MIDI file is read from a path, a bytes-like object or a binary file object, not %s"
                        % type(source).__name__) from None


def _table(columns: Dict[str, Any], order: Sequence[str]) -> Table:
    return Table({name: columns[name] for name in order if name in columns})


class Song:
    """One Standard MIDI File read into columns (see midilist.read).

    format, ntracks, division   the header's numbers (ntracks as the header says; division is
                                the word as read: ticks per quarter note, or negative for SMPTE)
    tracks                      the track chunks read
    track_ends                  each track's end in ticks (the time of its last event)
    notes                       the notes (below), a Table
    stray_offs                  note-offs (and note-ons of velocity 0) that found no open note
    tempos                      Table: track, tick, seconds, tempo (microseconds a quarter note)
    time_signatures             Table: track, tick, seconds, numerator, denominator_power,
                                clocks_per_click, thirty_seconds_per_quarter
    key_signatures              Table: track, tick, seconds, sharps (negative: flats), minor
    texts                       a dict by TEXT_TYPES name ("track_name", "lyric", "marker", ...)
                                of Tables: track, tick, seconds, text (a list of bytes: a file
                                does not say its encoding; .decode("latin-1") never fails)
    events                      every event (an Events table), read when first asked for
    duration                    seconds: the time of the latest event
    error                       None, or the ReadError of a damaged file: the song then holds
                                everything read before the fault
    data                        the file's bytes

    The notes: columns track, channel, key, velocity, release (the velocity of the note-off that
    ended it; 0 for a note-on of velocity 0 or the track's end), start and end (ticks), and
    start_seconds and end_seconds (from the exact microseconds of the whole file's map, as
    midilist -s gives them). One rule pairs them, the rule of midiview: a note-on of velocity
    above 0 opens a note; a note-off, or a note-on of velocity 0, of the same track, channel
    and key closes the earliest note open there; a note still open when its track ends ends
    there, at the time of the track's last event (and so does one open where a damaged file
    stops); a note-off that finds no open note is counted in stray_offs. The notes stand in the
    order of their note-ons, in the file's order.

    Times in seconds are NaN throughout for a division that gives none (0, or an SMPTE division
    of 0 ticks a frame; a listing shows ticks there); bars are 0 where there are none. A format
    above 2, which midilist refuses to list, is read as the library reads it, with one map for
    the whole file as in formats 0 and 1.
    """

    def __init__(self, data: bytes, merge_sysex: bool = False):
        self.data = data
        self.merge_sysex = merge_sysex
        read = _midilist.read_song(data, merge_sysex)
        self._maps = read["maps"]
        self.format: int = read["format"]
        self.ntracks: int = read["ntracks"]
        self.division: int = read["division"]
        self.tracks: int = read["tracks"]
        self.track_ends: np.ndarray = read["track_ends"]
        self.stray_offs: int = read["stray_offs"]
        self.duration: float = read["duration"]
        self.error: Optional[ReadError] = _error(read["error"])
        self.notes = _table(read["notes"], ["track", "channel", "key", "velocity", "release", "start", "end",
                                            "start_seconds", "end_seconds"])
        self.tempos = self._timed(read["tempos"], ["tempo"])
        self.time_signatures = self._timed(read["time_signatures"], ["numerator", "denominator_power",
                                                                     "clocks_per_click", "thirty_seconds_per_quarter"])
        self.key_signatures = self._timed(read["key_signatures"], ["sharps", "minor"])
        self.texts = self._texts(read["texts"])
        self._events: Optional[Events] = None

    def _timed(self, columns: Dict[str, Any], names: Sequence[str]) -> Table:
        """A table of metas with the seconds of each, each track's by its own map in format 2."""
        out = {"track": columns["track"], "tick": columns["tick"], "seconds": self._seconds_by_track(columns)}
        for name in names:
            out[name] = columns[name] if name in columns else np.zeros(0, np.int32)
        if "text" in columns:
            out["text"] = columns["text"]
        return Table(out)

    def _seconds_by_track(self, columns: Dict[str, Any]) -> np.ndarray:
        ticks, tracks = columns["tick"], columns["track"]
        if self.format != 2:
            return self._maps.seconds(ticks, 0)
        seconds = np.empty(len(ticks), np.float64)
        for track in np.unique(tracks):
            chosen = tracks == track
            seconds[chosen] = self._maps.seconds(ticks[chosen], int(track))
        return seconds

    def _texts(self, columns: Dict[str, Any]) -> Dict[str, Table]:
        types = columns["type"]
        texts = columns.get("text", [])
        out = {}
        for number, name in TEXT_TYPES.items():
            chosen = np.flatnonzero(types == number)
            part = {"track": columns["track"][chosen], "tick": columns["tick"][chosen], "type": types[chosen]}
            timed = self._timed(part, [])
            out[name] = Table({"track": timed["track"], "tick": timed["tick"], "seconds": timed["seconds"],
                               "text": [texts[i] for i in chosen]})
        return out

    @property
    def events(self) -> Events:
        """Every event of the file, read from its bytes when first asked for (see Events)."""
        if self._events is None:
            read = _midilist.read_events(self.data, self.merge_sysex)
            payload_bytes = read.pop("payload_bytes")
            read.pop("error")
            self._events = Events(read, payload_bytes)
        return self._events

    def _track(self, track: Optional[int]) -> int:
        if track is None:
            if self.format == 2 and self.tracks > 1:
                raise ValueError("in format 2 each track has its own tempos and meter: give track= (from 1)")
            return 1
        if not isinstance(track, (int, np.integer)) or track < 1:
            raise ValueError("track counts from 1")
        return int(track)

    def seconds(self, ticks: Any, track: Optional[int] = None) -> np.ndarray:
        """The seconds of ticks (an array or a number), as midilist -s gives them: from the
        exact microseconds of the whole file's map (in format 2, of the track given). NaN for a
        division that gives no seconds."""
        return self._maps.seconds(np.asarray(ticks, dtype=np.int64), self._track(track))

    def ticks(self, seconds: Any, track: Optional[int] = None) -> np.ndarray:
        """The nearest tick to each time in seconds (rounded to the microsecond), as listmidi
        reads a listing in seconds back: of two equally near the one nearer tick 0, of a run of
        ticks at one time the one nearest tick 0. ValueError for a time that no tick has (beyond
        the 32-bit ticks, or under a division that gives no seconds)."""
        return self._maps.ticks(np.asarray(seconds, dtype=np.float64), self._track(track))

    def bars(self, ticks: Any, track: Optional[int] = None):
        """The bar form of ticks, as three arrays (bar, beat, tick): bar and beat from 1, the
        tick within the beat from 0, as midilist -g gives them; bar 0 where there are no bars
        (a negative tick, an SMPTE division, a signature without a usable bar).

        Each tick is taken under every time signature of the whole map, those at the tick
        itself included: a tick where a signature starts a new bar in the middle of another is
        the new bar's first. (A listing stamps the lines of that tick that come before the
        signature's own, and the signature's line, in the bar it cuts short: midilist -g gives
        those lines the form "bar before the signature", which this does not.)"""
        return self._maps.bars(np.asarray(ticks, dtype=np.int64), self._track(track))

    def nbytes(self) -> int:
        """The bytes of the song's arrays: its notes, its tables and the file's bytes (and its
        events, once read)."""
        total = self.notes.nbytes() + len(self.data) + self.track_ends.nbytes
        total += sum(t.nbytes() for t in (self.tempos, self.time_signatures, self.key_signatures))
        total += sum(t.nbytes() for t in self.texts.values())
        return total + (self._events.nbytes() if self._events is not None else 0)

    def __reduce__(self):
        # A song pickles as its file's bytes and is read again: the pickle is the size of the
        # file, which is smaller than the song's arrays.
        return (Song, (self.data, self.merge_sysex))

    def __repr__(self) -> str:
        return "<midilist.Song format %d, %d tracks, division %d, %d notes, %.3f s%s>" % (
            self.format, self.tracks, self.division, len(self.notes), self.duration,
            ", %s" % self.error if self.error else "")


def read(source: Source, *, merge_sysex: bool = False, strict: bool = False) -> Song:
    """Reads a Standard MIDI File (or the one that an RMID file holds) into a Song.

    source: a path (str or os.PathLike), a bytes-like object, or a binary file object (read to
    its end). A path that cannot be opened raises OSError, as open() does.

    merge_sysex: a system-exclusive message split into packets comes as one event (as midilist
    lists it); by default every F0 message and F7 packet comes as it stands.

    A damaged file does not raise: the song holds everything read before the fault, and
    song.error tells what and where (a ReadError); strict=True raises that error instead.
    The file is read in C++ with the interpreter lock released.
    """
    song = Song(_source_bytes(source), merge_sysex)
    if strict and song.error is not None:
        raise song.error
    return song


# ---- Events one at a time ----

class Event(NamedTuple):
    """One event, as midilist.events gives it: its kind's name (see KINDS), the track from 1,
    the tick, the status byte, the channel from 1 (0 for an event of no channel), the data bytes
    as read, a meta event's type, the numbers of a fixed-layout meta (five; see Events), its
    payload as bytes, and the byte where it begins."""
    kind: str
    track: int
    tick: int
    status: int
    channel: int
    data1: int
    data2: int
    type: int
    value: tuple
    payload: bytes
    offset: int


class EventReader:
    """An iterator over one file's events, in constant memory (see midilist.events). Its
    format, ntracks and division are the header's, once the header has been read (None
    before); its error is None, or the ReadError where the file stopped, once it has ended."""

    _batch = 4096

    def __init__(self, source: Source, merge_sysex: bool = False, strict: bool = False):
        self._file = None
        self.format: Optional[int] = None
        self.ntracks: Optional[int] = None
        self.division: Optional[int] = None
        self.error: Optional[ReadError] = None
        self._strict = strict
        fd = -1
        if isinstance(source, (str, os.PathLike)):
            self._file = open(source, "rb", buffering=0)
            source, fd = self._file, self._file.fileno()
        elif isinstance(source, (bytearray, memoryview)):
            source = bytes(source)
        elif not isinstance(source, bytes) and not hasattr(source, "read"):
            try:
                source = bytes(memoryview(source))
            except TypeError:
                raise TypeError("a MIDI file is read from a path, a bytes-like object or a binary file object, not %s"
                                % type(source).__name__) from None
        self._stream = _midilist.EventStream(source, fd, merge_sysex)
        self._pending: List[tuple] = []
        self._at = 0
        self._done = False

    def __iter__(self) -> "EventReader":
        return self

    def __next__(self) -> Event:
        while self._at == len(self._pending):
            if self._done:
                raise StopIteration
            self._pending = self._stream.next_batch(self._batch)
            self._at = 0
            if not self._pending:
                self._finish()
        item = self._pending[self._at]
        self._at += 1
        if item[0] == 1:  # the header: its numbers, then on to the first event
            self.format, self.ntracks, self.division = item[8][:3]
            return self.__next__()
        return Event(KINDS[item[0]], *item[1:])

    def _finish(self) -> None:
        self._done = True
        self.error = _error(self._stream.error)
        self.close()
        if self._strict and self.error is not None:
            raise self.error

    def close(self) -> None:
        """Closes the file that the reader opened from a path (a file object given is the
        caller's to close)."""
        if self._file is not None:
            self._file.close()
            self._file = None

    def __enter__(self) -> "EventReader":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


def events(source: Source, *, merge_sysex: bool = False, strict: bool = False) -> EventReader:
    """An iterator over the events of one file, one Event at a time, in constant memory: for a
    file too large for arrays. source is a path, a bytes-like object or a binary file object
    (read a block at a time). The header is none of the events: the iterator's format,
    ntracks and division hold its numbers. At the end the iterator's error holds the
    ReadError of a damaged file (strict=True raises it at the end instead)."""
    return EventReader(source, merge_sysex, strict)


# ---- Many files ----

class Collection:
    """Many files read at once (see midilist.read_many).

    files: a Table of one row per file, columns path (str), ok (read whole), report (""
    when ok; midilist's report of a damaged file, or the OSError's text for a file that
    could not be read), offset (the byte of the fault; -1 when ok), track (the track of the
    fault, from 1; 0 for the header or none), notes (how many), duration (seconds; NaN for a
    file not read or a division of no seconds).

    notes: the notes of every file, one after another in the order of the files, in the
    columns of Song.notes and one more, file: the file's row in files.
    """

    def __init__(self, files: Table, notes: Table):
        self.files = files
        self.notes = notes

    def __len__(self) -> int:
        return len(self.files)

    def notes_of(self, row: int) -> Table:
        """The notes of the file in that row of files, a Table of Song.notes' columns."""
        chosen = self.notes["file"] == row
        return Table({name: value[chosen] for name, value in self.notes.items() if name != "file"})

    def nbytes(self) -> int:
        return self.files.nbytes() + self.notes.nbytes()

    def save(self, folder: Union[str, "os.PathLike[str]"]) -> None:
        """Writes the collection into a folder: notes.npz (the notes' columns), files.npz
        (the table of files) and files.tsv (the same table as text: a head line, then a line a
        file, a tab or newline in a path or report shown as "?")."""
        os.makedirs(folder, exist_ok=True)
        _save_arrays(os.path.join(folder, "notes.npz"), self.notes.to_dict())
        files = self.files.to_dict()
        files["path"] = np.array(files["path"], dtype=str)
        files["report"] = np.array(files["report"], dtype=str)
        _save_arrays(os.path.join(folder, "files.npz"), files)
        with open(os.path.join(folder, "files.tsv"), "w", encoding="utf-8", errors="surrogateescape") as out:
            out.write("\t".join(self.files.columns) + "\n")
            for i in range(len(self.files)):
                out.write("\t".join(_tsv_field(self.files[name][i]) for name in self.files.columns) + "\n")

    @staticmethod
    def load(folder: Union[str, "os.PathLike[str]"]) -> "Collection":
        """A collection written by save()."""
        with np.load(os.path.join(folder, "notes.npz")) as notes, np.load(os.path.join(folder, "files.npz")) as files:
            note_columns = {name: notes[name] for name in NOTE_COLUMNS + ["file"]}
            file_columns = {name: files[name] for name in FILE_COLUMNS}
        file_columns["path"] = np.array(file_columns["path"].tolist(), dtype=object)
        file_columns["report"] = np.array(file_columns["report"].tolist(), dtype=object)
        return Collection(Table(file_columns), Table(note_columns))

    @staticmethod
    def concatenate(parts: Sequence["Collection"]) -> "Collection":
        """One collection of several, their files one after another (each note's file renumbered)."""
        files = {name: np.concatenate([p.files[name] for p in parts]) if parts else _empty_files()[name]
                 for name in FILE_COLUMNS}
        notes = {}
        first, offsets = 0, []
        for p in parts:
            offsets.append(first)
            first += len(p.files)
        for name in NOTE_COLUMNS + ["file"]:
            if not parts:
                notes[name] = _empty_notes()[name]
            elif name == "file":
                notes[name] = np.concatenate([p.notes["file"] + np.int32(o) for p, o in zip(parts, offsets)]).astype(np.int32)
            else:
                notes[name] = np.concatenate([p.notes[name] for p in parts])
        return Collection(Table(files), Table(notes))

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Collection) and self.files == other.files and self.notes == other.notes

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return "<midilist.Collection of %d files, %d notes>" % (len(self.files), len(self.notes))


NOTE_COLUMNS = ["track", "channel", "key", "velocity", "release", "start", "end", "start_seconds", "end_seconds"]
FILE_COLUMNS = ["path", "ok", "report", "offset", "track", "notes", "duration"]


def _save_arrays(path: str, columns: Dict[str, Any]) -> None:
    """An .npz file of the columns, as numpy.savez writes it (which takes no column named "file")."""
    import zipfile
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED, allowZip64=True) as z:
        for name, value in columns.items():
            with z.open(name + ".npy", "w", force_zip64=True) as f:
                np.lib.format.write_array(f, np.asanyarray(value), allow_pickle=False)


def _tsv_field(value: Any) -> str:
    if isinstance(value, (bool, np.bool_)):
        return "1" if value else "0"
    if isinstance(value, (float, np.floating)):
        return repr(float(value))
    return str(value).replace("\t", "?").replace("\n", "?")


def _empty_files() -> Dict[str, np.ndarray]:
    return {"path": np.array([], dtype=object), "ok": np.zeros(0, bool), "report": np.array([], dtype=object),
            "offset": np.zeros(0, np.int64), "track": np.zeros(0, np.int32), "notes": np.zeros(0, np.int64),
            "duration": np.zeros(0, np.float64)}


def _empty_notes() -> Dict[str, np.ndarray]:
    dtypes = {"track": np.int32, "channel": np.uint8, "key": np.uint8, "velocity": np.uint8, "release": np.uint8,
              "start": np.int32, "end": np.int32, "start_seconds": np.float64, "end_seconds": np.float64,
              "file": np.int32}
    return {name: np.zeros(0, dtype) for name, dtype in dtypes.items()}


def _cpu_count() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


class _Progress:
    """A progress bar on standard error: tqdm's when it is installed, else a line of text; or the
    caller's function of (files done, files in all)."""

    def __init__(self, progress: Union[None, bool, Callable[[int, int], Any]], total: int):
        self.total = total
        self.call: Optional[Callable[[int, int], Any]] = None
        self.bar = None
        self.text = False
        if callable(progress):
            self.call = progress
            return
        if progress is None:
            progress = sys.stderr is not None and sys.stderr.isatty()
            if progress:
                try:
                    import tqdm  # noqa: F401
                except ImportError:
                    progress = False
        if not progress:
            return
        try:
            from tqdm import tqdm
            self.bar = tqdm(total=total, unit="file", file=sys.stderr)
        except ImportError:
            self.text = True

    def update(self, done: int) -> None:
        if self.call is not None:
            self.call(done, self.total)
        elif self.bar is not None:
            self.bar.update(done - self.bar.n)
        elif self.text:
            sys.stderr.write("\rmidilist: %d of %d files" % (done, self.total))
            sys.stderr.flush()

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()
        elif self.text:
            sys.stderr.write("\n")


def read_many(paths: Iterable[Union[str, bytes, "os.PathLike[str]"]], *, threads: Optional[int] = None,
              progress: Union[None, bool, Callable[[int, int], Any]] = None, errors: str = "keep",
              merge_sysex: bool = False) -> Collection:
    """Reads many files at once, in C++ threads with the interpreter lock released, into a
    Collection: a table of the files and the notes of them all.

    threads: how many (all the cores this process may run on, by default).
    progress: None shows a progress bar on standard error when it is a terminal (tqdm's, when
    python3-tqdm is installed); True always, False never; or a function called with (files
    done, files in all) every tenth of a second.
    errors: "keep" keeps every file, its row telling how it went, and the notes of a damaged
    file up to its fault; "skip" leaves out the files that failed (damaged, or not read), rows
    and notes; "raise" raises the error of the first of them in the order given: OSError for
    a file that could not be read, ReadError (with its path) for a damaged one.
    merge_sysex: as for read.

    Ctrl-C (KeyboardInterrupt) stops the reading within a fifth of a second and is raised.
    Each file's notes and seconds are those that read() gives it.
    """
    if errors not in ("keep", "skip", "raise"):
        raise ValueError('errors is "keep", "skip" or "raise", not %r' % (errors,))
    names = [os.fsdecode(p) for p in paths]
    if threads is None:
        threads = _cpu_count()
    if threads < 1:
        raise ValueError("threads must be 1 or more")
    job = _midilist.Job([os.fsencode(p) for p in names], threads, merge_sysex)
    bar = _Progress(progress, len(names))
    try:
        while not job.wait(0.1):
            bar.update(job.done)
        bar.update(job.done)
    except BaseException:  # Ctrl-C, or the progress function raised: stop the threads first
        job.stop()
        while not job.wait(0.05):
            pass
        raise
    finally:
        bar.close()
    outcomes = job.outcomes()
    system_error = outcomes["system_error"]
    n = len(names)
    ok = system_error == 0
    report = np.full(n, "", dtype=object)
    faults = {}
    for row, message, text in outcomes["faults"]:
        ok[row] = False
        report[row] = text
        faults[row] = ReadError(message, text, int(outcomes["offset"][row]), int(outcomes["track"][row]), path=names[row])
    for row in np.flatnonzero(system_error).tolist():
        failure = OSError(int(system_error[row]), os.strerror(int(system_error[row])), names[row])
        report[row] = str(failure)
        faults[row] = failure
    if errors == "raise" and faults:
        raise faults[min(faults)]
    keep = ok if errors == "skip" else np.ones(n, dtype=bool)
    notes = job.notes(keep.tolist())
    path = np.empty(n, dtype=object)
    path[:] = names
    chosen = np.flatnonzero(keep)
    files = {"path": path[chosen], "ok": ok[chosen], "report": report[chosen], "offset": outcomes["offset"][chosen],
             "track": outcomes["track"][chosen], "notes": outcomes["notes"][chosen],
             "duration": outcomes["duration"][chosen]}
    if errors == "keep":  # every row: the arrays as they are
        files = {"path": path, "ok": ok, "report": report, "offset": outcomes["offset"], "track": outcomes["track"],
                 "notes": outcomes["notes"], "duration": outcomes["duration"]}
    note_columns = {name: notes[name] for name in NOTE_COLUMNS + ["file"]}
    return Collection(Table(files), Table(note_columns))


# Dask is imported only when a collection is read on a cluster.
from .cluster import read_on_cluster  # noqa: E402
