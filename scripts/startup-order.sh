#!/bin/bash
# Writes resources/startup-functions.txt: the program's own functions that run
# from its start until the main window's page is served and the first update
# check has gone out, as the optimised build names them. The optimised build
# lays these out side by side at the front of the program's code (see
# CMakeLists.txt), so the start touches a few hundred KiB of it instead of
# pieces of nearly every 64 KiB of the whole.
#
#   cmake -S . -B build-order -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVANE_BUILD_TESTS=OFF -DSORVANE_STARTUP_ORDER=OFF
#   nice cmake --build build-order -j4 --target sorvane && scripts/startup-order.sh build-order
#
# Valgrind names no function in the laid-out front part of the code, so the
# build it reads must not have one. Run it after a change that alters what runs
# at start; a name that no longer exists is ignored, a new function missing
# from the list only lies where the linker puts it otherwise. It starts the
# program under valgrind's callgrind once without a desktop and, when the
# environment names an X display, once more on it, and lists what either ran.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?usage: startup-order.sh BUILD_DIR}"
program="$(cd "$build" && pwd)/sorvane"
out="$root/resources/startup-functions.txt"
[ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
if readelf -SW "$program" | grep -q '\.text\.start_up'; then
  echo "$program lays out its start-up code already: use a build with -DSORVANE_STARTUP_ORDER=OFF" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# One traced start: $1 names the run; the rest are env's options for it.
trace() {
  local name="$1"; shift
  local home="$work/home-$name"
  mkdir -p "$home"
  env "$@" -u SORVANE_BROWSER HOME="$home" XDG_RUNTIME_DIR="$home" \
    valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/$name.cg" "$program" \
    >"$work/$name.out" 2>"$work/$name.err" &
  local pid=$!
  local url="" i
  for i in $(seq 600); do
    url="$(sed -n 's/.*window "main" at \(http[^ ]*\).*/\1/p' "$work/$name.out" | head -1)"
    [ -n "$url" ] && break
    sleep 0.1
  done
  [ -n "$url" ] || { kill -TERM "$pid"; wait "$pid" || true; echo "the $name start printed no address" >&2; exit 1; }
  curl -s -L --max-redirs 3 -c /dev/null -b '' -o /dev/null "$url" || true
  # The first update check goes out about 20 s after the start.
  for i in $(seq 900); do
    grep -q '\[Updater\]' "$work/$name.err" && break
    sleep 0.1
  done
  kill -TERM "$pid"
  wait "$pid" || true
}

trace headless -u DISPLAY -u WAYLAND_DISPLAY
if [ -n "${DISPLAY:-}" ]; then trace desktop -u WAYLAND_DISPLAY; fi

# callgrind names an object or function in full the first time and by its
# number after that; a function belongs to the last "ob=" named before it.
awk -v program="$program" '
  function remember(kind, field,   id, rest) {
    id = field; sub(/\).*/, "", id); sub(/^\(/, "", id)
    rest = field; if (sub(/^\([0-9]+\) /, "", rest)) names[kind, id] = rest
    return names[kind, id]
  }
  /^ob=/  { ob = remember("ob", substr($0, 4)); next }
  /^cob=/ { remember("ob", substr($0, 5)); next }
  /^cfn=/ { remember("fn", substr($0, 5)); next }
  /^fn=/  {
    fn = remember("fn", substr($0, 4))
    sub(/'"'"'[0-9]+$/, "", fn)
    if (ob == program && fn ~ /^_Z|^[A-Za-z_][A-Za-z0-9_.]*$/ && fn !~ /^0x/) print fn
  }
' "$work"/*.cg |
  # A complete and a base-object constructor (C1, C2) share one body, as do
  # the complete and base-object destructor (D1, D2); the body's section is
  # named after either, so both names are listed.
  sed -e 'p' -e 's/C1\([EI]\)/C2\1/;t' -e 's/C2\([EI]\)/C1\1/;t' -e 's/D1E/D2E/;t' -e 's/D2E/D1E/' |
  LC_ALL=C sort -u >"$out"
echo "$(wc -l <"$out") functions in $out"
