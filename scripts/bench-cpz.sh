#!/usr/bin/env bash
# Builds the CPZ decoding benchmark (release build) and runs it: scripts/bench-cpz.sh [MB] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_cpz_decode >/dev/null
"$build/bench/bench_cpz_decode" "$@"
