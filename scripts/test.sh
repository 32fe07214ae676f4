#!/usr/bin/env bash
# Installs what is needed, builds every flavour and runs every test:
#   the full suite (including the ALSA test against a sound server it starts itself),
#   the engine and library tests under ASan+UBSan and under TSan,
#   and the fuzz targets over their corpora plus a short bounded fuzzing run each.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
# The window tests draw offscreen; the end-to-end tests start an X server of their own (Xvfb)
# and give the programs they drive the X11 platform.
export QT_QPA_PLATFORM=offscreen
passed=0 failed=0
# Runs ctest, keeping its output, and adds its counts to the summary printed at the end.
run_ctest() {
  local log; log=$(mktemp)
  local rc=0
  ctest "$@" 2>&1 | tee "$log" || rc=$?
  local line; line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  rm -f "$log"
  if [ -n "$line" ]; then
    local f t; f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + t - f)); failed=$((failed + f))
  fi
  if [ "$rc" -ne 0 ]; then echo "$passed passed, $((failed > 0 ? failed : 1)) failed"; exit 1; fi
}

echo "== build and test (RelWithDebInfo)"
bash scripts/build.sh build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 600

echo "== sanitizers: address + undefined"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=address -DVELMORA_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS="suppressions='$PWD/scripts/lsan.supp':print_suppressions=0" \
  run_ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900 -LE 'soundserver'

echo "== sanitizers: thread"
bash scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=thread -DVELMORA_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  run_ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 900 -L 'tests/(engine|platform|tanrik)' -LE 'soundserver'
# The CPZ reader maps a large text's pages on a second thread.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  run_ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 900 -R 'CpzRoundTrip[.].*/(SongLike10MB|OneByteRun16MB)( |$)'

echo "== fuzz targets: corpora, then ${FUZZ_SECONDS:-30} s each"
if ls fuzz/*.cmake >/dev/null 2>&1; then
  bash scripts/fuzz.sh --seconds "${FUZZ_SECONDS:-30}"
fi
echo "all test stages passed"
echo "$passed passed, $failed failed"
