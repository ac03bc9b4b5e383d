#!/usr/bin/python3
"""Cross-checks midilist's times in seconds (-s) against mido's tempo arithmetic.

For every corpus file that mido reads, each event line of `midilist -s FILE` is compared with
the time that mido gives the same event: its tick (from `midilist FILE`, whose ticks the main
cross-check, mido_crosscheck.py, compares with mido's event by event) turned into seconds with
mido.tick2second over the tempo events that mido read. Which tempos hold where is the
listing's rule: a tempo holds from its tick on in its own track and every later one (in format
2 in its own track only), 500,000 microseconds a quarter note before any. They must agree
within one microsecond (the listing's six decimals round the exact time to the nearest one;
mido's floating point adds a little).

  mido_seconds.py --midilist BIN --corpus DIR
"""

import argparse
import os
import subprocess
import sys

try:
    import mido
except ImportError:
    sys.exit("mido_seconds: cannot import mido (%s); install python3-mido with tools/setup.sh" % sys.executable)

SKIPPED = 77          # the exit status that CTest counts as a skipped test
TOLERANCE = 1.0e-6    # one microsecond
DEFAULT_TEMPO = 500000


def event_lines(listing):
    """(track index, time text) of every event line, in order; folded continuations skipped."""
    track = -1
    continued = False
    for line in listing.split("\n"):
        was_continued, continued = continued, line.endswith("\\")
        if was_continued or not line:
            continue
        if line == "MTrk":
            track += 1
        elif line != "TrkEnd" and not line.startswith("MFile "):
            yield track, line.split(" ", 1)[0]


def tempo_events(midi):
    """Per track, the (tick, tempo) of every tempo event, as mido read them."""
    tracks = []
    for track in midi.tracks:
        tick, tempos = 0, []
        for message in track:
            tick += message.time
            if message.type == "set_tempo":
                tempos.append((tick, message.tempo))
        tracks.append(tempos)
    return tracks


def tempo_map(tracks, index, format_2):
    """The tempos that hold in track `index`, by tick; of several at one tick the last read."""
    chosen = tracks[index] if format_2 else [t for track in tracks[:index + 1] for t in track]
    by_tick = {}
    for tick, tempo in chosen:  # in reading order: a later one at a tick replaces an earlier one
        by_tick[tick] = tempo
    return sorted(by_tick.items())


def seconds_at(tick, tempos, ticks_per_beat):
    """mido's arithmetic: tick2second over each tempo segment from tick 0 to the tick."""
    seconds, at, tempo = 0.0, 0, DEFAULT_TEMPO
    for start, next_tempo in tempos:
        if start >= tick:
            break
        if start > at:
            seconds += mido.tick2second(start - at, ticks_per_beat, tempo)
            at = start
        tempo = next_tempo
    return seconds + mido.tick2second(tick - at, ticks_per_beat, tempo)


def listing_of(binary, flags, path):
    result = subprocess.run([binary] + flags + [path], capture_output=True)
    return result.stdout.decode("latin-1")


def check_file(binary, path):
    """(events compared, mismatch lines); None when mido does not read the file or it has no
    seconds in ticks per quarter note."""
    try:
        midi = mido.MidiFile(path, clip=True)
    except Exception:  # damaged on purpose: the main cross-check tells which, and why
        return None
    if midi.ticks_per_beat <= 0 or midi.ticks_per_beat >= 0x8000:  # SMPTE, or no seconds
        return None
    tempos = tempo_events(midi)
    ticks = list(event_lines(listing_of(binary, [], path)))
    seconds = list(event_lines(listing_of(binary, ["-s"], path)))
    if len(ticks) != len(seconds):
        return 0, ["%s: %d event lines in ticks, %d in seconds" % (path, len(ticks), len(seconds))]
    maps = {}
    compared, mismatches = 0, []
    for (track, tick_text), (_, seconds_text) in zip(ticks, seconds):
        tick = int(tick_text)
        if tick < 0 or track >= len(tempos):  # a wrapped time, or a track mido did not read
            continue
        if track not in maps:
            maps[track] = tempo_map(tempos, track, midi.type == 2)
        expected = seconds_at(tick, maps[track], midi.ticks_per_beat)
        if abs(float(seconds_text) - expected) > TOLERANCE:
            mismatches.append("%s: track %d tick %d: midilist %s s, mido %.7f s" % (path, track + 1, tick, seconds_text, expected))
        compared += 1
    return compared, mismatches


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--midilist", required=True)
    parser.add_argument("--corpus", required=True)
    args = parser.parse_args(argv)
    if not os.path.isdir(args.corpus):
        if os.environ.get("MIDILIST_REQUIRE_CORPUS"):
            print("mido_seconds: no corpus of real MIDI files at %s, and MIDILIST_REQUIRE_CORPUS is set" % args.corpus)
            return 1
        print("mido_seconds: no corpus of real MIDI files at %s: skipped (put the shared corpus there, "
              "or configure with -DMIDILIST_CORPUS=DIR)" % args.corpus)
        return SKIPPED
    files = sorted(os.path.join(root, name) for root, _, names in os.walk(args.corpus)
                   for name in names if name.lower().endswith(".mid"))
    checked, events, problems = 0, 0, []
    for path in files:
        outcome = check_file(args.midilist, path)
        if outcome is None:
            continue
        checked += 1
        events += outcome[0]
        problems += outcome[1]
    for problem in problems[:50]:
        print(problem)
    print("mido seconds: %d files compared, %d event times compared, %d mismatches" % (checked, events, len(problems)))
    if checked < 300 or events < 100000:
        print("mido seconds: too few files or events compared: is the corpus there?")
        return 1
    return 0 if not problems else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
