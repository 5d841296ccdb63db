#!/usr/bin/env bash
# The include layering of src/: a folder includes only folders below it, and an
# area includes another area only through an edge listed in src/layers.txt. The
# listed edges must form a DAG: a cycle (a pair listed both ways included) fails.
#
#   common <- platform (platform/sim too) <- host <- config, ipc, text, engine <- offline <- areas <- shell <- main.cpp
#
# config, ipc, text and engine stand side by side (none includes another). The
# on-device engine is a floor below the areas: engine/ is its public face and
# offline/ its inside. Neither includes an area; an area includes only the
# public headers of engine/ (PUBLIC_ENGINE below) and nothing of offline/,
# which only the shell and main.cpp include (to compose and start it).
# Prints every offending include and fails when there is one.
#
#   scripts/check-layers.sh            # the repository's src/
#   scripts/check-layers.sh DIR        # another tree laid out as src/ (the checker's own tests)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SRC="${1:-$ROOT/src}"
SRC="$(cd "$SRC" && pwd)"
EDGES="$SRC/layers.txt"

# Every other folder of src/ is an area.
declare -A LEVEL=(
  [common]=0 [platform]=1 [host]=2 [config]=3 [ipc]=3 [text]=3 [engine]=3 [offline]=4
  [shell]=6 [main.cpp]=7
)
AREA=5
# What the areas may include of the engine.
PUBLIC_ENGINE=" engine/engine.h engine/meetings.h engine/audio.h "
PUBLIC_NAMES="engine/engine.h, engine/meetings.h, engine/audio.h"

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
  for end in "$from" "$to"; do
    [ -z "${LEVEL[$end]+set}" ] ||
      fail "src/layers.txt: $from -> $to names $end, which is no area (the layers below the areas need no line, and no area includes offline/)"
  done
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
if [ "${#NEXT[@]}" -gt 0 ]; then
  mapfile -t areas < <(printf '%s\n' "${!NEXT[@]}" | sort)
  for area in "${areas[@]}"; do
    [ -n "${STATE[$area]:-}" ] || visit "$area"
  done
fi

for entry in "$SRC"/*; do
  name="${entry##*/}"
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
  if { [ "$from" = engine ] || [ "$from" = offline ]; } && [ "${LEVEL[$to]}" -ge "$AREA" ]; then
    fail "$where: the engine ($from/) includes no area; let the area connect what the engine needs of it (engine::connect_dictation) or hand it in"
  elif [ "$to" = offline ] && [ "${LEVEL[$from]}" -eq "$AREA" ]; then
    fail "$where: an area reaches the on-device engine only through its public headers ($PUBLIC_NAMES), never offline/"
  elif [ "$to" = engine ] && [ "$from" != offline ] && [[ "$PUBLIC_ENGINE" != *" $target "* ]]; then
    fail "$where: only the engine's public headers ($PUBLIC_NAMES) are open outside engine/ and offline/"
  elif [ "$to" = shell ] && [ "$from" != main.cpp ]; then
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
