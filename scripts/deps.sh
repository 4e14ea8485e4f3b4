#!/usr/bin/env bash
# Installs what building, running and testing Quillet needs on Debian 12.
# Reuses the Debian mirror already configured on this machine for the
# bookworm-backports suite (SQLCipher 4.6 lives there).
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Packages every build needs; extra ones may be passed as arguments.
PKGS=(
  build-essential cmake ninja-build ccache pkg-config git python3
  libgtest-dev libgmock-dev libbenchmark-dev
  # The storage benchmark's plain-SQLite baseline (the test build builds
  # every benchmark).
  libsqlite3-dev
  nlohmann-json3-dev libfmt-dev libicu-dev libpcre2-dev libboost1.81-dev
  libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-daemon
  libssl-dev libzstd-dev liblz4-dev libcurl4-openssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  xvfb xauth chromium
  libatspi2.0-dev at-spi2-core libx11-dev libxss-dev libxi-dev libpulse-dev openbox pulseaudio pulseaudio-utils
  # Openbox's log-in runner reads the autostart entries (launch at login)
  # with PyXDG, which openbox itself does not bring.
  python3-xdg
  libnotify-dev libxtst-dev libxext-dev
  python3-dbusmock libglib2.0-bin
  python3-cryptography
  libespeak-ng-dev espeak-ng-data libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
  libxcomposite-dev libjpeg62-turbo-dev libpng-dev
  libwebrtc-audio-processing-dev
  # The text of pictures and PDFs attached to a question.
  libtesseract-dev tesseract-ocr tesseract-ocr-eng libleptonica-dev libpoppler-cpp-dev
  mousepad firefox-esr thunderbird
  gedit
  # Desktop apps the capture tests read: a sheet, a presentation, a GTK 4
  # editor and file manager, two Qt 5 apps, a chat client with a local IRC
  # server to talk to, and two mail apps, one with a local IMAP server to
  # read from; a GTK 3 sheet, word processor and code editor, and a Qt 5
  # file manager, whose status bars and panes are chrome.
  libreoffice-calc libreoffice-impress libreoffice-gtk3 gnome-text-editor nautilus featherpad keepassxc
  gnumeric abiword geany pcmanfm-qt
  pidgin libatk-adaptor ngircd geary dovecot-imapd evolution
  # An IRC client, a calculator, a character map and a picture viewer whose
  # set-up form, display and navigation lists are chrome.
  hexchat galculator gucharmap gthumb
  # Three mail apps that read a local mailbox and a Qt IRC client, whose
  # shown mail and messages are filed; a database browser and a scanner app
  # whose log pane and device notice, as the mail apps' question and hint,
  # are the apps' own words.
  claws-mail sylpheed balsa konversation sqlitebrowser simple-scan
  # A GTK 4 IRC client, and two XMPP clients (one GTK 4, one GTK 3 that
  # runs as nobody when the tests run as root) with a local XMPP server to
  # talk to in a network namespace of its own, and the tool that makes the
  # server's certificate.
  polari dino-im gajim prosody openssl iproute2
  clang-14 libclang-rt-14-dev
  "$@"
)
# The sqlcipher command-line tool must come from the same suite: the plain
# bookworm one (3.4) cannot read databases the program writes.
BACKPORTS_PKGS=(libsqlcipher-dev sqlcipher)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Packages held at one version (name=version): the HEIC loader for
# gdk-pixbuf, so pictures from phones open the same everywhere.
PINNED_PKGS=(heif-gdk-pixbuf=1.15.1-1+deb12u3)
# The updater's signature check (libsodium) and the independent signer its
# tests use (minisign).
PINNED_PKGS+=(libsodium-dev=1.0.18-1+deb12u1 minisign=0.11-1)
for p in "${PINNED_PKGS[@]}"; do
  [ "$(dpkg-query -W -f='${Version}' "${p%%=*}" 2>/dev/null || true)" = "${p#*=}" ] || missing+=("$p")
done
# Node and npm run the MCP end-to-end test; a node already on PATH (from any
# source) is kept.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

# The page tests drive Chromium from Node; a Node already on the machine
# (with its npm) serves.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then missing+=(nodejs npm); fi

have_backports_sqlcipher() {
  local p v
  for p in "${BACKPORTS_PKGS[@]}"; do
    v=$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null || true)
    [ -n "$v" ] && dpkg --compare-versions "$v" ge 4.6 || return 1
  done
}

backports_source_file=/etc/apt/sources.list.d/quillet-bookworm-backports.sources

add_backports() {
  if grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null; then
    return 0
  fi
  # The first mirror that already serves bookworm (not the security one).
  local mirror=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    mirror=$(awk '
      /^URIs:/ { uri=$2 }
      /^Suites:/ { for (i=2;i<=NF;i++) if ($i=="bookworm" && uri !~ /security/) { print uri; exit } }
      /^$/ { uri="" }' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
    mirror=$(awk '$1=="deb" && $0 !~ /security/ { for (i=2;i<=NF;i++) if ($i ~ /:\/\//) { u=$i; s=$(i+1); if (s=="bookworm") { print u; exit } } }' /etc/apt/sources.list)
  fi
  if [ -z "$mirror" ]; then
    echo "[deps] no Debian bookworm mirror is configured in apt; cannot add bookworm-backports" >&2
    exit 1
  fi
  printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' "$mirror" \
    | $SUDO tee "$backports_source_file" >/dev/null
}

need_update=0
if ! have_backports_sqlcipher; then
  add_backports
  need_update=1
fi
if [ ${#missing[@]} -gt 0 ]; then need_update=1; fi

if [ $need_update -eq 1 ]; then
  echo "[deps] installing: ${missing[*]} ${BACKPORTS_PKGS[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    # The tests start their own IRC and IMAP servers on 127.0.0.1; the
    # system services these packages start on install would listen on every
    # interface, so the ones this run installed are stopped and kept off.
    if [ -d /run/systemd/system ]; then
      for p in "${missing[@]}"; do
        case "$p" in
          ngircd) $SUDO systemctl disable --now ngircd.service >/dev/null 2>&1 || true ;;
          prosody) $SUDO systemctl disable --now prosody.service >/dev/null 2>&1 || true ;;
          dovecot-imapd) $SUDO systemctl disable --now dovecot.service dovecot.socket >/dev/null 2>&1 || true ;;
        esac
      done
    fi
  fi
  if ! have_backports_sqlcipher; then
    $SUDO apt-get install -y -qq --no-install-recommends -t bookworm-backports "${BACKPORTS_PKGS[@]}" >/dev/null
  fi
fi

if ! have_backports_sqlcipher; then
  echo "[deps] SQLCipher 4.6 or newer is required (bookworm-backports libsqlcipher-dev)" >&2
  exit 1
fi
