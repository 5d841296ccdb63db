#!/usr/bin/env bash
# The front end's command contract, ui/src/bridge/contract.gen.ts, written by
# tools/gen_contract.cpp from the command rows, and beside it the on-device
# quality options, ui/src/bridge/pipelines.gen.ts, from the engine's catalogue.
#
#   scripts/gen-contract.sh                 build the tool (in $SORVANE_BUILD_DIR, default build-test/)
#                                           and rewrite both files
#   scripts/gen-contract.sh --check [TOOL]  fail when a checked-in file differs from the tool's output
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CONTRACT="$ROOT/ui/src/bridge/contract.gen.ts"
PIPELINES="$ROOT/ui/src/bridge/pipelines.gen.ts"
BUILD_DIR="${SORVANE_BUILD_DIR:-$ROOT/build-test}"

if [ "${1:-}" = "--check" ]; then
  TOOL="${2:-$BUILD_DIR/gen_contract}"
  expected="$(mktemp)"
  trap 'rm -f "$expected"' EXIT
  stale() {  # <checked-in file> <what changed>
    echo "ui/src/bridge/$(basename "$1") is stale: $2 changed since it was written." >&2
    diff -u "$1" "$expected" | head -40 >&2 || true
    echo "Regenerate it with scripts/gen-contract.sh (or: cmake --build <build dir> --target contract) and commit it." >&2
    exit 1
  }
  "$TOOL" "$expected"
  cmp -s "$expected" "$CONTRACT" || stale "$CONTRACT" "the module records"
  "$TOOL" --pipelines "$expected"
  cmp -s "$expected" "$PIPELINES" || stale "$PIPELINES" "the engine's catalogue"
  # Every event the core raises by a written name (emit("name", ...), emit_to(window, "name", ...), or a
  # *_EVENT constant) is typed in the contract: some area's record lists it.
  raised="$(
    {
      grep -rhoE '\bemit(_to)?\((std::string\()?("[a-z0-9:/-]+"|[A-Za-z_]+, "[a-z0-9:/-]+")' "$ROOT/src" --include='*.cpp' |
        grep -oE '"[a-z0-9:/-]+"'
      grep -rhoE '[A-Z_]+_EVENT = "[a-z0-9:/-]+"' "$ROOT/src" --include='*.h' | grep -oE '"[a-z0-9:/-]+"'
    } | tr -d '"' | sort -u
  )"
  # One search of the contract for all of them: each as the text `  "name": `.
  listed="$(sed 's/.*/  "&": /' <<<"$raised" | grep -oF -f - "$CONTRACT" | sed 's/^  "\(.*\)": $/\1/' | sort -u || true)"
  missing=0
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    echo "the core raises \"$name\" but no module record lists it in its events (ipc::Module::events)" >&2
    missing=1
  done < <(comm -23 <(printf '%s\n' "$raised") <(printf '%s\n' "$listed"))
  exit "$missing"
fi

if [ ! -f "$BUILD_DIR/build.ninja" ] && [ ! -f "$BUILD_DIR/Makefile" ]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${SORVANE_BUILD_TYPE:-Test}"
fi
cmake --build "$BUILD_DIR" --target contract
