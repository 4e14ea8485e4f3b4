#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz (clang 14, libFuzzer, AddressSanitizer
# and UBSan) in build/fuzz and runs each for a bounded time from its
# committed corpus and dictionary. A crash, a leak, a sanitizer report or a
# broken property fails the run and prints the input in base64. The targets
# run side by side, each on one core for its own time.
#   bash scripts/fuzz.sh [seconds per target, default 30] [target ...]
#   bash scripts/fuzz.sh --build   (builds the targets and runs none)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bash "$ROOT/scripts/deps.sh"
dir="$ROOT/build/fuzz"
mkdir -p "$dir"
configure() {  # the file of desktop sources to compile, or none for all
  cmake -S "$ROOT/tests/fuzz" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=Fuzz -DQUILLET_DESKTOP_ONLY_FILE="$1" >/dev/null
}
# The target over the running app needs a fifth of the desktop library: the
# test build's linker names which part (tests/CMakeLists.txt). Without a
# test build, or should that part not link here, all of it is compiled.
only=""
if [ -f "$ROOT/build/test/build.ninja" ] &&
   cmake --build "$ROOT/build/test" --target fuzz_link_map_mcp_socket >"$dir/link_map.log" 2>&1 &&
   python3 "$ROOT/scripts/fuzz_sources.py" "$ROOT" "$ROOT/build/test/tests/fuzz_link_map_mcp_socket.map" \
     >"$dir/desktop_sources.txt"; then
  only="$dir/desktop_sources.txt"
fi
configure "$only"
if ! cmake --build "$dir" -j "$JOBS"; then
  [ -n "$only" ] || exit 1
  echo "[fuzz] the targets did not build from the desktop sources found for them; building from all of them"
  configure ""
  cmake --build "$dir" -j "$JOBS"
fi
[ "${1:-}" = --build ] && exit 0
secs="${1:-30}"
[ $# -gt 0 ] && shift

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$ROOT"/tests/fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

# New inputs and findings go to a scratch folder, never into the corpus.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
for t in "${targets[@]}"; do
  work="$scratch/$t"
  mkdir -p "$work/corpus"
  opts=(-max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/")
  [ -f "$ROOT/tests/fuzz/dict/$t.dict" ] && opts+=(-dict="$ROOT/tests/fuzz/dict/$t.dict")
  ( rc=0; "$dir/fuzz_$t" "${opts[@]}" "$work/corpus" "$ROOT/tests/fuzz/corpus/$t" >"$work/log" 2>&1 || rc=$?
    echo "$rc" >"$work/rc" ) &
done
wait

# Reported in the targets' order, each from its own log.
failed=0
for t in "${targets[@]}"; do
  work="$scratch/$t"
  if [ "$(cat "$work/rc" 2>/dev/null || echo 1)" = 0 ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" 2>/dev/null | tail -1)
    took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$work/log" 2>/dev/null | tail -1)
    if [ -n "$runs" ] && [ -n "$took" ]; then
      echo "[fuzz] $t: $runs runs in $took s ($(( runs / (took > 0 ? took : 1) )) per second), no finding"
    else
      # An exit without libFuzzer's closing figures is not a clean run.
      failed=1
      echo "[fuzz] $t: FAILED; ended without its final figures; the end of its log:"
      tail -n 40 "$work/log" 2>/dev/null || echo "[fuzz] $t: its log is gone"
    fi
  else
    failed=1
    echo "[fuzz] $t: FAILED; the end of its report:"
    tail -n 40 "$work/log"
    for a in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
      [ -f "$a" ] || continue
      echo "[fuzz] $t: input $(basename "$a") in base64: $(base64 -w0 "$a")"
    done
    echo "[fuzz] replay: base64 -d > input <<< '...' && $dir/fuzz_$t input"
  fi
done
exit $failed
