"""Reading a collection across machines, on the workers of a Dask distributed scheduler
(Debian's python3-distributed): the list of files is cut into batches, each batch is read on a
worker by midilist.read_many (in C++ threads, all the worker's cores), and the batches'
collections come back to the caller, who joins them in the order of the files. The result is
the collection that one process's read_many gives.

The files must be at the same paths on every worker (a shared folder, or copies): a worker
reads them itself; only the arrays of notes travel, pickled.

    # on the first machine
    dask-scheduler --host 0.0.0.0 --port 8786
    # on each machine that reads, the first one too
    dask-worker tcp://first-machine:8786 --nthreads 1
    # anywhere
    python3 -m midilist --scheduler tcp://first-machine:8786 --out result --list files.txt
"""

from __future__ import annotations

import os
from typing import Any, List, Optional, Sequence, Union

from . import Collection, read_many

__all__ = ["read_on_cluster", "read_batch"]


def read_batch(paths: Sequence[str], threads: Optional[int] = None, errors: str = "keep",
               merge_sysex: bool = False) -> Collection:
    """One batch, read on a worker: read_many without a progress bar."""
    return read_many(paths, threads=threads, progress=False, errors=errors, merge_sysex=merge_sysex)


def read_on_cluster(paths: Sequence[Union[str, "os.PathLike[str]"]], scheduler: Any, *, batch: int = 1000,
                    threads: Optional[int] = None, errors: str = "keep", merge_sysex: bool = False,
                    out: Optional[Union[str, "os.PathLike[str]"]] = None, progress: Optional[bool] = None,
                    timeout: float = 30) -> Collection:
    """Reads the files in batches of `batch` on the workers of a Dask scheduler, each batch
    through read_many, and gives one Collection, that of read_many(paths) in one process.

    scheduler: the scheduler's address ("tcp://host:8786") or a distributed.Client.
    threads: read_many's threads on each worker (its cores, by default).
    errors: as for read_many; with "raise", the first failed file of the first batch that
    holds one raises.
    out: a folder to write the collection into (Collection.save: notes.npz, files.npz,
    files.tsv).
    progress: a progress bar of the batches on standard error (tqdm's), as read_many's.
    timeout: seconds to wait for the scheduler.
    """
    from distributed import Client, as_completed

    if errors not in ("keep", "skip", "raise"):
        raise ValueError('errors is "keep", "skip" or "raise", not %r' % (errors,))
    if batch < 1:
        raise ValueError("batch must be 1 or more")
    names = [os.fsdecode(p) for p in paths]
    batches: List[List[str]] = [names[i:i + batch] for i in range(0, len(names), batch)]
    own = not isinstance(scheduler, Client)
    client = Client(scheduler, timeout=timeout) if own else scheduler
    try:
        # Each batch is a task of its own, read again if its worker goes away.
        futures = client.map(read_batch, batches, threads=threads, errors=errors, merge_sysex=merge_sysex,
                             pure=False)
        bar = _bar(progress, len(futures))
        parts = {}
        for future in as_completed(futures):
            parts[future.key] = future.result()  # raises a batch's error
            if bar is not None:
                bar.update(1)
        if bar is not None:
            bar.close()
        collection = Collection.concatenate([parts[f.key] for f in futures])
    finally:
        if own:
            client.close()
    if out is not None:
        collection.save(out)
    return collection


def _bar(progress: Optional[bool], total: int):
    import sys
    if progress is None:
        progress = sys.stderr is not None and sys.stderr.isatty()
    if not progress:
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm(total=total, unit="batch", file=sys.stderr)
