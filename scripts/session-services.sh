#!/usr/bin/env bash
# A private desktop session for tests: a D-Bus session bus on a socket in a
# temporary folder and an unlocked GNOME keyring (Secret Service) on it, with
# a default collection to keep items in. Nothing of the user's own session is
# touched: the bus is not the user's, and the keyring's files live in the same
# temporary folder.
#
#   scripts/session-services.sh ctest --output-on-failure   # runs the command inside, then stops everything
#   source scripts/session-services.sh                       # starts them for this shell, stopped on its exit
#
# Exports for the tests:
#   DBUS_SESSION_BUS_ADDRESS     the private bus ("unix:path=<folder>/bus")
#   SORVANE_TEST_SESSION_DIR     the temporary folder
#   SORVANE_TEST_SECRET_SERVICE  "1" once the keyring answers with a default collection
# When dbus-daemon or gnome-keyring-daemon is missing, or the keyring does not
# come up, it says so, exports none of these and the command still runs: the
# tests that need them skip. Sourcing replaces the shell's EXIT trap; call
# sorvane_session_services_stop to stop earlier.

sorvane_session_services_stop() {
  local pid
  for pid in ${SORVANE_SESSION_KEYRING_PID:-} ${SORVANE_SESSION_BUS_PID:-}; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in ${SORVANE_SESSION_KEYRING_PID:-} ${SORVANE_SESSION_BUS_PID:-}; do
    wait "$pid" 2>/dev/null || true
  done
  if [ -n "${SORVANE_SESSION_OWN_DIR:-}" ]; then rm -rf "$SORVANE_SESSION_OWN_DIR"; fi
  unset SORVANE_SESSION_KEYRING_PID SORVANE_SESSION_BUS_PID SORVANE_SESSION_OWN_DIR
}

# Polls `$@` until it succeeds, at most about `tries` tenths of a second.
sorvane_session_services_poll() {
  local tries="$1"
  shift
  while ! "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    if [ "$tries" -le 0 ]; then return 1; fi
    sleep 0.1
  done
}

sorvane_session_services_default_collection() {
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null |
    sed -n 's/^ *object path "\(.*\)"$/\1/p'
}

sorvane_session_services_has_default() {
  local path
  path="$(sorvane_session_services_default_collection)"
  [ -n "$path" ] && [ "$path" != "/" ]
}

sorvane_session_services_start() {
  local dir keyring_env
  if ! command -v dbus-daemon >/dev/null || ! command -v dbus-send >/dev/null ||
     ! command -v gnome-keyring-daemon >/dev/null; then
    echo "session-services: dbus-daemon, dbus-send or gnome-keyring-daemon is missing; no private keyring" >&2
    return 1
  fi
  dir="$(mktemp -d "${TMPDIR:-/tmp}/sorvane-session.XXXXXX")" || return 1
  chmod 700 "$dir"
  SORVANE_SESSION_OWN_DIR="$dir"
  mkdir -p "$dir/home" "$dir/runtime"
  chmod 700 "$dir/home" "$dir/runtime"

  # A bus of our own: listens only on its socket and starts no services of the
  # system's service folders.
  cat >"$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile >"$dir/bus.log" 2>&1 &
  SORVANE_SESSION_BUS_PID=$!
  if ! sorvane_session_services_poll 100 test -S "$dir/bus"; then
    echo "session-services: the private bus did not start (see below)" >&2
    cat "$dir/bus.log" >&2
    return 1
  fi
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"

  # The keyring keeps its files and control socket under the private folder;
  # --unlock makes (or opens) the "login" keyring with the password on stdin.
  keyring_env=(HOME="$dir/home" XDG_DATA_HOME="$dir/home/.local/share" XDG_CONFIG_HOME="$dir/home/.config"
               XDG_CACHE_HOME="$dir/home/.cache" XDG_RUNTIME_DIR="$dir/runtime")
  printf 'test' | env "${keyring_env[@]}" gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$dir/keyring.log" 2>&1 &
  SORVANE_SESSION_KEYRING_PID=$!
  if ! sorvane_session_services_poll 100 dbus-send --session --print-reply --dest=org.freedesktop.secrets \
       /org/freedesktop/secrets org.freedesktop.DBus.Peer.Ping; then
    echo "session-services: the keyring did not answer on the private bus (see below)" >&2
    cat "$dir/keyring.log" >&2
    return 1
  fi
  # New items go to the "default" alias; name the login keyring so when the
  # daemon did not.
  if ! sorvane_session_services_poll 20 sorvane_session_services_has_default; then
    dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
      org.freedesktop.Secret.Service.SetAlias string:default \
      objpath:/org/freedesktop/secrets/collection/login >/dev/null 2>&1 || true
  fi
  if ! sorvane_session_services_poll 50 sorvane_session_services_has_default; then
    echo "session-services: the keyring has no default collection" >&2
    return 1
  fi
  export SORVANE_TEST_SESSION_DIR="$dir"
  export SORVANE_TEST_SECRET_SERVICE=1
  echo "session-services: private bus and keyring in $dir" >&2
}

# Starts what it can; a half-started session is stopped and the command runs
# without one.
sorvane_session_services_begin() {
  local had_bus="${DBUS_SESSION_BUS_ADDRESS+set}" bus="${DBUS_SESSION_BUS_ADDRESS:-}"
  if ! sorvane_session_services_start; then
    sorvane_session_services_stop
    unset SORVANE_TEST_SESSION_DIR SORVANE_TEST_SECRET_SERVICE
    if [ -n "$had_bus" ]; then export DBUS_SESSION_BUS_ADDRESS="$bus"; else unset DBUS_SESSION_BUS_ADDRESS; fi
    echo "session-services: running without a private keyring; the keychain tests will skip" >&2
  fi
}

if [ "${BASH_SOURCE[0]}" != "$0" ]; then
  # Sourced: the services live as long as this shell.
  sorvane_session_services_begin
  trap sorvane_session_services_stop EXIT
else
  set -uo pipefail
  if [ "$#" -eq 0 ]; then
    echo "usage: $0 <command> [arguments...]   (or source it)" >&2
    exit 2
  fi
  trap sorvane_session_services_stop EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  sorvane_session_services_begin
  "$@"
  exit $?
fi
