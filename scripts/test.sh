#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the C++
# suites, the front-end unit tests and the browser tests against the real program.
SORVANE_BUILD_DIR="${SORVANE_BUILD_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build-test}"
SORVANE_BUILD_TYPE="${SORVANE_BUILD_TYPE:-Test}"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

install_packages
install_front_end_packages
build

echo "==> C++ tests"
# Inside a private session bus with a keyring, for the Secret Service test.
(cd "$BUILD_DIR" && "$ROOT/scripts/session-services.sh" ctest --output-on-failure -j"$(nproc)")

echo "==> Front-end tests"
(cd "$ROOT/ui" && npm test)

echo "==> Browser tests"
(cd "$ROOT/ui" && SORVANE_BINARY="$BUILD_DIR/sorvane" SORVANE_TEST_SERVICES="$BUILD_DIR/tests/sorvane_test_services" \
  CHROMIUM_PATH="$(command -v chromium)" npm run test:e2e -- --exclude e2e/webkit.e2e.test.ts)

echo "==> Pages in WebKitGTK"
# The engine of the native windows, through its WebDriver, on a private display.
(cd "$ROOT/ui" && SORVANE_BINARY="$BUILD_DIR/sorvane" SORVANE_TEST_SERVICES="$BUILD_DIR/tests/sorvane_test_services" \
  SORVANE_TEST_REQUIRE_WEBKIT=1 "$ROOT/scripts/session-services.sh" npm run test:e2e -- e2e/webkit.e2e.test.ts)
