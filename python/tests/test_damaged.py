"""Damaged files: the table of the library's tests (tests/objects_test.cpp, "an error says what,
where and in which track"), each read into a song that holds its error and everything read
before the fault: the events and notes that midilist lists before its report."""

import os
import tempfile

import pytest

import midilist
from conftest import listed_events, listed_notes, listing, song_notes
from smf_bytes import (END_OF_TRACK, NOTE_ON, be32, header_chunk, le32, riff_chunk, riff_file, rmid, smf,
                       track_chunk)

TWO_TRACKS = header_chunk(1, 2, 96) + track_chunk(NOTE_ON) + track_chunk(END_OF_TRACK)
RMID_CUT_SHORT = "RMID data chunk runs past the end of the file"

# name, file, message, report, offset, track (from 1; 0 for the header)
CASES = [
    ("no header", b"MTrk", "expecting MThd", "expecting MThd", 2, 0),
    ("cut inside the header's fields", header_chunk(0, 1, 96)[:10], "premature EOF", "premature EOF", 10, 0),
    ("cut in the header's skipped bytes", header_chunk(0, 1, 96, 10) + b"ab", "premature EOF", "premature EOF", 16, 0),
    ("cut in the first track's length", header_chunk(0, 1, 96) + b"MTrk\0\0", "premature EOF", "premature EOF", 20, 1),
    ("running status in the second track", header_chunk(1, 2, 96) + track_chunk(NOTE_ON) + track_chunk(b"\x00\x40"),
     "unexpected running status", "unexpected running status", 35, 2),
    ("an unexpected byte", smf(0, 96, [NOTE_ON + b"\x00\xF9"]), "unexpected byte: 0xf9", "unexpected byte: 0xf9", 27, 1),
    ("a third chunk that is not a track", TWO_TRACKS + b"MTrx", "expecting MTrk", "Garbage at end", len(TWO_TRACKS) + 3, 3),
    ("cut inside the last announced track", TWO_TRACKS[:-1], "premature EOF", "premature EOF", len(TWO_TRACKS) - 1, 2),
    ("a fourth chunk cut short after three announced", smf(1, 96, [END_OF_TRACK] * 3) + b"MTrk\0", "premature EOF",
     "Garbage at end", 55, 4),
    ("garbage after a track count that wrapped the count of tracks left",
     header_chunk(1, 0x8000, 96) + track_chunk(END_OF_TRACK) + b"junk", "expecting MTrk", "expecting MTrk", 26, 2),
    ("a held sysex meets a note", smf(0, 96, [b"\x00\xF0\x01\x43" + NOTE_ON]),
     "didn't find expected continuation of a sysex", "didn't find expected continuation of a sysex", 27, 1),
    ("an RMID file of a damaged file", rmid(smf(0, 96, [NOTE_ON + b"\x00\xF9"])), "unexpected byte: 0xf9",
     "unexpected byte: 0xf9", 12 + 26 + 8 + 27, 1),
    ("a WAVE file", riff_file(b"WAVE", riff_chunk(b"fmt ", b"\x01" * 16)), "RIFF form WAVE is not RMID",
     "RIFF form WAVE is not RMID", 11, 0),
    ("a RIFF form that is no text", riff_file(b"\x01\xFFMI", b""), "RIFF form ??MI is not RMID",
     "RIFF form ??MI is not RMID", 11, 0),
    ("an RMID file without a data chunk", riff_file(b"RMID", riff_chunk(b"LIST", b"INFO")),
     "RMID file without a data chunk", "RMID file without a data chunk", 24, 0),
    ("an RMID file cut inside its form", b"RIFF\x04\0\0\0RM", "premature EOF", "premature EOF", 10, 0),
    ("RIFX, which is no RIFF", b"RIFX" + le32(4) + b"RMID", "expecting MThd", "expecting MThd", 3, 0),
    ("R alone", b"R", "expecting MThd", "expecting MThd", 1, 0),
    ("an RMID data chunk that runs past the file, after the last track",
     riff_file(b"RMID", riff_chunk(b"data", smf(0, 96, [NOTE_ON]), 100)), RMID_CUT_SHORT, RMID_CUT_SHORT, 20 + 26, 2),
    ("an RMID data chunk that ends inside a track", riff_file(b"RMID", riff_chunk(b"data", smf(0, 96, [NOTE_ON]), 24)),
     "premature EOF", "premature EOF", 20 + 24, 1),
    # Beside the library's table: notes open where the file stops, and the events before it.
    ("notes open where the file is cut", smf(1, 96, [NOTE_ON + b"\x10\x3E\x50\x10\x3C\x00" + END_OF_TRACK,
                                                     NOTE_ON + b"\x20\x40\x41"])[:-2],
     "premature EOF", "premature EOF", 49, 2),  # the end of the input
]


def written(data):
    folder = tempfile.mkdtemp()
    path = os.path.join(folder, "damaged.mid")
    with open(path, "wb") as f:
        f.write(data)
    return path


@pytest.mark.parametrize("name,data,message,report,offset,track", CASES, ids=[c[0] for c in CASES])
def test_a_damaged_file_holds_its_error_and_what_was_read_before_it(name, data, message, report, offset, track):
    song = midilist.read(data, merge_sysex=True)
    assert song.error == midilist.ReadError(message, report, offset, track)
    with pytest.raises(midilist.ReadError):
        midilist.read(data, merge_sysex=True, strict=True)
    # What midilist lists before its report, with where the fault lies (-w).
    path = written(data)
    text, err, status = listing(["-w"], path)
    assert (status, err) == (1, "Error: %s\n" % song.error)
    lines = list(listed_events(text))
    events = song.events
    assert len(events) == len(lines)
    assert events["tick"].tolist() == [int(line.split(" ")[0]) for _, line in lines]
    notes, strays = listed_notes(text)
    assert song_notes(song.notes) == notes
    assert song.stray_offs == strays
    # The iterator reads the same events, and ends in the same error.
    reader = midilist.events(data, merge_sysex=True)
    assert [e.offset for e in reader] == events["offset"].tolist()
    assert reader.error == song.error


def test_a_sound_file_has_no_error():
    song = midilist.read(smf(1, 96, [NOTE_ON + END_OF_TRACK, END_OF_TRACK]))
    assert song.error is None and song.tracks == 2
