#!/usr/bin/env bash
# The include layering of src/: a folder includes only folders below it, and an
# area includes another area only through an edge listed in src/layers.txt. The
# listed edges must form a DAG: a cycle (a pair listed both ways included) fails.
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

failures=0
fail() {
  echo "$1" >&2
  failures=$((failures + 1))
}

declare -A ALLOWED=()
declare -A NEXT=()  # area -> the areas it may include, space-separated
while IFS= read -r line; do
  line="${line%%:*}"
  [[ "$line" =~ ^[[:space:]]*([a-z_]+)[[:space:]]*-\>[[:space:]]*([a-z_]+)[[:space:]]*$ ]] || continue
  from="${BASH_REMATCH[1]}"
  to="${BASH_REMATCH[2]}"
  [ -d "$SRC/$from" ] && [ -d "$SRC/$to" ] || fail "src/layers.txt: $from -> $to names a folder src/ does not have"
  [ "$from" != "$to" ] || fail "src/layers.txt: $from -> $to: an area does not list itself"
  [ -z "${ALLOWED["$to->$from"]+set}" ] || fail "src/layers.txt: $from and $to are listed both ways; one of them must go"
  ALLOWED["$from->$to"]=1
  NEXT[$from]+="$to "
done < <(grep -v '^[[:space:]]*#' "$EDGES")

# The edges form a DAG: a depth-first walk that meets an area still on its
# path has found a cycle, which it prints.
declare -A STATE=()  # unset: not seen; 1: on the current path; 2: done
PATH_NOW=()
visit() {
  local area="$1" next
  STATE[$area]=1
  PATH_NOW+=("$area")
  for next in ${NEXT[$area]:-}; do
    if [ "${STATE[$next]:-}" = 1 ]; then
      local cycle="" seen=0 step
      for step in "${PATH_NOW[@]}"; do
        [ "$step" = "$next" ] && seen=1
        [ "$seen" = 1 ] && cycle+="$step -> "
      done
      fail "src/layers.txt: the areas form a cycle: $cycle$next"
    elif [ -z "${STATE[$next]:-}" ]; then
      visit "$next"
    fi
  done
  unset 'PATH_NOW[${#PATH_NOW[@]}-1]'
  STATE[$area]=2
}
for area in $(printf '%s\n' "${!NEXT[@]}" | sort); do
  [ -n "${STATE[$area]:-}" ] || visit "$area"
done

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
  echo "check-layers: $failures problem(s) with the layering of src/ (see the head of scripts/check-layers.sh)" >&2
  exit 1
fi
echo "check-layers: src/ includes follow the layering"
