#!/usr/bin/env bash
# Builds Quillet (Release) and starts vellory-desktop. Arguments are passed on.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bash "$ROOT/scripts/deps.sh"
CMAKE_EXTRA=(-DQUILLET_TESTS=OFF)
configure_and_build build/release Release vellory-desktop
BIN="$ROOT/build/release/vellory-desktop"

# A window when a display exists, the loopback transport otherwise.
MODE=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  MODE=(--headless)
  echo "[run] no display: starting headless. The main page's address is printed below as"
  echo "[run] '[headless] main page at http://127.0.0.1:PORT/'; open it with ?token= followed by the"
  echo "[run] content of headless.token in the data folder (${XDG_DATA_HOME:-$HOME/.local/share}/Quillet)."
else
  echo "[run] starting in a window; the main page opens in it."
fi
set -- "${MODE[@]}" "$@"

has_secret_service() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || return 1
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListActivatableNames 2>/dev/null | grep -q org.freedesktop.secrets && return 0
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}

if has_secret_service; then
  exec "$BIN" "$@"
fi

# No Secret Service (a server or container): start gnome-keyring on a private
# session bus. Its keyring lives in the user's folder and is unlocked with the
# user's own passphrase, never an empty or built-in one.
pass="${QUILLET_KEYRING_PASSPHRASE:-}"
if [ -z "$pass" ]; then
  if [ ! -t 0 ]; then
    echo "[keychain] no Secret Service here: set QUILLET_KEYRING_PASSPHRASE or run from a terminal to type the keyring passphrase" >&2
    exit 1
  fi
  read -r -s -p "Keyring passphrase for Quillet: " pass; echo
  [ -n "$pass" ] || { echo "[keychain] an empty passphrase is not accepted" >&2; exit 1; }
fi
# A runtime folder made here holds what the private bus starts for this run
# (the accessibility bus's socket folder, dconf's): it goes when the run
# ends, or every run would leave one behind.
made_runtime=""
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  made_runtime="$(mktemp -d)"
  trap 'rm -rf -- "$made_runtime"' EXIT
  export XDG_RUNTIME_DIR="$made_runtime"
fi
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QUILLET_BIN="$BIN"
exec 3<<<"$pass"
unset pass QUILLET_KEYRING_PASSPHRASE
dbus-run-session -- bash -c '
  gnome-keyring-daemon --unlock --components=secrets --daemonize <&3 >/dev/null
  exec 3<&-
  exec "$QUILLET_BIN" "$@"' quillet "$@"
