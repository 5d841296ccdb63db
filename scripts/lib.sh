# Shared steps of the scripts: install what is missing, build front end and core.
# Sourced, not run.

set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The program a person runs is built optimised in build/; the test suites
# build in build-test/ with light optimisation, which compiles much faster.
BUILD_DIR="${SORVANE_BUILD_DIR:-$ROOT/build}"
BUILD_TYPE="${SORVANE_BUILD_TYPE:-Release}"
# ccache keys on paths relative to the checkout, so a second clone (or CI's
# fresh one) reuses what the first compiled. The cache itself stays ccache's
# default, shared by every checkout of the user.
export CCACHE_BASEDIR="$ROOT"

# Debian 12 packages the build, the tests and the program need.
PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  libboost1.81-dev nlohmann-json3-dev libfmt-dev libssl-dev libcurl4-openssl-dev libbrotli-dev libicu-dev libsecret-1-dev
  libsodium-dev libarchive-dev libsimdjson-dev
  # The Linux desktop: X11 (windows, screens, clipboard), the session bus (status icon), PNG.
  libx11-dev libx11-xcb-dev libxrandr-dev libxfixes-dev libxtst-dev libxi-dev libxcb1-dev libxcb-keysyms1-dev libxcb-xkb-dev libsystemd-dev libpng-dev
  # Other applications' windows: their pixels (Composite); the tests draw the windows they read with cairo.
  libxcomposite-dev libcairo2-dev
  # Names read off a meeting window: Tesseract's text recognition with its English model.
  libtesseract-dev tesseract-ocr-eng
  # GLib (gsettings, where GNOME and Cinnamon keep their shortcuts), and GNOME's schemas for the tests that read
  # them and add Sorvane's own custom shortcuts (media-keys).
  libglib2.0-dev gsettings-desktop-schemas gnome-settings-daemon-common
  # The program's own Wayland client: the compositor's protocols (wayland-scanner), its keyboard maps.
  libwayland-dev libxkbcommon-dev
  # Native windows: WebKitGTK's web views in GTK windows, layer-shell surfaces on Wayland.
  libwebkit2gtk-4.1-dev libgtk-layer-shell-dev
  # The pages' microphone: WebKit captures through GStreamer's PulseAudio source (pulsesrc).
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # WebKitGTK's WebDriver, which drives the pages in the native windows' engine (with the library's MiniBrowser).
  webkit2gtk-driver
  libpulse-dev libsndfile1-dev libkissfft-dev
  # Meeting recordings: decoding, the AAC encoder and MPEG-4 files.
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libgtest-dev libgmock-dev
  nodejs npm chromium
  # A private session for the desktop tests (scripts/session-services.sh): bus and keyring,
  # an X display with a window manager, a sound server, xclip as an independent clipboard reader,
  # and two terminals to paste into (xterm, and sakura, a VTE terminal).
  dbus gnome-keyring xvfb openbox x11-utils pulseaudio pulseaudio-utils xclip xterm sakura
  # A compositor for the X display, started by the tests that read the screen under one.
  xcompmgr
  # A headless Wayland compositor with the layer shell, data control and a virtual keyboard, started by the
  # Wayland tests themselves, and grim, which reads its output's picture; a native Wayland terminal to paste
  # into (foot) and an independent clipboard reader and writer (wl-clipboard).
  sway grim foot wl-clipboard
  # The front end's PDF tests render the pages to images.
  poppler-utils
  # The import tests make their media files (MP3, M4A, ALAC, FLAC, MP4, MOV) at test time.
  ffmpeg
  # A spoken sentence for the recorder's microphone tests, made at test time.
  espeak-ng
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The front end's tools need Node.js 20.19 or later. Debian 12 ships 18.x only
# (its backports have no nodejs), so this is checked before anything is
# installed: a node already on the PATH, or else the nodejs apt would install.
NODE_MINIMUM=20.19
APT_UPDATED=

apt_update_once() {
  if [ -z "$APT_UPDATED" ]; then
    as_root apt-get update
    APT_UPDATED=1
  fi
}

check_node() {
  local found
  if command -v node >/dev/null; then
    found="$(node -p 'process.versions.node')"
    dpkg --compare-versions "$found" ge "$NODE_MINIMUM" && return 0
    found="Node.js $found is on the PATH"
  else
    apt_update_once
    found="$(apt-cache policy nodejs | awk '/Candidate:/ { print $2 }')"
    [ -n "$found" ] && [ "$found" != "(none)" ] && dpkg --compare-versions "$found" ge "$NODE_MINIMUM" && return 0
    found="there is no node on the PATH and apt offers nodejs ${found:-(none)}"
  fi
  echo "error: the front end needs Node.js $NODE_MINIMUM or later, but $found." >&2
  echo "Install Node.js 20 first (see \"On a fresh Debian 12 machine\" in README.md); nothing was installed." >&2
  exit 1
}

install_packages() {
  check_node
  local missing=()
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      # A node installed outside Debian's packages (NodeSource, nvm) is as good
      # as Debian's and comes with its own npm.
      if { [ "$p" = nodejs ] || [ "$p" = npm ]; } && command -v node >/dev/null && command -v npm >/dev/null; then
        continue
      fi
      missing+=("$p")
    fi
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "==> Installing: ${missing[*]}"
    apt_update_once
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

install_front_end_packages() {
  # npm ci only when the lock file changed since the last install.
  if [ ! -f "$ROOT/ui/node_modules/.package-lock.json" ] ||
     [ "$ROOT/ui/package-lock.json" -nt "$ROOT/ui/node_modules/.package-lock.json" ]; then
    echo "==> npm ci"
    (cd "$ROOT/ui" && npm ci --no-audit --no-fund)
  fi
}

# Builds the front end, then the core's targets named as arguments (all of
# them when none is named).
build() {
  echo "==> Building the front end"
  (cd "$ROOT/ui" && npm run build)
  echo "==> Building the core"
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >/dev/null
  if [ "$#" -gt 0 ]; then
    cmake --build "$BUILD_DIR" --target "$@"
  else
    cmake --build "$BUILD_DIR"
  fi
}
