"""The package over the shared corpus of real files: its notes and seconds against mido's (an
independent reader, Debian's python3-mido), its times of every event against midilist's
listings in seconds and bars (-a -s -g), and its columns grown the plain way against the trick
(python/src/columns.h)."""

import os
import sys

import numpy as np
import pytest

import midilist
from conftest import corpus_files, env, listing

TOLERANCE = 1.0e-6  # one microsecond


def mido_module():
    try:
        import mido
    except ImportError:
        pytest.fail("cannot import mido (%s): install python3-mido with tools/setup.sh" % sys.executable)
    return mido


def mido_notes(midi):
    """The notes of a file read by mido, paired by the package's rule, each (track, channel, key,
    velocity, release, start, end) in ticks."""
    notes = []
    for index, track in enumerate(midi.tracks):
        tick, pending = 0, {}
        for message in track:
            tick += message.time
            if message.type == "note_on" and message.velocity > 0:
                pending.setdefault((message.channel, message.note), []).append((tick, message.velocity))
            elif message.type in ("note_on", "note_off"):
                queue = pending.get((message.channel, message.note))
                if queue:
                    start, velocity = queue.pop(0)
                    release = message.velocity if message.type == "note_off" else 0
                    notes.append((index + 1, message.channel + 1, message.note, velocity, release, start, tick))
        for (channel, key), queue in pending.items():
            notes.extend((index + 1, channel + 1, key, velocity, 0, start, tick) for start, velocity in queue)
    return sorted(notes)


def mido_times(mido, midi):
    """The time of each (track, tick) of a message in mido's merged playback (MidiFile.__iter__),
    and a function that gives any tick's time by mido's arithmetic over the whole file's tempos
    (in format 2, whose tracks mido does not merge, each track's own), for the ticks that mido's
    merge plays no message of (a track's end of track)."""
    tagged = []
    for index, track in enumerate(midi.tracks):
        tick = 0
        for message in track:
            tick += message.time
            tagged.append((tick, index, message))
    tagged.sort(key=lambda item: item[0])  # the order of mido's merge: stable, by tick
    tempos = {}
    for tick, index, message in tagged:
        if message.type == "set_tempo":
            for holder in ([index] if midi.type == 2 else range(len(midi.tracks))):
                tempos.setdefault(holder, {})[tick] = message.tempo

    def seconds_at(track, tick):
        seconds, at, tempo = 0.0, 0, 500000
        for start, next_tempo in sorted(tempos.get(track, {}).items()):
            if start >= tick:
                break
            seconds += mido.tick2second(start - at, midi.ticks_per_beat, tempo)
            at, tempo = start, next_tempo
        return seconds + mido.tick2second(tick - at, midi.ticks_per_beat, tempo)

    played = {}
    if midi.type != 2:
        now = 0.0
        messages = [(tick, index) for tick, index, message in tagged if message.type != "end_of_track"]
        try:
            for (tick, index), message in zip(messages, (m for m in midi if m.type != "end_of_track")):
                now += message.time
                played[(index + 1, tick)] = now
        except TypeError:  # mido 1.2 cannot copy an unknown meta event as it merges
            played = {}
    return played, seconds_at


def test_notes_and_seconds_against_mido():
    mido = mido_module()
    compared, notes_compared, problems = 0, 0, []
    for path in corpus_files():
        try:
            midi = mido.MidiFile(path, clip=True)
        except Exception:  # damaged on purpose: the mido cross-check tells which
            continue
        if not 0 < midi.ticks_per_beat < 0x8000:
            continue
        song = midilist.read(path)
        if song.error is not None:
            continue  # mido reads on where the library stops: mido_crosscheck.py names these files
        ours = sorted(zip(*(song.notes[c].tolist() for c in
                            ("track", "channel", "key", "velocity", "release", "start", "end"))))
        theirs = mido_notes(midi)
        if any(max(n[2], n[3], n[4]) > 127 for n in ours):
            continue  # data bytes above 127, which mido clips
        if ours != theirs:
            problems.append("%s: %d notes, mido %d; first apart: %s" % (
                path, len(ours), len(theirs), sorted(set(ours) ^ set(theirs))[:3]))
            continue
        played, seconds_at = mido_times(mido, midi)
        for track, start, end, start_s, end_s in zip(*(song.notes[c].tolist() for c in
                                                       ("track", "start", "end", "start_seconds", "end_seconds"))):
            for tick, seconds in ((start, start_s), (end, end_s)):
                expected = played.get((track, tick))
                if expected is None:
                    expected = seconds_at(track - 1, tick)
                if abs(seconds - expected) > TOLERANCE:
                    problems.append("%s: track %d tick %d: %.7f s, mido %.7f s" % (path, track, tick, seconds, expected))
                    break
        compared += 1
        notes_compared += len(ours)
    assert not problems, "\n".join(problems[:20])
    assert compared >= 300 and notes_compared >= 100000, (compared, notes_compared)


def fields(line, count):
    return line.split(" ", count)[:count]


def test_times_of_every_event_against_the_listing_in_seconds_and_bars():
    problems, compared = [], 0
    for path in corpus_files():
        song = midilist.read(path, merge_sysex=True)
        if song.format > 2 or not song.division:
            continue
        ticks = [line for line in listing(["-a"], path)[0].split("\n")[1:] if line]
        timed = [line for line in listing(["-a", "-s", "-g"], path)[0].split("\n")[1:] if line]
        assert len(ticks) == len(timed), path
        signatures = set(zip(song.time_signatures["track"].tolist(), song.time_signatures["tick"].tolist()))
        signature_ticks = {tick for _, tick in signatures}
        rows = [(int(t[0]), int(t[1]), s, g) for t, (s, g) in
                ((fields(a, 2), fields(b, 2)) for a, b in zip(ticks, timed))]
        by_track = {}
        for tick, track, s, g in rows:
            by_track.setdefault(track, []).append((tick, s, g))
        for track, lines in by_track.items():
            t = np.array([tick for tick, _, _ in lines], np.int64)
            key = track if song.format == 2 else None
            seconds = song.seconds(t, track=key)
            bar, beat, within = song.bars(t, track=key)
            for i, (tick, s, g) in enumerate(lines):
                want_s = "%.6f" % seconds[i]
                if s != want_s:
                    problems.append("%s: track %d tick %d: -a -s %s, the package %s" % (path, track, tick, s, want_s))
                # At a signature's own tick the listing stamps some lines in the bar it cuts short.
                ahead = tick in signature_ticks if song.format != 2 else (track, tick) in signatures
                want_g = "%d.%d.%d" % (bar[i], beat[i], within[i]) if bar[i] else str(tick)
                if not ahead and g != want_g:
                    problems.append("%s: track %d tick %d: -a -g %s, the package %s" % (path, track, tick, g, want_g))
            compared += len(lines)
        if not np.isnan(song.duration) and rows:  # the duration: the time of the latest line
            latest = max(float(s) for _, _, s, _ in rows)
            if abs(latest - song.duration) > 0.5e-6:
                problems.append("%s: the latest line at %s s, the duration %.6f" % (path, latest, song.duration))
    assert not problems, "\n".join(problems[:20])
    assert compared >= 100000


def test_the_plain_way_of_the_columns_reads_every_file_alike():
    for path in corpus_files():
        data = open(path, "rb").read()
        for merge in (False, True):
            trick = midilist._midilist.read_song(data, merge)
            plain = midilist._midilist.read_song(data, merge, plain=True)
            for name in midilist.NOTE_COLUMNS:
                assert np.array_equal(trick["notes"][name], plain["notes"][name], equal_nan=True), (path, name)
                assert trick["notes"][name].dtype == plain["notes"][name].dtype
            assert (trick["error"], trick["stray_offs"], trick["duration"] == plain["duration"] or
                    trick["duration"] != trick["duration"]) == (plain["error"], plain["stray_offs"], True)
