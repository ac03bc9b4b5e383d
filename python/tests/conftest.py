"""What the tests of the package midilist are given, from CMake through the environment:
MIDILIST_BIN (midilist), LISTMIDI_BIN, MIDIVIEW_BIN, MIDILIST_EXAMPLES (the build's example
files), MIDILIST_SOURCE_DIR, MIDILIST_BUILD_DIR, MIDILIST_CORPUS (the shared corpus of real
files), and MIDILIST_REQUIRE_CORPUS, under which an absent corpus fails the tests that need it
instead of skipping them. The package itself is imported from the build's python/ folder
(PYTHONPATH)."""

import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))

SKIPPED = 77  # what CTest counts as a skipped test


def env(name, default=None):
    value = os.environ.get(name, default)
    if value is None:
        pytest.fail("%s is not set: run the tests through ctest" % name)
    return value


def corpus_files():
    """Every .mid file of the shared corpus, sorted by path; the test skips (or fails, under
    MIDILIST_REQUIRE_CORPUS) when the corpus is absent."""
    folder = env("MIDILIST_CORPUS")
    if not os.path.isdir(folder):
        message = ("no corpus of real MIDI files at %s: skipped (put the shared corpus there, or configure with "
                   "-DMIDILIST_CORPUS=DIR)" % folder)
        if os.environ.get("MIDILIST_REQUIRE_CORPUS"):
            pytest.fail(message + ", and MIDILIST_REQUIRE_CORPUS is set")
        _absent.append(message)
        pytest.skip(message)
    files = sorted(os.path.join(root, name) for root, _, names in os.walk(folder)
                   for name in names if name.lower().endswith(".mid"))
    assert len(files) >= 300, "the corpus at %s holds %d files, not the shared corpus" % (folder, len(files))
    return files


_absent = []


def pytest_sessionfinish(session, exitstatus):
    # A run whose every test was skipped for want of the corpus is a skipped test for CTest.
    if _absent and session.testscollected and exitstatus == 0:
        reporter = session.config.pluginmanager.get_plugin("terminalreporter")
        stats = reporter.stats if reporter else {}
        if not stats.get("passed") and not stats.get("failed"):
            session.exitstatus = SKIPPED


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, timeout=kwargs.pop("timeout", 300), **kwargs)


def listing(flags, path):
    """midilist's listing of a file with the flags: (stdout text, stderr text, status)."""
    result = run([env("MIDILIST_BIN")] + flags + [path])
    return result.stdout.decode("latin-1"), result.stderr.decode("latin-1"), result.returncode


def listed_events(text):
    """(track from 1, the time fields, the keyword and the rest) of every event line of a
    track-by-track listing; folded continuations skipped."""
    track, continued = 0, False
    for line in text.split("\n"):
        was, continued = continued, line.endswith("\\")
        if was or not line or line.startswith("MFile "):
            continue
        if line == "MTrk":
            track += 1
        elif line != "TrkEnd":
            yield track, line


def listed_notes(text):
    """The notes of a tick listing paired by the package's rule, as a sorted list of (track,
    channel, key, velocity, start, end), and the stray note-offs: the rule written again over
    midilist's lines, independently of the package."""
    notes, strays = [], 0
    track, pending, last = 0, {}, 0

    def finish():
        for (channel, key), queue in pending.items():
            for start, velocity in queue:
                notes.append((track, channel, key, velocity, start, last))
        pending.clear()

    for line in text.split("\n"):
        words = line.split(" ")
        if words[0] == "MTrk":
            track, last = track + 1, 0
        elif words[0] == "TrkEnd":
            finish()
        elif len(words) >= 5 and words[1] in ("On", "Off"):
            last = int(words[0])
            channel, key, velocity = (int(w.split("=")[1]) for w in words[2:5])
            queue = pending.setdefault((channel, key), [])
            if words[1] == "On" and velocity > 0:
                queue.append((last, velocity))
            elif queue:
                start, v = queue.pop(0)
                notes.append((track, channel, key, v, start, last))
            else:
                strays += 1
        elif len(words) >= 2 and words[0].lstrip("-").isdigit():
            last = int(words[0])
    finish()  # a listing cut short inside a track
    return sorted(notes), strays


def song_notes(notes):
    """A Table of notes as the same sorted tuples."""
    return sorted(zip(*(notes[c].tolist() for c in ("track", "channel", "key", "velocity", "start", "end"))))
