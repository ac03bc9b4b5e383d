"""The package's notes against midiview's (midiview -n, which pairs the notes of midilist's
listing in Tcl): the same notes, with their velocities, on every file of the corpus. Run under
an X server of its own (xvfb-run), as midiview's own tests are."""

import concurrent.futures
import os

import midilist
from conftest import corpus_files, env, run


def drawn_notes(path):
    """midiview's notes of a file: (track, channel, key, velocity, start, end), sorted."""
    result = run([env("MIDIVIEW_BIN"), "-g", "800x560", "-n", path], timeout=300)
    notes = []
    for line in result.stdout.decode("utf-8", "replace").split("\n"):
        if line.startswith("note "):
            track, channel, key, start, end, velocity = (int(v) for v in line.split(" ")[1:7])
            notes.append((track, channel, key, velocity, start, end))
    return sorted(notes), result


def test_the_notes_are_those_that_midiview_draws():
    paths = corpus_files()
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        drawn = dict(zip(paths, pool.map(drawn_notes, paths)))
    problems, compared = [], 0
    for path in paths:
        notes, result = drawn[path]
        song = midilist.read(path, merge_sysex=True)  # as midilist lists it, for midiview
        ours = sorted(zip(*(song.notes[c].tolist() for c in ("track", "channel", "key", "velocity", "start", "end"))))
        if ours != notes:
            problems.append("%s: %d notes, midiview %d (status %d): first apart %s" % (
                path, len(ours), len(notes), result.returncode, sorted(set(ours) ^ set(notes))[:3]))
        compared += len(notes)
    assert not problems, "\n".join(problems[:20])
    assert compared >= 100000
