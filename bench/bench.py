#!/usr/bin/env python3
"""Times midilist against its peers on the benchmark inputs and writes a table of medians
and ratios, with peak memory, to results.md.

usage: bench.py MIDILIST WORK_DIR RESULTS_FILE [RUNS]

WORK_DIR holds the inputs (inputs.py) and the compiled helpers measure, getc_loop, nothing
and spawn_each. Every command writes to /dev/null unless a row says otherwise.
"""
import os
import platform
import shutil
import subprocess
import statistics
import sys
import time


def run_once(argv, stdout_path="/dev/null", stdin_path=None):
    """Wall seconds and peak resident kilobytes of one run, as the launcher measures them."""
    result = subprocess.run([MEASURE, stdin_path or "-", stdout_path] + argv, capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"{argv[0]} failed: {result.stdout}{result.stderr}")
    seconds, peak = result.stdout.split()
    return float(seconds), int(peak)


def measure(argv, runs, stdout_path="/dev/null", stdin_path=None):
    """Median, minimum and maximum seconds over the runs, and the largest peak memory."""
    results = [run_once(argv, stdout_path, stdin_path) for _ in range(runs)]
    times = [t for t, _ in results]
    return statistics.median(times), min(times), max(times), max(peak for _, peak in results)


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / (1 << 30)
    return f"{model}; {os.cpu_count()} logical CPUs visible; {memory:.0f} GiB; Linux {platform.release()}"


MEASURE = None  # the launcher, compiled into the work folder


def main():
    global MEASURE
    midilist, work, results = sys.argv[1], sys.argv[2], sys.argv[3]
    MEASURE = os.path.join(work, "measure")
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    loop = os.path.join(work, "getc_loop")
    nothing = os.path.join(work, "nothing")
    spawn_each = os.path.join(work, "spawn_each")
    midicsv = shutil.which("midicsv")
    python = "/usr/bin/python3"
    mido = [python, "-c", "import mido, sys\nfor track in mido.MidiFile(sys.argv[1], clip=True).tracks:\n"
                          "    for message in track: print(message)", ]
    lines = ["# Benchmark results", "", f"Machine: {machine()}.", "",
             f"Each figure is the median of {runs} runs (minimum and maximum in brackets); every command "
             "writes to /dev/null unless the row says otherwise. Ratios are taken within this one run.", ""]

    lines += ["## Large files", "",
              "| input | command | median s | range s | peak RSS KB | vs midicsv | vs getc loop |",
              "|---|---|---|---|---|---|---|"]
    for name in ("multi-1M.mid", "multi-16M.mid", "multi-64M.mid", "single-64M.mid"):
        path = os.path.join(work, name)
        size = os.path.getsize(path) / (1 << 20)
        base_loop = measure([loop, path], runs)
        base_csv = measure([midicsv, path], max(1, runs // 2)) if midicsv else None
        rows = [("getc loop", base_loop), ]
        if base_csv:
            rows.append(("midicsv", base_csv))
        rows.append(("midilist", measure([midilist, path], runs)))
        rows.append(("midilist -nbv -f72", measure([midilist, "-nbv", "-f72", path], runs)))
        rows.append(("midilist, to a file", measure([midilist, path], 1, stdout_path=os.path.join(work, "out.txt"))))
        rows.append(("midilist, standard input", measure([midilist], runs, stdin_path=path)))
        if name == "multi-1M.mid" and os.path.exists(python):
            rows.append(("python3-mido (clip=True)", measure(mido + [path], 1)))
        for label, (median, low, high, peak) in rows:
            vs_csv = f"{median / base_csv[0]:.3f}" if base_csv else "n/a"
            vs_loop = f"{median / base_loop[0]:.2f}"
            lines.append(f"| {name} ({size:.1f} MB) | {label} | {median:.3f} | {low:.3f}-{high:.3f} | {peak} | "
                         f"{vs_csv} | {vs_loop} |")
        print(f"bench: {name} done", file=sys.stderr)

    small = sorted(os.path.join(work, "small", n) for n in os.listdir(os.path.join(work, "small")))
    listing = os.path.join(work, "small-files.txt")
    with open(listing, "w") as f:
        f.write("\n".join(small) + "\n")
    per_file = [("nothing (a C program that does nothing)", [spawn_each, nothing]),
                ("midilist", [spawn_each, midilist]),
                ("midilist -nbv -f72", [spawn_each, midilist, "-nbv", "-f72"])]
    measured = [(label, measure(argv, runs, stdin_path=listing)) for label, argv in per_file]
    base = measured[0][1][0]
    lines += ["", f"## {len(small)} small files, one process each", "",
              "| command | median s | range s | per file ms | vs nothing |", "|---|---|---|---|---|"]
    for label, (median, low, high, _) in measured:
        lines.append(f"| {label} | {median:.3f} | {low:.3f}-{high:.3f} | {1000 * median / len(small):.3f} | "
                     f"{median / base:.2f} |")
    with open(results, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
