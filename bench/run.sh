#!/usr/bin/env bash
# Measures midilist against its peers: builds it for release, installs the peers from Debian
# when missing (midicsv, python3-mido, and valgrind for its instruction counts), compiles the
# byte-reading loops, the library's reader alone and the do-nothing program, builds the
# inputs from the shared corpus, and writes bench/results.md.
# usage: bench/run.sh [runs]       (RUNS defaults to 5; the corpus is ../shared/corpus)
#   MIDILIST_BASELINE=REV  also builds the git revision REV the same way and times midilist
#                          against it (a table of its own)
#   BENCH_SECTIONS=a,b     only these tables: large, forms, tricks, listmidi, view, small, baseline
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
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
for plain in 1 2 4 8 16 32 64; do
  cmake -S . -B "build-bench/plain-$plain" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        "-DCMAKE_CXX_FLAGS=-DMIDILIST_PLAIN=$plain" >/dev/null
  cmake --build "build-bench/plain-$plain" --target midilist
done

# The baseline, from the revision's files alone (the work tree is left as it is).
if [ -n "${MIDILIST_BASELINE:-}" ]; then
  rm -rf build-bench/baseline-src && mkdir -p build-bench/baseline-src
  git archive "$MIDILIST_BASELINE" | tar -x -C build-bench/baseline-src
  cmake -S build-bench/baseline-src -B build-bench/baseline -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build build-bench/baseline --target midilist
  export MIDILIST_BASELINE_BIN=$PWD/build-bench/baseline/converter/midilist
fi

for program in measure getc_loop hook_loop nothing spawn_each; do
  gcc -O2 -o "$work/$program" "bench/$program.c"
done
g++ -O2 -std=c++20 -Ismf -o "$work/reader_alone" bench/reader_alone.cpp smf/reader.cpp smf/decoder.cpp smf/writer.cpp smf/time_maps.cpp
[ -f "$work/single-64M.mid" ] || python3 bench/inputs.py "$corpus" "$work"
python3 bench/bench.py build-bench/converter/midilist "$work" bench/results.md "$runs"
