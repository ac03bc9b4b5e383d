#!/usr/bin/env bash
# Installs the Debian packages that building and testing midilist need, when they are missing.
# Runs as root on a fresh Debian 12 machine, without asking anything; does nothing when all
# packages are there already.
set -euo pipefail

packages=(
  gcc g++ cmake ninja-build pkg-config  # compilers (C for the C consumer test) and build
  libgtest-dev                       # unit and process tests
  python3 python3-mido               # the corpus cross-check against an independent decoder
  groff-base man-db                  # the manual page's lint test (groff -ww, man -l)
  dpkg-dev file                      # the Debian package's Depends (dpkg-shlibdeps, via cpack)
  clang libclang-rt-14-dev llvm      # the fuzz build: clang, its libFuzzer and sanitizer
                                     # runtimes, and llvm-symbolizer for the reports
  tk                                 # Tk's windowing shell wish, delivered beside midilist
  tcl libtk-img fonts-dejavu-core    # midiview: tclsh with Tk, Img's window capture for PNG
                                     # pictures, and the font its labels are set in
  xvfb xauth                         # midiview's tests and headless pictures: xvfb-run and
                                     # the X authority tool it needs
  acl attr                           # the outputs' tests: setfacl/getfacl and setfattr/getfattr
                                     # on a replaced picture or listing
  tesseract-ocr                      # midiview's tests that read a picture's words
  python3-dev pybind11-dev python3-numpy  # the Python package midilist: its extension's build
  python3-pytest                     # its tests
  python3-tqdm python3-distributed   # its progress bar, and reading on the workers of a Dask
                                     # scheduler (and the test that starts one)
  python3-pip python3-setuptools python3-wheel  # the test of pip install of the tree
  parallel                           # the README's recipe of GNU parallel over ssh hosts
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "setup: installing packages needs root; run as root or install them by hand: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q </dev/null
apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
