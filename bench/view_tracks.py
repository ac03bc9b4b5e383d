#!/usr/bin/env python3
"""midiview on files of many tracks of one note each (8,192 and 65,535 of them), headless,
against midilist listing the same files, in rounds: what a track costs must not grow with
the number of tracks, so the larger file may take at most 8 times the smaller's time.

usage: view_tracks.py MIDILIST WORK_DIR [RUNS]      (WORK_DIR holds the compiled measure)

bench.py runs it among its rows of midiview; run alone, it prints its table.
"""
import os
import struct
import sys

import bench

COUNTS = (8192, 65535)


def one_note_tracks(path, count):
    """A format 1 file of count tracks, each a note of 96 ticks and its end."""
    body = bytes([0x00, 0x90, 60, 100, 0x60, 0x80, 60, 64, 0x00, 0xFF, 0x2F, 0x00])
    track = b"MTrk" + struct.pack(">I", len(body)) + body
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 1, count, 96) + track * count)


def rows(midilist, work, runs, measure):
    bench.MEASURE = measure
    midiview = os.path.join(os.path.dirname(os.path.dirname(midilist)), "midiview", "midiview")
    commands = []
    for count in COUNTS:
        path = os.path.join(work, f"tracks-{count}.mid")
        if not os.path.exists(path):
            one_note_tracks(path, count)
        commands += [(f"midilist, {count} tracks", [midilist, path], "/dev/null", None),
                     (f"midiview -o picture.png, {count} tracks",
                      [midiview, "-o", os.path.join(work, f"tracks-{count}.png"), path], "/dev/null", None)]
    with bench.own_display():
        timed = bench.in_rounds(commands, runs)
    small = timed[f"midiview -o picture.png, {COUNTS[0]} tracks"]
    out = ["", f"## midiview, files of {COUNTS[0]:,} and {COUNTS[1]:,} tracks of one note each", "",
           "midiview headless, as in the table above, against midilist listing the same file. A track must cost "
           f"the same however many there are: the file of {COUNTS[1]:,} tracks may take at most 8 times the time "
           f"of the one of {COUNTS[0]:,} (their ratio of tracks).", "",
           "| command | median CPU s | range s | peak RSS KB | vs midilist on the file | "
           f"vs midiview, {COUNTS[0]} tracks |", "|---|---|---|---|---|---|"]
    for count in COUNTS:
        peer = timed[f"midilist, {count} tracks"]
        median, low, high, peak = bench.summary(peer)
        out.append(f"| midilist, {count} tracks | {median:.3f} | {low:.3f}-{high:.3f} | {peak} | 1.0 | |")
        view = timed[f"midiview -o picture.png, {count} tracks"]
        median, low, high, peak = bench.summary(view)
        out.append(f"| midiview -o picture.png, {count} tracks | {median:.3f} | {low:.3f}-{high:.3f} | {peak} | "
                   f"{bench.ratio(view, peer):.1f} | {bench.ratio(view, small):.2f} |")
    print("bench: midiview on many tracks done", file=sys.stderr)
    return out


def main():
    midilist, work = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    print("\n".join(rows(midilist, work, runs, os.path.join(work, "measure"))))


if __name__ == "__main__":
    main()
