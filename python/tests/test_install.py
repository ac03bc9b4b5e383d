"""The package installed as a user gets it: by cmake --install (its component python) into a
prefix, and by pip install of a copy of the tree (offline, no build isolation) into a fresh
folder. Each imports in a fresh interpreter and reads a file."""

import os
import shutil
import subprocess
import sys

from conftest import env

READ = """
import midilist, sys
song = midilist.read(sys.argv[1])
print(midilist.__file__)
print(len(song.notes), round(song.duration, 6), song.error)
"""


def imported_from(folder, example):
    result = subprocess.run([sys.executable, "-I", "-c", "import sys; sys.path.insert(0, %r)\n" % folder + READ,
                             example], capture_output=True, timeout=120, cwd="/")
    assert result.returncode == 0, result.stderr.decode()
    where, read = result.stdout.decode().split("\n")[:2]
    assert where.startswith(folder), where
    return read


def test_cmake_install_puts_the_package_under_the_prefix(tmp_path):
    prefix = str(tmp_path / "prefix")
    result = subprocess.run([env("MIDILIST_CMAKE"), "--install", env("MIDILIST_BUILD_DIR"), "--component", "python",
                             "--prefix", prefix], capture_output=True, timeout=300)
    assert result.returncode == 0, result.stderr.decode()
    folder = os.path.join(prefix, env("MIDILIST_PYTHON_DIR"))
    for name in ("__init__.py", "__init__.pyi", "cluster.py", "cluster.pyi", "__main__.py", "py.typed"):
        assert os.path.isfile(os.path.join(folder, "midilist", name)), name
    example = os.path.join(env("MIDILIST_EXAMPLES"), "example.mid")
    assert imported_from(folder, example) == "19 9.6 None"


def test_pip_install_of_the_tree_into_a_fresh_folder(tmp_path):
    source = env("MIDILIST_SOURCE_DIR")
    files = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                           capture_output=True, timeout=60)
    tree = tmp_path / "tree"
    if files.returncode == 0:
        for name in files.stdout.decode().split("\0"):
            if name and os.path.isfile(os.path.join(source, name)):
                os.makedirs(os.path.dirname(str(tree / name)), exist_ok=True)
                shutil.copy2(os.path.join(source, name), str(tree / name))
    else:  # not a git checkout: the whole folder but its builds
        shutil.copytree(source, str(tree), ignore=shutil.ignore_patterns("build*", ".git"))
    target = str(tmp_path / "site")
    result = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--no-index",
                             "--disable-pip-version-check", "--target", target, str(tree)],
                            capture_output=True, timeout=800, env=dict(os.environ, PIP_NO_CACHE_DIR="1"))
    assert result.returncode == 0, result.stdout.decode()[-3000:] + result.stderr.decode()[-3000:]
    example = os.path.join(env("MIDILIST_EXAMPLES"), "example.mid")
    assert imported_from(target, example) == "19 9.6 None"
    assert os.path.isfile(os.path.join(target, "midilist", "py.typed"))
