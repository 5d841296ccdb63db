# Shared steps of the scripts: install what is missing, build front end and core.
# Sourced, not run.

set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The program a person runs is built optimised in build/; the test suites
# build in build-test/ with light optimisation, which compiles much faster.
BUILD_DIR="${SORVANE_BUILD_DIR:-$ROOT/build}"
BUILD_TYPE="${SORVANE_BUILD_TYPE:-Release}"

# Debian 12 packages the build, the tests and the program need.
PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  libboost1.81-dev nlohmann-json3-dev libfmt-dev libssl-dev libcurl4-openssl-dev libbrotli-dev libicu-dev libsecret-1-dev
  libgtest-dev libgmock-dev
  nodejs npm chromium
  # A private session bus and keyring for the keychain test (scripts/session-services.sh).
  dbus gnome-keyring
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      # A node installed outside apt (nodesource, nvm) is as good as Debian's.
      if { [ "$p" = nodejs ] || [ "$p" = npm ]; } && command -v node >/dev/null && command -v npm >/dev/null; then
        continue
      fi
      missing+=("$p")
    fi
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "==> Installing: ${missing[*]}"
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  fi
  local node_version
  node_version="$(node -p 'process.versions.node')"
  if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'; then
    echo "error: the front end needs Node.js 20.19 or later; this machine has $node_version." >&2
    exit 1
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

build_all() {
  echo "==> Building the front end"
  (cd "$ROOT/ui" && npm run build)
  echo "==> Building the core"
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >/dev/null
  cmake --build "$BUILD_DIR"
}
