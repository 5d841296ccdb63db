#!/usr/bin/env bash
# Fails when area code reads the system's clocks directly: time in the areas
# comes from the App's clock (app.desktop().clock(), platform::Clock), so that
# a test moves it by hand. Waits on something real (a condition variable, a
# socket, a request to a service) and log-line spans go through
# platform/time_limit.h, which reads the App's clock and real time together.
#
#   scripts/check-clock.sh            # from the repository root; exit 1 lists the lines
#
# What counts, in .cpp and .h files under src/ outside host/, platform/ and
# common/ (the clock's implementations and what lies below the App): a call of
# now on a clock (std::chrono::system_clock::now(), steady_clock, an alias
# named ...Clock, Steady or Wall), time(nullptr), std::time, gettimeofday and
# clock_gettime. scripts/clock-reads.allow lists the readings that stay, each
# with its reason.
set -euo pipefail

cd "$(dirname "$0")/.."

allow_file=scripts/clock-reads.allow
pattern='\b\w*(clock|Clock|Steady|Wall)::now\b|(^|[^\w.>])time\((nullptr|NULL|0)\)|\bstd::time\(|\bgettimeofday\(|\bclock_gettime\('

mapfile -t files < <(find src -type f \( -name '*.cpp' -o -name '*.h' \) \
                       -not -path 'src/host/*' -not -path 'src/platform/*' -not -path 'src/common/*' | sort)

# The allow-list: "path" (the whole file) or "path | fragment".
declare -A whole_file=()
allowed_pairs=()
while IFS= read -r line || [[ -n "$line" ]]; do
  line="${line%%#*}"
  [[ -z "${line//[[:space:]]/}" ]] && continue
  if [[ "$line" =~ ^[[:space:]]*([^|]*[^|[:space:]])[[:space:]]*\|[[:space:]]*(.*[^[:space:]])[[:space:]]*$ ]]; then
    allowed_pairs+=("${BASH_REMATCH[1]}"$'\t'"${BASH_REMATCH[2]}")
  elif [[ "$line" =~ ^[[:space:]]*(.*[^[:space:]])[[:space:]]*$ ]]; then
    whole_file["${BASH_REMATCH[1]}"]=1
  fi
done <"$allow_file"

allowed() {
  local path=$1 text=$2 pair
  [[ -n "${whole_file[$path]:-}" ]] && return 0
  for pair in "${allowed_pairs[@]}"; do
    [[ "${pair%%$'\t'*}" == "$path" && "$text" == *"${pair#*$'\t'}"* ]] && return 0
  done
  return 1
}

found=0
while IFS= read -r hit; do
  [[ -z "$hit" ]] && continue
  path=${hit%%:*}
  rest=${hit#*:}
  text=${rest#*:}
  # Comments do not read the clock.
  [[ "$text" =~ ^[[:space:]]*// ]] && continue
  if ! allowed "$path" "$text"; then
    [[ $found -eq 0 ]] && echo "direct readings of the system's clocks in area code:"
    echo "  $hit"
    found=1
  fi
done < <(grep -nP -- "$pattern" "${files[@]}" || true)

if [[ $found -ne 0 ]]; then
  echo
  echo "Read time through the App's clock (app.desktop().clock()); wait and time spans with platform/time_limit.h."
  echo "A reading that must stay on the system's clock goes into $allow_file with its reason."
  exit 1
fi
echo "check-clock: area code reads time through the App's clock"
