#!/usr/bin/env bash
# Builds midilist and runs every test twice: a normal build, then one under
# AddressSanitizer and UndefinedBehaviorSanitizer that halts on the first report; then what
# runs in threads under ThreadSanitizer (reader objects in many threads, read_many on the
# whole corpus at once, and the Python package's core reading many files in threads); then
# runs the fuzzers for a few minutes (tools/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

build_and_test() {  # build-folder, extra cmake arguments...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

build_and_test build
ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  build_and_test build-sanitize -DMIDILIST_SANITIZE=ON
cmake -S . -B build-tsan -G Ninja -DMIDILIST_TSAN=ON
cmake --build build-tsan -j "$jobs" --target objects_test corpus_test read_many midilist songs_test
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan -R 'ReadersInManyThreads|ReadManyReadsEveryFile|SongFiles' --output-on-failure -j "$jobs" \
  --no-tests=error
bash tools/fuzz.sh
echo "check: all tests passed"
