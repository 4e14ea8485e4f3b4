#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz (clang 14, libFuzzer, AddressSanitizer
# and UBSan) in build/fuzz and runs each for a bounded time from its
# committed corpus and dictionary. A crash, a leak, a sanitizer report or a
# broken property fails the run and prints the input in base64.
#   bash scripts/fuzz.sh [seconds per target, default 30] [target ...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bash "$ROOT/scripts/deps.sh"
secs="${1:-30}"
[ $# -gt 0 ] && shift
dir="$ROOT/build/fuzz"
cmake -S "$ROOT/tests/fuzz" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Fuzz >/dev/null
cmake --build "$dir" -j "$JOBS"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$ROOT"/tests/fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

# New inputs and findings go to a scratch folder, never into the corpus.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
failed=0
for t in "${targets[@]}"; do
  work="$scratch/$t"
  mkdir -p "$work/corpus"
  opts=(-max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/")
  [ -f "$ROOT/tests/fuzz/dict/$t.dict" ] && opts+=(-dict="$ROOT/tests/fuzz/dict/$t.dict")
  if "$dir/fuzz_$t" "${opts[@]}" "$work/corpus" "$ROOT/tests/fuzz/corpus/$t" >"$work/log" 2>&1; then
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
