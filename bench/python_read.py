#!/usr/bin/python3
"""The Python package's part of the benchmark: run by bench.py (section python), with the
package on PYTHONPATH, one measurement a process, each printing its numbers on one line.

  python_read.py read FILE          CPU seconds of midilist.read(FILE), in this process
  python_read.py mido FILE          CPU seconds of mido reading FILE and pairing its notes
  python_read.py many THREADS LIST  CPU and wall seconds of read_many of the files of LIST
  python_read.py song FILE          the resident bytes a song of FILE holds, and its arrays
  python_read.py events FILE        peak resident kilobytes before and after iterating over
                                    every event of FILE with midilist.events
  python_read.py interrupt LIST     seconds from a SIGINT (Ctrl-C), sent while read_many reads the
                                    files of LIST ten times over, to its KeyboardInterrupt
"""
import gc
import os
import resource
import sys
import time


def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def main(argv):
    what = argv[0]
    if what == "mido":
        import mido
        start = time.process_time()
        midi = mido.MidiFile(argv[1], clip=True)
        notes = 0
        for track in midi.tracks:
            tick, pending = 0, {}
            for message in track:
                tick += message.time
                if message.type == "note_on" and message.velocity > 0:
                    pending.setdefault((message.channel, message.note), []).append(tick)
                elif message.type in ("note_on", "note_off") and pending.get((message.channel, message.note)):
                    pending[(message.channel, message.note)].pop(0)
                    notes += 1
        print(time.process_time() - start, notes)
        return
    import midilist
    if what == "read":
        midilist.read(argv[1])  # once, so that the pages of the code and of the file are in
        gc.collect()
        start = time.process_time()
        song = midilist.read(argv[1])
        print(time.process_time() - start, len(song.notes))
    elif what == "many":
        paths = open(argv[2]).read().split("\n")[:-1]
        start, wall = time.process_time(), time.perf_counter()
        collection = midilist.read_many(paths, threads=int(argv[1]), progress=False)
        print(time.process_time() - start, time.perf_counter() - wall, len(collection.notes), len(paths))
    elif what == "song":
        gc.collect()
        before = resident()
        song = midilist.read(argv[1])
        gc.collect()
        held = resident() - before
        arrays = song.nbytes() - len(song.data)
        print(held, arrays, len(song.data))
    elif what == "interrupt":
        import signal
        import threading
        paths = open(argv[1]).read().split("\n")[:-1] * 10
        sent = []

        def interrupt():
            sent.append(time.perf_counter())
            os.kill(os.getpid(), signal.SIGINT)

        threading.Timer(0.3, interrupt).start()
        try:
            midilist.read_many(paths, threads=8, progress=False)
            print("finished before the signal")
        except KeyboardInterrupt:
            print(time.perf_counter() - sent[0])
    elif what == "events":
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        count = 0
        for _ in midilist.events(argv[1]):
            count += 1
        print(before, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, count)


if __name__ == "__main__":
    main(sys.argv[1:])
