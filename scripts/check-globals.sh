#!/usr/bin/env bash
# Fails when code under src/ keeps mutable state outside an object: state
# belongs to the App (an area's state object, Builder::manage). Only src/host/
# and src/platform/sim/ may hold process-wide state.
#
#   scripts/check-globals.sh            # from the repository root; exit 1 lists the lines
#
# What counts (in .cpp and .h files):
#   - a namespace-scope std::mutex / shared_mutex / recursive_mutex /
#     condition_variable / atomic / once_flag (namespace contents are not
#     indented in this tree, so these start the line);
#   - a leaked singleton: `static auto* x = new ...`;
#   - a function-local `static` object that is not const or constexpr.
set -euo pipefail

cd "$(dirname "$0")/.."

files=$(find src -type f \( -name '*.cpp' -o -name '*.h' \) \
          -not -path 'src/host/*' -not -path 'src/platform/sim/*' | sort)

sync_types='std::(mutex|shared_mutex|recursive_mutex|timed_mutex|condition_variable(_any)?|atomic(<[^;]*>|_[a-z_]+)?|once_flag)\b'
namespace_scope="^((static|inline|thread_local)\\s+)*${sync_types}"
leaked_singleton='static\s+auto\s*\*\s*\w+\s*=\s*new\b'
# An indented `static` declaration of a variable: no parenthesis before the
# name's `=`, `{` or `;` (a static member function has its parameter list).
local_static='^\s+static\s+(?!const\b|constexpr\b|inline\s+constexpr\b|_assert\b)[^()=;{]*[\w>]\s*(=|\{|;)'

found=0
report() {
  local what=$1 pattern=$2
  local hits
  # shellcheck disable=SC2086
  hits=$(grep -nP -- "$pattern" $files || true)
  if [[ -n "$hits" ]]; then
    echo "$what:"
    echo "$hits" | sed 's/^/  /'
    found=1
  fi
}

report "namespace-scope synchronisation or atomic state" "$namespace_scope"
report "leaked singleton" "$leaked_singleton"
report "function-local static state" "$local_static"

if [[ $found -ne 0 ]]; then
  echo
  echo "Mutable state belongs in an object the App owns (Builder::manage; app.state<T>())."
  echo "Only src/host/ and src/platform/sim/ may keep process-wide state."
  exit 1
fi
echo "check-globals: no namespace-scope mutable state outside src/host/ and src/platform/sim/"
