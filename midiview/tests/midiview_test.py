#!/usr/bin/env python3
"""Tests of midiview, run under Xvfb: one case a run, named on the command line.

usage: midiview_test.py --midiview PATH --midilist PATH --example FILE --corpus DIR
                        [--version VERSION] CASE

The notes that midiview draws (its -n output) are compared with notes worked out here from
midilist's listing alone, by a pairing written apart from the viewer's (this file shares no
code with it); the pairing rules have a table of small files with their notes written out;
pictures are read back with a PNG reader of this file's own. Standard library only.
Exit status 77 means skipped (the corpus is absent), which CTest shows as skipped; with
MIDILIST_REQUIRE_CORPUS set, the absence fails the case instead.
"""
import argparse
import math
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
    dump = {"tracks": {}, "notes": [], "labels": [], "bars": [], "marks": [], "damage": None, "ruler": [],
            "keylabels": {}, "lane": None, "columns": {}, "rows": {}, "boxes": [], "drumlane": None,
            "pedallane": None, "drumrows": {}, "legend": [], "legend-more": 0, "title": None}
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
                                  "rect": tuple(float(v) for v in f[7:11]), "bar": f[11], "seconds": f[12],
                                  "shown": f[13] == "1"})
        elif kind == "ruler":
            tick, row, shown, text = rest.split(" ", 3)
            dump["ruler"].append((int(tick), int(row), shown == "1", unquote(text)))
        elif kind == "keylabel":
            key, text = rest.split(" ", 1)
            dump["keylabels"][int(key)] = unquote(text)
        elif kind == "lane":
            dump["lane"] = tuple(int(v) for v in rest.split())
        elif kind == "column":
            column, width = rest.split(" ")
            dump["columns"][column] = int(width)
        elif kind == "row":
            f = rest.split()
            dump["rows"][int(f[0])] = tuple(int(v) for v in f[1:])
        elif kind == "mark":
            dump["marks"].append(tuple(float(v) for v in rest.split()))
        elif kind == "bar":
            x, number = rest.split(" ")
            dump["bars"].append((float(x), int(number)))
        elif kind in ("label", "barlabel"):
            x1, y1, x2, y2, text = rest.split(" ", 4)
            box = (float(x1), float(y1), float(x2), float(y2), unquote(text))
            dump["boxes"].append(box)
            if kind == "label":
                dump["labels"].append(box[4])
        elif kind in ("drumlane", "pedallane"):
            dump[kind] = tuple(int(v) for v in rest.split())
        elif kind == "drumrow":
            key, x1, y1, x2, y2, text = rest.split(" ", 5)
            dump["drumrows"][int(key)] = (float(x1), float(y1), float(x2), float(y2), unquote(text))
        elif kind == "legend":
            ident, x, y, w, h, text = rest.split(" ", 5)
            dump["legend"].append((ident, int(x), int(y), int(w), int(h), unquote(text)))
        elif kind == "legend-more":
            dump["legend-more"] = int(rest)
        elif kind == "title":
            dump["title"] = unquote(rest)
        elif kind == "damage":
            dump["damage"] = unquote(rest)
        elif kind in ("status", "note-status"):
            dump[kind] = unquote(rest)
    return dump


# --- Texts as they read, worked out from the listing ------------------------------------------

def listed_bytes(escaped):
    """The bytes that a quoted text of the listing stands for: \\" \\\\ \\0 \\n \\r \\xNN."""
    out, i = bytearray(), 0
    simple = {"n": 10, "r": 13, "0": 0, '"': 34, "\\": 92}
    while i < len(escaped):
        c = escaped[i]
        if c == "\\" and i + 1 < len(escaped) and escaped[i + 1] in simple:
            out.append(simple[escaped[i + 1]])
            i += 2
        elif c == "\\" and escaped[i + 1:i + 2] == "x" and len(escaped[i + 2:i + 4]) == 2:
            out.append(int(escaped[i + 2:i + 4], 16))
            i += 4
        else:
            out += c.encode("latin-1")
            i += 1
    return bytes(out)


def as_read(data):
    """Bytes of a text as midiview shows them: trailing NULs dropped, UTF-8 where they are,
    Latin-1 otherwise; tab, CR and LF as a space, other C0 controls as their pictures (U+2400
    on), DEL as U+2421, C1 controls as U+FFFD."""
    data = data.rstrip(b"\0")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = data.decode("latin-1")
    out = []
    for ch in text:
        code = ord(ch)
        if ch in "\t\r\n":
            out.append(" ")
        elif code < 32:
            out.append(chr(0x2400 + code))
        elif code == 127:
            out.append("\u2421")
        elif 0x80 <= code < 0xA0:
            out.append("\ufffd")
        else:
            out.append(ch)
    return "".join(out)


def lyric_as_read(escaped):
    """A lyric as the lyrics row shows it: its karaoke markup (a leading \\ or /) and the line
    breaks at its ends left out; None for one that shows nothing."""
    data = listed_bytes(escaped).rstrip(b"\0")
    if data[:1] in (b"\\", b"/"):
        data = data[1:]
    text = as_read(data.strip(b"\r\n"))
    return text if text.strip() else None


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


def note_skip_reason(reason):
    """Why the case is skipped, for ctest's console (MIDILIST_SKIP_REASONS, tests/CMakeLists.txt)."""
    path = os.environ.get("MIDILIST_SKIP_REASONS")
    if path:
        with open(path, "a") as f:
            f.write(f"view_{ARGS.case}: {reason}\n")


def corpus_path(name):
    """A file of the shared corpus. Without it the case is skipped, or fails when
    MIDILIST_REQUIRE_CORPUS is set (as CI sets it), as the other corpus tests do."""
    path = os.path.join(ARGS.corpus, name)
    if not os.path.isfile(path):
        if os.environ.get("MIDILIST_REQUIRE_CORPUS"):
            print(f"FAILED {ARGS.case}: the shared corpus file {path} is absent, and MIDILIST_REQUIRE_CORPUS is set: "
                  "the corpus tests cannot be left out")
            sys.exit(1)
        reason = f"the shared corpus file {path} is absent: skipped (put the shared corpus there, or configure with -DMIDILIST_CORPUS=DIR)"
        print(f"SKIPPED: {reason}")
        note_skip_reason(reason)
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
    lyrics = [lyric_as_read(lyric) for lyric in lyrics[lyrics.index("@TMary Was A Little Lame"):]
              if not lyric.startswith("@")]
    shown = [label for label in dump["labels"] if not label.startswith("\u2669") and label not in ("4/4",)]
    expect(len(shown) >= 10 and all(label in lyrics for label in shown), f"labels {dump['labels'][:20]}")
    # Read, not listed: the karaoke markup of a new line or paragraph is left out.
    expect(not any(label.startswith(("\\", "/")) for label in shown), f"markup shown: {shown[:20]}")


def case_ruler_bars():
    """Bars follow the time signatures: 4/4 from 0, 3/4 from bar 3 (tick 768), 6/8 from bar 5
    (tick 1344); each numbered, where midilist's bars listing is there, as it stamps the
    signature's line. Those of a later track hold in every track."""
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
    # The signatures of every track hold in every track, and one in the middle of a bar starts a
    # new bar there, as midilist's bars of the whole file count them: 4/4 in the second track,
    # then 3/4 at beat 2 of bar 3 (tick 864), where bar 4 begins; the first track's note ends at
    # bar 5 (tick 1152).
    tracks = [[(0, on(1, 60, 100)), (1152, off(1, 60)), (0, END)],
              [(0, meta(0x58, bytes([4, 2, 24, 8]))), (864, meta(0x58, bytes([3, 2, 24, 8]))), (0, END)]]
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "later.mid")
        with open(path, "wb") as f:
            f.write(smf(tracks))
        status, out, err = view(path, "-n", size="1200x560")
        expect(status == 0 and err == "", f"status {status}, stderr {err!r}")
        dump = parse_dump(out)
        x0, xs = dump["map"][:2]
        want = [(x0 + tick * xs, number) for tick, number in ((0, 1), (384, 2), (768, 3), (864, 4), (1152, 5))]
        got = dump["bars"][:len(want)]
        expect(all(n == m and abs(x - y) < 0.01 for (x, n), (y, m) in zip(got, want)) and len(got) == len(want),
               f"bars {got}, expected {want}")
        if time_forms():
            _, bars, _ = listing(path, "-g")
            ends = [line.split(" ")[0] for line in bars.split("\n") if " Off " in line]
            expect(ends == ["5.1.0"], f"midilist -g: the note ends at {ends}")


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
                                size="1600x700")
        expect(status == 0 and err == "", f"status {status}, stderr {err!r}")
        expect(sorted(os.listdir(work)) == ["hostile.mid", "hostile.png"], f"files made: {os.listdir(work)}")
        expect(not os.path.exists("PWNED"), "a file PWNED was made")
        dump = parse_dump(out)
        _, text, _ = listing(path)
        names = [as_read(listed_bytes(line.split('"', 1)[1][:-1])) for line in text.split("\n")
                 if " Meta SeqName " in line or " Meta TrkName " in line]
        shown = [dump["tracks"][t]["name"] for t in sorted(dump["tracks"])]
        expect(shown == names, f"names shown {[s[:60] for s in shown]}, listed {[n[:60] for n in names]}")
        expect(shown[0] == "[exec touch PWNED]" and shown[2] == 'nul\u2400inside "quoted" back\\slash }'
               and len(shown[3]) == 10000, f"{[s[:60] for s in shown]}")
        # The lyric of a NUL alone shows nothing; a backslash inside one is no markup.
        lyrics = ["[exec touch PWNED]", "$env(HOME)", "{", "}\\n["]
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
    """A damaged file is drawn up to the fault, under midilist's report with where the fault
    lies (-w), which goes to the standard error stream headless."""
    path = corpus_path("jazz-soft/test-corrupt-file-missing-byte.mid")
    report = listing(path, "-w")[2]
    expect(report == "Error: premature EOF (byte 267, track 1)\n", f"midilist -w reports {report!r}")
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


def case_many_tracks():
    """A file of 65,535 empty tracks (a real one of the corpus is such) lists and draws like
    any other: every track in the list, no note. It once took minutes to end, as Tk took
    the list down."""
    track = b"MTrk" + (4).to_bytes(4, "big") + bytes([0x00, 0xFF, 0x2F, 0x00])
    data = b"MThd" + (6).to_bytes(4, "big") + (1).to_bytes(2, "big") + (65535).to_bytes(2, "big") + (96).to_bytes(2, "big")
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "tracks.mid")
        with open(path, "wb") as f:
            f.write(data + track * 65535)
        picture = os.path.join(work, "tracks.png")
        status, out, err = view(path, "-n", "-o", picture)
        expect(status == 0 and err == "", f"status {status}, stderr {err!r}")
        dump = parse_dump(out)
        expect(len(dump["tracks"]) == 65535 and not dump["notes"], f"{len(dump['tracks'])} tracks, {len(dump['notes'])} notes")
        expect(read_png(picture)[0] > 0, "no picture")


def case_missing_file():
    with tempfile.TemporaryDirectory() as work:
        report = listing("missing.mid", cwd=work)[2]
        picture = os.path.join(work, "missing.png")
        status, out, err = view("missing.mid", "-o", picture, cwd=work)
        expect(status == 1 and err == report and out == "", f"status {status}, stdout {out!r}, stderr {err!r}")
        expect(not os.path.exists(picture), "a picture of a missing file was written")
        status, out, err = view("missing.mid", "-n", cwd=work)
        expect(status == 1 and err == report and out == "", f"status {status}, stdout {out!r}, stderr {err!r}")


def rmid(midi, data_length=None):
    """An RMID file: the MIDI file in the data chunk of a RIFF wrapper, after an INFO list of odd
    length (padded to an even one) and a DISP chunk; the data chunk's length may claim more."""
    info = b"INFO" + b"INAM" + struct.pack("<I", 5) + b"Ode!\x00" + b"\x00"
    chunks = b"LIST" + struct.pack("<I", len(info)) + info + b"DISP" + struct.pack("<I", 1) + b"x\x00"
    chunks += b"data" + struct.pack("<I", len(midi) if data_length is None else data_length) + midi
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"RMID" + chunks


def case_rmid_file():
    """An RMID file is drawn as the MIDI file inside it, with the same notes, stamps and picture;
    one whose data chunk runs past its end is drawn as a damaged file, under midilist's report;
    and, being a MIDI file, it is never written over by a picture."""
    with open(ARGS.example, "rb") as f:
        example = f.read()
    with tempfile.TemporaryDirectory() as work:
        song = os.path.join(work, "ode.rmi")
        # The same under the example's name, so that the status line of its picture names it alike.
        os.mkdir(os.path.join(work, "named"))
        named = os.path.join(work, "named", os.path.basename(ARGS.example))
        for path in (song, named):
            with open(path, "wb") as f:
                f.write(rmid(example))
        pictures = [os.path.join(work, name) for name in ("ode.png", "example.png", "named.png")]
        status, out, err = view(song, "-n", "-o", pictures[0])
        expect(status == 0 and err == "", f"status {status}, stderr {err!r}")
        dump = parse_dump(out)
        check_notes(song, dump)
        status, example_out, err = view(ARGS.example, "-n", "-o", pictures[1])
        expect(status == 0 and err == "", f"the example: status {status}, stderr {err!r}")
        notes = [sorted(n["note"] + (n["bar"], n["seconds"]) for n in d["notes"]) for d in (dump, parse_dump(example_out))]
        expect(notes[0] == notes[1] and len(notes[0]) == 19, f"notes of the RMID file {notes[0][:3]}..., of the example {notes[1][:3]}...")
        status, out, err = view(named, "-o", pictures[2])
        expect(status == 0 and err == "", f"named as the example: status {status}, stderr {err!r}")
        (w0, h0, p0), (w1, h1, p1) = (read_png(p) for p in pictures[1:])
        expect((w0, h0) == (w1, h1), f"sizes {w0}x{h0} and {w1}x{h1}")
        differ = [(x, y) for y in range(0, h0, 2) for x in range(0, w0, 2) if p0(x, y) != p1(x, y)]
        expect(not differ, f"the pictures differ at {len(differ)} points, first {differ[:3]}")
        # A picture is never written over an RMID file.
        status, out, err = run_bytes([ARGS.midiview, "-o", "ode.rmi", ARGS.example], cwd=work)
        expect((status, out, err) == (1, b"", b"midiview: cannot write ode.rmi: it is a MIDI file\n"), f"{status} {out!r} {err!r}")
        with open(song, "rb") as f:
            expect(f.read() == rmid(example), "the RMID file changed")
        # A data chunk that claims more than the file holds, cut inside the last track.
        cut = os.path.join(work, "cut.rmi")
        with open(cut, "wb") as f:
            f.write(rmid(example, len(example) + 100)[:-60])
        expect(listing(cut)[2] == "Error: RMID data chunk runs past the end of the file\n", f"midilist reports {listing(cut)[2]!r}")
        # Where the cut file ends, counted in the RIFF file: inside the second track.
        report = listing(cut, "-w")[2]
        expected = f"Error: RMID data chunk runs past the end of the file (byte {len(rmid(example)) - 60}, track 2)\n"
        expect(report == expected, f"midilist -w reports {report!r}")
        status, out, err = view(cut, "-n", "-o", os.path.join(work, "cut.png"))
        expect(status == 1 and err == report, f"status {status}, stderr {err!r}")
        dump = parse_dump(out)
        expect(len(check_notes(cut, dump)) > 0 and dump["damage"] is not None and report.strip() in dump["damage"],
               f"damage bar {dump['damage']}")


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
    status, out, err = run([ARGS.midiview, "-g", "16385x300", "x.mid"])
    expect(status == 1 and err.startswith("midiview: the size is WIDTHxHEIGHT, from 400x300 to 16384x16384"),
           f"-g 16385x300: {status} {out!r} {err!r}")
    for argv, message in ((["-t", "3-1", "-n", "x.mid"], "the tracks are numbers and ranges"),
                          (["-t", "0", "-n", "x.mid"], "the tracks are numbers and ranges"),
                          (["-r", "20-10", "-n", "x.mid"], "the range is bars FROM-TO"),
                          (["-r", "45s-30s", "-n", "x.mid"], "the range is bars FROM-TO"),
                          (["-z", "0", "-n", "x.mid"], "the width of a bar is a number of pixels"),
                          (["-t", "3", "x.mid"], "-t, -r and -z choose what -o and -n draw")):
        status, out, err = run([ARGS.midiview, *argv])
        expect(status == 1 and out == "" and err.startswith(f"midiview: {message}"), f"{argv}: {status} {out!r} {err!r}")
    # Without a display, -n and -o start a virtual one of their own where Xvfb is installed,
    # and say plainly what is missing where it is not: a size of leading zeros is decimal.
    without = tempfile.mkdtemp()
    try:
        for tool in ("tclsh",):
            os.symlink(subprocess.run(["sh", "-c", f"command -v {tool}"], capture_output=True, text=True).stdout.strip(),
                       os.path.join(without, tool))
        picture = os.path.join(without, "p.png")
        for argv in (["-n", ARGS.example], ["-g", "0400x0300", "-n", ARGS.example], ["-l", "-n", ARGS.example],
                     ["-o", picture, ARGS.example]):
            status, out, err = run([ARGS.midiview, *argv])
            expect(status == 0 and err == "" and ("-n" not in argv or out.count("\nnote ") == 19),
                   f"no display, {argv}: {status} {out[:200]!r} {err!r}")
        expect(read_png(picture)[:2] == (1200, 800), "no picture of 1200x800 without a display")
        env = {"PATH": without, "HOME": os.environ.get("HOME", "/")}
        result = subprocess.run([ARGS.midiview, "-n", ARGS.example], capture_output=True, env=env,
                                stdin=subprocess.DEVNULL, timeout=120)
        expect(result.returncode == 1 and result.stdout == b"" and result.stderr ==
               b"midiview: cannot open the display: DISPLAY is not set, and Xvfb, which midiview starts for -o and -n "
               b"without one, is not installed (Debian's package xvfb; or run midiview under xvfb-run)\n",
               f"no Xvfb: {result.returncode} {result.stdout[:100]!r} {result.stderr!r}")
    finally:
        for name in os.listdir(without):
            os.unlink(os.path.join(without, name))
        os.rmdir(without)
    # Where the picture goes is looked at before the display is.
    status, out, err = run([ARGS.midiview, "-o", "", ARGS.example])
    expect((status, out, err) == (1, "", "midiview: cannot write an empty name\n"), f"-o '': {status} {out!r} {err!r}")


# --- The window, driven ---------------------------------------------------------------------

DRIVE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "drive.tcl")


def drive(path, *steps, size="800x560", cwd=None):
    """Runs the driver (drive.tcl) on a file in a real window: the dumps of the window's state
    that its steps wrote (each as parse_dump reads it), and its other lines."""
    status, out, err = run(["tclsh", DRIVE, ARGS.midiview, path, size, *steps], cwd=cwd)
    expect(status == 0 and err == "", f"driver {steps}: status {status}, stderr {err!r}, stdout {out[-500:]!r}")
    dumps, lines, dump = [], [], None
    for line in out.splitlines():
        if line == "begin dump":
            dump = []
        elif line == "end dump":
            dumps.append(parse_dump("\n".join(dump)))
            dump = None
        else:
            (lines if dump is None else dump).append(line)
    return dumps, lines


def write_file(work, name, tracks, division=96):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(smf(tracks, division))
    return path


def tempo(microseconds):
    return meta(0x51, microseconds.to_bytes(3, "big"))


def signature(numerator, exponent):
    return meta(0x58, bytes([numerator, exponent, 24, 8]))


def notes_track(channel, notes, name=None, programs=()):
    """A track of notes, each (start, key, length, velocity), none overlapping another of its
    key, after its name and program changes."""
    events = []
    if name is not None:
        events.append((0, meta(0x03, name.encode())))
    for program in programs:
        events.append((0, bytes([0xC0 | (channel - 1), program])))
    timed = []
    for start, key, length, velocity in notes:
        timed += [(start, 1, on(channel, key, velocity)), (start + length, 0, off(channel, key))]
    last = 0
    for at, _, event in sorted(timed, key=lambda e: (e[0], e[1])):
        events.append((at - last, event))
        last = at
    return events + [(0, END)]


def lab(colour):
    """CIE L*a*b* (D65) of an sRGB colour #rrggbb."""
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(int(colour[i:i + 2], 16)) for i in (1, 3, 5))
    xyz = ((0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047, 0.2126 * r + 0.7152 * g + 0.0722 * b,
           (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883)
    fx, fy, fz = (t ** (1 / 3) if t > 0.008856 else 7.787 * t + 16 / 116 for t in xyz)
    return 116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)


def case_picture_sizes():
    """A picture as large as asked, whatever the screen (1280x1024 here): of the screen's own
    size (the menu bar once made the window too tall for it) and of more than twice it, drawn
    in tiles. Every note's middle is in its shade and the rows between are the background's,
    all over the picture; the headless window never shows a menu bar."""
    for size in ("1280x1024", "2900x2100"):
        with tempfile.TemporaryDirectory() as work:
            picture = os.path.join(work, "big.png")
            status, out, err = view(ARGS.example, "-n", "-o", picture, size=size)
            expect(status == 0 and err == "", f"{size}: status {status}, stderr {err!r}")
            dump = parse_dump(out)
            width, height, pixel = read_png(picture)
            expect(f"{width}x{height}" == size, f"{size}: picture of {width}x{height}")
            x0, xs, y0, kh, top = dump["map"]
            colours = {t: dump["tracks"][t]["colour"] for t in (2, 3)}
            for n in dump["notes"]:
                track, channel, key, start, end, velocity, _ = n["note"]
                x, y = int(x0 + (start + end) / 2 * xs), int(y0 + (top - key + 0.5) * kh)
                want = shade(colours[track], velocity)
                expect(pixel(x, y) == want, f"{size}: note {n['note']}: {pixel(x, y)} at {x},{y}, expected {want}")
            for key, want in ((69, "#ffffff"), (68, "#eef0f3"), (52, "#ffffff"), (51, "#eef0f3")):
                for beat in range(16):
                    x, y = int(x0 + (beat + 0.5) * 96 * xs), int(y0 + (top - key + 0.5) * kh)
                    expect(pixel(x, y) == want, f"{size}: key {key} beat {beat}: {pixel(x, y)} at {x},{y}")


def ruler_file(work):
    """A conductor track: 4/4, a tempo and a marker at tick 0; a tempo change every 48 ticks
    up to 3/4 at bar 5 (with a tempo and a marker), and 6/8 two bars on; and a track of notes."""
    events = [(0, signature(4, 2)), (0, tempo(500000)), (0, meta(0x06, b"Start"))]
    for i in range(1, 32):
        events.append((48, tempo(500000 + 1000 * i)))
    events += [(48, signature(3, 2)), (0, tempo(400000)), (0, meta(0x06, b"Waltz")), (576, signature(6, 3)), (0, END)]
    return write_file(work, "ruler.mid", [events, notes_track(1, [(0, 60, 2688, 100)])])


def case_ruler_labels():
    """Every time signature, tempo and marker has its place on the ruler, those of one tick
    side by side (so a signature at the tempo's tick shows); no signature is ever left out for
    a tempo, nor a tempo for a marker: the others take turns as the zoom makes room, and
    zoomed in all of them show. Pointing at a place tells all that stands there."""
    with tempfile.TemporaryDirectory() as work:
        path = ruler_file(work)
        _, text, _ = listing(path)
        wanted = sorted({int(line.split(" ")[0]) for line in text.split("\n")
                         if " TimeSig " in line or " Tempo " in line or " Meta Marker " in line})
        (fitted, zoomed), _ = drive(path, "dump", *(["key", "plus"] * 10), "dump")
        for dump, name in ((fitted, "fitted"), (zoomed, "zoomed in")):
            places = sorted({tick for tick, row, shown, text in dump["ruler"] if row == 1})
            expect(places == wanted, f"{name}: ruler places {places}, listing {wanted}")
        at = {}
        for tick, row, shown, text in fitted["ruler"]:
            at.setdefault(tick, []).append((shown, text))
        expect(at[0] == [(True, "4/4"), (True, "\u2669=120"), (False, "Start")], f"tick 0: {at[0]}")
        expect(at[1536][0] == (True, "3/4") and at[2112] == [(True, "6/8")], f"{at[1536]} {at[2112]}")
        expect(all(shown for tick, row, shown, text in fitted["ruler"] if "/" in text), "a signature hidden")
        expect("4/4" in fitted["labels"] and "6/8" in fitted["labels"], f"labels {fitted['labels']}")
        expect(not all(shown for tick, row, shown, text in fitted["ruler"]), "every tempo shown at the fit: the test shows nothing")
        expect(all(shown for _, _, shown, _ in zoomed["ruler"]), f"zoomed in, hidden: {zoomed['ruler']}")
        _, lines = drive(path, "hover-ruler", "1", "status")
        expect(lines == ['status "tick 0: 4/4 \u00b7 \u2669=120 \u00b7 Start"'], f"{lines}")


def drum_file(work):
    piano = notes_track(1, [(i * 96, 60 + (i % 8), 96, 90) for i in range(8)], name="Piano", programs=[0])
    drums = notes_track(10, [(i * 96, (36, 38, 42, 38)[i % 4], 24, 100) for i in range(8)], name="Drums")
    return write_file(work, "drums.mid", [piano, drums])


def case_drums():
    """Every note of channel 10 is a hit of the drum lane under the roll, once, and none is in the
    roll: a short mark at its start in the row of its drum, named whole by the General MIDI map
    (the longest names too); a drum track takes the drums' grey of its own; the window points
    at, shows alone and hides the drums as any track."""
    with tempfile.TemporaryDirectory() as work:
        path = drum_file(work)
        picture = os.path.join(work, "drums.png")
        status, out, err = view(path, "-n", "-o", picture)
        expect(status == 0 and err == "", f"status {status}, stderr {err!r}")
        dump = parse_dump(out)
        expect(dump["tracks"][2]["colour"] == "#6b6e73" and dump["tracks"][1]["colour"] == "#1f6fb4",
               f"colours {dump['tracks']}")
        expect(dump["keylabels"].get(60) == "C4", f"{dump['keylabels']}")
        names = {36: "Bass Drum 1", 38: "Acoustic Snare", 42: "Closed Hi-Hat"}
        expect({k: v[4] for k, v in dump["drumrows"].items()} == names, f"drum rows {dump['drumrows']}")
        lx, ly, lw, lh = dump["drumlane"]
        x0, xs = dump["map"][:2]
        width, height, pixel = read_png(picture)
        hits = [n for n in dump["notes"] if n["note"][1] == 10]
        expect(len(hits) == 8, f"{len(hits)} hits")
        drum_fill = shade("#6b6e73", 100)
        for n in hits:
            track, channel, key, start, end, velocity, _ = n["note"]
            x1, y1, x2, y2 = n["rect"]
            row = dump["drumrows"][key]
            expect(lx <= x1 and x2 <= lx + lw and row[1] <= y1 and y2 <= row[3] and x2 - x1 <= 4
                   and abs((x1 + x2) / 2 - (x0 + start * xs)) < 0.01, f"hit {n['note']} at {n['rect']}, row {row}")
            expect(pixel(round((x1 + x2) / 2), round((y1 + y2) / 2)) == drum_fill, f"hit {n['note']}: {pixel(round((x1 + x2) / 2), round((y1 + y2) / 2))}")
        # Nothing of the drums' grey in the roll.
        rx, ry, rw, rh = dump["roll"]
        greys = {shade("#6b6e73", v) for v in range(0, 128, 16)}
        found = [(x, y) for y in range(ry, ry + rh, 2) for x in range(rx, rx + rw, 2) if pixel(x, y) in greys]
        expect(not found, f"drum colours in the roll at {found[:5]}")
        # The names of the lane's rows read whole, the longest of the map too.
        long = notes_track(10, [(i * 96, key, 24, 100) for i, key in enumerate((35, 62, 27, 81, 87))], name="Kit")
        path_long = write_file(work, "long.mid", [long])
        status, out, err = view(path_long, "-n")
        rows = parse_dump(out)["drumrows"]
        want = {35: "Acoustic Bass Drum", 62: "Mute Hi Conga", 27: "High Q", 81: "Open Triangle", 87: "Open Surdo"}
        lane = parse_dump(out)["drumlane"]
        expect(status == 0 and {k: v[4] for k, v in rows.items()} == want
               and all(0 <= v[0] and v[2] <= lane[0] for v in rows.values()), f"rows {rows}, lane {lane}")
        snare = [i for i, n in enumerate(dump["notes"]) if n["note"][1:3] == (10, 38)][0]
        piano = [i for i, n in enumerate(dump["notes"]) if n["note"][1] == 1][0]
        dumps, _ = drive(path, "hover-hit", str(snare), "dump", "hover-note", str(piano), "dump",
                         "select", "2", "key", "s", "dump", "key", "s", "dump", "click", "2", "#1", "dump")
        hovered, hovered_piano, solo, again, hidden = dumps
        expect("\u00b7 channel 10 \u00b7 Acoustic Snare (key 38, General MIDI percussion) \u00b7" in hovered["status"],
               hovered["status"])
        expect("\u00b7 channel 1 \u00b7 C4 (key 60; middle C is C4) \u00b7" in hovered_piano["status"],
               hovered_piano["status"])
        for d, name, piano_shown, drums_shown in ((solo, "solo", False, True), (again, "again", True, True),
                                                  (hidden, "hidden", True, False)):
            expect(all(n["shown"] == (drums_shown if n["note"][1] == 10 else piano_shown) for n in d["notes"]),
                   f"{name}: {[(n['note'][:3], n['shown']) for n in d['notes']]}")


def case_octaves():
    """Keys are named with middle C as C4 unless -l asks for midilist's names (c5), on the
    keys and in a note's details, which say which naming they use; the View menu and o switch."""
    for flags, names, detail in (([], {60: "C4", 64: "E4", 61: "C#4", 48: "C3"}, "E4 (key 64; middle C is C4)"),
                                 (["-l"], {60: "c5", 64: "e5", 61: "c#5", 48: "c4"},
                                  "e5 (key 64; midilist's names, middle C is c5)")):
        status, out, err = view(ARGS.example, "-n", *flags)
        expect(status == 0 and err == "", f"{flags}: status {status}, stderr {err!r}")
        dump = parse_dump(out)
        expect(all(dump["keylabels"].get(k) == v for k, v in names.items()), f"{flags}: {dump['keylabels']}")
        expect(f"\u00b7 channel 1 \u00b7 {detail} \u00b7" in dump["note-status"], f"{flags}: {dump['note-status']}")
    (listed, named, back), _ = drive(ARGS.example, "menu", "View", "Keys named as midilist", "hover-note", "0", "dump",
                                     "key", "o", "dump", "menu", "View", "Keys named with middle C", "dump")
    expect(listed["keylabels"].get(60) == "c5" and "e5 (key 64; midilist's names" in listed["status"],
           f"{listed['keylabels'].get(60)} {listed['status']}")
    expect(named["keylabels"].get(60) == "C4" and back["keylabels"].get(60) == "C4",
           f"{named['keylabels'].get(60)} {back['keylabels'].get(60)}")


def case_palette():
    """Twenty tracks of notes get twenty colours that stay apart (CIE76 difference of 20 at
    least, and from the drums' grey), the 21st the first again; each track's colour is the
    same in the list's swatch, its notes at full velocity and its sticks in the lane."""
    tracks = [notes_track(1 + i % 9, [(i * 48, 40 + 2 * i, 48, 127)], name=f"T{i + 1}") for i in range(21)]
    tracks.append(notes_track(10, [(21 * 48, 38, 48, 127)], name="Drums"))
    with tempfile.TemporaryDirectory() as work:
        path = write_file(work, "palette.mid", tracks)
        picture = os.path.join(work, "palette.png")
        status, out, err = view(path, "-n", "-o", picture, size="1100x760")
        expect(status == 0 and err == "", f"status {status}, stderr {err!r}")
        dump = parse_dump(out)
        colours = [dump["tracks"][t]["colour"] for t in range(1, 23)]
        expect(len(set(colours[:20])) == 20 and colours[20] == colours[0], f"colours {colours}")
        for i, a in enumerate(colours[:20] + [colours[21]]):
            for b in colours[i + 1:20] + ([colours[21]] if i < 20 else []):
                difference = sum((p - q) ** 2 for p, q in zip(lab(a), lab(b))) ** 0.5
                expect(difference >= 20, f"{a} and {b} differ by {difference:.1f}")
        width, height, pixel = read_png(picture)
        x0, xs, y0, kh, top = dump["map"]
        lx, ly, lw, lh = dump["lane"]
        for n in dump["notes"]:
            track, channel, key, start, end, velocity, _ = n["note"]
            colour = dump["tracks"][track]["colour"]
            x, y = int(x0 + (start + end) / 2 * xs), int(y0 + (top - key + 0.5) * kh)
            if channel == 10:  # a hit of the drum lane
                x, y = int((n["rect"][0] + n["rect"][2]) / 2), int((n["rect"][1] + n["rect"][3]) / 2)
            expect(pixel(x, y) == colour, f"track {track}: note {pixel(x, y)}, colour {colour}")
            stick = {pixel(round(x0 + start * xs) + d, ly + lh - 8) for d in (-1, 0, 1)}
            expect(colour in stick, f"track {track}: stick {stick}, colour {colour}")
            # The figure's legend: the track's entry, its swatch in the colour.
            entry = [e for e in dump["legend"] if e[0] == f"t{track}"]
            expect(len(entry) == 1, f"track {track}: legend {entry}")
            lx, ly_, lw_, lh_ = entry[0][1:5]
            expect(pixel(lx + 6, ly_ + 9) == colour, f"track {track}: swatch {pixel(lx + 6, ly_ + 9)}, colour {colour}")


def case_track_list():
    """The track list shows names, instruments and counts in full: each column at least as
    wide as its widest text (six-digit counts too); a name too long for any column shows whole
    in a tip when the pointer rests on it."""
    busy = [(i * 2, 40 + i % 40, 1, 64) for i in range(100000)]
    with tempfile.TemporaryDirectory() as work:
        path = write_file(work, "list.mid", [
            notes_track(1, [(0, 40, 96, 80)], name="Electric Bass (finger) and more", programs=[33, 30]),
            notes_track(2, [(0, 50, 96, 80)], name="Distortion Guitar", programs=[30]),
            notes_track(3, busy, name="Busy")])
        _, lines = drive(path, "columns", size="1600x700")
        widths = {line.split(" ")[1]: tuple(int(v) for v in line.split(" ")[2:]) for line in lines
                  if line.startswith("column ")}
        expect(set(widths) == {"name", "channels", "instrument", "notes", "strays"}, f"{lines}")
        for column, (width, widest) in widths.items():
            expect(width >= widest + 8, f"column {column}: {width} px for a text of {widest} px")
        long_name = "A name that no column would hold whole " * 8
        path = write_file(work, "long.mid", [notes_track(1, [(0, 40, 96, 80)], name=long_name)])
        _, lines = drive(path, "hover-cell", "1", "name", "tip", "hover-cell", "1", "notes", "tip")
        expect(lines == [f"tip 1 \"{long_name}\"", 'tip 0 ""'], f"{lines}")


def case_velocity_lane():
    """Under the roll, a stick for each note from the lane's foot, as high as its velocity,
    in its track's colour; View, Velocity lane (or v) hides it, and the roll takes its room."""
    velocities = (1, 32, 64, 100, 127)
    with tempfile.TemporaryDirectory() as work:
        path = write_file(work, "lane.mid", [notes_track(1, [(i * 192, 60, 96, v) for i, v in enumerate(velocities)])])
        picture = os.path.join(work, "lane.png")
        status, out, err = view(path, "-n", "-o", picture)
        expect(status == 0 and err == "", f"status {status}, stderr {err!r}")
        dump = parse_dump(out)
        width, height, pixel = read_png(picture)
        x0, xs = dump["map"][:2]
        lx, ly, lw, lh = dump["lane"]
        colour = dump["tracks"][1]["colour"]
        heights = []
        for n in dump["notes"]:
            x = round(x0 + n["note"][3] * xs)
            fill = shade(colour, n["note"][5])  # a stem in its note's colour
            column = [y for y in range(ly, ly + lh) if fill in {pixel(x + d, y) for d in (-1, 0, 1)}]
            heights.append(len(column))
        want = [round(v * (lh - 6) / 127) for v in velocities]
        expect(all(abs(h - w) <= 1 for h, w in zip(heights, want)), f"stick heights {heights}, expected {want}")
        (shown, hidden, again), _ = drive(path, "dump", "menu", "View", "Velocity lane", "dump", "key", "v", "dump")
        expect(shown["lane"] is not None and hidden["lane"] is None and again["lane"] == shown["lane"],
               f"lanes {shown['lane']} {hidden['lane']} {again['lane']}")
        expect(hidden["roll"][3] == shown["roll"][3] + lh, f"rolls {shown['roll']} {hidden['roll']}")


def case_menus():
    """Every key a menu shows is bound as shown (f, not F), and does what the entry does;
    Solo says that it hides the other tracks (the viewer makes no sound)."""
    (fitted, zoomed, refitted), lines = drive(ARGS.example, "accelerators", "text", ".ui.body.tracks.buttons.solo",
                                              "dump", "key", "plus", "key", "plus", "dump", "key", "f", "dump")
    accelerators = [line for line in lines if line.startswith("accelerator ")]
    expect(len(accelerators) >= 14 and all(line.endswith(" 1") for line in accelerators), f"{accelerators}")
    expect(any(" f <KeyPress-f> 1" in line for line in accelerators), f"{accelerators}")
    expect(any("Solo: show the selected track alone, hiding the others" in line for line in accelerators), f"{accelerators}")
    expect('text "Solo (hides the others)"' in lines, f"{lines}")
    expect(zoomed["map"][1] > fitted["map"][1] * 2 and refitted["map"] == fitted["map"],
           f"maps {fitted['map']} {zoomed['map']} {refitted['map']}")


def case_one_note_tracks():
    """4,096 tracks of one note each: every note drawn, and a track shown alone, hidden and
    shown again touches only what it must (each track's notes by their own items)."""
    body = bytes([0x00, 0x90, 60, 100, 0x60, 0x80, 60, 64, 0x00, 0xFF, 0x2F, 0x00])
    track = b"MTrk" + len(body).to_bytes(4, "big") + body
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "tracks.mid")
        with open(path, "wb") as f:
            f.write(b"MThd" + struct.pack(">IHHH", 6, 1, 4096, 96) + track * 4096)
        (solo, hidden, again), _ = drive(path, "select", "2000", "key", "s", "dump", "key", "s",
                                         "click", "3", "#1", "dump", "click", "3", "#1", "dump")
        expect(len(solo["notes"]) == 4096, f"{len(solo['notes'])} notes")
        expect([n["note"][0] for n in solo["notes"] if n["shown"]] == [2000], "solo shows other tracks")
        expect([n["note"][0] for n in hidden["notes"] if not n["shown"]] == [3], "hiding track 3")
        expect(all(n["shown"] for n in again["notes"]), "track 3 shown again")
        expect(again["tracks"][3]["shown"] == "\u2713" and hidden["tracks"][3]["shown"] == "\u2013",
               f"{hidden['tracks'][3]} {again['tracks'][3]}")


# --- The figure of -o, and its choices ----------------------------------------------------------

def band_file(work):
    """A band in little: a drum kit on channel 10, bass, a piano with its sustain pedal, a lead
    named in UTF-8 and a track without notes."""
    kit = notes_track(10, [(i * 48, (36, 42, 38, 42)[i % 4], 12, 100) for i in range(32)], name="Kit")
    bass = notes_track(2, [(i * 192, 40 + (i % 3) * 5, 180, 90) for i in range(8)], name="Bass", programs=[33])
    piano = timed_track([(i * 384 + 380 * off, 1 - off, (on(3, 60 + k, 80) if not off else off_(3, 60 + k)))
                         for i in range(4) for k in (0, 4, 7) for off in (0, 1)]
                        + [(100, 1, bytes([0xB2, 64, 127])), (300, 0, bytes([0xB2, 64, 0]))],
                        name="Piano", program=(3, 0))
    lead = notes_track(4, [(i * 96, 72 + i % 5, 90, 110) for i in range(16)], name="B\u266d Lead", programs=[80])
    words = [(0, meta(0x03, b"Words")), (0, END)]
    return write_file(work, "band.mid", [kit, bass, piano, lead, words])


def off_(channel, key):
    return off(channel, key)


def timed_track(events, name=None, program=None):
    """A track of (tick, order, event bytes) at their ticks, after its name and program."""
    out = []
    if name is not None:
        out.append((0, meta(0x03, name.encode())))
    if program is not None:
        out.append((0, bytes([0xC0 | (program[0] - 1), program[1]])))
    last = 0
    for at, _, event in sorted(events, key=lambda e: (e[0], e[1])):
        out.append((at - last, event))
        last = at
    return out + [(0, END)]


def ocr_words(picture):
    """The words that tesseract reads in a picture, lower case, or None without tesseract."""
    try:
        result = subprocess.run(["tesseract", picture, "-"], capture_output=True, timeout=120)
    except FileNotFoundError:
        return None
    return result.stdout.decode("utf-8", "replace").lower()


def case_figure():
    """A picture of -o is a figure: no widget of the window is in it (no button text that
    tesseract reads, no pixel of the scroll bars' colours, which a picture of the window has);
    a title line with the file, its format, tracks, notes, bars and seconds as midilist stamps
    its end; a legend that holds every track drawn, in its colour, and only those."""
    with tempfile.TemporaryDirectory() as work:
        path = band_file(work)
        picture = os.path.join(work, "figure.png")
        window = os.path.join(work, "window.png")
        status, out, err = view(path, "-n", "-o", picture, size="1200x800")
        expect(status == 0 and err == "", f"status {status}, stderr {err!r}")
        dump = parse_dump(out)
        drive(path, "picture", window, size="1200x800")
        _, seconds, _ = listing(path, "-sg")
        ends = [line.split(" ")[:2] for line in seconds.split("\n") if line.endswith(" Meta TrkEnd")]
        last = max(ends, key=lambda e: float(e[0]))
        bar, beat, tick = (int(v) for v in last[1].split("."))
        bars = bar - 1 if (beat, tick) == (1, 0) else bar
        expect(dump["title"] == f"band.mid \u00b7 format 1 \u00b7 5 tracks \u00b7 {len(dump['notes'])} notes \u00b7 {bars} bars \u00b7 "
                                f"{float(last[0]):.1f} s", f"title {dump['title']!r}")
        drawn = [f"t{t}" for t, track in sorted(dump["tracks"].items()) if track["notes"] > 0]
        expect([e[0] for e in dump["legend"]] == drawn, f"legend {dump['legend']}, tracks drawn {drawn}")
        expect([e[5] for e in dump["legend"]] == ["1  Kit \u00b7 percussion", "2  Bass \u00b7 Electric Bass (finger)",
                                                  "3  Piano \u00b7 Acoustic Grand Piano",
                                                  "4  B\u266d Lead \u00b7 Lead 1 (square)"], f"legend {dump['legend']}")
        width, height, pixel = read_png(picture)
        for ident, x, y, w, h, text in dump["legend"]:
            colour = dump["tracks"][int(ident[1:])]["colour"]
            expect(pixel(x + 6, y + 9) == colour, f"{ident}: swatch {pixel(x + 6, y + 9)}, colour {colour}")
        # The roll over the whole width: from the keys to the picture's edge.
        rx, ry, rw, rh = dump["roll"]
        expect(rx <= 120 and rx + rw == width, f"roll {dump['roll']} in a picture {width} wide")
        # The scroll bars' colours (Tk's default theme) are in the window's picture, not the figure's.
        bars_colours = {"#d9d9d9", "#c3c3c3"}
        ww, wh, wpixel = read_png(window)
        # Areas of them, 3 by 3 pixels: the edges of letters may have a pixel of the same grey.
        count = lambda get, w, h: sum(1 for y in range(1, h - 1, 2) for x in range(1, w - 1, 2) if get(x, y) in bars_colours
                                      and all(get(x + dx, y + dy) == get(x, y) for dx in (-1, 0, 1) for dy in (-1, 0, 1)))
        expect(count(wpixel, ww, wh) > 100, "the window's picture has no scroll bar: the check shows nothing")
        expect(count(pixel, width, height) == 0, "scroll bar colours in the figure")
        words = ocr_words(picture)
        if words is None:
            print("tesseract is not installed: the figure's words are not read")
            return
        window_words = ocr_words(window)
        for word in ("show", "hide", "solo"):
            expect(word in window_words, f"tesseract reads no {word!r} in the window's picture: {window_words[:300]!r}")
            expect(word not in words, f"{word!r} in the figure: {words[:400]!r}")
        for word in ("band.mid", "format 1", "bass", "piano", "kit"):
            expect(word in words, f"tesseract reads no {word!r} in the figure: {words[:400]!r}")


def case_figure_choices():
    """-t draws the tracks chosen (the others hidden and out of the legend), -r a range of bars
    or of seconds from its first tick at the roll's left, -z the width of a bar, the picture's
    width following from the range; the same with channel colours (-c): the legend holds the
    channels drawn."""
    with tempfile.TemporaryDirectory() as work:
        path = band_file(work)  # 4/4 at 96 ticks a quarter: a bar is 384 ticks, 0.5 s a beat
        picture = os.path.join(work, "chosen.png")
        status, out, err = view(path, "-n", "-o", picture, "-t", "2,3-4", "-r", "2-3", "-z", "200")
        expect(status == 0 and err == "", f"status {status}, stderr {err!r}")
        dump = parse_dump(out)
        width, height, pixel = read_png(picture)
        x0, xs = dump["map"][:2]
        rx, ry, rw, rh = dump["roll"]
        expect(abs(xs * 384 - 200) < 1e-6, f"a bar is {xs * 384} pixels")
        expect(width == int(math.ceil(rx + 2 * 200 + 8)), f"width {width}, roll at {rx}")
        expect(abs(x0 + 384 * xs - (rx + 4)) < 0.01, f"bar 2 at {x0 + 384 * xs}, roll from {rx}")
        expect([e[0] for e in dump["legend"]] == ["t2", "t3", "t4"], f"legend {dump['legend']}")
        expect(all(n["shown"] == (n["note"][0] in (2, 3, 4)) for n in dump["notes"]), "tracks shown")
        expect("bars 2 to 3 shown" in dump["title"], dump["title"])
        # Seconds: 120 quarter notes a minute, so 1 s to 2 s is from tick 192 to tick 384.
        status, out, err = view(path, "-n", "-r", "1s-2s", "-z", "100")
        dump = parse_dump(out)
        x0, xs = dump["map"][:2]
        expect(status == 0 and abs(x0 + 192 * xs - (dump["roll"][0] + 4)) < 0.01, f"{status} {err!r} {dump['map']}")
        # Coloured by channel: the legend holds channels; the colours are the channels'.
        status, out, err = view(path, "-n", "-c", "-t", "1-2")
        dump = parse_dump(out)
        expect(status == 0 and [e[0] for e in dump["legend"]] == ["c2", "c10"], f"{status} {err!r} {dump['legend']}")


def case_texts():
    """Names, markers and lyrics read as they are meant to: UTF-8, Latin-1, trailing NULs
    dropped, a NUL inside shown as \u2400; in the lyrics row the karaoke markup (\\ and /) and
    the @ headers left out, never printed."""
    tracks = [
        [(0, meta(0x03, b"B\xe2\x99\xad Clarinet")), (0, meta(0x06, b"Coda \xe2\x80\x94 fin")), (0, on(1, 60, 90)),
         (96, off(1, 60)), (0, END)],
        [(0, meta(0x03, b"Piccolo\x00\x00")), (0, meta(0x05, b"Caf\xc3\xa9\x00")), (0, on(2, 62, 90)), (96, off(2, 62)),
         (0, END)],
        [(0, meta(0x03, b"Se\xf1or")), (0, meta(0x01, b"@KMIDI KARAOKE FILE")), (0, meta(0x01, b"@TSong")),
         (192, meta(0x01, b"\\You")), (192, meta(0x01, b"/are")), (192, meta(0x01, b" my\r")), (0, END)],
        [(0, meta(0x03, b"a\x00b")), (0, on(3, 64, 90)), (960, off(3, 64)), (0, END)]]
    with tempfile.TemporaryDirectory() as work:
        path = write_file(work, "texts.mid", tracks)
        status, out, err = view(path, "-n", size="1600x600")
        expect(status == 0 and err == "", f"status {status}, stderr {err!r}")
        dump = parse_dump(out)
        names = [dump["tracks"][t]["name"] for t in (1, 2, 3, 4)]
        expect(names == ["B\u266d Clarinet", "Piccolo", "Se\u00f1or", "a\u2400b"], f"names {names}")
        expect(sorted(dump["labels"]) == sorted(["Coda \u2014 fin", "Caf\u00e9", "You", "are", " my"])
               or sorted(label for label in dump["labels"] if not label.startswith("\u2669")) ==
               sorted(["Coda \u2014 fin", "Caf\u00e9", "You", "are", " my"]), f"labels {dump['labels']}")
        # The names as the independent decoder of this file reads the listing.
        _, text, _ = listing(path)
        listed = [as_read(listed_bytes(line.split('"', 1)[1][:-1])) for line in text.split("\n")
                  if " Meta TrkName " in line or " Meta SeqName " in line]
        expect(listed == names, f"listed {listed}")


def concerto_file(work):
    """Meters that change every bar or two, some at once, a tempo every beat and markers: labels
    that must take turns. 4/4 twice in a row, which shows once."""
    events, tick = [], 0
    meters = [(4, 2), (4, 2), (3, 4), (5, 3), (7, 3), (2, 2), (6, 3), (3, 1), (9, 3), (12, 3), (5, 2)] * 3
    for i, (numerator, exponent) in enumerate(meters):
        events.append((tick, signature(numerator, exponent)))
        if i % 4 == 0:
            events.append((tick, meta(0x06, f"Section {i // 4 + 1}".encode())))
        bar = numerator * 384 // (1 << exponent)
        for beat in range(numerator):
            events.append((tick + beat * bar // numerator, tempo(400000 + 7919 * (i + beat) % 200000)))
        tick += bar * (1 + i % 2)
    timed, last = [], 0
    for at, event in sorted(events, key=lambda e: e[0]):
        timed.append((at - last, event))
        last = at
    return write_file(work, "concerto.mid", [timed + [(0, END)], notes_track(1, [(0, 60, tick, 100)])])


def overlaps(boxes):
    out = []
    ordered = sorted(boxes)
    for i, a in enumerate(ordered):
        for b in ordered[i + 1:]:
            if b[0] >= a[2]:
                break
            if a[1] < b[3] and b[1] < a[3]:
                out.append((a, b))
    return out


def case_ruler_turns():
    """The ruler's labels and bar numbers never overlap, at any zoom (their boxes, as -n and the
    window give them); a signature shows only where the meter changes."""
    with tempfile.TemporaryDirectory() as work:
        path = concerto_file(work)
        for size in ("800x500", "1600x500", "4000x600"):
            status, out, err = view(path, "-n", size=size)
            dump = parse_dump(out)
            expect(status == 0 and err == "" and dump["boxes"], f"{size}: {status} {err!r}")
            expect(not overlaps(dump["boxes"]), f"{size}: overlapping {overlaps(dump['boxes'])[:3]}")
        dumps, _ = drive(path, "dump", *(["key", "plus", "dump"] * 8), size="1000x500")
        for i, dump in enumerate(dumps):
            expect(not overlaps(dump["boxes"]), f"zoom {i}: overlapping {overlaps(dump['boxes'])[:3]}")
        fours = [tick for tick, row, shown, text in dumps[-1]["ruler"] if text == "4/4"]
        _, text, _ = listing(path)
        listed = [line.split(" TimeSig ")[1].split(" ")[0] for line in text.split("\n") if " TimeSig " in line]
        changes = [sig for i, sig in enumerate(listed) if i == 0 or sig != listed[i - 1]]
        sigs = [text for tick, row, shown, text in dumps[-1]["ruler"] if "/" in text and not text.startswith("\u2669")]
        expect(sigs == changes and len(changes) < len(listed), f"signatures {sigs}, changes {changes}")


def case_channels():
    """A format 0 song of three channels: coloured by channel (-c, or View), three colours, and
    Hide and Solo then work on channels as on tracks; the velocity lane's stems stand in their
    notes' colour, the softer over the louder so that both show."""
    events = []
    for i in range(8):
        events += [(i * 96, 1, on(1, 60 + i, 110)), (i * 96 + 90, 0, off(1, 60 + i)),
                   (i * 96, 1, on(2, 48 + i, 40)), (i * 96 + 90, 0, off(2, 48 + i)),
                   (i * 96 + 48, 1, on(10, 36 + i % 2 * 2, 100)), (i * 96 + 58, 0, off(10, 36 + i % 2 * 2))]
    timed, last = [], 0
    for at, _, event in sorted(events, key=lambda e: (e[0], e[1])):
        timed.append((at - last, event))
        last = at
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "song.mid")
        body = b"".join(vlq(d) + e for d, e in timed + [(0, END)])
        with open(path, "wb") as f:
            f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(body)) + body)
        picture = os.path.join(work, "song.png")
        status, out, err = view(path, "-n", "-c", "-o", picture)
        expect(status == 0 and err == "", f"status {status}, stderr {err!r}")
        dump = parse_dump(out)
        width, height, pixel = read_png(picture)
        x0, xs, y0, kh, top = dump["map"]
        lx, ly, lw, lh = dump["lane"]
        colours = {}
        for n in dump["notes"]:
            track, channel, key, start, end, velocity, _ = n["note"]
            x1, y1, x2, y2 = n["rect"]
            colours.setdefault(channel, set()).add(pixel(int((x1 + x2) / 2), int((y1 + y2) / 2)))
        expect(all(len(c) == 1 for c in colours.values()) and len(set.union(*colours.values())) == 3, f"{colours}")
        expect([e[0] for e in dump["legend"]] == ["c1", "c2", "c10"], f"legend {dump['legend']}")
        # At each start, the soft stem (channel 2) low down, the loud one (channel 1) above it.
        c1 = [c for c in colours[1]][0]
        soft = [n for n in dump["notes"] if n["note"][1] == 2]
        for n in soft[:4]:
            x = round(x0 + n["note"][3] * xs)
            low = {pixel(x + d, ly + lh - 6) for d in (-1, 0, 1)}
            high = {pixel(x + d, ly + 20) for d in (-1, 0, 1)}
            soft_colour = pixel(int((n["rect"][0] + n["rect"][2]) / 2), int((n["rect"][1] + n["rect"][3]) / 2))
            expect(soft_colour in low and c1 in high, f"stems at {x}: low {low} (soft {soft_colour}), high {high} (loud {c1})")
        (coloured, hidden, solo, every), _ = drive(path, "menu", "View", "Colour by channel", "dump",
                                                   "select-item", "c2", "menu", "Tracks", "Hide", "dump",
                                                   "select-item", "c10", "key", "s", "dump",
                                                   "menu", "Tracks", "Show every", "dump")
        expect(len({d["tracks"][1]["colour"] for d in (coloured,)}) == 1, "track colour")
        expect(all(n["shown"] == (n["note"][1] != 2) for n in hidden["notes"]), "channel 2 hidden")
        expect(all(n["shown"] == (n["note"][1] == 10) for n in solo["notes"]), "channel 10 alone")
        expect(all(n["shown"] for n in every["notes"]), "every channel shown again")


def case_pedal_lane():
    """A sustain-pedal lane under the velocity lane for a file with controller 64: a bar where
    the pedal is down, in the track's colour; none for a file without."""
    with tempfile.TemporaryDirectory() as work:
        path = band_file(work)
        picture = os.path.join(work, "pedal.png")
        status, out, err = view(path, "-n", "-o", picture)
        dump = parse_dump(out)
        expect(status == 0 and dump["pedallane"] is not None, f"{status} {err!r} pedal lane {dump['pedallane']}")
        width, height, pixel = read_png(picture)
        x0, xs = dump["map"][:2]
        px, py, pw, ph = dump["pedallane"]
        colour = dump["tracks"][3]["colour"]
        expect(pixel(int(x0 + 150 * xs), py + ph // 2) == colour, f"pedal down: {pixel(int(x0 + 150 * xs), py + ph // 2)}")
        expect(pixel(int(x0 + 340 * xs), py + ph // 2) != colour, "pedal up")
        status, out, err = view(ARGS.example, "-n")
        expect(status == 0 and parse_dump(out)["pedallane"] is None, "a pedal lane for a file without pedal")


# --- Where pictures and notes go ----------------------------------------------------------

def run_bytes(argv, cwd=None, stdout=subprocess.PIPE, preexec_fn=None):
    """Runs a program with arguments that may be bytes: status, stdout and stderr as bytes."""
    result = subprocess.run(argv, stdout=stdout, stderr=subprocess.PIPE, cwd=cwd, stdin=subprocess.DEVNULL,
                            timeout=120, preexec_fn=preexec_fn)
    return result.returncode, result.stdout or b"", result.stderr


def plant_links(folder, pattern, victim):
    """Links to victim at the names an earlier midiview made its temporary file under: the
    target's name and the process number, which the next processes will take."""
    with open("/proc/sys/kernel/ns_last_pid") as f:
        last = int(f.read())
    for pid in range(last + 1, last + 400):
        os.symlink(victim, os.path.join(folder, pattern.format(pid=pid)))


def is_png(path):
    with open(path, "rb") as f:
        return f.read(8) == b"\x89PNG\r\n\x1a\n"


def output_planted_link(work):
    os.mkdir(os.path.join(work, "d"), 0o1777)
    victim = os.path.join(work, "victim")
    with open(victim, "w") as f:
        f.write("precious\n")
    plant_links(os.path.join(work, "d"), ".out.png.{pid}.midiview", victim)
    status, _, err = run_bytes([ARGS.midiview, "-g", "600x400", "-o", "d/out.png", ARGS.example], cwd=work)
    out = os.path.join(work, "d", "out.png")
    return [(status == 0 and err == b"", f"status {status}, stderr {err!r}"),
            (open(victim, "rb").read() == b"precious\n", "the victim of a planted link was written"),
            (not os.path.islink(out) and is_png(out), "d/out.png is not a new picture")]


def output_tilde_in_folder(work):
    sub = os.path.join(work, "sub")
    os.mkdir(sub)
    victim = os.path.join(work, "victim")
    with open(victim, "w") as f:
        f.write("precious\n")
    plant_links(work, "~x.png.{pid}.midiview", victim)
    before = sorted(os.listdir(work))
    status, _, err = run_bytes([ARGS.midiview, "-g", "600x400", "-o", "./~x.png", ARGS.example], cwd=sub)
    return [(status == 0 and err == b"", f"status {status}, stderr {err!r}"),
            (open(victim, "rb").read() == b"precious\n", "a link in the parent folder was followed"),
            (sorted(os.listdir(work)) == before, "files made in the parent folder"),
            (os.listdir(sub) == ["~x.png"] and is_png(os.path.join(sub, "~x.png")), f"sub holds {os.listdir(sub)}")]


def output_read_only(work):
    path = os.path.join(work, "ro.png")
    with open(path, "w") as f:
        f.write("k\n")
    os.chmod(path, 0o444)
    # The input does not exist: the refusal comes before anything is read or drawn.
    status, _, err = run_bytes([ARGS.midiview, "-o", "ro.png", "missing.mid"], cwd=work)
    return [((status, err) == (1, b"midiview: cannot write ro.png: it is read-only (mode 0444)\n"), f"{status} {err!r}"),
            (open(path, "rb").read() == b"k\n" and os.listdir(work) == ["ro.png"], "ro.png replaced, or a file left")]


def output_links_followed(work):
    os.mkdir(os.path.join(work, "sub"))
    with open(os.path.join(work, "real.png"), "w") as f:
        f.write("old\n")
    os.symlink("real.png", os.path.join(work, "live.png"))
    os.symlink("sub/new.png", os.path.join(work, "dangling.png"))
    checks = []
    for name, target in (("live.png", "real.png"), ("dangling.png", "sub/new.png")):
        status, _, err = run_bytes([ARGS.midiview, "-g", "600x400", "-o", name, ARGS.example], cwd=work)
        checks += [(status == 0 and err == b"", f"{name}: status {status}, stderr {err!r}"),
                   (os.path.islink(os.path.join(work, name)) and is_png(os.path.join(work, target)),
                    f"{name}: the link is gone or {target} is no picture")]
    return checks + [(sorted(os.listdir(work)) == ["dangling.png", "live.png", "real.png", "sub"]
                      and os.listdir(os.path.join(work, "sub")) == ["new.png"], f"files {os.listdir(work)}")]


def output_mode_and_owner(work):
    path = os.path.join(work, "keep.png")
    with open(path, "w") as f:
        f.write("k\n")
    os.chmod(path, 0o640)
    root = os.geteuid() == 0
    if root:
        os.chown(path, 65534, 65534)
    status, _, err = run_bytes([ARGS.midiview, "-g", "600x400", "-o", "keep.png", ARGS.example], cwd=work)
    new = os.path.join(work, "new.png")
    status_new, _, err_new = run_bytes([ARGS.midiview, "-g", "600x400", "-o", "new.png", ARGS.example], cwd=work,
                                       preexec_fn=lambda: os.umask(0o027))
    kept = os.stat(path)
    return [(status == 0 and err == b"" and status_new == 0 and err_new == b"", f"{status} {err!r} {status_new} {err_new!r}"),
            (is_png(path) and kept.st_mode & 0o7777 == 0o640, f"mode {kept.st_mode:o}"),
            (not root or (kept.st_uid, kept.st_gid) == (65534, 65534), f"owner {kept.st_uid}:{kept.st_gid}"),
            (os.stat(new).st_mode & 0o7777 == 0o640, f"a new file under umask 027: mode {os.stat(new).st_mode:o}")]


def output_refused(work):
    os.mkdir(os.path.join(work, "dir.png"))
    with open(ARGS.example, "rb") as f:
        data = f.read()
    for name in ("song.mid", "other.mid"):
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    checks = []
    for name, argv, report in (
            ("a folder", ["-o", "dir.png", "song.mid"], b"midiview: cannot write dir.png: it is a folder\n"),
            ("the file shown", ["-o", "song.mid", "song.mid"], b"midiview: cannot write song.mid: it is the file shown\n"),
            ("a MIDI file", ["-o", "other.mid", "song.mid"], b"midiview: cannot write other.mid: it is a MIDI file\n"),
            ("no folder", ["-o", "none/x.png", "song.mid"], b"midiview: cannot write none/x.png: no such folder\n"),
            ("an empty name", ["-o", "", "song.mid"], b"midiview: cannot write an empty name\n")):
        status, out, err = run_bytes([ARGS.midiview, *argv], cwd=work)
        checks.append(((status, out, err) == (1, b"", report), f"{name}: {status} {out!r} {err!r}"))
    for name in ("song.mid", "other.mid"):
        with open(os.path.join(work, name), "rb") as f:
            checks.append((f.read() == data, f"{name} changed"))
    return checks + [(sorted(os.listdir(work)) == ["dir.png", "other.mid", "song.mid"], f"files {os.listdir(work)}")]


def output_descriptors(work):
    """/dev/stdout is the descriptor as it stands: a log opened to append keeps its lines; a
    FIFO is written in place, once its reader comes."""
    log = os.path.join(work, "log")
    with open(log, "w") as f:
        f.write("hello\n")
    with open(log, "ab") as f:
        status, _, err = run_bytes([ARGS.midiview, "-g", "600x400", "-o", "/dev/stdout", ARGS.example], stdout=f)
    with open(log, "rb") as f:
        logged = f.read()
    fifo = os.path.join(work, "fifo.png")
    os.mkfifo(fifo)
    import threading
    got = []
    reader = threading.Thread(target=lambda: got.append(open(fifo, "rb").read()))
    reader.start()
    status_fifo, _, err_fifo = run_bytes([ARGS.midiview, "-g", "600x400", "-o", fifo, ARGS.example])
    reader.join(60)
    return [(status == 0 and err == b"", f"/dev/stdout: status {status}, stderr {err!r}"),
            (logged.startswith(b"hello\n\x89PNG\r\n") and logged.endswith(b"IEND\xaeB`\x82"), f"log {logged[:20]!r}"),
            (status_fifo == 0 and err_fifo == b"" and got and got[0].startswith(b"\x89PNG"), f"fifo {status_fifo} {err_fifo!r}"),
            (sorted(os.listdir(work)) == ["fifo.png", "log"], f"files {os.listdir(work)}")]


def output_closed_stdout(work):
    status, _, err = run_bytes([ARGS.midiview, "-n", ARGS.example], stdout=None, preexec_fn=lambda: os.close(1))
    return [((status, err) == (1, b"midiview: cannot write the notes: standard output is closed\n"), f"{status} {err!r}")]


def output_names_as_bytes(work):
    """Names are used as the bytes they are: ~x.mid is a file of this folder, bytes that are
    not UTF-8 reach the file system unchanged, in reports too, and 0400x0300 is decimal."""
    with open(ARGS.example, "rb") as f:
        data = f.read()
    for name in (b"~x.mid", b"bad\xff.mid"):
        with open(os.path.join(os.fsencode(work), name), "wb") as f:
            f.write(data)
    status, out, err = run_bytes([ARGS.midiview, "-n", "~x.mid"], cwd=work)
    checks = [(status == 0 and err == b"" and out.count(b"\nnote ") == 19, f"~x.mid: {status} {err!r}")]
    status, out, err = run_bytes([os.fsencode(ARGS.midiview), b"-g", b"0400x0300", b"-n", b"-o", b"p\xff.png",
                                  b"bad\xff.mid"], cwd=work)
    dump = parse_dump(out.decode("utf-8", "replace"))
    checks += [(status == 0 and err == b"", f"bad\\xff.mid: {status} {err!r}"),
               (b"p\xff.png" in os.listdir(os.fsencode(work)) and is_png(os.path.join(os.fsencode(work), b"p\xff.png")),
                f"files {os.listdir(os.fsencode(work))}"),
               ("bad\\xff.mid \u00b7 format 1" in dump.get("status", ""), f"status line {dump.get('status')}"),
               (dump["roll"][0] + dump["roll"][2] <= 400 and dump["roll"][1] + dump["roll"][3] <= 300, f"roll {dump['roll']}")]
    report = run_bytes([os.fsencode(ARGS.midilist), b"gone\xff.mid"], cwd=work)[2]
    status, out, err = run_bytes([os.fsencode(ARGS.midiview), b"-n", b"gone\xff.mid"], cwd=work)
    return checks + [((status, err) == (1, report) and b"gone\xff.mid" in report, f"gone\\xff.mid: {status} {err!r} {report!r}")]


def output_standard_output_on_midi_files(work):
    """Standard output that is the file shown, or another MIDI file, opened read-write or to
    append, takes neither the picture nor the notes, as midilist and listmidi refuse it."""
    with open(ARGS.example, "rb") as f:
        data = f.read()
    checks = []
    for flag in (["-n"], ["-o", "/dev/stdout"]):
        shown = b"the notes" if flag == ["-n"] else b"/dev/stdout"
        for target, mode, report in (("s.mid", "r+b", b"it is the file shown"), ("s.mid", "ab", b"it is the file shown"),
                                     ("other.mid", "ab", b"it is a MIDI file"), ("other.mid", "r+b", b"it is a MIDI file")):
            for name in ("s.mid", "other.mid"):
                with open(os.path.join(work, name), "wb") as f:
                    f.write(data)
            with open(os.path.join(work, target), mode) as f:
                status, _, err = run_bytes([ARGS.midiview, "-g", "600x400", *flag, "s.mid"], cwd=work, stdout=f)
            expected = b"midiview: cannot write " + shown + b": " + report + b"\n"
            checks.append(((status, err) == (1, expected), f"{flag} {mode} {target}: {status} {err!r}"))
            for name in ("s.mid", "other.mid"):
                with open(os.path.join(work, name), "rb") as f:
                    checks.append((f.read() == data, f"{flag} {mode} {target}: {name} changed"))
    return checks


def output_descriptor_names(work):
    """Every name of a descriptor is the descriptor as it stands: a link to /dev/stdout,
    /dev/fd/3, //dev/stdout and /dev/./stdout append to the log that the shell opened."""
    os.symlink("/dev/stdout", os.path.join(work, "so"))
    checks = []
    for name, fd in (("so", 1), ("/dev/fd/3", 3), ("//dev/stdout", 1), ("/dev/./stdout", 1), ("/proc/self/fd/1", 1)):
        log = os.path.join(work, "log")
        with open(log, "w") as f:
            f.write("hello\n")
        status, _, err = run_bytes(["/bin/sh", "-c", f'exec "$0" -g 600x400 -o "$1" "$2" {fd}>>log', ARGS.midiview, name,
                                    ARGS.example], cwd=work, stdout=subprocess.DEVNULL)
        with open(log, "rb") as f:
            logged = f.read()
        checks += [(status == 0 and err == b"", f"{name}: status {status}, stderr {err!r}"),
                   (logged.startswith(b"hello\n\x89PNG\r\n") and logged.endswith(b"IEND\xaeB`\x82"), f"{name}: log {logged[:20]!r}")]
    return checks + [(sorted(os.listdir(work)) == ["log", "so"], f"files {os.listdir(work)}")]


def acl(path, *arguments):
    """Runs setfacl or getfacl (Debian's acl); its output, or None where the file system has no ACLs."""
    result = subprocess.run(list(arguments) + [path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return result.stdout if result.returncode == 0 else None


def output_attributes(work):
    """A replaced picture keeps its ACL and extended attributes, and gains no ACL from its
    folder's default one."""
    path = os.path.join(work, "a.png")
    with open(path, "w") as f:
        f.write("old\n")
    try:
        os.setxattr(path, "user.tag", b"keep")
    except OSError as problem:
        return [(True, f"skipped: no user attributes here ({problem})")]
    if acl(path, "setfacl", "-m", "u:nobody:r--") is None:
        return [(True, "skipped: no ACLs here")]
    before = acl(path, "getfacl", "-c")
    folder = os.path.join(work, "d")
    os.mkdir(folder)
    plain = os.path.join(folder, "p.png")
    with open(plain, "w") as f:
        f.write("old\n")
    acl(folder, "setfacl", "-d", "-m", "u:nobody:r--")
    plain_before = acl(plain, "getfacl", "-c")
    checks = []
    for target in (path, plain):
        status, _, err = run_bytes([ARGS.midiview, "-g", "600x400", "-o", target, ARGS.example], cwd=work)
        checks.append((status == 0 and err == b"" and is_png(target), f"{target}: {status} {err!r}"))
    return checks + [(os.getxattr(path, "user.tag") == b"keep", "user.tag lost"),
                     (acl(path, "getfacl", "-c") == before, f"ACL {acl(path, 'getfacl', '-c')!r}, was {before!r}"),
                     (acl(plain, "getfacl", "-c") == plain_before, f"folder's ACL gained: {acl(plain, 'getfacl', '-c')!r}")]


def output_protected_link(work):
    """Another user's link in a sticky folder that anyone may write is not followed (the
    kernel's fs.protected_symlinks, kept whether or not the system has it on)."""
    if os.geteuid() != 0:
        return [(True, "skipped: a link of another user needs root")]
    sticky = os.path.join(work, "sticky")
    os.mkdir(sticky)
    os.chmod(sticky, 0o1777)
    victim = os.path.join(work, "victim")
    with open(victim, "w") as f:
        f.write("precious\n")
    os.symlink("../victim", os.path.join(sticky, "out.png"))
    os.lchown(os.path.join(sticky, "out.png"), 65534, 65534)
    status, _, err = run_bytes([ARGS.midiview, "-g", "600x400", "-o", "sticky/out.png", ARGS.example], cwd=work)
    return [((status, err) == (1, b"midiview: cannot write sticky/out.png: permission denied\n"), f"{status} {err!r}"),
            (open(victim, "rb").read() == b"precious\n", "the victim was written")]


def output_closed_pipe(work):
    """The notes into a pipe whose reader goes (midiview -n FILE | head) end the run quietly,
    with the status that the shell shows for a program that SIGPIPE ends, as midilist's."""
    path = write_file(work, "many.mid", [notes_track(1, [(i * 4, 40 + i % 40, 2, 64) for i in range(5000)])])
    process = subprocess.Popen([ARGS.midiview, "-n", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL)
    process.stdout.read(100)
    process.stdout.close()
    err = process.stderr.read()
    status = process.wait(120)
    return [((status, err) == (141, b""), f"{status} {err!r}")]


OUTPUTS = {"planted_link": output_planted_link, "tilde_in_folder": output_tilde_in_folder,
           "read_only": output_read_only, "links_followed": output_links_followed,
           "mode_and_owner": output_mode_and_owner, "refused": output_refused, "descriptors": output_descriptors,
           "closed_stdout": output_closed_stdout, "names_as_bytes": output_names_as_bytes,
           "standard_output_on_midi_files": output_standard_output_on_midi_files, "descriptor_names": output_descriptor_names,
           "attributes": output_attributes, "protected_link": output_protected_link, "closed_pipe": output_closed_pipe}


def case_outputs():
    """Where a picture or the notes go, each case in a folder of its own: nothing of the
    user's is replaced through a planted link, a read-only file, a folder or a MIDI file;
    links lead to their end; what is replaced keeps its mode and owner; the descriptors are
    written as they stand; names are the bytes they are."""
    failures = []
    for name, case in OUTPUTS.items():
        with tempfile.TemporaryDirectory() as work:
            try:
                checks = case(work)
            except (OSError, subprocess.SubprocessError, ValueError, KeyError, IndexError) as problem:
                checks = [(False, f"{type(problem).__name__}: {problem}")]
            for ok, message in checks:
                if not ok:
                    failures.append(f"{name}: {message}")
            for root, dirs, files in os.walk(work):
                for d in dirs:
                    os.chmod(os.path.join(root, d), 0o755)
    expect(not failures, "\n".join(failures))


CASES = {"arguments": case_arguments, "ruler_bars": case_ruler_bars, "example_notes": case_example_notes, "corpus_notes": case_corpus_notes, "picture": case_picture,
         "hostile_text": case_hostile_text, "hostile_file_names": case_hostile_file_names,
         "damaged_file": case_damaged_file, "missing_file": case_missing_file, "many_tracks": case_many_tracks,
         "picture_sizes": case_picture_sizes, "ruler_labels": case_ruler_labels, "drums": case_drums,
         "octaves": case_octaves, "palette": case_palette, "track_list": case_track_list,
         "velocity_lane": case_velocity_lane, "menus": case_menus, "one_note_tracks": case_one_note_tracks,
         "outputs": case_outputs, "rmid_file": case_rmid_file, "figure": case_figure,
         "figure_choices": case_figure_choices, "texts": case_texts, "ruler_turns": case_ruler_turns,
         "channels": case_channels, "pedal_lane": case_pedal_lane}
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
