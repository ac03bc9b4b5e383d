#!/usr/bin/env bash
# Builds midilist and runs every test twice: a normal build, then one under
# AddressSanitizer and UndefinedBehaviorSanitizer that halts on the first report; then runs
# the fuzzers for a few minutes (tools/fuzz.sh).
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
bash tools/fuzz.sh
echo "check: all tests passed"
