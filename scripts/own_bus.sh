#!/usr/bin/env bash
# Runs a command on a private session bus with a throwaway, unlocked keyring
# and a runtime folder of its own. The test command runs the whole suite in
# one; each test of the programs that start Quillet runs in another, so that
# they run side by side: every first start makes its own account key, and
# no test sees another's keyring items.
#   bash scripts/own_bus.sh command [argument ...]
set -euo pipefail
scratch="$(mktemp -d)"
# A desktop portal that an app under test wakes mounts its documents folder
# (FUSE) in the runtime folder: it is let go before the folder is removed.
unmount_within() {
  local m
  for m in $(awk -v d="$1/" 'index($2, d) == 1 { print $2 }' /proc/mounts 2>/dev/null); do
    fusermount3 -uz "$m" 2>/dev/null || fusermount -uz "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
  done
}
# The keyring daemonizes, so it outlives the bus: it is ended by its own
# control folder, which names this run alone.
trap 'pkill -f -- "--control-directory=$scratch/run/keyring" 2>/dev/null || true; unmount_within "$scratch"; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/run" "$scratch/data" && chmod 700 "$scratch/run"
export XDG_RUNTIME_DIR="$scratch/run" QUILLET_TEST_KEYRING_HOME="$scratch"
dbus-run-session -- bash -c '
  head -c 24 /dev/urandom | base64 | XDG_DATA_HOME="$QUILLET_TEST_KEYRING_HOME/data" \
    gnome-keyring-daemon --unlock --components=secrets --daemonize \
    --control-directory="$XDG_RUNTIME_DIR/keyring" >/dev/null
  exec "$@"' own-bus "$@"
