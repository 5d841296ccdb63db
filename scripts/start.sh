#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
# The address of each shown window is printed; with Chromium installed and a
# desktop session, the windows open in it.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

install_packages
install_front_end_packages
# Only the program (and the tool that embeds the front end): no test suite or bench.
build sorvane

if [ -z "${SORVANE_BROWSER:-}" ] && command -v chromium >/dev/null &&
   { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  export SORVANE_BROWSER="$(command -v chromium)"
fi
echo "==> Starting Sorvane (Ctrl-C quits)"
exec "$BUILD_DIR/sorvane"
