#!/usr/bin/env bash
# Measures midilist against its peers: builds it for release, installs the peers from Debian
# when missing (midicsv, python3-mido, and valgrind for instruction counts), compiles the
# byte-reading loops, the library's reader alone (the hook interface), a reader object alone,
# readers at once and the do-nothing program, builds the inputs from the shared corpus, and writes bench/results.md. Given a git
# revision as the baseline, it builds that revision's midilist and reader alone too, and times
# this tree's against them (after checking that both list every corpus file alike).
# usage: bench/run.sh [runs] [baseline]   (RUNS defaults to 5; the corpus is ../shared/corpus)
#   MIDILIST_BASELINE=REV  the baseline when none is given
#   BENCH_SECTIONS=a,b     only these tables: large, library, baseline, whole, forms, all, where,
#                          tricks, listmidi, view, small, python
#   BENCH_VIEW_OTHER=PATH  the view table also times midiview's figures against this midiview
#                          (bench/view_figures.py), for instance one put together from main
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
baseline=${2:-${MIDILIST_BASELINE:-}}
corpus=${MIDILIST_CORPUS:-../shared/corpus}

missing=()
for package in midicsv python3-mido gcc valgrind; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q </dev/null && apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

bash tools/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench
work=build-bench/bench
mkdir -p "$work"
# midilist without each of its speed tricks (converter/speed.h), each in a build of its own,
# for the table of what each trick gains.
for plain in 1 2 4 8 16 32 64 128 256 512; do
  cmake -S . -B "build-bench/plain-$plain" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        "-DCMAKE_CXX_FLAGS=-DMIDILIST_PLAIN=$plain" >/dev/null
  cmake --build "build-bench/plain-$plain" --target midilist
done

for program in measure getc_loop hook_loop nothing spawn_each; do
  gcc -O2 -o "$work/$program" "bench/$program.c"
done
# The reader alone from a tree's own library sources, built as the library is (no exceptions,
# so no C++ runtime to load): for this tree, and for the baseline's.
reader_alone() {  # source-tree output
  g++ -O2 -std=c++20 -fno-exceptions -fno-rtti -I"$1/smf" -I"$1/smf/include" -I"$1/common" -o "$2" "$1/bench/reader_alone.cpp" "$1"/smf/*.cpp
}
reader_alone . "$work/reader_alone"
for program in reader_object readers_at_once; do
  gcc -O2 -Ismf/include -o "$work/$program" "bench/$program.c" build-bench/smf/libmidilist-smf.a
done
baseline_dir=""
if [ -n "$baseline" ]; then
  baseline_dir=build-bench/baseline
  rm -rf "$baseline_dir" && mkdir -p "$baseline_dir/src"
  git archive "$baseline" | tar -x -C "$baseline_dir/src"
  cmake -S "$baseline_dir/src" -B "$baseline_dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$baseline_dir/build" --target midilist
  reader_alone "$baseline_dir/src" "$baseline_dir/reader_alone"
fi
[ -f "$work/single-64M.mid" ] || python3 bench/inputs.py "$corpus" "$work"
python3 bench/bench.py build-bench/converter/midilist "$work" bench/results.md "$runs" "$baseline_dir" "$baseline" "$corpus"
