"""The README's section on Python, run as a reader would: its example against the output it
shows, its reading of a collection, and its recipe of GNU parallel, here on this machine alone
(-S :, no ssh)."""

import os
import re
import shutil
import subprocess
import sys

from conftest import env, listing


def blocks(kind):
    """The fenced blocks after the README's lines <!-- test: KIND -->."""
    lines = open(os.path.join(env("MIDILIST_SOURCE_DIR"), "README.md"), encoding="utf-8").read().split("\n")
    found = []
    for i, line in enumerate(lines):
        if line == "<!-- test: %s -->" % kind:
            assert lines[i + 1].startswith("```"), "the marker at line %d is not followed by a block" % (i + 1)
            end = lines.index("```", i + 2)
            found.append("\n".join(lines[i + 2:end]) + "\n")
    assert found, "README.md has no block of kind " + kind
    return found


def examples_folder(tmp_path):
    folder = tmp_path / "examples"
    shutil.copytree(env("MIDILIST_EXAMPLES"), folder, ignore=shutil.ignore_patterns("*.cpp*", "CMakeFiles", "*.cmake",
                                                                                       "read_*", "write_*", "file_times"))
    return folder


def python(code, cwd):
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, timeout=120, cwd=str(cwd))
    assert result.returncode == 0, result.stderr.decode()
    return result.stdout.decode()


def test_the_example_prints_what_the_readme_shows(tmp_path):
    [code], [output] = blocks("python-example"), blocks("python-output")
    assert python(code, examples_folder(tmp_path)) == output


def test_the_reading_of_a_collection_runs(tmp_path):
    [code] = blocks("python-many")
    out = python(code, examples_folder(tmp_path))
    assert re.match(r"\d+ files, \d+ whole, \d+ notes\n\[", out), out


def test_the_recipe_of_gnu_parallel_on_this_machine_alone(tmp_path):
    [script] = blocks("python-parallel-ssh")
    assert "-S host1,host2" in script
    folder = examples_folder(tmp_path)
    os.makedirs(folder / "sub dir")
    shutil.copy(folder / "example.mid", folder / "sub dir" / "it's a song.mid")
    (folder / "bad.mid").write_bytes(b"not a MIDI file\n")
    home = tmp_path / "home"
    os.makedirs(home / ".parallel")
    (home / ".parallel" / "will-cite").write_text("")  # GNU parallel's notice, acknowledged
    path = os.path.dirname(env("MIDILIST_BIN")) + os.pathsep + os.environ.get("PATH", "")
    shell_env = dict(os.environ, PATH=path, HOME=str(home))
    shell_env.pop("LD_PRELOAD", None)  # a sanitizer build's runtime is for the interpreter, not for sh and perl
    result = subprocess.run(["/bin/sh", "-c", script.replace("-S host1,host2", "-S :")], capture_output=True,
                            timeout=300, cwd=str(folder), env=shell_env)
    assert result.returncode == 1, result.stderr.decode()
    # On this machine alone nothing is copied, and parallel says so.
    said = [line for line in (result.stdout.decode() + result.stderr.decode()).split("\n")
            if line and line != "parallel: Warning: --trc ignored as there are no remote --sshlogin."]
    assert said == ["./bad.mid\tError: expecting MThd"]
    mids = sorted(os.path.relpath(os.path.join(root, n), folder) for root, _, names in os.walk(folder)
                  for n in names if n.lower().endswith(".mid"))
    assert len(mids) >= 5
    for name in mids:
        if name == "bad.mid":
            continue
        text, _, _ = listing([], os.path.join(str(folder), name))
        assert open(os.path.join(str(folder), name + ".txt"), encoding="latin-1").read() == text, name
