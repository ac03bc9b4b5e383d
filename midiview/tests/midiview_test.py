#!/usr/bin/env python3
"""Tests of midiview, run under Xvfb: one case a run, named on the command line.

usage: midiview_test.py --midiview PATH --midilist PATH --example FILE --corpus DIR
                        [--version VERSION] CASE

The notes that midiview draws (its -n output) are compared with notes worked out here from
midilist's listing alone, by a pairing written apart from the viewer's (this file shares no
code with it); the pairing rules have a table of small files with their notes written out;
pictures are read back with a PNG reader of this file's own. Standard library only.
Exit status 77 means skipped (the corpus is absent), which CTest shows as skipped.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import zlib

SKIP = 77
ARGS = None


# --- Small MIDI files ---------------------------------------------------------------------

def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def smf(tracks, division=96):
    """A format 1 file of tracks, each a list of (delta, event bytes)."""
    out = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), division)
    for events in tracks:
        body = b"".join(vlq(delta) + event for delta, event in events)
        out += b"MTrk" + struct.pack(">I", len(body)) + body
    return out


def on(channel, key, velocity):
    return bytes([0x90 | (channel - 1), key, velocity])


def off(channel, key, velocity=64):
    return bytes([0x80 | (channel - 1), key, velocity])


def meta(kind, data):
    return bytes([0xFF, kind]) + vlq(len(data)) + data


END = meta(0x2F, b"")

# The pairing rules, a file each: (name, events of track 1, expected notes as
# (track, channel, key, start, end, velocity, open), expected stray note-offs).
PAIRING = {
    "overlapping_notes_of_one_key_first_in_first_out": ([
        (0, on(1, 60, 100)),   # 0: first 60
        (10, on(1, 60, 90)),   # 10: second 60, overlapping
        (10, off(1, 60)),      # 20: ends the first
        (10, off(1, 60)),      # 30: ends the second
        (0, END)], [(1, 1, 60, 0, 20, 100, 0), (1, 1, 60, 10, 30, 90, 0)], 0),
    "note_on_velocity_0_is_a_note_off": ([
        (0, on(1, 64, 80)),
        (96, on(1, 64, 0)),    # 96: velocity 0 ends it
        (0, on(1, 64, 70)),    # 96: and a new one starts
        (48, bytes([64, 0])),  # 144: running status, velocity 0
        (0, END)], [(1, 1, 64, 0, 96, 80, 0), (1, 1, 64, 96, 144, 70, 0)], 0),
    "stray_note_off_is_ignored_and_counted": ([
        (0, off(1, 62)),       # 0: nothing open
        (10, on(1, 62, 50)),   # 10
        (10, off(1, 62)),      # 20: ends it
        (10, on(1, 62, 0)),    # 30: velocity 0, nothing open
        (0, END)], [(1, 1, 62, 10, 20, 50, 0)], 2),
    "note_open_at_track_end_ends_there_marked": ([
        (0, on(1, 67, 90)),    # 0: never ended
        (50, on(1, 69, 40)),   # 50
        (10, off(1, 69)),      # 60
        (40, END)], [(1, 1, 69, 50, 60, 40, 0), (1, 1, 67, 0, 100, 90, 1)], 0),
    "two_channels_on_one_key_pair_apart": ([
        (0, on(1, 60, 100)),   # 0: channel 1
        (10, on(2, 60, 80)),   # 10: channel 2, same key
        (10, off(1, 60)),      # 20: ends channel 1's
        (20, off(2, 60)),      # 40: ends channel 2's
        (0, END)], [(1, 1, 60, 0, 20, 100, 0), (1, 2, 60, 10, 40, 80, 0)], 0),
}

# Texts that must be shown as they are and never run.
HOSTILE_NAMES = [b"[exec touch PWNED]", b"$env(HOME) [file delete x] {unbalanced",
                 b"nul\x00inside \"quoted\" back\\slash }", b"N" * 10000]
HOSTILE_LYRICS = [b"[exec touch PWNED]", b"$env(HOME)", b"{", b"}\\n[", b"\x00"]


def hostile_file():
    tracks = []
    for i, name in enumerate(HOSTILE_NAMES):
        events = [(0, meta(0x03, name))]
        if i == 0:
            for j, lyric in enumerate(HOSTILE_LYRICS):
                events.append((0 if j == 0 else 960, meta(0x05, lyric)))
        events += [(0, on(i + 1, 60 + i, 100)), (96, off(i + 1, 60 + i)), (0, END)]
        tracks.append(events)
    return smf(tracks)


# --- Running the programs -------------------------------------------------------------------

def run(argv, cwd=None):
    result = subprocess.run(argv, capture_output=True, cwd=cwd, stdin=subprocess.DEVNULL, timeout=120)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def view(path, *options, cwd=None, size="800x560"):
    return run([ARGS.midiview, "-g", size, *options, path], cwd=cwd)


def listing(path, flag=None, cwd=None):
    argv = [ARGS.midilist] + ([flag] if flag else []) + [path]
    return run(argv, cwd=cwd)


def unquote(text):
    assert text[0] == '"' and text[-1] == '"', text
    return text[1:-1]


def parse_dump(out):
    """midiview's -n output: a dict of its parts."""
    dump = {"tracks": {}, "notes": [], "labels": [], "bars": [], "marks": [], "damage": None}
    for line in out.splitlines():
        kind, _, rest = line.partition(" ")
        if kind == "map":
            f = rest.split()
            dump["map"] = (float(f[0]), float(f[1]), float(f[2]), float(f[3]), int(f[4]))
            dump["roll"] = tuple(int(v) for v in f[6:10])
        elif kind == "track":
            number, colour, shown, notes, strays, rest = rest.split(" ", 5)
            channels, rest = rest.split(" ", 1)
            instrument, name = rest.split('" name="', 1)
            dump["tracks"][int(number)] = {
                "colour": colour, "shown": shown, "notes": int(notes.split("=")[1]),
                "strays": int(strays.split("=")[1]), "channels": channels.split("=")[1],
                "instrument": instrument[len('instrument="'):], "name": name[:-1]}
        elif kind == "note":
            f = rest.split()
            dump["notes"].append({"note": tuple(int(v) for v in f[:7]),
                                  "rect": tuple(float(v) for v in f[7:11]), "bar": f[11], "seconds": f[12]})
        elif kind == "mark":
            dump["marks"].append(tuple(float(v) for v in rest.split()))
        elif kind == "bar":
            x, number = rest.split(" ")
            dump["bars"].append((float(x), int(number)))
        elif kind == "label":
            x, text = rest.split(" ", 1)
            dump["labels"].append(unquote(text))
        elif kind == "damage":
            dump["damage"] = unquote(rest)
        elif kind in ("status", "note-status"):
            dump[kind] = unquote(rest)
    return dump


# --- The notes worked out from the listing --------------------------------------------------

def notes_from_listing(text):
    """Pairs the notes of a tick listing: (track, channel, key, start, end, velocity, open),
    with the listing lines of each note's start, and the stray note-offs of each track."""
    notes, strays = [], {}
    track, pending, last, last_line = 0, {}, 0, 0

    def finish():
        for (channel, key), queue in sorted(pending.items()):
            for start, velocity, line in queue:
                notes.append(((track, channel, key, start, last, velocity, 1), line))
        pending.clear()

    for number, line in enumerate(text.split("\n")):
        words = line.split(" ")
        if words[0] == "MTrk":
            track, last = track + 1, 0
            strays[track] = 0
        elif words[0] == "TrkEnd":
            finish()
        elif len(words) >= 5 and words[1] in ("On", "Off"):
            last, last_line = int(words[0]), number
            channel, key, velocity = (int(w.split("=")[1]) for w in words[2:5])
            queue = pending.setdefault((channel, key), [])
            if words[1] == "On" and velocity > 0:
                queue.append((last, velocity, number))
            elif queue:
                start, v, at = queue.pop(0)
                notes.append(((track, channel, key, start, last, v, 0), at))
                if not queue:
                    del pending[(channel, key)]
            else:
                strays[track] += 1
        elif len(words) >= 2 and words[0].lstrip("-").isdigit():
            last = int(words[0])
    if pending:  # a listing cut short inside a track
        finish()
    return notes, strays


def time_forms():
    """Whether this midilist gives the bars (-g) and seconds (-s) forms."""
    return all(listing(ARGS.example, flag)[0] == 0 for flag in ("-g", "-s"))


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def check_notes(path, dump, cwd=None):
    """The notes drawn are those of the listing, each rectangle where the map puts it, each
    start stamped as midilist's bars and seconds listings stamp its line."""
    _, text, _ = listing(path, cwd=cwd)
    expected, strays = notes_from_listing(text)
    drawn = sorted(n["note"] for n in dump["notes"])
    want = sorted(n for n, _ in expected)
    expect(drawn == want, f"{path}: notes differ\n drawn only: {sorted(set(drawn) - set(want))[:10]}\n"
                          f" listed only: {sorted(set(want) - set(drawn))[:10]}\n counts {len(drawn)} {len(want)}")
    x0, xs, y0, kh, top = dump["map"]
    for n in dump["notes"]:
        track, channel, key, start, end, velocity, _ = n["note"]
        corners = (x0 + start * xs, y0 + (top - key) * kh, x0 + end * xs, y0 + (top - key + 1) * kh)
        expect(all(abs(a - b) < 0.01 for a, b in zip(n["rect"], corners)),
               f"{path}: note {n['note']} drawn at {n['rect']}, expected {corners}")
    for track, count in strays.items():
        expect(dump["tracks"][track]["strays"] == count, f"{path}: track {track} strays {dump['tracks'][track]}")
    forms = time_forms()
    stamps = {}
    if forms:
        _, bars, _ = listing(path, "-g", cwd=cwd)
        _, seconds, _ = listing(path, "-s", cwd=cwd)
        bars, seconds = bars.split("\n"), seconds.split("\n")
        stamps = {n: (bars[line].split(" ")[0], seconds[line].split(" ")[0]) for n, line in expected}
    for n in dump["notes"]:
        want_stamp = stamps.get(n["note"], ("-", "-"))
        if forms and sorted(want).count(n["note"]) > 1:
            continue  # two equal notes: either stamp may be either's
        expect((n["bar"], n["seconds"]) == want_stamp,
               f"{path}: note {n['note']} stamped {n['bar']} {n['seconds']}, listings say {want_stamp}")
    return expected


# --- PNG ------------------------------------------------------------------------------------

def read_png(path):
    """The width, height and rows of RGB(A) bytes of an 8-bit, non-interlaced PNG."""
    with open(path, "rb") as f:
        data = f.read()
    expect(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path}: no PNG signature")
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
            expect(depth == 8 and colour_type in (2, 6) and interlace == 0, f"{path}: PNG kind {body.hex()}")
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    bpp = 3 if colour_type == 2 else 4
    stride = width * bpp
    rows, previous, i = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        if kind == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, previous))
        elif kind != 0:
            for x in range(stride):
                a = line[x - bpp] if x >= bpp else 0
                b = previous[x]
                c = previous[x - bpp] if x >= bpp else 0
                if kind == 1:
                    line[x] = (line[x] + a) & 255
                elif kind == 3:
                    line[x] = (line[x] + (a + b) // 2) & 255
                else:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, lambda x, y: "#%02x%02x%02x" % tuple(rows[y][x * bpp:x * bpp + 3])


def shade(colour, velocity):
    """The fill of a note, by the rule of the manual page: eight shades of the track's
    colour mixed with white, 30 % for velocities 0 to 15 up to all of it from 112."""
    level = min(velocity, 127) // 16
    f = 0.3 + 0.1 * level
    rgb = [int(colour[i:i + 2], 16) for i in (1, 3, 5)]
    return "#%02x%02x%02x" % tuple(int(255 - (255 - c) * f + 0.5) for c in rgb)


# --- The cases ------------------------------------------------------------------------------

def case_pairing(name):
    events, want, want_strays = PAIRING[name]
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "pairing.mid")
        with open(path, "wb") as f:
            f.write(smf([events]))
        status, out, err = view(path, "-n")
        expect(status == 0 and err == "", f"status {status}, stderr {err!r}")
        dump = parse_dump(out)
        drawn = sorted(n["note"] for n in dump["notes"])
        expect(drawn == sorted(want), f"drawn {drawn}, expected {sorted(want)}")
        expect(dump["tracks"][1]["strays"] == want_strays, f"track list {dump['tracks'][1]}")
        expect(dump["tracks"][1]["notes"] == len(want), f"track list {dump['tracks'][1]}")
        # A mark at the end of each note that its track's end closed, across its row.
        marks = sorted((n["rect"][2], n["rect"][1], n["rect"][3]) for n in dump["notes"] if n["note"][6])
        expect(len(dump["marks"]) == len(marks) and all(abs(a - b) < 0.01 for m, n in zip(sorted(dump["marks"]), marks)
                                                       for a, b in zip(m, n)), f"marks {dump['marks']}, notes {marks}")
        check_notes(path, dump)


def case_example_notes():
    status, out, err = view(ARGS.example, "-n")
    expect(status == 0 and err == "", f"status {status}, stderr {err!r}")
    dump = parse_dump(out)
    check_notes(ARGS.example, dump)
    tracks = dump["tracks"]
    expect([tracks[t]["name"] for t in (1, 2, 3)] == ["Ode to Joy", "Piano", "Bass"], f"{tracks}")
    expect((tracks[2]["instrument"], tracks[3]["instrument"]) == ("Acoustic Grand Piano", "Acoustic Bass"),
           f"{tracks}")
    expect((tracks[2]["channels"], tracks[3]["channels"], tracks[2]["notes"], tracks[3]["notes"]) ==
           ("1", "2", 15, 4), f"{tracks}")
    expect(dump["damage"] is None, f"damage bar on a whole file: {dump['damage']}")
    if time_forms():
        first = [n for n in dump["notes"] if n["note"][:4] == (2, 1, 64, 0)][0]
        expect((first["bar"], first["seconds"]) == ("1.1.0", "0.000000"), f"{first}")
        expect("1.1.0, 0.000000 s, tick 0" in dump["note-status"], dump["note-status"])
    else:
        print("midilist gives no -g or -s yet: the stamps are checked to be absent")
        expect("tick 0" in dump["note-status"], dump["note-status"])


CORPUS_FILES = ["jazz-soft/test-multichannel-chords-1.mid", "jazz-soft/test-karaoke-kar.mid",
                "jazz-soft/test-note-on-velocity.mid", "one-track/Maestro_1.mid",
                "unit-cases/misc_tuba-note-increasing-length.mid"]


def corpus_path(name):
    path = os.path.join(ARGS.corpus, name)
    if not os.path.isfile(path):
        print(f"SKIPPED: the shared corpus file {path} is absent")
        sys.exit(SKIP)
    return path


def case_corpus_notes():
    for name in CORPUS_FILES:
        path = corpus_path(name)
        status, out, err = view(path, "-n")
        expect(status == 0 and err == "", f"{name}: status {status}, stderr {err!r}")
        check_notes(path, parse_dump(out))
    # The karaoke file's lyrics reach the ruler as midilist lists them.
    _, out, _ = view(corpus_path("jazz-soft/test-karaoke-kar.mid"), "-n", size="1280x600")
    dump = parse_dump(out)
    _, text, _ = listing(corpus_path("jazz-soft/test-karaoke-kar.mid"))
    # A karaoke file's lyrics are the text events of its track that has one beginning with @.
    lyrics = [line.split('"', 1)[1][:-1] for line in text.split("\n") if " Meta Text " in line]
    lyrics = [lyric for lyric in lyrics[lyrics.index("@TMary Was A Little Lame"):] if not lyric.startswith("@")]
    shown = [label for label in dump["labels"] if not label.startswith("\u2669") and label not in ("4/4",)]
    expect(len(shown) >= 10 and all(label in lyrics for label in shown), f"labels {dump['labels'][:20]}")


def case_ruler_bars():
    """Bars follow the time signatures: 4/4 from 0, 3/4 from bar 3 (tick 768), 6/8 from bar 5
    (tick 1344); each numbered, where midilist's bars listing is there, as it stamps the
    signature's line."""
    track = [(0, meta(0x58, bytes([4, 2, 24, 8]))),
             (768, meta(0x58, bytes([3, 2, 24, 8]))),
             (576, meta(0x58, bytes([6, 3, 24, 8]))),
             (0, on(1, 60, 100)), (576, off(1, 60)), (0, END)]
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "bars.mid")
        with open(path, "wb") as f:
            f.write(smf([track]))
        status, out, err = view(path, "-n", size="1200x560")
        expect(status == 0 and err == "", f"status {status}, stderr {err!r}")
        dump = parse_dump(out)
        x0, xs = dump["map"][:2]
        want = [(x0 + tick * xs, number) for tick, number in
                ((0, 1), (384, 2), (768, 3), (1056, 4), (1344, 5), (1632, 6), (1920, 7))]
        got = dump["bars"]
        expect(len(got) == len(want) and all(n == m and abs(x - y) < 0.01 for (x, n), (y, m) in zip(got, want)),
               f"bars {got}, expected {want}")
        if time_forms():
            _, bars, _ = listing(path, "-g")
            signatures = [line.split(" ")[0] for line in bars.split("\n") if " TimeSig " in line]
            expect([s.split(".")[0] for s in signatures] == ["1", "3", "5"], f"midilist -g: {signatures}")


def case_picture():
    with tempfile.TemporaryDirectory() as work:
        picture = os.path.join(work, "example.png")
        status, out, err = view(ARGS.example, "-n", "-o", picture)
        expect(status == 0 and err == "", f"status {status}, stderr {err!r}")
        dump = parse_dump(out)
        width, height, pixel = read_png(picture)
        expect((width, height) == (800, 560), f"size {width}x{height}")
        colours = {t: dump["tracks"][t]["colour"] for t in (2, 3)}
        expect(colours[2] != colours[3], f"both tracks drawn in {colours[2]}")
        x0, xs, y0, kh, top = dump["map"]
        expected, _ = notes_from_listing(listing(ARGS.example)[1])
        for (track, channel, key, start, end, velocity, _), _ in expected:
            x = int(x0 + (start + end) / 2 * xs)
            y = int(y0 + (top - key + 0.5) * kh)
            want = shade(colours[track], velocity)
            expect(pixel(x, y) == want, f"note {track} {key} {start}: {pixel(x, y)} at {x},{y}, expected {want}")
        # PostScript of the roll, made by the canvas.
        postscript = os.path.join(work, "example.ps")
        status, out, err = view(ARGS.example, "-o", postscript)
        with open(postscript, "rb") as f:
            head = f.read(64)
        expect(status == 0 and err == "" and head.startswith(b"%!PS-Adobe-3.0"), f"{status} {err!r} {head!r}")
        # Elsewhere the background: keys 69 and 52 (a5, e4: white keys) and 68 and 51 (g#5,
        # d#4: black keys) hold no note; between two beat lines.
        for key, want in ((69, "#ffffff"), (68, "#eef0f3"), (52, "#ffffff"), (51, "#eef0f3")):
            for beat in range(0, 16, 3):
                x = int(x0 + (beat + 0.5) * 96 * xs)
                y = int(y0 + (top - key + 0.5) * kh)
                expect(pixel(x, y) == want, f"key {key} beat {beat}: {pixel(x, y)} at {x},{y}, expected {want}")


def case_hostile_text():
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "hostile.mid")
        with open(path, "wb") as f:
            f.write(hostile_file())
        status, out, err = view(path, "-n", "-o", os.path.join(work, "hostile.png"), cwd=work,
                                size="1200x700")
        expect(status == 0 and err == "", f"status {status}, stderr {err!r}")
        expect(sorted(os.listdir(work)) == ["hostile.mid", "hostile.png"], f"files made: {os.listdir(work)}")
        expect(not os.path.exists("PWNED"), "a file PWNED was made")
        dump = parse_dump(out)
        _, text, _ = listing(path)
        names = [line.split('"', 1)[1][:-1] for line in text.split("\n") if " Meta SeqName " in line
                 or " Meta TrkName " in line]
        shown = [dump["tracks"][t]["name"] for t in sorted(dump["tracks"])]
        expect(shown == names, f"names shown {[s[:60] for s in shown]}, listed {[n[:60] for n in names]}")
        expect(shown[0] == "[exec touch PWNED]" and shown[2] == 'nul\\0inside \\"quoted\\" back\\\\slash }'
               and len(shown[3]) == 10000, f"{[s[:60] for s in shown]}")
        lyrics = ["[exec touch PWNED]", "$env(HOME)", "{", "}\\\\n[", "\\0"]
        expect([label for label in dump["labels"] if not label.startswith("\u2669")] == lyrics,
               f"labels {dump['labels']}")
        expect("[exec touch PWNED]" in dump["note-status"], dump["note-status"])
        check_notes(path, dump)


def case_hostile_file_names():
    names = ["with space.mid", "[exec touch PWNED].mid", "$HOME.mid", "-n.mid", "<in.mid", "|pipe.mid",
             "2>err.mid", "&", "{brace.mid", "quote\".mid", "new\nline.mid", "back\\slash.mid"]
    with tempfile.TemporaryDirectory() as work:
        with open(ARGS.example, "rb") as f:
            data = f.read()
        for name in names:
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        for name in names:
            given = "./" + name if name.startswith("-") else name
            status, out, err = view(given, "-n", cwd=work)
            expect(status == 0 and err == "", f"{name}: status {status}, stderr {err!r}")
            expect(len(parse_dump(out)["notes"]) == 19, f"{name}: {len(parse_dump(out)['notes'])} notes")
        expect(sorted(os.listdir(work)) == sorted(names), f"files made: {sorted(os.listdir(work))}")


def case_damaged_file():
    path = corpus_path("jazz-soft/test-corrupt-file-missing-byte.mid")
    report = listing(path)[2]
    expect(report != "", "the damaged corpus file lists whole")
    with tempfile.TemporaryDirectory() as work:
        picture = os.path.join(work, "damaged.png")
        status, out, err = view(path, "-n", "-o", picture)
        expect(status == 1 and err == report, f"status {status}, stderr {err!r}, midilist's {report!r}")
        dump = parse_dump(out)
        expected = check_notes(path, dump)
        expect(len(expected) > 0, "no note before the damage")
        lines = len(listing(path)[1].split("\n")) - 1
        expect(dump["damage"] is not None and report.strip() in dump["damage"]
               and f"stopped after line {lines}," in dump["damage"], f"damage bar {dump['damage']}")
        # The picture has the bar across its top, in the bar's red.
        width, height, pixel = read_png(picture)
        expect(pixel(width // 2, 4) == "#c0392b" and pixel(3, 4) == "#c0392b", f"top {pixel(width // 2, 4)}")


def case_missing_file():
    with tempfile.TemporaryDirectory() as work:
        report = listing("missing.mid", cwd=work)[2]
        picture = os.path.join(work, "missing.png")
        status, out, err = view("missing.mid", "-o", picture, cwd=work)
        expect(status == 1 and err == report and out == "", f"status {status}, stdout {out!r}, stderr {err!r}")
        expect(not os.path.exists(picture), "a picture of a missing file was written")
        status, out, err = view("missing.mid", "-n", cwd=work)
        expect(status == 1 and err == report and out == "", f"status {status}, stdout {out!r}, stderr {err!r}")


def case_arguments():
    """Answered without a display: usage and version on standard output with status 0, a
    wrong argument on standard error with status 1, and a picture needs a display."""
    status, out, err = run([ARGS.midiview, "--help"])
    expect(status == 0 and out.startswith("usage: midiview ") and err == "", f"--help: {status} {out!r} {err!r}")
    status, out, err = run([ARGS.midiview, "--version"])
    expect((status, out, err) == (0, f"midiview {ARGS.version}\n", ""), f"--version: {status} {out!r} {err!r}")
    for argv, message in ((["-x"], "no such option: -x"), (["--help", "x.mid"], "no such option: --help"),
                          (["-o"], "option -o needs a value"), (["-n"], "-o and -n need a file"),
                          (["-g", "10x10", "x.mid"], "the size is WIDTHxHEIGHT"),
                          (["a.mid", "b.mid"], "one file at most")):
        status, out, err = run([ARGS.midiview, *argv])
        expect(status == 1 and out == "" and err.startswith(f"midiview: {message}") and "usage:" in err,
               f"{argv}: {status} {out!r} {err!r}")
    status, out, err = run([ARGS.midiview, "-n", ARGS.example])
    expect(status == 1 and out == "" and err.startswith("midiview: cannot open the display"),
           f"no display: {status} {out!r} {err!r}")


CASES = {"arguments": case_arguments, "ruler_bars": case_ruler_bars, "example_notes": case_example_notes, "corpus_notes": case_corpus_notes, "picture": case_picture,
         "hostile_text": case_hostile_text, "hostile_file_names": case_hostile_file_names,
         "damaged_file": case_damaged_file, "missing_file": case_missing_file}
CASES.update({"pairing_" + name: (lambda n=name: case_pairing(n)) for name in PAIRING})


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--midiview", "--midilist", "--example", "--corpus"):
        parser.add_argument(option, required=True)
    parser.add_argument("--version", default="")
    parser.add_argument("case", choices=sorted(CASES))
    ARGS = parser.parse_args()
    try:
        CASES[ARGS.case]()
    except AssertionError as problem:
        print(f"FAILED {ARGS.case}: {problem}")
        return 1
    print(f"passed {ARGS.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
