#!/usr/bin/env bash
# Builds and runs the benchmarks (Release). Arguments: benchmark program
# names to run (default: all bench_* programs).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# Packages only the benchmarks need (baselines to compare against).
BENCH_PKGS=(libsqlite3-dev libfaiss-dev)
bash "$ROOT/scripts/deps.sh" "${BENCH_PKGS[@]}"
CMAKE_EXTRA=(-DQUILLET_TESTS=OFF -DQUILLET_BENCH=ON)
configure_and_build build/bench Release
cd "$ROOT/build/bench"
progs=("$@")
if [ ${#progs[@]} -eq 0 ]; then
  mapfile -t progs < <(find . -type f -perm -u+x -name 'bench_*' -printf '%f\n' | sort)
fi
for p in "${progs[@]}"; do
  echo "== $p"
  "$(find . -type f -name "$p" | head -1)"
done
