#!/usr/bin/env python3
"""Times midilist against its peers on the benchmark inputs and writes a table of medians
and ratios, with peak memory, to results.md.

usage: bench.py MIDILIST WORK_DIR RESULTS_FILE [RUNS [BASELINE_DIR REVISION CORPUS]]

WORK_DIR holds the inputs (inputs.py) and the compiled helpers measure, getc_loop,
hook_loop, reader_alone, reader_object, readers_at_once, nothing and spawn_each. BASELINE_DIR,
when given, holds a build of REVISION's midilist and its reader alone. Every command writes to /dev/null unless a row says otherwise.
listmidi, beside midilist in the same build, is timed against csvmidi on the listings and CSVs
of the large inputs, which are made here once and kept in WORK_DIR.
"""
import contextlib
import hashlib
import os
import platform
import shutil
import subprocess
import statistics
import sys
import time

import view_tracks


def run_once(argv, stdout_path="/dev/null", stdin_path=None):
    """CPU seconds (user + system) and peak resident kilobytes of one run, as the launcher measures them."""
    result = subprocess.run([MEASURE, stdin_path or "-", stdout_path] + argv, capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"{argv[0]} failed: {result.stdout}{result.stderr}")
    seconds, peak = result.stdout.split()
    return float(seconds), int(peak)


def measure(argv, runs, stdout_path="/dev/null", stdin_path=None):
    """The (seconds, peak) of each of the runs."""
    return [run_once(argv, stdout_path, stdin_path) for _ in range(runs)]


def in_rounds(commands, runs):
    """Runs every command once per round, one after another, so that a slow spell of the
    machine falls on all of them alike. Returns each label's list of (seconds, peak)."""
    results = {label: [] for label, _, _, _ in commands}
    for _ in range(runs):
        for label, argv, stdout_path, stdin_path in commands:
            results[label].append(run_once(argv, stdout_path, stdin_path))
    return results


def summary(results):
    """Median, minimum and maximum seconds, and the largest peak memory."""
    times = [t for t, _ in results]
    return statistics.median(times), min(times), max(times), max(peak for _, peak in results)


def ratio(results, base):
    """The median of the ratios round by round when both ran in the same rounds; otherwise
    the ratio to the base's median."""
    if len(results) == len(base):
        return statistics.median(t / b for (t, _), (b, _) in zip(results, base))
    return statistics.median(t for t, _ in results) / statistics.median(b for b, _ in base)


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

# The builds of midilist without one speed trick each (bench/run.sh makes them; converter/speed.h
# tells what each bit turns off), and the flags whose lines the trick is for.
TRICKS = [("the call-free line of the common state", "plain-1", []),
          ("the call-free line of the common state", "plain-1", ["-nbv", "-f72"]),
          ("the call-free line of the common state", "plain-1", ["-s"]),
          ("the call-free line of the common state", "plain-1", ["-g"]),
          ("the text of the second or beat kept", "plain-32", ["-s"]),
          ("the text of the second or beat kept", "plain-32", ["-g"]),
          ("heads made ahead", "plain-2", []),
          ("key texts made ahead", "plain-4", []),
          ("key texts made ahead", "plain-4", ["-n"]),
          ("the beat text kept", "plain-8", ["-nbv", "-f72"]),
          ("digit tables", "plain-16", []),
          ("the tick text kept", "plain-64", []),
          ("the tick text kept", "plain-64", ["-nv"]),
          ("the chains of the slots of many tracks", "plain-128", ["-a"]),
          ("the chains of the slots of many tracks", "plain-128", ["-a"], "many-64M.mid"),
          ("blocks that grow as tracks end", "plain-256", ["-a"], "many-64M.mid"),
          ("the hooks of the forms", "plain-512", ["-s"]),
          ("the hooks of the forms", "plain-512", ["-g"])]


def listing_digest(argv):
    result = subprocess.run(argv, capture_output=True)
    if result.returncode != 0:
        raise SystemExit(f"{argv} failed: {result.stderr!r}")
    return hashlib.sha256(result.stdout).hexdigest()


def expect_alike(one, other, flags, path):
    """Two builds must list the file alike under the flags before they are timed against each other."""
    if listing_digest([one] + flags + [path]) != listing_digest([other] + flags + [path]):
        raise SystemExit(f"{one} {' '.join(flags)} lists otherwise than {other}")


def paired(one, other, flags, path, runs):
    """Two builds on one command in the same rounds: the median of each, and the ratio of one to the other."""
    timed = in_rounds([("one", [one] + flags + [path], "/dev/null", None),
                       ("other", [other] + flags + [path], "/dev/null", None)], runs)
    return summary(timed["one"])[0], summary(timed["other"])[0], ratio(timed["one"], timed["other"])


def speed_tricks(midilist, work, runs):
    """A table of what each speed trick gains: midilist against the build without it, in the
    same rounds, on the 64 MB multi-track file or the input a row names. Each build must list alike,
    or nothing is timed."""
    builds = os.path.dirname(os.path.dirname(os.path.abspath(midilist)))
    small = os.path.join(work, "multi-1M.mid")
    lines = ["", "## Speed tricks", "",
             "midilist against a build without one of its speed tricks (converter/speed.h), the same "
             "command in the same rounds on multi-64M.mid, or the input that the flags name; above 1 the "
             "trick pays. Every build lists the 1 MB file, and that input, exactly alike; the last column "
             "is the ratio of the instructions (callgrind) that each executes on the 1 MB file, which are "
             "the same from run to run.", "",
             "| without | flags | median s | midilist median s | vs midilist | instructions vs midilist |",
             "|---|---|---|---|---|---|"]
    for label, build, flags, *named in TRICKS:
        plain = os.path.join(builds, build, "converter", "midilist")
        path = os.path.join(work, named[0] if named else "multi-64M.mid")
        expect_alike(plain, midilist, flags, small)
        if named:
            expect_alike(plain, midilist, flags, path)
            flags_shown = flags + [named[0]]
        else:
            flags_shown = flags
        plain_median, median, vs = paired(plain, midilist, flags, path, runs)
        plain_count, count = instructions([plain] + flags + [small]), instructions([midilist] + flags + [small])
        counted = f"{plain_count / count:.3f}" if count else "n/a"
        lines.append(f"| {label} | {' '.join(flags_shown) or 'none'} | {plain_median:.3f} | {median:.3f} | {vs:.3f} | {counted} |")
        print(f"bench: without {label} {' '.join(flags_shown)} done", file=sys.stderr)
    return lines


# The forms asked together, and the single forms whose extra costs they may take at most.
FORM_SETS = [["-sg"], ["-bs"], ["-bg"], ["-bsg"]]


def extra(result, base):
    """The cost beyond the default listing, as a fraction of it: round-by-round ratio less 1."""
    return ratio(result, base) - 1


def instructions(argv):
    """The instructions that argv executes, as valgrind's callgrind counts them (repeatable, unlike
    time on a shared machine); None without valgrind."""
    if not shutil.which("valgrind"):
        return None
    result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in result.stderr.splitlines():
        if "Collected :" in line:
            return int(line.split()[-1])
    raise SystemExit(f"callgrind counted nothing for {argv}")


WHOLE_FILE_LIMITS = {"-s": 1.3, "-g": 1.3}


def whole_file_rows(midilist, work, runs):
    """Seconds and bars of the whole file, whose first pass gathers every track's tempos and
    signatures before the listing, against the default listing, in the same rounds: at most
    1.3 x on the multi-track file, the first pass included."""
    lines = ["", "## Times of the whole file", "",
             "`-s` and `-g` read the file twice: a first pass gathers the tempos and time signatures of "
             "every track, then the listing reads it as the default listing does. Each ratio is to the "
             "default listing of the same file, in the same rounds; the limit is 1.3 x on multi-64M.mid. "
             "The instructions (callgrind) of multi-16M.mid are the same from run to run.", "",
             "| input | flags | median s | vs default | limit | within it |", "|---|---|---|---|---|---|"]
    for name in ("multi-64M.mid", "single-64M.mid"):
        path = os.path.join(work, name)
        commands = [("default", [midilist, path], "/dev/null", None)]
        commands += [(flag, [midilist, flag, path], "/dev/null", None) for flag in ("-s", "-g", "-sg", "-b")]
        timed = in_rounds(commands, runs)
        base = timed["default"]
        lines.append(f"| {name} | none | {summary(base)[0]:.3f} | | | |")
        for flag in ("-s", "-g", "-sg", "-b"):
            versus = ratio(timed[flag], base)
            limit = WHOLE_FILE_LIMITS.get(flag) if name == "multi-64M.mid" else None
            within = ("yes" if versus <= limit else "no") if limit else ""
            lines.append(f"| {name} | {flag} | {summary(timed[flag])[0]:.3f} | {versus:.3f} | {limit or ''} | {within} |")
        print(f"bench: times of the whole file on {name} done", file=sys.stderr)
    path = os.path.join(work, "multi-16M.mid")
    default = instructions([midilist, path])
    if default is not None:
        lines.append(f"| multi-16M.mid, instructions | none | {default:,} | | | |")
        for flag in ("-s", "-g"):
            count = instructions([midilist, flag, path])
            lines.append(f"| multi-16M.mid, instructions | {flag} | {count:,} | {count / default:.3f} | | |")
    return lines


def several_forms_rows(midilist, work, runs):
    """Several time forms at once against the sum of the extra costs of each form alone, all in
    the same rounds: a line of several forms may cost no more than its forms' lines together.
    The instructions of the 1 MB file show the same without the noise of a shared machine."""
    lines = ["", "## Several time forms at once", "",
             "Each form's extra cost is its time beyond the default listing's, as a fraction of it (the "
             "median of the round-by-round ratios, less 1), every command in the same rounds; a set of "
             "forms may cost at most the sum of the extra costs of its forms alone. The last rows count "
             "instructions (callgrind) on multi-1M.mid instead, which are the same from run to run.", "",
             "| input | flags | median s | extra cost | sum of its forms' extra costs | within it |",
             "|---|---|---|---|---|---|"]
    singles = {"b": ["-b"], "s": ["-s"], "g": ["-g"]}
    for name in ("multi-64M.mid", "single-64M.mid"):
        path = os.path.join(work, name)
        commands = [("default", [midilist, path], "/dev/null", None)]
        commands += [(flags[0], [midilist] + flags + [path], "/dev/null", None) for flags in singles.values()]
        commands += [(flags[0], [midilist] + flags + [path], "/dev/null", None) for flags in FORM_SETS]
        timed = in_rounds(commands, runs)
        base = timed["default"]
        lines.append(f"| {name} | none | {summary(base)[0]:.3f} | | | |")
        for flags in list(singles.values()) + FORM_SETS:
            label = flags[0]
            cost = extra(timed[label], base)
            if len(label) > 2:
                total = sum(extra(timed["-" + letter], base) for letter in label[1:])
                verdict = "yes" if cost <= total else "no"
                lines.append(f"| {name} | {label} | {summary(timed[label])[0]:.3f} | {cost:+.3f} | {total:+.3f} | {verdict} |")
            else:
                lines.append(f"| {name} | {label} | {summary(timed[label])[0]:.3f} | {cost:+.3f} | | |")
        print(f"bench: several forms on {name} done", file=sys.stderr)
    small = os.path.join(work, "multi-1M.mid")
    counts = {label: instructions([midilist] + flags + [small])
              for label, flags in [("none", [])] + [(f[0], f) for f in list(singles.values()) + FORM_SETS]}
    if counts["none"] is not None:
        lines.append(f"| multi-1M.mid, instructions | none | {counts['none']:,} | | | |")
        for label, count in counts.items():
            if label == "none":
                continue
            cost = count / counts["none"] - 1
            row = f"| multi-1M.mid, instructions | {label} | {count:,} | {cost:+.3f} |"
            if len(label) > 2:
                total = sum(counts["-" + letter] / counts["none"] - 1 for letter in label[1:])
                row += f" {total:+.3f} | {'yes' if cost <= total else 'no'} |"
            else:
                row += " | |"
            lines.append(row)
    return lines


# The limits of -a, all tracks in one time order, against the default listing of the same file:
# the lines of a file of many tracks played at once come from another track nearly every time,
# and of many-64M.mid's thousands of tracks, each line's reader is one of thousands.
ALL_TRACKS_LIMITS = {"multi-64M.mid": 1.5, "single-64M.mid": 1.2, "many-64M.mid": 3.0}
ALL_TRACKS_MEMORY_KB = 16 * 1024


def all_tracks_rows(midilist, work, runs):
    """-a against the default listing in the same rounds, with its peak memory, and the
    instructions of both on the 1 MB and 16 MB files."""
    lines = ["", "## All tracks in one time order (-a)", "",
             "Each -a command against the default listing of the same file, in the same rounds (the median "
             "of the round-by-round ratios); its peak memory may not grow with the file. The last rows count "
             "instructions (callgrind), which are the same from run to run.", "",
             "| input | flags | median s | vs default | limit | within it | peak RSS KB | within 16 MB |",
             "|---|---|---|---|---|---|---|---|"]
    for name, limit in ALL_TRACKS_LIMITS.items():
        path = os.path.join(work, name)
        commands = [("default", [midilist, path], "/dev/null", None),
                    ("-a", [midilist, "-a", path], "/dev/null", None),
                    ("-a -sg", [midilist, "-a", "-sg", path], "/dev/null", None),
                    ("-a, standard input", [midilist, "-a"], "/dev/null", path)]
        timed = in_rounds(commands, runs)
        base = timed["default"]
        for label, result in timed.items():
            median, _, _, peak = summary(result)
            if label == "default":
                lines.append(f"| {name} | none | {median:.3f} | | | | {peak} | |")
                continue
            versus = ratio(result, base)
            within = ("yes" if versus <= limit else "no") if label == "-a" else ""
            lines.append(f"| {name} | {label} | {median:.3f} | {versus:.3f} | {limit if within else ''} | {within} | {peak} | "
                         f"{'yes' if peak <= ALL_TRACKS_MEMORY_KB else 'no'} |")
        print(f"bench: -a on {name} done", file=sys.stderr)
    for name in ("multi-1M.mid", "multi-16M.mid"):
        path = os.path.join(work, name)
        default, merged = instructions([midilist, path]), instructions([midilist, "-a", path])
        if default is not None:
            lines.append(f"| {name}, instructions | none | {default:,} | | | | | |")
            lines.append(f"| {name}, instructions | -a | {merged:,} | {merged / default:.3f} | | | | |")
    return lines


def where_rows(midilist, work, runs):
    """-w, whose first pass reads the file to its fault before the listing, against the listing
    without it in the same rounds, track by track and with -a: of a whole file and of the same
    file cut in the middle of a track (each reading stops there)."""
    lines = ["", "## Reports that say where (-w)", "",
             "Each command against the same listing without -w, in the same rounds (the median of the "
             "round-by-round ratios). The cut file is the first half of the whole one, which ends inside "
             "a track.", "",
             "| input | flags | median s | vs without -w | peak RSS KB |", "|---|---|---|---|---|"]
    for name in ("multi-1M.mid", "multi-16M.mid"):
        whole = os.path.join(work, name)
        cut = os.path.join(work, "cut-" + name)
        with open(whole, "rb") as f:
            data = f.read()
        with open(cut, "wb") as f:
            f.write(data[:len(data) // 2])
        for label, path in ((name, whole), ("cut-" + name, cut)):
            commands = [("none", [midilist, path], "/dev/null", None),
                        ("-w", [midilist, "-w", path], "/dev/null", None),
                        ("-a", [midilist, "-a", path], "/dev/null", None),
                        ("-a -w", [midilist, "-a", "-w", path], "/dev/null", None)]
            timed = in_rounds(commands, runs)
            for flags, result in timed.items():
                median, _, _, peak = summary(result)
                base = timed["-a"] if flags.startswith("-a") else timed["none"]
                versus = f"{ratio(result, base):.3f}" if flags.endswith("-w") else ""
                lines.append(f"| {label} | {flags} | {median:.3f} | {versus} | {peak} |")
        print(f"bench: -w on {name} done", file=sys.stderr)
    return lines


def library_rows(work, runs):
    """The library on its own: the reader object, from a descriptor and with no work per event,
    against the hook reader with Mf_getc over a 64 KiB block (the reader alone), in the same
    rounds; then a thousand readers open at once on a thousand small files."""
    reader_alone = os.path.join(work, "reader_alone")
    reader_object = os.path.join(work, "reader_object")
    lines = ["", "## The library: reader objects", "",
             "The reader object reads the file from a descriptor in blocks and pulls every item with "
             "mf_reader_next, doing nothing with it; the reader alone is the hook interface's reader, one "
             "Mf_getc call per byte over a 64 KiB block, with no event hooks. In the same rounds.", "",
             "| input | command | median s | range s | peak RSS KB | vs reader alone |", "|---|---|---|---|---|---|"]
    # many-64M.mid: thousands of real tracks, whose metas, running status and controllers stop the
    # window more often than the tracks of the other two.
    for name in ("multi-64M.mid", "single-64M.mid", "many-64M.mid"):
        path = os.path.join(work, name)
        commands = [("reader alone (hooks)", [reader_alone, path], "/dev/null", None),
                    ("reader object", [reader_object, path], "/dev/null", None),
                    ("hook loop", [os.path.join(work, "hook_loop"), path], "/dev/null", None)]
        timed = in_rounds(commands, runs)
        for label, result in timed.items():
            median, low, high, peak = summary(result)
            lines.append(f"| {name} | {label} | {median:.3f} | {low:.3f}-{high:.3f} | {peak} | "
                         f"{ratio(result, timed['reader alone (hooks)']):.3f} |")
    small = sorted(os.path.join(work, "small", n) for n in os.listdir(os.path.join(work, "small")))[:1000]
    at_once = [os.path.join(work, "readers_at_once")] + small
    nothing = measure([os.path.join(work, "nothing")], runs)
    timed = measure(at_once, runs)
    report = subprocess.run(at_once, capture_output=True, text=True, check=True).stdout.strip()
    peak = summary(timed)[3]
    lines += ["", f"A thousand readers open at once, each on a small file of its own (the first 1,000 small "
              f"inputs), pulled in turn one item at a time to their ends: {report}. Peak RSS {peak} KB "
              f"against {summary(nothing)[3]} KB of the do-nothing program: "
              f"{(peak - summary(nothing)[3]) / len(small):.1f} KB a reader; {summary(timed)[0]:.3f} s of CPU."]
    print("bench: the library done", file=sys.stderr)
    return lines


def listings_alike(old, new, corpus):
    """Runs both midilists on every corpus file under a dozen flag sets; the count of runs, or
    an exit with the first difference of standard output, standard error or status."""
    flag_sets = [[], ["-n"], ["-b"], ["-v"], ["-nbv"], ["-m"], ["-f72"], ["-f1"], ["-s"], ["-g"], ["-nvs"],
                 ["-mgf40"], ["-bm"]]
    files = sorted(os.path.join(d, f) for d, _, names in os.walk(corpus) for f in names if f.endswith(".mid"))
    for path in files:
        for flags in flag_sets:
            a = subprocess.run([old] + flags + [path], capture_output=True)
            b = subprocess.run([new] + flags + [path], capture_output=True)
            if (a.stdout, a.stderr, a.returncode) != (b.stdout, b.stderr, b.returncode):
                raise SystemExit(f"midilist {' '.join(flags)} {path} lists otherwise than the baseline's")
    return len(files), len(flag_sets)


def baseline_rows(midilist, work, runs, baseline_dir, revision, corpus):
    """This tree's midilist and hook reader against those of a baseline revision, in the same
    rounds, after checking that both list every corpus file alike."""
    old = os.path.join(baseline_dir, "build", "converter", "midilist")
    files, flag_sets = listings_alike(old, midilist, corpus)
    lines = ["", f"## Against the baseline {revision}", "",
             f"This tree's midilist and hook reader (the reader alone) against those built from {revision}, "
             f"in the same rounds. Before the rounds, both midilists listed every one of the {files} corpus files "
             f"under {flag_sets} flag sets byte for byte alike, standard error and status too.", "",
             "| input | command | baseline median s | median s | vs baseline |", "|---|---|---|---|---|"]
    for name in ("multi-16M.mid", "multi-64M.mid", "single-64M.mid"):
        path = os.path.join(work, name)
        pairs = [("reader alone (hooks)", [os.path.join(baseline_dir, "reader_alone"), path],
                  [os.path.join(work, "reader_alone"), path])]
        for flags in ([], ["-nbv", "-f72"], ["-s"], ["-g"], ["-m"]):
            pairs.append((" ".join(["midilist"] + flags), [old] + flags + [path], [midilist] + flags + [path]))
        for label, before, after in pairs:
            timed = in_rounds([("before", before, "/dev/null", None), ("after", after, "/dev/null", None)], runs)
            lines.append(f"| {name} | {label} | {summary(timed['before'])[0]:.3f} | {summary(timed['after'])[0]:.3f} | "
                         f"{ratio(timed['after'], timed['before']):.3f} |")
    # Instruction counts do not vary with the machine's load, as times do.
    small = os.path.join(work, "multi-1M.mid")
    lines += ["", "The same programs on multi-1M.mid under callgrind: instructions executed, which do not vary "
              "from run to run.", "", "| command | baseline instructions | instructions | vs baseline |", "|---|---|---|---|"]
    pairs = [("reader alone (hooks)", [os.path.join(baseline_dir, "reader_alone"), small], [os.path.join(work, "reader_alone"), small])]
    for flags in ([], ["-nbv", "-f72"], ["-s"], ["-g"], ["-m"]):
        pairs.append((" ".join(["midilist"] + flags), [old] + flags + [small], [midilist] + flags + [small]))
    for label, before, after in pairs:
        a, b = instructions(before), instructions(after)
        if a is not None:
            lines.append(f"| {label} | {a:,} | {b:,} | {b / a:.4f} |")
    print("bench: the baseline done", file=sys.stderr)
    return lines


def file_digest(f):
    digest = hashlib.sha256()
    for block in iter(lambda: f.read(1 << 20), b""):
        digest.update(block)
    return digest.hexdigest()


def stream_digest(argv):
    """The digest of what argv writes, read as it comes rather than held whole."""
    process = subprocess.Popen(argv, stdout=subprocess.PIPE)
    digest = file_digest(process.stdout)
    if process.wait() != 0:
        raise SystemExit(f"{argv} failed")
    return digest


def make_text_input(argv, path):
    """Writes the standard output of argv to path, once: the listings and CSVs are kept."""
    if os.path.exists(path):
        return
    with open(path + ".part", "wb") as f:
        if subprocess.run(argv, stdout=f).returncode != 0:
            raise SystemExit(f"{argv} failed")
    os.rename(path + ".part", path)


def listmidi_rows(midilist, work, runs):
    """listmidi against csvmidi, each turning the text of the same file back into a file: midilist's
    listing and midicsv's CSV. In rounds, every command writing a named file in the work folder;
    listmidi's file must list as the listing it was made from."""
    listmidi = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(midilist))), "listmidi", "listmidi")
    midicsv, csvmidi = shutil.which("midicsv"), shutil.which("csvmidi")
    lines = ["", "## listmidi: a listing back into a file", "",
             "listmidi on midilist's listing of the file, against csvmidi on midicsv's CSV of the same file, "
             "each writing a named file, in the same rounds. Before the rounds, the file that listmidi "
             "writes is listed again and must give the listing it was made from.", "",
             "| input | text MB | command | median s | range s | peak RSS KB | vs csvmidi |", "|---|---|---|---|---|---|---|"]
    out = os.path.join(work, "out-listmidi.mid")
    for name in ("multi-16M.mid", "multi-64M.mid", "single-64M.mid"):
        path = os.path.join(work, name)
        listing = os.path.join(work, name + ".txt")
        csv = os.path.join(work, name + ".csv")
        make_text_input([midilist, path], listing)
        if midicsv:
            make_text_input([midicsv, path], csv)
        if subprocess.run([listmidi, listing, out]).returncode != 0:
            raise SystemExit(f"listmidi {listing} failed")
        with open(listing, "rb") as f:
            if file_digest(f) != stream_digest([midilist, out]):
                raise SystemExit(f"listmidi's file of {listing} lists otherwise")
        commands = []
        if csvmidi and midicsv:
            commands.append(("csvmidi, the CSV", [csvmidi, csv, os.path.join(work, "out-csvmidi.mid")], "/dev/null", None))
        commands += [("listmidi, the listing", [listmidi, listing, out], "/dev/null", None),
                     ("listmidi -r, the listing", [listmidi, "-r", listing, out], "/dev/null", None),
                     ("listmidi, the listing on standard input", [listmidi, "/dev/stdin", out], "/dev/null", listing),
                     ("listmidi, to standard output", [listmidi, listing], out, None)]
        timed = in_rounds(commands, runs)
        size = os.path.getsize(listing) / (1 << 20)
        for label, result in timed.items():
            median, low, high, peak = summary(result)
            vs_csv = f"{ratio(result, timed['csvmidi, the CSV']):.3f}" if "csvmidi, the CSV" in timed else "n/a"
            lines.append(f"| {name} | {size:.0f} | {label} | {median:.3f} | {low:.3f}-{high:.3f} | {peak} | {vs_csv} |")
        print(f"bench: listmidi on {name} done", file=sys.stderr)
    return lines


def start_display():
    """A virtual X server of its own (Xvfb, which picks a free display number) for
    midiview, which draws on one even when it only writes a picture: (process, DISPLAY)."""
    server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    number = server.stdout.readline().decode().strip()
    if not number:
        raise SystemExit("bench: Xvfb did not start")
    return server, ":" + number


@contextlib.contextmanager
def own_display():
    """DISPLAY set to a virtual X server of its own (start_display) for the commands run
    within; the server is stopped after them."""
    server, display = start_display()
    os.environ["DISPLAY"] = display
    try:
        yield
    finally:
        del os.environ["DISPLAY"]
        server.terminate()
        server.wait()


def view_rows(midilist, work, runs, python):
    """midiview opening and drawing the 1 MB input of real tracks, headless, against mido
    merely reading it, in rounds; then how quickly the window answers once it is drawn."""
    midiview = os.path.join(os.path.dirname(os.path.dirname(midilist)), "midiview", "midiview")
    path = os.path.join(work, "multi-1M.mid")
    with own_display():
        mido_read = [python, "-c", "import mido, sys\nmido.MidiFile(sys.argv[1], clip=True)", path]
        commands = [("python3-mido, reading the file (clip=True)", mido_read, "/dev/null", None),
                    ("midiview -o picture.png: list, pair, draw all, write the picture",
                     [midiview, "-o", os.path.join(work, "view.png"), path], "/dev/null", None),
                    ("midiview -n: the same, and every note written with its bars and seconds",
                     [midiview, "-n", path], "/dev/null", None)]
        timed = in_rounds(commands, runs)
        steps = subprocess.run(["tclsh", os.path.join(os.path.dirname(__file__), "view_steps.tcl"), midiview, path,
                                str(runs)], capture_output=True, text=True, check=True).stdout
    base = timed[commands[0][0]]
    size = os.path.getsize(path) / (1 << 20)
    out = ["", f"## midiview, multi-1M.mid ({size:.1f} MB)", "",
           "midiview headless under a virtual X server of the benchmark's own (whose own work is not "
           "counted), against mido merely reading the file. CPU time counts midiview with the "
           "midilist processes it runs and waits for.", "",
           "| command | median CPU s | range s | peak RSS KB | vs mido reading |", "|---|---|---|---|---|"]
    for label, result in timed.items():
        median, low, high, peak = summary(result)
        out.append(f"| {label} | {median:.3f} | {low:.3f}-{high:.3f} | {peak} | {ratio(result, base):.2f} |")
    out += ["", "Once drawn, in a window of 1200x800 zoomed in twice (bench/view_steps.tcl): wall time of "
            "each step with its redraw, median of the rounds.", "", "| step | median ms |", "|---|---|"]
    out += [f"| {name} | {ms} |" for name, ms in (line.split("\t") for line in steps.splitlines())]
    print("bench: midiview done", file=sys.stderr)
    return out


def main():
    global MEASURE
    midilist, work, results = sys.argv[1], sys.argv[2], sys.argv[3]
    MEASURE = os.path.join(work, "measure")
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    midicsv = shutil.which("midicsv")
    python = "/usr/bin/python3"
    mido = [python, "-c", "import mido, sys\nfor track in mido.MidiFile(sys.argv[1], clip=True).tracks:\n"
                          "    for message in track: print(message)", ]
    lines = ["# Benchmark results", "", f"Machine: {machine()}.", "",
             f"Each figure is CPU time (user + system, in seconds), the median of {runs} runs (minimum and maximum in brackets); every command "
             "writes to /dev/null unless the row says otherwise. The commands of a table run in rounds, "
             "each once per round, one after another, and a ratio is the median of the ratios round by "
             "round, so that a slow spell of the machine weighs on both sides of it alike; the rows of a "
             "single run are divided by the other side's median.", "",
             "The getc loop reads the file with getc_unlocked and does nothing else. The hook loop hands "
             "every byte through a function pointer, as a reader that calls a byte hook for every byte "
             "does, and does nothing else: it is the floor of such a reader. The reader alone is the "
             "library's reader with midilist's kind of byte source and no event hooks: every event is "
             "decoded and passed over, which is the floor of any program built on it.", ""]

    # BENCH_SECTIONS chooses the tables (all of them by default); a baseline build (bench/run.sh
    # makes it from a revision) adds its own.
    sections = os.environ.get("BENCH_SECTIONS",
                              "large,library,baseline,whole,forms,all,where,tricks,listmidi,view,small,python").split(",")
    baseline_dir = sys.argv[5] if len(sys.argv) > 5 else ""
    if "large" in sections:
        lines += large_file_rows(midilist, work, runs, midicsv, python, mido)
    if "library" in sections:
        lines += library_rows(work, runs)
    if "baseline" in sections and baseline_dir:
        lines += baseline_rows(midilist, work, runs, baseline_dir, sys.argv[6], sys.argv[7])
    if "whole" in sections:
        lines += whole_file_rows(midilist, work, runs)
    if "forms" in sections:
        lines += several_forms_rows(midilist, work, runs)
    if "all" in sections:
        lines += all_tracks_rows(midilist, work, runs)
    if "where" in sections:
        lines += where_rows(midilist, work, runs)
    if "tricks" in sections:
        lines += speed_tricks(midilist, work, runs)
    if "listmidi" in sections:
        lines += listmidi_rows(midilist, work, runs)
    if "view" in sections:
        lines += view_rows(midilist, work, runs, python)
        lines += view_tracks.rows(midilist, work, runs, MEASURE)
        # The figures against another midiview (an earlier revision's), when one is named.
        if os.environ.get("BENCH_VIEW_OTHER"):
            import view_figures
            lines += view_figures.rows(midilist, work, os.environ["BENCH_VIEW_OTHER"], runs, MEASURE)
    if "small" in sections:
        lines += small_file_rows(midilist, work, runs)
    if "python" in sections:
        lines += python_rows(midilist, work, runs, python, sys.argv[7] if len(sys.argv) > 7 else "../shared/corpus")
    with open(results, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))


def large_file_rows(midilist, work, runs, midicsv, python, mido):
    """midilist under its main flag sets against its peers and the floors of a reader."""
    loop = os.path.join(work, "getc_loop")
    hook_loop = os.path.join(work, "hook_loop")
    reader_alone = os.path.join(work, "reader_alone")
    lines = ["## Large files", "",
             "| input | command | median s | range s | peak RSS KB | vs midicsv | vs getc loop | vs hook loop | vs midilist |",
             "|---|---|---|---|---|---|---|---|---|"]
    for name in ("multi-1M.mid", "multi-16M.mid", "multi-64M.mid", "single-64M.mid"):
        path = os.path.join(work, name)
        size = os.path.getsize(path) / (1 << 20)
        commands = [("getc loop", [loop, path], "/dev/null", None), ("hook loop", [hook_loop, path], "/dev/null", None),
                    ("reader alone", [reader_alone, path], "/dev/null", None)]
        if midicsv:
            commands.append(("midicsv", [midicsv, path], "/dev/null", None))
        commands += [("midilist", [midilist, path], "/dev/null", None),
                     ("midilist -nbv -f72", [midilist, "-nbv", "-f72", path], "/dev/null", None),
                     ("midilist -s", [midilist, "-s", path], "/dev/null", None),
                     ("midilist -g", [midilist, "-g", path], "/dev/null", None),
                     ("midilist -sg", [midilist, "-sg", path], "/dev/null", None),
                     ("midilist -bsg", [midilist, "-bsg", path], "/dev/null", None),
                     ("midilist -a", [midilist, "-a", path], "/dev/null", None),
                     ("midilist, standard input", [midilist], "/dev/null", path)]
        timed = in_rounds(commands, runs)
        timed["midilist, to a file"] = measure([midilist, path], 1, stdout_path=os.path.join(work, "out.txt"))
        if name == "multi-1M.mid" and os.path.exists(python):
            timed["python3-mido (clip=True)"] = measure(mido + [path], 1)
        for label, result in timed.items():
            median, low, high, peak = summary(result)
            vs_csv = f"{ratio(result, timed['midicsv']):.3f}" if midicsv else "n/a"
            vs_loop = f"{ratio(result, timed['getc loop']):.2f}"
            vs_hook = f"{ratio(result, timed['hook loop']):.2f}"
            vs_midilist = f"{ratio(result, timed['midilist']):.3f}"
            lines.append(f"| {name} ({size:.1f} MB) | {label} | {median:.3f} | {low:.3f}-{high:.3f} | {peak} | "
                         f"{vs_csv} | {vs_loop} | {vs_hook} | {vs_midilist} |")
        print(f"bench: {name} done", file=sys.stderr)
    return lines


def small_file_rows(midilist, work, runs):
    """A process for each of the small files, against a program that does nothing."""
    nothing = os.path.join(work, "nothing")
    spawn_each = os.path.join(work, "spawn_each")
    small = sorted(os.path.join(work, "small", n) for n in os.listdir(os.path.join(work, "small")))
    listing = os.path.join(work, "small-files.txt")
    with open(listing, "w") as f:
        f.write("\n".join(small) + "\n")
    per_file = [("nothing (a C program that does nothing)", [spawn_each, nothing], "/dev/null", listing),
                ("midilist", [spawn_each, midilist], "/dev/null", listing),
                ("midilist -nbv -f72", [spawn_each, midilist, "-nbv", "-f72"], "/dev/null", listing)]
    measured = in_rounds(per_file, runs)
    base = measured[per_file[0][0]]
    lines = ["", f"## {len(small)} small files, one process each", "",
             "| command | median s | range s | per file ms | vs nothing |", "|---|---|---|---|---|"]
    for label, result in measured.items():
        median, low, high, _ = summary(result)
        lines.append(f"| {label} | {median:.3f} | {low:.3f}-{high:.3f} | {1000 * median / len(small):.3f} | "
                     f"{ratio(result, base):.2f} |")
    return lines


def python_rows(midilist, work, runs, python, corpus):
    """The Python package (the build's python/ folder): one file to notes with their seconds,
    against the library's reader object alone (read_many -q of the library's README) in the same
    rounds, and mido; a collection of 7,700 files in one thread and in eight; what a song and the
    iterator of events hold."""
    build = os.path.dirname(os.path.dirname(midilist))
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    helper = os.path.join(os.path.dirname(os.path.abspath(__file__)), "python_read.py")
    read_many = os.path.join(build, "examples", "read_many")

    def helper_run(*argv):
        result = subprocess.run([python, helper] + [str(a) for a in argv], capture_output=True, text=True, env=env)
        if result.returncode != 0:
            raise SystemExit(f"python_read.py {argv[0]} failed: {result.stderr}")
        return result.stdout.split()

    lines = ["", "## The Python package", "",
             "One file to notes with their seconds: midilist.read(FILE) in a process of its own, the CPU time of the "
             "call alone (the second call, after one that brings the code and the file into memory), against the "
             "library's read_many -q FILE (the reader object alone, pulling every item from a descriptor), the CPU "
             "time of its whole process, in the same rounds; mido reads the file and pairs its notes once. The "
             "package's MB a second are of the file's size over its median.", "",
             "| input | command | median s | range s | notes | MB/s | vs reader object |", "|---|---|---|---|---|---|---|"]
    for name in ("multi-1M.mid", "multi-64M.mid"):
        path = os.path.join(work, name)
        size = os.path.getsize(path) / 1e6
        reader, package, notes = [], [], 0
        for _ in range(runs):
            reader.append(run_once([read_many, "-q", path]))
            seconds, count = helper_run("read", path)
            package.append((float(seconds), 0))
            notes = int(count)
        for label, result in (("read_many -q (reader object)", reader), ("midilist.read", package)):
            median, low, high, _ = summary(result)
            rate = f"{size / median:.0f}" if label == "midilist.read" else ""
            lines.append(f"| {name} | {label} | {median:.4f} | {low:.4f}-{high:.4f} | {notes if rate else ''} | {rate} | "
                         f"{ratio(result, reader):.2f} |")
        if name == "multi-1M.mid":
            seconds, count = helper_run("mido", path)
            lines.append(f"| {name} | mido, read and paired | {float(seconds):.3f} | | {count} | "
                         f"{size / float(seconds):.2f} | {float(seconds) / summary(reader)[0]:.0f} |")
    # A collection: the corpus copied to 7,700 files.
    files = sorted(os.path.join(root, n) for root, _, names in os.walk(corpus) for n in names if n.lower().endswith(".mid"))
    folder = os.path.join(work, "collection")
    listing = os.path.join(work, "collection.txt")
    if files and not os.path.exists(listing):
        os.makedirs(folder, exist_ok=True)
        copies = []
        for i in range(7700):
            copy = os.path.join(folder, f"{i:04d}.mid")
            shutil.copyfile(files[i % len(files)], copy)
            copies.append(copy)
        with open(listing, "w") as f:
            f.write("\n".join(copies) + "\n")
    if files:
        timed = {1: [], 8: []}
        load = os.getloadavg()
        for _ in range(runs):
            for threads in (1, 8):
                cpu, wall, notes, count = helper_run("many", threads, listing)
                timed[threads].append((float(cpu), float(wall)))
        one_cpu = statistics.median(c for c, _ in timed[1])
        one_wall = statistics.median(w for _, w in timed[1])
        eight_wall = statistics.median(w for _, w in timed[8])
        speedup = statistics.median(a[1] / b[1] for a, b in zip(timed[1], timed[8]))
        lines += ["", f"read_many of {count} files (the corpus copied), {notes} notes, in rounds of one thread and of eight: "
                  f"at one thread {one_cpu:.3f} s of CPU, {1000 * one_cpu / int(count):.4f} ms a file "
                  f"({one_wall:.3f} s on the clock); at eight {eight_wall:.3f} s on the clock, "
                  f"{speedup:.2f} x faster than one (the median of the rounds' ratios). The machine's load average "
                  f"before: {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}, of {os.cpu_count()} CPUs."]
        stops = [float(helper_run("interrupt", listing)[0]) for _ in range(runs)]
        lines += ["", f"Ctrl-C (a SIGINT 0.3 s into read_many of those files ten times over, at eight threads) to its "
                  f"KeyboardInterrupt: {1000 * statistics.median(stops):.0f} ms in the median, "
                  f"{1000 * max(stops):.0f} ms at most, of {runs} runs."]
    held, arrays, data = (int(v) for v in helper_run("song", os.path.join(work, "multi-64M.mid")))
    before, after, count = (int(v) for v in helper_run("events", os.path.join(work, "multi-64M.mid")))
    lines += ["", f"A song of multi-64M.mid holds {held / 1e6:.0f} MB of resident memory: {held / arrays:.2f} x its arrays "
              f"({arrays / 1e6:.0f} MB of notes and tables), {held / (arrays + data):.2f} x those and the file's bytes "
              f"that it keeps ({data / 1e6:.0f} MB, for its events and its pickle). midilist.events over the same file, "
              f"{count} events: the process's peak resident memory {before / 1024:.0f} MB before, {after / 1024:.0f} MB "
              f"after, {(after - before) / 1024:.1f} MB more."]
    print("bench: the Python package done", file=sys.stderr)
    return lines


if __name__ == "__main__":
    main()
