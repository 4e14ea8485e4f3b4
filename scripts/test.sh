#!/usr/bin/env bash
# Builds Quillet and runs every test. QUILLET_SANITIZE=1 selects the
# AddressSanitizer + UBSan build. Extra arguments go to ctest (e.g. -L db).
# After the whole suite the fuzz targets run for 30 s each (scripts/fuzz.sh);
# QUILLET_FUZZ=0 leaves them out, QUILLET_FUZZ=1 runs them after a subset too.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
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
fi
configure_and_build "$dir" "$type"

# A private session bus with a throwaway, unlocked keyring for keyring tests.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/run" "$scratch/data" && chmod 700 "$scratch/run"
export XDG_RUNTIME_DIR="$scratch/run" QUILLET_TEST_KEYRING_HOME="$scratch"
export BUILD_DIR="$ROOT/$dir" JOBS
# The capture tests in headed Chromium (a Debian package, from deps.sh).
export QUILLET_CHROMIUM_TESTS=1
dbus-run-session -- bash -c '
  head -c 24 /dev/urandom | base64 | XDG_DATA_HOME="$QUILLET_TEST_KEYRING_HOME/data" \
    gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  cd "$BUILD_DIR" && ctest -j "$JOBS" --output-on-failure --timeout 600 "$@"' quillet "$@"

if [ "${QUILLET_FUZZ:-}" = 1 ] || { [ $# -eq 0 ] && [ "${QUILLET_FUZZ:-}" != 0 ]; }; then
  bash "$ROOT/scripts/fuzz.sh" 30
fi
