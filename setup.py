"""Builds the Python package midilist (python/midilist) and its extension midilist._midilist
from the binding (python/src/module.cpp), its core (python/src/songs.cpp) and the library's own
sources (smf/), for pip install of the tree. The project's CMake build makes the same package;
this is for a Python outside Debian's, where `pip install --no-build-isolation .` needs
setuptools, pybind11 (its headers) and NumPy installed."""

import glob
import os
import re

from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))


def version():
    header = open(os.path.join(here, "smf", "include", "midilist", "midifile.h")).read()
    return ".".join(re.search(r"#define MF_VERSION_%s (\d+)" % part, header).group(1) for part in ("MAJOR", "MINOR", "PATCH"))


def pybind11_include():
    try:
        import pybind11
        return [pybind11.get_include()]
    except ImportError:  # Debian's pybind11-dev puts its headers under /usr/include
        return []


def relative(paths):
    return [os.path.relpath(p, here) for p in paths]


sources = relative([os.path.join(here, "python", "src", "module.cpp"), os.path.join(here, "python", "src", "songs.cpp")] +
                   sorted(glob.glob(os.path.join(here, "smf", "*.cpp"))))

setup(
    name="midilist",
    version=version(),
    description="Standard MIDI Files as NumPy columns: notes, events and times of the whole file, read in C++",
    long_description=open(os.path.join(here, "README.md"), encoding="utf-8").read(),
    long_description_content_type="text/markdown",
    license="See the project's repository",
    python_requires=">=3.9",
    install_requires=["numpy"],
    extras_require={"cluster": ["distributed"], "progress": ["tqdm"]},
    package_dir={"": "python"},
    packages=["midilist"],
    package_data={"midilist": ["__init__.pyi", "cluster.pyi", "py.typed"]},
    ext_modules=[Extension(
        "midilist._midilist",
        sources=sources,
        include_dirs=["python/src", "smf/include", "smf", "common"] + pybind11_include(),
        language="c++",
        extra_compile_args=["-std=c++20", "-O2", "-fvisibility=hidden"],
    )],
    zip_safe=False,
    # Not build/, which is the CMake build's folder.
    options={"build": {"build_base": "build-pip"}},
)
