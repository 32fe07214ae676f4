#!/usr/bin/env bash
# Builds the benchmarks in a release build and runs them; they print figures, they assert nothing.
#   scripts/bench.sh [engine_render|engine_cpu|nibble_wait|scanner|cpz_decode|song_check|window_start|window_cpu|pane_refresh|loop_memory ...]
# With no names, runs them all (engine_cpu takes about a minute; it starts its own sound server;
# cpz_decode about as long: it unpacks 40 MB of man pages and of songs beside `compress -d`;
# the window_ ones start an X server of their own (Xvfb) and run the programs on it).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
names=("$@")
[ ${#names[@]} -eq 0 ] && names=(engine_render engine_cpu nibble_wait scanner cpz_decode song_check window_start window_cpu pane_refresh loop_memory)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
targets=(); for n in "${names[@]}"; do targets+=("bench_$n"); done
cmake --build "$build" --target "${targets[@]}" >/dev/null
for n in "${names[@]}"; do
  echo "== $n"
  "$build/bench/bench_$n"
done
