#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz/ and runs each for a bounded time from its seeds and regression inputs. Fails
# on any crash, sanitizer report, leak, timeout or excess memory; the input that did it is
# left in build-fuzz/artifacts/ and belongs in fuzz/regressions/ once it is fixed.
#
#   FUZZ_LISTING_SECONDS  the listing target on short inputs (default 90), the way to find
#                         most, then FUZZ_LONG_SECONDS on long ones (default 30), where
#                         payloads outgrow the buffer's fixed steps
#   FUZZ_WRITER_SECONDS   the writer target (default 50)
#   FUZZ_READER_SECONDS   the reader objects against the hook interface (default 40)
#   FUZZ_LISTMIDI_SECONDS listmidi's target (default 60), on listings that midilist makes of
#                         a part of the corpus
#   FUZZ_JOBS             parallel fuzzing processes (default: up to 8)
set -euo pipefail
cd "$(dirname "$0")/.."

listing_seconds=${FUZZ_LISTING_SECONDS:-90}
long_seconds=${FUZZ_LONG_SECONDS:-30}
writer_seconds=${FUZZ_WRITER_SECONDS:-50}
reader_seconds=${FUZZ_READER_SECONDS:-40}
listmidi_seconds=${FUZZ_LISTMIDI_SECONDS:-60}
jobs=${FUZZ_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
# The real files, used where they lie (read-only is fine) as seeds of the listing target.
# Without them it starts from its regression inputs alone, unless MIDILIST_REQUIRE_CORPUS is
# set (as CI sets it), which makes their absence a failure.
corpus=${MIDILIST_CORPUS:-../shared/corpus}
seeds=("$corpus")
if [ ! -d "$corpus" ]; then
  if [ -n "${MIDILIST_REQUIRE_CORPUS:-}" ]; then
    echo "fuzz: no corpus of real MIDI files at $corpus, and MIDILIST_REQUIRE_CORPUS is set" >&2
    exit 1
  fi
  echo "fuzz: no corpus of real MIDI files at $corpus: the listing target is seeded with fuzz/regressions/listing alone"
  seeds=()
fi

cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DMIDILIST_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build build-fuzz -j "$(nproc)"

# run_fuzzer name seconds max_len [seed folders...]. New inputs go to build-fuzz/corpus/name,
# which is read first and so carries what earlier local runs found.
#   -ignore_*=0        a crash, timeout or memory excess in any process ends the run (fork
#                      mode would otherwise go on past timeouts and memory excess)
#   -timeout=10        one input may take 10 seconds
#   -rss_limit_mb=2048 the process as a whole
#   -malloc_limit_mb=64  no single allocation beyond 64 MB: an input is at most 64 KB and
#                      nothing may allocate far beyond what it has read
#   -max_len           short inputs run some ten times faster than long ones
#   -dict              fuzz/<target>.dict, where there is one: tokens of the file format
#   -close_fd_mask=3   midilist's own reports are not shown (the sanitizers' still are)
run_fuzzer() {
  local name=$1 seconds=$2 max_len=$3
  shift 3
  local dict=()
  [ -f "fuzz/${name%_fuzzer}.dict" ] && dict=(-dict="fuzz/${name%_fuzzer}.dict")
  local work=build-fuzz/corpus/$name artifacts=build-fuzz/artifacts/$name log=build-fuzz/$name-$max_len.log
  mkdir -p "$work"
  rm -rf "$artifacts" && mkdir -p "$artifacts"
  echo "fuzz: $name for $seconds s in $jobs processes, inputs up to $max_len bytes"
  local status=0
  UBSAN_OPTIONS=print_stacktrace=1 "build-fuzz/fuzz/$name" -fork="$jobs" \
    -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
    -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 -max_len="$max_len" \
    -max_total_time="$seconds" -close_fd_mask=3 -artifact_prefix="$artifacts/" "${dict[@]}" \
    "$work" "$@" >"$log" 2>&1 </dev/null || status=$?
  # The fork mode's last progress line counts the executions of all processes.
  grep -E '^#[0-9]+:' "$log" | tail -n 1 | sed "s/^/fuzz: $name: /" || true
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$artifacts")" ]; then
    tail -n 60 "$log" >&2
    echo "fuzz: $name failed (status $status); inputs in $artifacts:" >&2
    ls -l "$artifacts" >&2
    return 1
  fi
}

# Seeds of -a for the listing target: the corpus files up to 4 KB after the flag bytes that
# choose -a, in ticks and with -bsg, -n, -v, -m and folding at 25 (fuzz/fuzz_flags.h).
all_tracks_seeds=build-fuzz/seeds/all-tracks
rm -rf "$all_tracks_seeds" && mkdir -p "$all_tracks_seeds"
if [ -d "$corpus" ]; then
  n=0
  while IFS= read -r -d '' file; do
    { printf '\x20\x08'; cat "$file"; } >"$all_tracks_seeds/$n-a"
    { printf '\xf8\x0f'; cat "$file"; } >"$all_tracks_seeds/$n-a-every-flag"
    n=$((n + 1))
  done < <(find "$corpus" -name '*.mid' -size -4k -print0 | sort -z)
fi
run_fuzzer listing_fuzzer "$listing_seconds" 4096 "${seeds[@]}" "$all_tracks_seeds" fuzz/regressions/listing
run_fuzzer listing_fuzzer "$long_seconds" 65536 "${seeds[@]}" "$all_tracks_seeds" fuzz/regressions/listing
run_fuzzer writer_fuzzer "$writer_seconds" 4096 fuzz/regressions/writer
run_fuzzer reader_fuzzer "$reader_seconds" 8192 "${seeds[@]}" fuzz/regressions/reader

# Seeds of listmidi's target: midilist's listings, with several flags, of the corpus files
# up to 4 KB, which become inputs up to the target's length; without the corpus, its
# regression inputs alone.
listmidi_seeds=build-fuzz/seeds/listmidi
rm -rf "$listmidi_seeds" && mkdir -p "$listmidi_seeds"
if [ -d "$corpus" ]; then
  n=0
  while IFS= read -r -d '' file; do
    for flags in "" -nbv -f20 -m -s -g -sg -bsg -a -absg -anvf20; do
      build-fuzz/converter/midilist $flags "$file" > "$listmidi_seeds/$n$flags.txt" 2>/dev/null || rm -f "$listmidi_seeds/$n$flags.txt"
    done
    n=$((n + 1))
  done < <(find "$corpus" -name '*.mid' -size -4k -print0 | sort -z)
fi
run_fuzzer listmidi_fuzzer "$listmidi_seconds" 16384 "$listmidi_seeds" fuzz/regressions/listmidi
echo "fuzz: no findings"
