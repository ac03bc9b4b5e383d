"""Many files: read_many in threads against reading one by one, Python threads calling read at
once, its errors="keep"/"skip"/"raise", Ctrl-C, and pickles of songs and collections."""

import os
import pickle
import shutil
import signal
import subprocess
import sys
import threading

import numpy as np
import pytest

import midilist
from conftest import corpus_files, env
from smf_bytes import END_OF_TRACK, NOTE_ON, off, on, smf


def example(name="example.mid"):
    return os.path.join(env("MIDILIST_EXAMPLES"), name)


def small_collection(folder):
    """A whole file, a damaged one, one that is not there, one that is no MIDI file, and another."""
    os.makedirs(folder, exist_ok=True)
    paths = []
    for name, data in (("whole.mid", open(example(), "rb").read()), ("cut.mid", open(example(), "rb").read()[:200]),
                       ("text.mid", b"not a MIDI file\n"), ("drums.mid", open(example("drums.mid"), "rb").read())):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    paths.insert(2, os.path.join(folder, "missing.mid"))
    return paths


def one_by_one(paths, merge_sysex=False):
    """What read_many should give, from read() of each file."""
    files = {name: [] for name in midilist.FILE_COLUMNS}
    notes = {name: [] for name in midilist.NOTE_COLUMNS + ["file"]}
    for row, path in enumerate(paths):
        try:
            song = midilist.read(path, merge_sysex=merge_sysex)
        except OSError as e:
            for name, value in zip(midilist.FILE_COLUMNS, (path, False, str(e), -1, 0, 0, float("nan"))):
                files[name].append(value)
            continue
        error = song.error
        values = (path, error is None, error.report if error else "", error.offset if error else -1,
                  error.track if error else 0, len(song.notes), song.duration)
        for name, value in zip(midilist.FILE_COLUMNS, values):
            files[name].append(value)
        for name in midilist.NOTE_COLUMNS:
            notes[name].append(song.notes[name])
        notes["file"].append(np.full(len(song.notes), row, np.int32))
    return files, {name: np.concatenate(parts) if parts else np.zeros(0) for name, parts in notes.items()}


def same_as_one_by_one(collection, paths, merge_sysex=False):
    files, notes = one_by_one(paths, merge_sysex)
    for name in midilist.FILE_COLUMNS:
        got = collection.files[name].tolist()
        want = files[name]
        if name == "duration":
            assert np.array_equal(np.array(got), np.array(want), equal_nan=True)
        else:
            assert got == want, name
    for name in midilist.NOTE_COLUMNS + ["file"]:
        assert np.array_equal(collection.notes[name], notes[name], equal_nan=True), name


def test_read_many_gives_what_reading_one_by_one_gives(tmp_path):
    paths = small_collection(str(tmp_path))
    for threads in (1, 3, 16):
        collection = midilist.read_many(paths, threads=threads, progress=False)
        same_as_one_by_one(collection, paths)
    assert collection.files["ok"].tolist() == [True, False, False, False, True]
    assert collection.files["report"].tolist()[1:4] == [
        "premature EOF", "[Errno 2] No such file or directory: %r" % paths[2], "expecting MThd"]
    assert len(collection.notes_of(4)) == collection.files["notes"][4] > 0


def test_read_many_over_the_corpus_in_threads():
    paths = corpus_files()
    collection = midilist.read_many(paths, threads=8, progress=False, merge_sysex=True)
    same_as_one_by_one(collection, paths, merge_sysex=True)
    assert collection == midilist.read_many(paths, threads=1, progress=False, merge_sysex=True)


def test_skip_leaves_out_the_files_that_failed_and_raise_raises_the_first(tmp_path):
    paths = small_collection(str(tmp_path))
    skipped = midilist.read_many(paths, errors="skip", progress=False)
    kept = [paths[0], paths[4]]
    same_as_one_by_one(skipped, kept)
    with pytest.raises(midilist.ReadError) as raised:
        midilist.read_many(paths, errors="raise", progress=False)
    assert raised.value.path == paths[1] and raised.value.report == "premature EOF"
    with pytest.raises(FileNotFoundError):
        midilist.read_many(paths[2:], errors="raise", progress=False)
    with pytest.raises(ValueError):
        midilist.read_many(paths, errors="ignore")
    assert len(midilist.read_many([], progress=False)) == 0


def test_python_threads_reading_at_once_read_what_one_reads():
    data = [open(example(name), "rb").read() for name in ("example.mid", "drums.mid", "meter.mid")]
    expected = [midilist.read(d).notes for d in data]
    failures = []

    def reader(k):
        for i in range(60):
            song = midilist.read(data[(i + k) % 3])
            if song.notes != expected[(i + k) % 3]:
                failures.append(k)
            song.seconds(np.arange(0, 2000, 7))

    threads = [threading.Thread(target=reader, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures


def test_one_song_asked_from_many_threads_at_once():
    song = midilist.read(example())
    ticks = np.arange(-100, 5000)
    expected = song.seconds(ticks), song.bars(ticks)
    failures = []

    def ask():
        for _ in range(50):
            if not np.array_equal(song.seconds(ticks), expected[0]) or not all(
                    np.array_equal(a, b) for a, b in zip(song.bars(ticks), expected[1])):
                failures.append(1)

    threads = [threading.Thread(target=ask) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures


def test_the_progress_function_sees_every_file_and_an_exception_in_it_stops_the_reading(tmp_path):
    paths = small_collection(str(tmp_path)) * 50
    seen = []
    midilist.read_many(paths, progress=lambda done, total: seen.append((done, total)))
    assert seen[-1] == (len(paths), len(paths))

    def interrupt(done, total):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        midilist.read_many(paths, progress=interrupt)


CTRL_C = r"""
import os, signal, sys, threading, time
import midilist
paths = sys.argv[1:]
def progress(done, total):
    if done > 0 and not progress.sent:
        progress.sent = True
        os.kill(os.getpid(), signal.SIGINT)  # Ctrl-C, once the reading has begun
progress.sent = False
try:
    midilist.read_many(paths, threads=1, progress=progress)
except KeyboardInterrupt:
    print("interrupted")
"""


def test_ctrl_c_stops_the_reading_and_raises_keyboardinterrupt(tmp_path):
    big = open(example(), "rb").read()
    paths = []
    for i in range(4000):
        path = os.path.join(str(tmp_path), "%04d.mid" % i)
        with open(path, "wb") as f:
            f.write(big)
        paths.append(path)
    result = subprocess.run([sys.executable, "-c", CTRL_C] + paths, capture_output=True, timeout=120,
                            env=dict(os.environ))
    assert result.stdout == b"interrupted\n", result.stderr.decode()


# ---- Pickles ----

def test_pickles_of_songs_and_collections_come_back_the_same_and_about_the_size_of_their_arrays(tmp_path):
    song = midilist.read(example("drums.mid"))
    song.events  # read, so that it is asked of the copy too
    copy = pickle.loads(pickle.dumps(song))
    for name in ("format", "ntracks", "division", "tracks", "stray_offs", "duration", "error", "notes", "tempos",
                 "time_signatures", "key_signatures", "texts", "events"):
        assert getattr(copy, name) == getattr(song, name), name
    assert len(pickle.dumps(song)) <= len(song.data) + 200
    damaged = midilist.read(open(example(), "rb").read()[:200])
    assert pickle.loads(pickle.dumps(damaged)).error == damaged.error
    error = pickle.loads(pickle.dumps(damaged.error))
    assert (error.message, error.report, error.offset, error.track) == ("premature EOF", "premature EOF", 200, 3)

    paths = small_collection(str(tmp_path)) * 20
    collection = midilist.read_many(paths, progress=False)
    copy = pickle.loads(pickle.dumps(collection, protocol=5))
    assert copy == collection
    arrays = collection.notes.nbytes() + sum(collection.files[n].nbytes for n in ("ok", "offset", "track", "notes", "duration"))
    texts = sum(len(p) + len(r) for p, r in zip(collection.files["path"], collection.files["report"]))
    assert len(pickle.dumps(collection, protocol=5)) <= 1.2 * (arrays + texts) + 2000


def test_a_collection_saved_to_a_folder_loads_back(tmp_path):
    paths = small_collection(str(tmp_path / "in"))
    collection = midilist.read_many(paths, progress=False)
    collection.save(tmp_path / "out")
    assert midilist.Collection.load(tmp_path / "out") == collection
    lines = open(tmp_path / "out" / "files.tsv").read().split("\n")
    assert lines[0] == "path\tok\treport\toffset\ttrack\tnotes\tduration"
    assert lines[2].split("\t")[:6] == [paths[1], "0", "premature EOF", "200", "3", str(collection.files["notes"][1])]


def test_the_command_line_reads_a_list_into_a_folder(tmp_path):
    paths = small_collection(str(tmp_path / "in"))
    with open(tmp_path / "list.txt", "w") as f:
        f.write("\n".join(paths[:2]) + "\n")
    result = subprocess.run([sys.executable, "-m", "midilist", "--out", str(tmp_path / "out"), "--list",
                             str(tmp_path / "list.txt")] + paths[2:], capture_output=True, timeout=120)
    expected = midilist.read_many(paths[2:] + paths[:2], progress=False)  # those named, then the list's
    assert result.returncode == 1 and result.stdout.decode() == "5 files, 2 read whole, %d notes\n" % len(
        expected.notes), result.stderr
    assert midilist.Collection.load(tmp_path / "out") == expected
