"""midilist.read and its Song: the sources it takes, the pairing of notes, the tables, the
events, the times of the whole file, and midilist.events; each checked on small byte fixtures
and on the build's example files against midilist's listings."""

import io
import os
import pathlib
import pydoc

import numpy as np
import pytest

import midilist
from conftest import env, listed_events, listed_notes, listing, song_notes
from smf_bytes import END_OF_TRACK, NOTE_ON, meta, off, on, rmid, signature, smf, tempo

EXAMPLES = ["example.mid", "example-2.mid", "drums.mid", "meter.mid"]


def example(name="example.mid"):
    return os.path.join(env("MIDILIST_EXAMPLES"), name)


# ---- Sources ----

def test_every_kind_of_source_reads_the_same_song():
    path = example()
    data = open(path, "rb").read()
    expected = midilist.read(path).notes
    sources = [path, pathlib.Path(path), data, bytearray(data), memoryview(data), io.BytesIO(data),
               open(path, "rb"), np.frombuffer(data, np.uint8)]
    for source in sources:
        assert midilist.read(source).notes == expected, type(source).__name__


def test_a_file_that_cannot_be_opened_raises_oserror_as_python_does(tmp_path):
    with pytest.raises(FileNotFoundError):
        midilist.read(tmp_path / "missing.mid")
    with pytest.raises(IsADirectoryError):
        midilist.read(tmp_path)
    with pytest.raises(FileNotFoundError):
        midilist.events(tmp_path / "missing.mid")


def test_what_is_no_source_raises_typeerror():
    for wrong in (12, None, ["a.mid"], io.StringIO("MThd")):
        with pytest.raises(TypeError):
            midilist.read(wrong)


def test_an_rmid_file_is_read_as_the_file_in_its_data_chunk():
    data = open(example(), "rb").read()
    assert midilist.read(rmid(data)).notes == midilist.read(data).notes
    assert midilist.read(rmid(data)).error is None


# ---- The pairing rule ----

# Each case: the track events of a format-0 file at division 96, the notes as (channel, key,
# velocity, release, start, end), and the stray note-offs.
PAIRING = [
    ("overlapping notes of one key: first in, first out",
     on(0, 1, 60, 80) + on(10, 1, 60, 90) + off(10, 1, 60, 1) + off(10, 1, 60, 2) + END_OF_TRACK,
     [(1, 60, 80, 1, 0, 20), (1, 60, 90, 2, 10, 30)], 0),
    ("a note-on of velocity 0 is a note-off, of release 0",
     on(0, 1, 60, 80) + on(96, 1, 60, 0) + END_OF_TRACK, [(1, 60, 80, 0, 0, 96)], 0),
    ("a note-off with nothing open is counted",
     off(0, 1, 60) + on(5, 1, 61, 0) + on(5, 1, 60, 70) + off(5, 1, 60) + END_OF_TRACK, [(1, 60, 70, 64, 10, 15)], 2),
    ("a note open at the track's end ends at its last event",
     on(0, 1, 60, 80) + on(10, 1, 62, 81) + off(10, 1, 62) + meta(50, 0x01, b"x") + END_OF_TRACK,
     [(1, 60, 80, 0, 0, 70), (1, 62, 81, 64, 10, 20)], 0),
    ("two channels on one key pair apart",
     on(0, 1, 60, 80) + on(0, 2, 60, 81) + off(5, 2, 60, 3) + off(5, 1, 60, 4) + END_OF_TRACK,
     [(1, 60, 80, 4, 0, 10), (2, 60, 81, 3, 0, 5)], 0),
    ("keys and velocities above 127 of a damaged file are kept as read",
     bytes([0x00, 0x90, 0xC8, 0x85, 0x05, 0x80, 0xC8, 0x90]) + END_OF_TRACK, [(1, 200, 133, 144, 0, 5)], 0),
    ("a note in running status, closed by a note-on of velocity 0 under it",
     bytes([0x00, 0x93, 0x40, 0x50, 0x60, 0x40, 0x00]) + END_OF_TRACK, [(4, 64, 80, 0, 0, 96)], 0),
]


@pytest.mark.parametrize("name,events,notes,strays", PAIRING, ids=[c[0] for c in PAIRING])
def test_pairing(name, events, notes, strays):
    song = midilist.read(smf(0, 96, [events]))
    got = list(zip(*(song.notes[c].tolist() for c in ("channel", "key", "velocity", "release", "start", "end"))))
    assert sorted(got) == sorted(notes)
    assert song.stray_offs == strays
    assert set(song.notes["track"].tolist()) <= {1}


def test_notes_stand_in_the_order_of_their_note_ons():
    events = on(0, 1, 60, 80) + on(10, 1, 62, 80) + off(10, 1, 62) + off(10, 1, 60) + END_OF_TRACK
    song = midilist.read(smf(1, 96, [events, on(5, 2, 40, 1) + END_OF_TRACK]))
    assert song.notes["key"].tolist() == [60, 62, 40]
    assert song.notes["track"].tolist() == [1, 1, 2]
    assert song.notes["channel"].tolist() == [1, 1, 2]


def test_a_damaged_file_ends_its_open_notes_where_it_stops():
    events = on(0, 1, 60, 80) + on(30, 1, 61, 80) + bytes([0x00, 0xF9])  # an unexpected byte
    song = midilist.read(smf(0, 96, [events]))
    assert song.error.message == "unexpected byte: 0xf9"
    assert song_notes(song.notes) == [(1, 1, 60, 80, 0, 30), (1, 1, 61, 80, 30, 30)]


def test_the_notes_of_the_examples_are_those_of_the_listing():
    for name in EXAMPLES:
        text, _, _ = listing([], example(name))
        notes, strays = listed_notes(text)
        song = midilist.read(example(name))
        assert song_notes(song.notes) == notes, name
        assert song.stray_offs == strays


# ---- Times ----

def test_seconds_of_notes_are_those_of_the_listing_in_seconds():
    for name in EXAMPLES:
        song = midilist.read(example(name), merge_sysex=True)
        ticks = listing([], example(name))[0]
        seconds = listing(["-s"], example(name))[0]
        times = {}
        for (track, tick_line), (_, seconds_line) in zip(listed_events(ticks), listed_events(seconds)):
            times[(track, int(tick_line.split(" ")[0]))] = seconds_line.split(" ")[0]
        for track, start, at in zip(song.notes["track"], song.notes["start"], song.notes["start_seconds"]):
            assert "%.6f" % at == times[(track, start)], (name, track, start)
        assert "%.6f" % song.duration == max(times.values(), key=float)


def test_tempos_of_every_track_apply_to_every_track():
    # Format 1: the tempo in track 2 at tick 96 holds for track 1's note after it too.
    song = midilist.read(smf(1, 96, [on(0, 1, 60, 80) + off(192, 1, 60) + END_OF_TRACK,
                                     tempo(96, 1000000) + END_OF_TRACK]))
    assert song.notes["end_seconds"].tolist() == [0.5 + 1.0]
    assert song.seconds([0, 96, 192]).tolist() == [0.0, 0.5, 1.5]
    assert song.ticks([0.5, 1.5]).tolist() == [96, 192]
    # Format 2: each track's own.
    song = midilist.read(smf(2, 96, [on(0, 1, 60, 80) + off(192, 1, 60) + END_OF_TRACK,
                                     tempo(96, 1000000) + END_OF_TRACK]))
    assert song.notes["end_seconds"].tolist() == [1.0]
    assert song.seconds([192], track=1).tolist() == [1.0]
    assert song.seconds([192], track=2).tolist() == [1.5]
    with pytest.raises(ValueError):
        song.seconds([0])


def test_of_several_tempos_at_one_tick_the_last_in_the_file_stands():
    song = midilist.read(smf(1, 96, [tempo(0, 250000) + END_OF_TRACK, tempo(0, 1000000) + END_OF_TRACK,
                                     on(0, 1, 60, 1) + off(96, 1, 60) + END_OF_TRACK]))
    assert song.notes["end_seconds"].tolist() == [1.0]
    assert song.tempos["tempo"].tolist() == [250000, 1000000]
    assert song.tempos["track"].tolist() == [1, 2]


def test_bars_are_those_of_the_whole_map():
    # 4/4, then 3/4 at tick 864 (beat 2 of bar 3) at division 96.
    song = midilist.read(smf(1, 96, [signature(864, 3, 2) + END_OF_TRACK, on(0, 1, 60, 1) + off(1000, 1, 60) + END_OF_TRACK]))
    bar, beat, tick = song.bars([0, 100, 863, 864, 1000, -1])
    assert list(zip(bar.tolist(), beat.tolist(), tick.tolist())) == [(1, 1, 0), (1, 2, 4), (3, 1, 95), (4, 1, 0),
                                                                     (4, 2, 40), (0, 0, 0)]
    # The listing stamps the signature's own line in the bar that it cuts short.
    assert listing(["-g"], _write(smf(1, 96, [signature(864, 3, 2) + END_OF_TRACK])))[0].split("\n")[2].startswith("3.2.0 TimeSig")


def test_seconds_and_bars_of_many_ticks_match_the_listing():
    for name in EXAMPLES:
        song = midilist.read(example(name))
        signature_ticks = set(song.time_signatures["tick"].tolist())
        ticks = listing(["-a"], example(name))[0].split("\n")
        for flags, check in ((["-a", "-s"], "seconds"), (["-a", "-g"], "bars")):
            lines = listing(flags, example(name))[0].split("\n")
            for tick_line, line in zip(ticks, lines):
                if not tick_line or tick_line.startswith("MFile"):
                    continue
                tick, track = (int(v) for v in tick_line.split(" ")[:2])
                field = line.split(" ")[0]
                if check == "seconds":
                    assert "%.6f" % song.seconds(tick, track=track if song.format == 2 else None) == field
                elif tick not in signature_ticks:  # there the listing's rule of the lines before a signature
                    b, be, t = (int(a) for a in song.bars([tick]))
                    assert "%d.%d.%d" % (b, be, t) == field, (name, tick)


def test_no_seconds_under_a_division_of_none():
    song = midilist.read(smf(0, 0, [on(0, 1, 60, 1) + off(10, 1, 60) + END_OF_TRACK]))
    assert np.isnan(song.notes["start_seconds"]).all() and np.isnan(song.duration)
    with pytest.raises(ValueError):
        song.ticks([1.0])


# ---- Tables and texts ----

def test_tables_of_the_metas():
    events = (tempo(0, 500000) + signature(0, 6, 3, 36, 8) + bytes([0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01]) +
              meta(0, 0x03, b"Lead") + meta(96, 0x05, b"la") + meta(96, 0x06, b"Chorus") + END_OF_TRACK)
    song = midilist.read(smf(0, 96, [events]))
    assert song.time_signatures.row(0) == {"track": 1, "tick": 0, "seconds": 0.0, "numerator": 6,
                                           "denominator_power": 3, "clocks_per_click": 36,
                                           "thirty_seconds_per_quarter": 8}
    assert song.key_signatures["sharps"].tolist() == [-3] and song.key_signatures["minor"].tolist() == [1]
    assert song.texts["track_name"]["text"] == [b"Lead"]
    assert song.texts["lyric"]["text"] == [b"la"] and song.texts["lyric"]["seconds"].tolist() == [0.5]
    assert song.texts["marker"]["tick"].tolist() == [192]
    assert len(song.texts["copyright"]) == 0


# ---- Events ----

def test_events_are_every_event_line_of_the_listing():
    for name in EXAMPLES:
        song = midilist.read(example(name), merge_sysex=True)
        lines = list(listed_events(listing([], example(name))[0]))
        events = song.events
        assert len(events) == len(lines)
        assert events["track"].tolist() == [track for track, _ in lines]
        assert events["tick"].tolist() == [int(line.split(" ")[0]) for _, line in lines]


def test_events_columns_and_the_iterator_agree():
    data = smf(1, 96, [tempo(0, 600000) + meta(0, 0x03, b"T") + END_OF_TRACK,
                       on(0, 3, 60, 80) + bytes([0x10, 0xB2, 0x07, 0x64, 0x00, 0xF0, 0x02, 0x43, 0xF7]) +
                       off(10, 3, 60) + END_OF_TRACK])
    song = midilist.read(data)
    columns = song.events
    iterated = list(midilist.events(data))
    assert [e.kind for e in iterated] == [midilist.KINDS[k] for k in columns["kind"]]
    assert [e.kind for e in iterated] == ["tempo", "text", "end_of_track", "note_on", "controller", "sysex",
                                          "note_off", "end_of_track"]
    for i, e in enumerate(iterated):
        assert (e.track, e.tick, e.status, e.channel, e.data1, e.data2, e.type, e.offset) == tuple(
            int(columns[c][i]) for c in ("track", "tick", "status", "channel", "data1", "data2", "type", "offset"))
        assert e.value == tuple(columns["value"][i].tolist())
        assert e.payload == columns.payload(i) == columns.payloads()[i]
    assert iterated[0].value[0] == 600000 and iterated[5].payload == b"\xf0\x43\xf7"
    assert iterated[4].channel == 3 and (iterated[4].data1, iterated[4].data2) == (7, 100)


def test_the_iterator_reads_a_file_object_in_blocks_and_tells_the_header_and_the_error():
    data = open(example(), "rb").read()

    class Trickle(io.RawIOBase):  # a stream that gives at most 7 bytes a call
        def __init__(self):
            self.at = 0

        def read(self, n=-1):
            block = data[self.at:self.at + min(n, 7)]
            self.at += len(block)
            return block

    reader = midilist.events(Trickle())
    assert [tuple(e) for e in reader] == [tuple(e) for e in midilist.events(data)]
    assert (reader.format, reader.ntracks, reader.division, reader.error) == (1, 3, 96, None)
    cut = midilist.events(data[:200])
    assert len(list(cut)) > 0 and cut.error.report == "premature EOF" and cut.error.offset == 200
    with pytest.raises(midilist.ReadError):
        list(midilist.events(data[:200], strict=True))


def test_an_error_of_the_file_objects_read_is_raised():
    class Failing(io.RawIOBase):
        def read(self, n=-1):
            raise OSError("the disk is gone")

    with pytest.raises(OSError, match="the disk is gone"):
        list(midilist.events(Failing()))


# ---- Errors as values ----

def test_strict_raises_the_error_that_the_song_holds():
    data = open(example(), "rb").read()[:200]
    song = midilist.read(data)
    assert song.error == midilist.ReadError("premature EOF", "premature EOF", 200, 3)
    assert str(song.error) == "premature EOF (byte 200, track 3)"
    assert str(song.error) == listing(["-w"], _write(data))[1].strip()[len("Error: "):]
    with pytest.raises(midilist.ReadError) as raised:
        midilist.read(data, strict=True)
    assert raised.value.offset == 200 and raised.value.track == 3
    assert midilist.read(example(), strict=True).error is None


def _write(data, name="file.mid"):
    import tempfile
    folder = tempfile.mkdtemp()
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


# ---- Help and typing ----

def test_help_shows_a_manual():
    for name in ("read", "read_many", "events", "Song", "Collection", "ReadError", "read_on_cluster"):
        text = pydoc.render_doc(getattr(midilist, name), renderer=pydoc.plaintext)
        assert len(text) > 400, name
    assert "earliest" in pydoc.render_doc(midilist.Song, renderer=pydoc.plaintext)
    folder = os.path.dirname(midilist.__file__)
    for stub in ("__init__.pyi", "cluster.pyi", "py.typed"):
        assert os.path.isfile(os.path.join(folder, stub)), stub
