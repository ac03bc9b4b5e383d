#!/usr/bin/env python3
"""midiview drawing the figures of a concerto of 36 tracks and a band of 17 (built by
view_files.py, the shared corpus having neither) and the files of 8,192 and 65,535 one-note
tracks, headless, against another midiview (the one of an earlier revision) in the same rounds:
a figure may cost at most 1.1 times the other's picture, and 65,535 tracks at most 8 times
8,192.

usage: view_figures.py MIDILIST WORK_DIR OTHER_MIDIVIEW [RUNS]   (WORK_DIR holds the compiled measure)

OTHER_MIDIVIEW is a midiview script that finds a midilist beside it or in ../converter, as the
build's does: for instance main's midiview put together from `git show main:midiview/...`.
"""
import os
import statistics
import subprocess
import sys

import bench
import view_tracks


def rows(midilist, work, other, runs, measure):
    bench.MEASURE = measure
    midiview = os.path.join(os.path.dirname(os.path.dirname(midilist)), "midiview", "midiview")
    subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "view_files.py"), work], check=True)
    files = [("concerto.mid", "concerto, 36 tracks"), ("band.mid", "band, 17 tracks")]
    for count in view_tracks.COUNTS:
        path = os.path.join(work, f"tracks-{count}.mid")
        if not os.path.exists(path):
            view_tracks.one_note_tracks(path, count)
        files.append((f"tracks-{count}.mid", f"{count} one-note tracks"))
    commands = []
    for name, label in files:
        path = os.path.join(work, name)
        for who, program in (("this", midiview), ("other", other)):
            commands.append((f"{who}: {label}", [program, "-o", os.path.join(work, f"{who}-{name}.png"), path],
                             "/dev/null", None))
    with bench.own_display():
        timed = bench.in_rounds(commands, runs)
    out = ["", "## midiview's figures against another midiview", "",
           f"midiview -o of each file, this one and {other}, in the same {runs} rounds (CPU seconds, user + system, "
           "with the midilist runs it waits for). A figure may cost at most 1.1 times the other's picture; 65,535 "
           "tracks at most 8 times 8,192.", "",
           "| file | this: median CPU s | other: median CPU s | this / other | peak RSS KB, this | vs 8,192 tracks |",
           "|---|---|---|---|---|---|"]
    small = timed[f"this: {view_tracks.COUNTS[0]} one-note tracks"]
    for name, label in files:
        mine, theirs = timed[f"this: {label}"], timed[f"other: {label}"]
        vs = f"{bench.ratio(mine, small):.2f}" if "one-note" in label else ""
        out.append(f"| {label} | {statistics.median(t for t, _ in mine):.3f} | "
                   f"{statistics.median(t for t, _ in theirs):.3f} | {bench.ratio(mine, theirs):.3f} | "
                   f"{max(p for _, p in mine)} | {vs} |")
    return out


def main():
    midilist, work, other = sys.argv[1], sys.argv[2], sys.argv[3]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 7
    print("\n".join(rows(midilist, work, other, runs, os.path.join(work, "measure"))))


if __name__ == "__main__":
    main()
