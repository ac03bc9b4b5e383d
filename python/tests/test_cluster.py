"""Reading across machines, here on one: a Dask scheduler and two workers started on
127.0.0.1, the corpus read in batches on them (through midilist.read_on_cluster and
python3 -m midilist --scheduler), the same collection as one process's read_many; then they
are stopped. Every wait is bounded."""

import os
import shutil
import socket
import subprocess
import sys
import time

import pytest

import midilist
from conftest import corpus_files, env


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def started(argv, log):
    return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)


@pytest.fixture
def cluster(tmp_path):
    """The address of a scheduler with two workers, on 127.0.0.1 only."""
    pytest.importorskip("distributed", reason="python3-distributed is not installed: run tools/setup.sh")
    port = free_port()
    address = "tcp://127.0.0.1:%d" % port
    log = open(tmp_path / "cluster.log", "wb")
    processes = [started([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port",
                          str(port), "--dashboard-address", ":0", "--no-show"], log)]
    try:
        for n in range(2):
            processes.append(started([sys.executable, "-m", "distributed.cli.dask_worker", address, "--nthreads", "1",
                                      "--nworkers", "1", "--host", "127.0.0.1", "--no-dashboard",
                                      "--local-directory", str(tmp_path / ("worker-%d" % n)), "--name", "w%d" % n], log))
        from distributed import Client
        with Client(address, timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
        yield address
    finally:
        for p in reversed(processes):
            if p.poll() is None:
                p.terminate()
        for p in reversed(processes):
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(timeout=20)
        log.close()


def test_a_collection_read_on_two_workers_is_that_of_one_process(cluster, tmp_path):
    paths = corpus_files()
    paths = paths + [os.path.join(str(tmp_path), "missing.mid")]
    alone = midilist.read_many(paths, progress=False)
    on_cluster = midilist.read_on_cluster(paths, cluster, batch=37, threads=2, out=tmp_path / "out", progress=False)
    assert on_cluster == alone
    assert midilist.Collection.load(tmp_path / "out") == alone
    skipped = midilist.read_on_cluster(paths, cluster, batch=50, errors="skip", progress=False)
    assert skipped == midilist.read_many(paths, errors="skip", progress=False)
    with pytest.raises(midilist.ReadError) as alone_raised:
        midilist.read_many(paths, errors="raise", progress=False)
    with pytest.raises(midilist.ReadError) as raised:
        midilist.read_on_cluster(paths, cluster, batch=500, errors="raise", progress=False)
    assert str(raised.value) == str(alone_raised.value)
    # The same from the shell.
    with open(tmp_path / "list.txt", "w") as f:
        f.write("\n".join(paths) + "\n")
    result = subprocess.run([sys.executable, "-m", "midilist", "--scheduler", cluster, "--batch", "64", "--out",
                             str(tmp_path / "shell"), "--list", str(tmp_path / "list.txt")], capture_output=True,
                            timeout=300)
    whole = int(alone.files["ok"].sum())
    assert result.stdout.decode() == "%d files, %d read whole, %d notes\n" % (len(paths), whole, len(alone.notes)), \
        result.stderr.decode()
    assert midilist.Collection.load(tmp_path / "shell") == alone
