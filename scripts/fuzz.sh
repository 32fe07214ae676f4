#!/usr/bin/env bash
# Builds the libFuzzer targets and runs them.
#   scripts/fuzz.sh [--seconds N | --runs N] [--replay] [TARGET...]
# --replay only runs each target over its corpus (what CI does first); --seconds fuzzes each
# target for N seconds (default 60); --runs stops each after N executions. New inputs are kept
# in build-fuzz/corpus/<target>; crashes land in build-fuzz/findings/<target>.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=60 runs="" replay=0 targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --replay) replay=1; shift ;;
    -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF >/dev/null
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*.cmake; do targets+=("$(basename "$f" .cmake)"); done
fi
cmake --build "$build" --target "${targets[@]}" >/dev/null
for t in "${targets[@]}"; do
  seeds="fuzz/corpus/$t"; work="$build/corpus/$t"; findings="$build/findings/$t"
  mkdir -p "$work" "$findings" "$seeds"
  dict=(); [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  echo "== $t: replaying $(ls "$seeds" | wc -l) seeds"
  "$build/fuzz/$t" "${dict[@]}" -runs=0 "$seeds" 2>&1 | tail -n 2
  [ "$replay" = 1 ] && continue
  limit=(-max_total_time="$seconds"); [ -n "$runs" ] && limit=(-runs="$runs")
  echo "== $t: fuzzing (${limit[*]})"
  "$build/fuzz/$t" "${dict[@]}" "${limit[@]}" -artifact_prefix="$findings/" -print_final_stats=1 \
    "$work" "$seeds" 2>&1 | grep -E 'stat::number_of_executed_units|ERROR|SUMMARY|Done' || true
  if ls "$findings"/* >/dev/null 2>&1; then echo "findings for $t in $findings"; exit 1; fi
done
