#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
# The address of each shown window is printed; on a desktop session the
# windows open as the program's own (SORVANE_BROWSER=chromium: in Chromium).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

install_packages
install_front_end_packages
# Only the program (and the tool that embeds the front end): no test suite or bench.
build sorvane

echo "==> Starting Sorvane (Ctrl-C quits)"
exec "$BUILD_DIR/sorvane"
