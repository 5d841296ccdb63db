#!/usr/bin/env bash
# The install step as a packager runs it: the program, its modules and the
# installation marker land in <prefix>/lib/sorvane, <prefix>/bin/sorvane
# points there, the program needs none of the libraries its modules bring
# (FFmpeg's, libsndfile, libpulse, libcurl, libarchive, ICU, libsecret,
# sd-bus, GLib's, libpng), each module
# brings its own, and run from the installation it loads its media module (an
# AAC conversion of a short WAV).
#
#   tests/support/install_check.sh <cmake> <build dir>
set -euo pipefail

cmake=$1
build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

dir="$prefix/lib/sorvane"
fail() { echo "install check: $*" >&2; exit 1; }
for f in sorvane sorvane-media.so sorvane-pulse.so sorvane-net.so sorvane-text.so sorvane-desktop.so sorvane-wayland.so sorvane-ocr.so .sorvane-installation; do
  [ -e "$dir/$f" ] || fail "$dir/$f is missing"
done
if [ -e "$build/sorvane-webview.so" ] && [ ! -e "$dir/sorvane-webview.so" ]; then
  fail "the web view module was not installed"
fi
[ "$(readlink "$prefix/bin/sorvane")" = "../lib/sorvane/sorvane" ] || fail "bin/sorvane does not point into lib/sorvane"

# Loaded on demand only: the program needs none of a module's libraries, and
# each module brings them.
# Each file's list is read once.
needed() { readelf -d "$1" | sed -n 's/.*NEEDED.*\[\(.*\)\]/\1/p'; }
program_needs=$(needed "$dir/sorvane")
check_module() {
  local module=$1
  shift
  local lib module_needs
  module_needs=$(needed "$dir/$module")
  # A line of a list starts with the library's name.
  for lib in "$@"; do
    if [[ $'\n'"$program_needs" == *$'\n'"$lib"* ]]; then
      fail "the program itself needs $lib, which $module brings"
    fi
    [[ $'\n'"$module_needs" == *$'\n'"$lib"* ]] || fail "$module does not bring $lib"
  done
}
check_module sorvane-media.so libavformat libavcodec libswresample libavutil libsndfile
check_module sorvane-pulse.so libpulse
check_module sorvane-net.so libcurl libarchive
check_module sorvane-text.so libicuuc
check_module sorvane-desktop.so libsystemd libgio-2.0 libglib-2.0 libgobject-2.0 libpng16
if pkg-config --exists libsecret-1 2>/dev/null; then check_module sorvane-desktop.so libsecret-1; fi
check_module sorvane-wayland.so libwayland-client libxkbcommon
check_module sorvane-ocr.so libtesseract

# One second of 16 kHz mono silence: a 44-byte header, then 32,000 zero bytes.
wav="$prefix/in.wav"
printf 'RIFF\x24\x7d\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x80\x3e\x00\x00\x00\x7d\x00\x00\x02\x00\x10\x00data\x00\x7d\x00\x00' >"$wav"
head -c 32000 /dev/zero >>"$wav"
"$prefix/bin/sorvane" --sorvane-aac-convert -f m4af -d aac -b 32000 -c 1 "$wav" "$prefix/out.m4a" ||
  fail "the installed program could not convert a WAV"
[ -s "$prefix/out.m4a" ] || fail "the conversion wrote nothing"
echo "install check: ok"
