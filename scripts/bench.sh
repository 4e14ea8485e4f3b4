#!/usr/bin/env bash
# Builds and runs the benchmarks (Release). Arguments: benchmark program
# names to run (default: all bench_* programs). Every program runs even when
# one before it fails; the script then ends non-zero naming the failures.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bash "$ROOT/scripts/deps.sh"
CMAKE_EXTRA=(-DQUILLET_TESTS=OFF -DQUILLET_BENCH=ON)
# The whole tree: the benchmarks start helper programs (the capture fixture
# app among them), not only link libraries.
configure_and_build build/bench Release
cd "$ROOT/build/bench"
progs=("$@")
if [ ${#progs[@]} -eq 0 ]; then
  mapfile -t progs < <(find . -type f -perm -u+x -name 'bench_*' -printf '%f\n' | sort)
fi
failed=()
for p in "${progs[@]}"; do
  echo "== $p"
  exe="$(find . -type f -name "$p" | head -1)"
  if [ -z "$exe" ]; then
    echo "[bench] $p: no such program"
    failed+=("$p")
    continue
  fi
  rc=0
  "$exe" || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "[bench] $p exited $rc"
    failed+=("$p")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "[bench] failed: ${failed[*]}"
  exit 1
fi
echo "[bench] all ${#progs[@]} benchmarks ran"
