"""python3 -m midilist: reads many Standard MIDI Files into a folder of arrays, in this process
or on the workers of a Dask scheduler.

    python3 -m midilist --out DIR [--scheduler ADDRESS] [--batch N] [--threads N]
                        [--errors keep|skip|raise] [--merge-sysex] [--list FILE] [FILE ...]

The files are those named, and those of --list (a file of paths, one a line; "-" for standard
input). DIR receives notes.npz (the notes' columns, with the file of each), files.npz and
files.tsv (one row per file: path, ok, report, offset, track, notes, duration). It prints one
line: how many files, how many read whole, how many notes. The exit status is 0, or 1 when
any file failed (2 for wrong arguments).
"""

import argparse
import sys

from . import read_many


def _paths(args):
    paths = list(args.files)
    if args.list:
        stream = sys.stdin if args.list == "-" else open(args.list, encoding="utf-8", errors="surrogateescape")
        with stream:
            paths += [line.rstrip("\n") for line in stream if line.rstrip("\n")]
    return paths


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m midilist", description=__doc__.split("\n")[0])
    parser.add_argument("files", nargs="*", help="MIDI files to read")
    parser.add_argument("--list", help="a file of paths, one a line (- for standard input)")
    parser.add_argument("--out", required=True, help="the folder to write notes.npz, files.npz and files.tsv into")
    parser.add_argument("--scheduler", help="a Dask scheduler's address (tcp://host:8786): read on its workers")
    parser.add_argument("--batch", type=int, default=1000, help="files a batch on the workers (1000)")
    parser.add_argument("--threads", type=int, help="threads of read_many (all the cores)")
    parser.add_argument("--errors", choices=("keep", "skip", "raise"), default="keep")
    parser.add_argument("--merge-sysex", action="store_true", help="join system-exclusive packets")
    args = parser.parse_args(argv)
    paths = _paths(args)
    if args.scheduler:
        from .cluster import read_on_cluster
        collection = read_on_cluster(paths, args.scheduler, batch=args.batch, threads=args.threads,
                                     errors=args.errors, merge_sysex=args.merge_sysex, out=args.out)
    else:
        collection = read_many(paths, threads=args.threads, errors=args.errors, merge_sysex=args.merge_sysex)
        collection.save(args.out)
    whole = int(collection.files["ok"].sum())
    print("%d files, %d read whole, %d notes" % (len(collection.files), whole, len(collection.notes)))
    return 0 if whole == len(collection.files) else 1


if __name__ == "__main__":
    sys.exit(main())
