#!/usr/bin/env bash
# Builds Quillet and runs every test. QUILLET_SANITIZE=1 selects the
# AddressSanitizer + UBSan build. Extra arguments go to ctest (e.g. -L db).
# After the whole suite the fuzz targets run for 30 s each (scripts/fuzz.sh);
# QUILLET_FUZZ=0 leaves them out, QUILLET_FUZZ=1 runs them after a subset too.
# They are built while the tests run, at the lowest priority, on the cores
# the tests leave idle. The end prints how long each stage took.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
stage_start=$(date +%s)
times=()
stage_done() {  # name: the time since the previous stage ended
  local now; now=$(date +%s)
  times+=("$1 $(( (now - stage_start) / 60 )) min $(( (now - stage_start) % 60 )) s")
  stage_start=$now
}
print_times() {
  local out="" t
  for t in "${times[@]}"; do out+="${out:+, }$t"; done
  [ -z "$out" ] || echo "[test] times: $out"
}
bash "$ROOT/scripts/deps.sh"
# The page tests' browser driver, from the committed lockfile.
node_dir="$ROOT/tests/node"
if [ ! -f "$node_dir/node_modules/.package-lock.json" ] ||
   [ "$node_dir/package-lock.json" -nt "$node_dir/node_modules/.package-lock.json" ]; then
  (cd "$node_dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi
# Includes must respect the folder layers (scripts/layers.txt); cheap, so first.
python3 "$ROOT/scripts/check_layers.py"
CMAKE_EXTRA=(-DQUILLET_TESTS=ON)
if [ "${QUILLET_SANITIZE:-0}" = 1 ]; then
  dir=build/asan; type=Asan
  export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
else
  dir=build/test; type=RelWithDebInfo
  # The benchmarks are built beside the tests, sharing the desktop library's
  # objects, and never run here: a benchmark that stops building fails the
  # build (scripts/bench.sh runs them).
  CMAKE_EXTRA+=(-DQUILLET_BENCH=ON)
fi
configure_and_build "$dir" "$type"
stage_done build

scratch="$(mktemp -d)"
fuzz_build=""
testing=0
on_exit() {
  local rc=$?
  set +e
  [ -z "$fuzz_build" ] || kill -- -"$fuzz_build" 2>/dev/null
  rm -rf "$scratch"
  print_times
  # Where each failed test failed, last: a log is read from its end.
  [ "$testing" = 0 ] || [ "$rc" = 0 ] || python3 "$ROOT/scripts/failure_digest.py" "$BUILD_DIR"
}
trap on_exit EXIT
fuzzing=0
if [ "${QUILLET_FUZZ:-}" = 1 ] || { [ $# -eq 0 ] && [ "${QUILLET_FUZZ:-}" != 0 ]; }; then
  fuzzing=1
  fuzz_started=$(date +%s)
  # A process group of its own, so that an early end stops all of it; half
  # the cores at most, for the memory the tests need beside it.
  JOBS=$(( JOBS > 1 ? JOBS / 2 : 1 )) setsid -w nice -n 19 bash -c \
    'rc=0; bash "$0" --build || rc=$?; date +%s >"$1"; exit $rc' "$ROOT/scripts/fuzz.sh" "$scratch/fuzz-built" \
    >"$scratch/fuzz-build.log" 2>&1 &
  fuzz_build=$!
fi
export BUILD_DIR="$ROOT/$dir" JOBS
# The capture tests in headed Chromium (a Debian package, from deps.sh).
export QUILLET_CHROMIUM_TESTS=1
testing=1
bash "$ROOT/scripts/own_bus.sh" bash -c 'cd "$BUILD_DIR" && ctest -j "$JOBS" --output-on-failure --timeout 600 "$@"' \
  quillet "$@"
testing=0
stage_done tests

if [ "$fuzzing" = 1 ]; then
  rc=0
  where="beside the tests"
  if [ ! -f "$scratch/fuzz-built" ]; then
    # The tests are done first: what is left of the build gets every core.
    kill -- -"$fuzz_build" 2>/dev/null || true
    wait "$fuzz_build" 2>/dev/null || true
    bash "$ROOT/scripts/fuzz.sh" --build >"$scratch/fuzz-build.log" 2>&1 || rc=$?
    date +%s >"$scratch/fuzz-built"
    where="begun beside the tests"
  else
    wait "$fuzz_build" || rc=$?
  fi
  fuzz_build=""
  built=$(cat "$scratch/fuzz-built")
  times+=("fuzz build $(( (built - fuzz_started) / 60 )) min $(( (built - fuzz_started) % 60 )) s ($where)")
  if [ "$rc" != 0 ]; then
    echo "[test] the fuzz build failed; the end of its log:"
    tail -n 60 "$scratch/fuzz-build.log"
    exit 1
  fi
  stage_start=$(date +%s)
  bash "$ROOT/scripts/fuzz.sh" 30
  stage_done fuzzing
fi
