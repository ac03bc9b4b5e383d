#!/usr/bin/env python3
"""Builds, deterministically, files of the kinds that midiview's figures must read well, where
the shared corpus has none: a concerto of 36 tracks with 165 tempo changes and 36 meters, a band
of 17 tracks with a drum kit on channel 10 and a sustain pedal, and a karaoke song (.kar text
events with their markup, names in UTF-8 and Latin-1, a name ending in NULs).

usage: view_files.py OUT_DIR        writes concerto.mid, band.mid and karaoke.kar there

bench.py's view section times midiview on the first two; they are also the files to look at.
"""
import os
import random
import struct
import sys


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def meta(kind, data):
    return bytes([0xFF, kind]) + vlq(len(data)) + data


def track_bytes(timed):
    """A track chunk of (tick, order, event bytes), sorted by tick and order, with its end."""
    body, last = b"", 0
    for tick, _, event in sorted(timed, key=lambda e: (e[0], e[1])):
        body += vlq(tick - last) + event
        last = tick
    body += b"\x00" + meta(0x2F, b"")
    return b"MTrk" + struct.pack(">I", len(body)) + body


def smf(tracks, division):
    return b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), division) + b"".join(tracks)


def notes(channel, items):
    """Timed events of notes, each (start, key, length, velocity)."""
    out = []
    for start, key, length, velocity in items:
        out.append((start, 1, bytes([0x90 | (channel - 1), key, velocity])))
        out.append((start + length, 0, bytes([0x80 | (channel - 1), key, 64])))
    return out


def named(name, channel=None, program=None):
    out = [(0, -2, meta(0x03, name))]
    if program is not None:
        out.append((0, -1, bytes([0xC0 | (channel - 1), program])))
    return out


def concerto(rng):
    """36 tracks at 480 ticks a quarter: a conductor track of 36 meters and 165 tempos over some
    220 bars, meters changing every few bars (and often), 35 instruments playing phrases."""
    division = 480
    conductor = named(b"Concerto")
    meters = [(4, 2), (3, 2), (5, 3), (7, 3), (2, 2), (6, 3), (3, 1), (9, 3), (12, 3)]
    tick, sigs = 0, []
    for i in range(36):
        numerator, exponent = meters[i % len(meters)] if i % 5 else (4, 2)
        bar = numerator * 4 * division // (1 << exponent)
        sigs.append((tick, numerator, exponent))
        tick += bar * (1 + (i * 7) % 9)
    end = tick
    for tick, numerator, exponent in sigs:
        conductor.append((tick, 0, meta(0x58, bytes([numerator, exponent, 24, 8]))))
    for i in range(165):
        at = end * i // 165
        conductor.append((at, 1, meta(0x51, (400000 + (i * 37 % 41) * 5000).to_bytes(3, "big"))))
    for i, at in enumerate((0, end // 3, 2 * end // 3)):
        conductor.append((at, 2, meta(0x06, ("Movement %s" % "I II III".split()[i]).encode())))
    tracks = [track_bytes(conductor)]
    names = ["Flute", "Oboe", "B\u266d Clarinet", "Bassoon", "Horn in F", "Trumpet in B\u266d", "Trombone",
             "Timpani", "Violin I", "Violin II", "Viola", "Violoncello", "Contrabass", "Solo Piano"]
    for t in range(35):
        channel = t % 15 + 1 + (1 if t % 15 >= 9 else 0)
        base = 36 + (t * 5) % 48
        items, at = [], rng.randrange(0, 4 * division)
        while at < end:
            length = rng.choice((240, 480, 960))
            items.append((at, base + rng.randrange(0, 19), length, rng.randrange(40, 120)))
            at += length + rng.choice((0, 0, 240, 960, 3840))
        name = (names[t % len(names)] + ("" if t < len(names) else " %d" % (t // len(names) + 1))).encode()
        tracks.append(track_bytes(named(name, channel, (t * 3) % 72) + notes(channel, items)))
    return smf(tracks, division)


def band(rng):
    """17 tracks at 96 ticks a quarter, 64 bars of 4/4 with one bar of 2/4: a drum kit on channel
    10 (bass drum, snare, hi-hats, crash, toms), bass, a piano with its sustain pedal, strings,
    brass and leads; names in UTF-8, in Latin-1 and one padded with NULs."""
    division, bars = 96, 64
    bar = 4 * division
    conductor = named(b"Band") + [(0, 0, meta(0x58, bytes([4, 2, 24, 8]))), (0, 1, meta(0x51, (500000).to_bytes(3, "big"))),
                                  (32 * bar, 0, meta(0x58, bytes([2, 2, 24, 8]))),
                                  (32 * bar + bar // 2, 0, meta(0x58, bytes([4, 2, 24, 8]))),
                                  (16 * bar, 2, meta(0x06, b"Verse")), (48 * bar, 2, meta(0x06, b"Chorus"))]
    end = bars * bar
    tracks = [track_bytes(conductor)]
    kit = []
    for b in range(bars):
        for beat in range(4):
            at = b * bar + beat * division
            kit.append((at, 36 if beat % 2 == 0 else 38, 10, 110 if beat % 2 == 0 else 100))
            kit.append((at, 42, 10, 70))
            kit.append((at + division // 2, 42 if b % 4 else 46, 10, 60))
        if b % 8 == 7:
            kit += [(b * bar + 3 * division + 24 * i, (50, 47, 45, 43)[i], 12, 100) for i in range(4)]
        if b % 8 == 0:
            kit.append((b * bar, 49, 300, 120))  # a crash held as a long note
    tracks.append(track_bytes(named(b"Drum Kit") + notes(10, kit)))
    roots = [40, 45, 43, 38]
    tracks.append(track_bytes(named(b"Bass", 2, 33) + notes(2, [(b * bar + i * division, roots[b % 4], 80, 100)
                                                                  for b in range(bars) for i in range(4)])))
    piano, pedal = [], []
    for b in range(bars):
        root = roots[b % 4] + 24
        piano += [(b * bar, root + k, bar - 12, 80) for k in (0, 4, 7)]
        pedal += [(b * bar + 2, 0, bytes([0xB2, 64, 127])), (b * bar + bar - 4, 0, bytes([0xB2, 64, 0]))]
    tracks.append(track_bytes(named(b"Piano", 3, 0) + notes(3, piano) + pedal))
    others = [(b"B\xe2\x99\xad Clarinet", 71), (b"Piccolo\x00\x00", 72), (b"Se\xf1or Guitar", 25), (b"Strings", 48),
              (b"Trumpet", 56), (b"Trombone", 57), (b"Alto Sax", 65), (b"Tenor Sax", 66), (b"Organ", 16),
              (b"Lead \xe2\x80\x94 Synth", 80), (b"Pad", 89), (b"Vibes", 11), (b"Choir", 52)]
    for t, (name, program) in enumerate(others):
        channel = (4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 16)[t]
        base = 55 + (t * 7) % 24
        items, at = [], rng.randrange(0, bar)
        while at < end:
            length = rng.choice((48, 96, 192))
            items.append((at, base + rng.randrange(0, 12), length, rng.randrange(50, 120)))
            at += length + rng.choice((0, 96, 384, 768))
        tracks.append(track_bytes(named(name, channel, program) + notes(channel, items)))
    return smf(tracks, division)


def karaoke():
    """A .kar song: a track of @ headers and text events with the markup (\\ a paragraph, / a
    line), lyric events of UTF-8 and Latin-1 with a trailing NUL, and a melody."""
    division = 96
    words = ["\\Ma", "ry ", "had ", "a ", "lit", "tle ", "lamb, ", "/lit", "tle ", "lamb, ", "lit", "tle ", "lamb. ",
             "\\Its ", "fleece ", "was ", "white ", "as ", "snow."]
    texts = [(0, -3, meta(0x01, b"@KMIDI KARAOKE FILE")), (0, -2, meta(0x01, b"@TMary had a little lamb")),
             (0, -1, meta(0x01, b"@LENG"))]
    melody = [64, 62, 60, 62, 64, 64, 64, 62, 62, 62, 64, 67, 67, 64, 62, 60, 62, 64, 64]
    for i, word in enumerate(words):
        texts.append((96 + i * division, 0, meta(0x01, word.encode())))
    lyrics = named(b"Lyrics")
    for i, word in enumerate([b"Caf\xc3\xa9\x00", b"na\xefve", b"\xe2\x99\xaa la", b"end\x00\x00"]):
        lyrics.append((96 + i * 4 * division, 0, meta(0x05, word)))
    song = named(b"Melody", 1, 0) + notes(1, [(96 + i * division, k, 90, 100) for i, k in enumerate(melody)])
    conductor = [(0, 0, meta(0x58, bytes([4, 2, 24, 8]))), (0, 1, meta(0x51, (500000).to_bytes(3, "big")))]
    return smf([track_bytes(conductor), track_bytes(named(b"Words") + texts), track_bytes(lyrics),
                track_bytes(song)], division)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in (("concerto.mid", concerto(random.Random(36))), ("band.mid", band(random.Random(17))),
                       ("karaoke.kar", karaoke())):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
