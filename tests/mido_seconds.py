#!/usr/bin/python3
"""Cross-checks midilist's times of the whole file (-s, -g, -a) against mido's playback.

Every event line of `midilist -s FILE` must have the time at which mido's merged playback of
the file (iterating a MidiFile, Debian's python3-mido) plays that event, within one
microsecond: the listing's six decimals round the exact time to the nearest one, and mido's
floating point adds a little. The event's tick comes from `midilist FILE`, whose ticks the main
cross-check (mido_crosscheck.py) compares with mido's event by event; its time is that of the
tick under every tempo of every track (in format 2, whose tracks mido does not merge, those of
its own track), of several at one tick the one that mido's merge plays last. That this is
mido's own playback is checked on every file too: the time of each message that mido yields is
the time of its tick.

The same checks run on files written here with mido, with tempos and time signatures in every
track, at ticks that the tracks share; there, the bars of `-g` are checked against a count of
bars tick by tick as well, the lines of `-a -s` and `-a -g` must never go back in seconds or
in bars where the ticks do not, and listmidi must give each file back, byte for byte, from its
listings in seconds and bars.

  mido_seconds.py --midilist BIN --listmidi BIN --corpus DIR
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile

try:
    import mido
except ImportError:
    sys.exit("mido_seconds: cannot import mido (%s); install python3-mido with tools/setup.sh" % sys.executable)

SKIPPED = 77          # the exit status that CTest counts as a skipped test
TOLERANCE = 1.0e-6    # one microsecond
DEFAULT_TEMPO = 500000
GENERATED = 300       # files written here


def note_skip_reason(test, reason):
    """Why the test is skipped, for ctest's console (MIDILIST_SKIP_REASONS, tests/CMakeLists.txt)."""
    path = os.environ.get("MIDILIST_SKIP_REASONS")
    if path:
        with open(path, "a") as f:
            f.write("%s: %s\n" % (test, reason))


# ---- The listing ---------------------------------------------------------------------------

def event_lines(listing, fields=1):
    """(track index, the first `fields` fields, the rest) of every event line, in order; folded
    continuations skipped. Track indices count from 0; with -a they are read from the line."""
    track = -1
    continued = False
    for line in listing.split("\n"):
        was_continued, continued = continued, line.endswith("\\")
        if was_continued or not line or line.startswith("MFile "):
            continue
        if line == "MTrk":
            track += 1
        elif line != "TrkEnd":
            parts = line.split(" ", fields)
            yield track, parts[:fields], parts[fields] if len(parts) > fields else ""


def listing_of(binary, flags, path):
    result = subprocess.run([binary] + flags + [path], capture_output=True)
    return result.stdout.decode("latin-1")


# ---- mido's playback -----------------------------------------------------------------------

def tagged_messages(midi):
    """(tick, track, message) of every message, in the order of mido's merge_tracks: by tick,
    and at one tick in the order of the tracks (its sort is stable)."""
    tagged = []
    for index, track in enumerate(midi.tracks):
        tick = 0
        for message in track:
            tick += message.time
            tagged.append((tick, index, message))
    tagged.sort(key=lambda item: item[0])
    return tagged


def tempo_maps(midi):
    """Per track, the tempos that hold there, by tick, of several at one tick the last played:
    the whole file's, or in format 2 the track's own."""
    tracks = range(len(midi.tracks))
    chosen = {index: {} for index in tracks}
    for tick, index, message in tagged_messages(midi):
        if message.type != "set_tempo":
            continue
        for holder in ([index] if midi.type == 2 else tracks):
            chosen[holder][tick] = message.tempo
    return {index: sorted(chosen[index].items()) for index in tracks}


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


def playback_disagreements(midi, tempos, path):
    """Where the time of a tick by the map is not the time at which mido's own merged playback
    (MidiFile.__iter__) plays a message of that tick; [] for format 2, which it does not play."""
    if midi.type == 2:
        return []
    ticks = [tick for tick, _, message in tagged_messages(midi) if message.type != "end_of_track"]
    played, now = [], 0.0
    try:
        for message in midi:
            now += message.time
            if message.type != "end_of_track":  # mido's merge keeps one, at the end
                played.append(now)
    except TypeError:  # mido 1.2 cannot copy an unknown meta event as it merges: no playback
        return []
    if len(played) != len(ticks):
        return ["%s: mido plays %d messages, its merge holds %d" % (path, len(played), len(ticks))]
    problems = []
    for tick, at in zip(ticks, played):
        by_map = seconds_at(tick, tempos[0], midi.ticks_per_beat)
        if abs(by_map - at) > TOLERANCE / 10:
            problems.append("%s: tick %d: the map gives %.9f s, mido plays it at %.9f s" % (path, tick, by_map, at))
            break
    return problems


# ---- Bars, tick by tick --------------------------------------------------------------------

def signatures_of(midi):
    """The time signatures: (tick, track, numerator, power of the denominator) in file order."""
    found = []
    for index, track in enumerate(midi.tracks):
        tick = 0
        for message in track:
            tick += message.time
            if message.type == "time_signature":
                found.append((tick, index, message.numerator, message.denominator.bit_length() - 1))
    return found


def bar_counts(signatures, ticks_per_beat, end):
    """For ticks 0..end: the bar form (bar, beat, tick), or None where there are no bars, with
    every signature holding from its tick (one before tick 0 from tick 0; of several at a tick
    the last in file order); and the form before a signature at that very tick, counted on in
    the meter before it."""
    last_at = {}
    for tick, _, numerator, power in signatures:
        last_at[tick] = (numerator, power)
    ticks = sorted(last_at)

    def meter_at(t):
        held = [tick for tick in ticks if tick <= t]
        return last_at[held[-1]] if held else (4, 2)

    def beat_of(meter):
        quarters = 4 * ticks_per_beat
        return quarters >> meter[1] if meter[0] > 0 and quarters % (1 << meter[1]) == 0 else 0

    def form(bar, position, meter):
        beat = beat_of(meter)
        return (bar, position // beat + 1, position % beat) if beat else None

    full, before = [], []
    bar, position = 1, 0
    for t in range(end + 1):
        meter, meter_before = meter_at(t), meter_at(t - 1)
        if t == 0:
            before.append(form(1, 0, meter_before))
        else:
            ends_bar = beat_of(meter_before) != 0 and position + 1 == meter_before[0] * beat_of(meter_before)
            before.append(form(bar + 1, 0, meter_before) if ends_bar else form(bar, position + 1, meter_before))
            if t in last_at or ends_bar:
                bar, position = bar + 1, 0
            else:
                position += 1
        full.append(form(bar, position, meter))
    return full, before


def check_bars(binary, path, midi, tick_lines):
    """The -g listing against the count of bars, by the rule of the lines at a signature's tick:
    in the new bar once a signature at that tick has come before the line (the lower track
    first, in a track the file's order)."""
    if midi.type == 2 or not tick_lines:
        return []  # each pattern's meter is its own: the fixtures test it
    signatures = signatures_of(midi)
    first_at = {}
    ordinal = {}
    for tick, track, _, _ in signatures:
        ordinal[track] = ordinal.get(track, 0) + 1
        first_at.setdefault(tick, (track, ordinal[track] - 1))
    end = max(int(fields[0]) for _, fields, _ in tick_lines)
    full, before = bar_counts(signatures, midi.ticks_per_beat, end)
    problems = []
    seen = {}
    for (track, fields, rest), (_, bars, _) in zip(tick_lines, event_lines(listing_of(binary, ["-g"], path))):
        tick = int(fields[0])
        first = first_at.get(tick)
        ahead = first is not None and (first[0] > track or (first[0] == track and first[1] >= seen.get(track, 0)))
        form = (before if ahead else full)[tick]
        expected = "%d.%d.%d" % form if form else str(tick)
        if bars[0] != expected:
            problems.append("%s: track %d tick %d (%s): midilist %s, counted %s" % (path, track + 1, tick, rest, bars[0], expected))
            break
        if rest.startswith("TimeSig "):
            seen[track] = seen.get(track, 0) + 1
    return problems


# ---- One file ------------------------------------------------------------------------------

def never_back(binary, path):
    """The lines of -a -sg go back neither in seconds nor in bars where the ticks of -a do not."""
    ticks = [int(fields[0]) for _, fields, _ in event_lines(listing_of(binary, ["-a"], path))]
    if any(b < a for a, b in zip(ticks, ticks[1:])) or any(t < 0 for t in ticks):
        return []
    problems = []
    last_seconds, last_bar = -1.0, None
    for _, (seconds, bars, _), _ in event_lines(listing_of(binary, ["-a", "-sg"], path), 3):
        if float(seconds) < last_seconds:
            problems.append("%s: -a -sg goes back in seconds to %s" % (path, seconds))
        if bars.count(".") == 2:
            bar = tuple(int(n) for n in bars.split("."))
            if last_bar is not None and bar < last_bar:
                problems.append("%s: -a -sg goes back in bars to %s" % (path, bars))
            last_bar = bar
        else:
            last_bar = None  # a stretch without bars: the count goes on after it
        last_seconds = float(seconds)
    return problems[:1]


def check_file(binary, path, with_bars=False):
    """(events compared, problems); None when mido does not read the file or it has no
    seconds in ticks per quarter note."""
    try:
        midi = mido.MidiFile(path, clip=True)
    except Exception:  # damaged on purpose: the main cross-check tells which, and why
        return None
    if midi.ticks_per_beat <= 0 or midi.ticks_per_beat >= 0x8000:  # SMPTE, or no seconds
        return None
    tempos = tempo_maps(midi)
    problems = playback_disagreements(midi, tempos, path)
    ticks = list(event_lines(listing_of(binary, [], path)))
    seconds = list(event_lines(listing_of(binary, ["-s"], path)))
    if len(ticks) != len(seconds):
        return 0, ["%s: %d event lines in ticks, %d in seconds" % (path, len(ticks), len(seconds))]
    compared = 0
    for (track, (tick_text,), _), (_, (seconds_text,), _) in zip(ticks, seconds):
        tick = int(tick_text)
        if tick < 0 or track >= len(midi.tracks):  # a wrapped time, or a track mido did not read
            continue
        expected = seconds_at(tick, tempos[track], midi.ticks_per_beat)
        if abs(float(seconds_text) - expected) > TOLERANCE:
            problems.append("%s: track %d tick %d: midilist %s s, mido %.7f s" % (path, track + 1, tick, seconds_text, expected))
        compared += 1
    if midi.type != 2:
        problems += never_back(binary, path)
    if with_bars:
        problems += check_bars(binary, path, midi, ticks)
    return compared, problems


# ---- Files written here --------------------------------------------------------------------

def random_file(rng, path):
    """A file of one to five tracks, each a tempo track, an instrument track, or both: tempos
    (some of a few microseconds, some at ticks that other tracks use too) and time signatures
    among notes."""
    file_format = rng.choice([0, 1, 1, 1, 2])
    division = rng.choice([1, 3, 24, 96, 96, 480, 960])
    midi = mido.MidiFile(type=file_format, ticks_per_beat=division)
    shared_ticks = [rng.randrange(0, 8 * division + 1) for _ in range(4)]
    for _ in range(1 if file_format == 0 else rng.randint(1, 5)):
        track = mido.MidiTrack()
        events = []
        for _ in range(rng.randint(0, 30)):
            tick = rng.choice(shared_ticks) if rng.random() < 0.4 else rng.randrange(0, 16 * division + 1)
            kind = rng.random()
            if kind < 0.25:
                tempo = rng.choice([1, 7, 250000, 500000, 16777215, rng.randrange(1, 2000000)])
                events.append((tick, mido.MetaMessage("set_tempo", tempo=tempo)))
            elif kind < 0.4:
                events.append((tick, mido.MetaMessage("time_signature", numerator=rng.choice([0, 1, 2, 3, 4, 5, 7]),
                                                      denominator=rng.choice([1, 2, 4, 8, 16]))))
            else:
                events.append((tick, mido.Message("note_on", note=rng.randrange(128), velocity=rng.randrange(128))))
        events.sort(key=lambda e: e[0])
        now = 0
        for tick, message in events:
            track.append(message.copy(time=tick - now))
            now = tick
        midi.tracks.append(track)
    midi.save(path)


def ticks_last_two_microseconds(midi):
    """Whether every tick lasts 2 microseconds or more, where listmidi reads seconds back to the
    very ticks: every tempo at least twice the division."""
    return all(message.tempo >= 2 * midi.ticks_per_beat for track in midi.tracks for message in track
               if message.type == "set_tempo")


def round_trips(midilist, listmidi, path, folder):
    """The file comes back from its listings in seconds and bars, track by track and in one time
    order, with every event at its tick (in seconds alone where its ticks are long enough to tell
    apart): its listing in ticks is the same. (mido writes running status, listmidi does not.)"""
    original = subprocess.run([midilist, path], capture_output=True).stdout
    forms = [["-g"], ["-sg"], ["-a", "-sg"], ["-a", "-g"], ["-bsg"]]
    if ticks_last_two_microseconds(mido.MidiFile(path)):
        forms += [["-s"], ["-a", "-s"]]
    problems = []
    for flags in forms:
        listing = subprocess.run([midilist] + flags + [path], capture_output=True).stdout
        back = subprocess.run([listmidi], input=listing, capture_output=True)
        copy = os.path.join(folder, "back.mid")
        with open(copy, "wb") as f:
            f.write(back.stdout)
        if back.returncode != 0 or subprocess.run([midilist, copy], capture_output=True).stdout != original:
            problems.append("%s: %s does not come back through listmidi: %s" % (path, " ".join(flags), back.stderr.decode("latin-1").strip()))
    return problems


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--midilist", required=True)
    parser.add_argument("--listmidi", required=True)
    parser.add_argument("--corpus", required=True)
    args = parser.parse_args(argv)
    problems, events = [], 0
    with tempfile.TemporaryDirectory() as folder:
        rng = random.Random(30)
        for n in range(GENERATED):
            path = os.path.join(folder, "%03d.mid" % n)
            random_file(rng, path)
            outcome = check_file(args.midilist, path, with_bars=True)
            if outcome is None:
                problems.append("%s: mido does not read the file it wrote" % path)
                continue
            events += outcome[0]
            problems += outcome[1] + round_trips(args.midilist, args.listmidi, path, folder)
    print("mido seconds: %d files written here, %d event times compared" % (GENERATED, events))
    if not os.path.isdir(args.corpus):
        for problem in problems[:50]:
            print(problem)
        if os.environ.get("MIDILIST_REQUIRE_CORPUS"):
            print("mido_seconds: no corpus of real MIDI files at %s, and MIDILIST_REQUIRE_CORPUS is set" % args.corpus)
            return 1
        reason = ("no corpus of real MIDI files at %s: skipped (put the shared corpus there, "
                  "or configure with -DMIDILIST_CORPUS=DIR)" % args.corpus)
        print("mido_seconds: " + reason)
        if not problems:
            note_skip_reason("mido_seconds", reason)
        return 1 if problems else SKIPPED
    files = sorted(os.path.join(root, name) for root, _, names in os.walk(args.corpus)
                   for name in names if name.lower().endswith(".mid"))
    checked, corpus_events = 0, 0
    for path in files:
        outcome = check_file(args.midilist, path)
        if outcome is None:
            continue
        checked += 1
        corpus_events += outcome[0]
        problems += outcome[1]
    for problem in problems[:50]:
        print(problem)
    print("mido seconds: %d corpus files compared, %d event times compared, %d problems" % (checked, corpus_events, len(problems)))
    if checked < 300 or corpus_events < 100000:
        print("mido seconds: too few files or events compared: is the corpus there?")
        return 1
    return 0 if not problems else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
