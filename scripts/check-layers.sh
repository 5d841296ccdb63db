#!/usr/bin/env bash
# The include layering of src/: a folder includes only folders below it, and an
# area includes another area only through an edge listed in src/layers.txt.
#
#   common <- platform (platform/sim too) <- host <- config, ipc, text, engine <- areas <- shell <- main.cpp
#
# config, ipc, text and engine stand side by side (none includes another). Prints
# every offending include and fails when there is one.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SRC="$ROOT/src"
EDGES="$SRC/layers.txt"

# Every other folder of src/ is an area.
declare -A LEVEL=(
  [common]=0 [platform]=1 [host]=2 [config]=3 [ipc]=3 [text]=3 [engine]=3
  [shell]=5 [main.cpp]=6
)
AREA=4

declare -A ALLOWED=()
while IFS= read -r line; do
  line="${line%%:*}"
  [[ "$line" =~ ^[[:space:]]*([a-z_]+)[[:space:]]*-\>[[:space:]]*([a-z_]+)[[:space:]]*$ ]] || continue
  ALLOWED["${BASH_REMATCH[1]}->${BASH_REMATCH[2]}"]=1
done < <(grep -v '^[[:space:]]*#' "$EDGES")

failures=0
fail() {
  echo "$1" >&2
  failures=$((failures + 1))
}

for entry in "$SRC"/*; do
  name="$(basename "$entry")"
  [ "$name" = layers.txt ] && continue
  if [ -d "$entry" ]; then
    [ -n "${LEVEL[$name]+set}" ] || LEVEL[$name]=$AREA
  else
    [ -n "${LEVEL[$name]+set}" ] || fail "src/$name: a file the layering does not know (only main.cpp lives beside the folders)"
  fi
done

# One pass over every include line: "<path>:<line>:#include "<target>"".
while IFS= read -r hit; do
  rel="${hit#"$SRC"/}"
  file="${rel%%:*}"
  rest="${rel#*:}"
  lineno="${rest%%:*}"
  target="${rest#*\"}"
  target="${target%\"*}"
  from="${file%%/*}"
  to="${target%%/*}"
  [ "$to" = "$from" ] && continue
  [ -n "${LEVEL[$from]+set}" ] || continue
  [ -n "${LEVEL[$to]+set}" ] || continue  # not a folder of src/ (a library header)
  where="src/$file:$lineno: includes $target"
  if [ "$to" = shell ] && [ "$from" != main.cpp ]; then
    fail "$where: only the program's entry point includes shell/; move what is needed below the areas"
  elif [ "${LEVEL[$from]}" -eq "$AREA" ] && [ "${LEVEL[$to]}" -eq "$AREA" ]; then
    [ -n "${ALLOWED["$from->$to"]+set}" ] ||
      fail "$where: $from -> $to is not an edge of src/layers.txt (add it with its reason, or use a module hook)"
  elif [ "${LEVEL[$to]}" -ge "${LEVEL[$from]}" ]; then
    fail "$where: $from may include only the layers below it"
  fi
done < <(grep -rnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*"' --include='*.h' --include='*.cpp' "$SRC")

if [ "$failures" -gt 0 ]; then
  echo "check-layers: $failures include(s) break the layering of src/ (see the head of scripts/check-layers.sh)" >&2
  exit 1
fi
echo "check-layers: src/ includes follow the layering"
