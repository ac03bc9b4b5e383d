#!/usr/bin/env python3
"""Builds the benchmark inputs, deterministically, from the real tracks of the shared corpus.

usage: inputs.py CORPUS_DIR OUT_DIR

  multi-1M.mid, multi-16M.mid, multi-64M.mid   format 1: real track chunks, back to back
  single-64M.mid                               format 0: the same tracks' events in one chunk
  many-64M.mid                                 format 1: every track chunk of the corpus that
                                               plays a note, cycled: about 8,800 tracks
  small/0000.mid ... small/1999.mid            2,000 small real files (copies, cycled)
"""
import os
import struct
import sys

MB = 1 << 20


def read_vlq(data, i):
    value = 0
    while True:
        c = data[i]
        i += 1
        value = (value << 7) | (c & 0x7F)
        if c < 0x80:
            return value, i


def chunks(data):
    """The (tag, body) pairs of a file, or [] when it is not a well-formed file."""
    out = []
    i = 0
    while i + 8 <= len(data):
        tag = data[i:i + 4]
        length = struct.unpack(">I", data[i + 4:i + 8])[0]
        if i + 8 + length > len(data):
            return []
        out.append((tag, data[i + 8:i + 8 + length]))
        i += 8 + length
    return out if i == len(data) and out and out[0][0] == b"MThd" else []


DATA_BYTES = {0x8: 2, 0x9: 2, 0xA: 2, 0xB: 2, 0xC: 1, 0xD: 1, 0xE: 2}


def events_without_end(track):
    """The bytes of a track's events up to its End of Track meta (delta and all), or None
    when the track cannot be walked: it is then left out of the single-track input."""
    i = 0
    status = 0
    try:
        while i < len(track):
            start = i
            _, i = read_vlq(track, i)
            c = track[i]
            if c == 0xFF:
                kind = track[i + 1]
                length, i = read_vlq(track, i + 2)
                i += length
                if kind == 0x2F:
                    return track[:start]
            elif c in (0xF0, 0xF7):
                length, i = read_vlq(track, i + 1)
                i += length
            elif c >= 0x80:
                if c >= 0xF0:
                    return None
                status = c
                i += 1 + DATA_BYTES[c >> 4]
            else:
                if status == 0:
                    return None
                i += DATA_BYTES[status >> 4]
    except (IndexError, KeyError):
        return None
    return None


def plays_a_note(track):
    """Whether a track that events_without_end can walk holds a Note On of a velocity above 0."""
    i = 0
    status = 0
    while i < len(track):
        _, i = read_vlq(track, i)
        c = track[i]
        if c == 0xFF:
            kind = track[i + 1]
            length, i = read_vlq(track, i + 2)
            i += length
            if kind == 0x2F:
                return False
        elif c in (0xF0, 0xF7):
            length, i = read_vlq(track, i + 1)
            i += length
        else:
            if c >= 0x80:
                status = c
                i += 1
            if status >> 4 == 0x9 and track[i + 1] > 0:
                return True
            i += DATA_BYTES[status >> 4]
    return False


def header(fmt, ntracks, division):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, ntracks, division)


def main():
    corpus, out = sys.argv[1], sys.argv[2]
    os.makedirs(os.path.join(out, "small"), exist_ok=True)
    tracks = []
    small = []
    every = []  # every track chunk of the corpus that reads to its End of Track and plays a note
    for folder in sorted(os.listdir(corpus)):
        path = os.path.join(corpus, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith(".mid"):
                continue
            with open(os.path.join(path, name), "rb") as f:
                data = f.read()
            parts = chunks(data)
            if not parts:
                continue
            if len(data) <= 64 * 1024:
                small.append(data)
            every += [body for tag, body in parts[1:]
                      if tag == b"MTrk" and events_without_end(body) is not None and plays_a_note(body)]
            if folder == "one-track":  # the real performances and arrangements
                tracks += [body for tag, body in parts[1:] if tag == b"MTrk" and len(body) > 1000]

    def track_chunk(body):
        return b"MTrk" + struct.pack(">I", len(body)) + body

    for label, size in (("1M", MB), ("16M", 16 * MB), ("64M", 64 * MB)):
        chosen = []
        total = 0
        while total < size:
            chunk = track_chunk(tracks[len(chosen) % len(tracks)])
            chosen.append(chunk)
            total += len(chunk)
        with open(os.path.join(out, f"multi-{label}.mid"), "wb") as f:
            f.write(header(1, len(chosen), 480) + b"".join(chosen))

    # Thousands of tracks side by side, as a file of many songs' tracks lays them: the tracks of
    # one cycle are the corpus's real performances and arrangements, and its small files' tracks
    # of a few notes each, which end early.
    many = []
    total = 0
    while total < 64 * MB:
        many.append(track_chunk(every[len(many) % len(every)]))
        total += len(many[-1])
    with open(os.path.join(out, "many-64M.mid"), "wb") as f:
        f.write(header(1, len(many), 480) + b"".join(many))

    walkable = [e for e in (events_without_end(t) for t in tracks) if e]
    body = []
    total = 0
    while total < 64 * MB:
        events = walkable[len(body) % len(walkable)]
        body.append(events)
        total += len(events)
    with open(os.path.join(out, "single-64M.mid"), "wb") as f:
        f.write(header(0, 1, 480) + track_chunk(b"".join(body) + b"\x00\xff\x2f\x00"))

    for n in range(2000):
        with open(os.path.join(out, "small", f"{n:04d}.mid"), "wb") as f:
            f.write(small[n % len(small)])
    print(f"inputs: {len(tracks)} real tracks, {len(small)} small files, {len(many)} tracks of {len(every)} "
          f"in many-64M.mid, in {out}")


if __name__ == "__main__":
    main()
