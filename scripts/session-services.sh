#!/usr/bin/env bash
# A private desktop session for tests: a D-Bus session bus on a socket in a
# temporary folder and an unlocked GNOME keyring (Secret Service) on it, with
# a default collection to keep items in; an X display of our own (Xvfb, no TCP)
# and a PulseAudio server of our own (unix socket only, null sinks and a
# microphone that hears what tests play into "sorvane_mic_feed"). Nothing of
# the user's own session is touched: the bus, display and sound server are not
# the user's, and their files live in temporary folders.
#
#   scripts/session-services.sh ctest --output-on-failure   # runs the command inside, then stops everything
#   source scripts/session-services.sh                       # starts them for this shell, stopped on its exit
#
# Exports for the tests:
#   DBUS_SESSION_BUS_ADDRESS     the private bus ("unix:path=<folder>/bus")
#   SORVANE_TEST_SESSION_DIR     the temporary folder
#   SORVANE_TEST_SECRET_SERVICE  "1" once the keyring answers with a default collection
#   DISPLAY, SORVANE_TEST_DISPLAY       the private X display, "1" once it answers
#   SORVANE_TEST_WINDOW_MANAGER         "openbox" once it manages the display
#   PULSE_SERVER, SORVANE_TEST_PULSE    the private sound server, "1" once it answers
# The display and the sound server start on their own: when Xvfb or pulseaudio
# is missing or does not come up, it says so and the tests that need it skip;
# without openbox the display has no window manager and the tests that need
# one skip.
# When dbus-daemon or gnome-keyring-daemon is missing, or the keyring does not
# come up, it says so, exports none of these and the command still runs: the
# tests that need them skip. Sourcing replaces the shell's EXIT trap; call
# sorvane_session_services_stop to stop earlier.
# No Wayland compositor is started here: the one test that needs it starts a
# headless sway of its own for its run (tests/support/sway_session.h).

sorvane_session_services_stop() {
  local pid dir
  for pid in ${SORVANE_SESSION_PULSE_PID:-} ${SORVANE_SESSION_WM_PID:-} ${SORVANE_SESSION_DISPLAY_PID:-} \
             ${SORVANE_SESSION_KEYRING_PID:-} ${SORVANE_SESSION_BUS_PID:-}; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in ${SORVANE_SESSION_PULSE_PID:-} ${SORVANE_SESSION_WM_PID:-} ${SORVANE_SESSION_DISPLAY_PID:-} \
             ${SORVANE_SESSION_KEYRING_PID:-} ${SORVANE_SESSION_BUS_PID:-}; do
    wait "$pid" 2>/dev/null || true
  done
  for dir in ${SORVANE_SESSION_MEDIA_DIR:-} ${SORVANE_SESSION_OWN_DIR:-}; do rm -rf "$dir"; done
  unset SORVANE_SESSION_KEYRING_PID SORVANE_SESSION_BUS_PID SORVANE_SESSION_OWN_DIR
  unset SORVANE_SESSION_PULSE_PID SORVANE_SESSION_DISPLAY_PID SORVANE_SESSION_MEDIA_DIR SORVANE_SESSION_WM_PID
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

# An X display of our own: Xvfb picks a free display number itself and writes
# it to a file descriptor, so two test runs never race for one number.
sorvane_session_display_start() {
  local dir="$1" number="" fd
  if [ ! -x /usr/bin/Xvfb ]; then
    echo "session-services: /usr/bin/Xvfb is missing; no private display" >&2
    return 1
  fi
  exec {fd}>"$dir/display"
  /usr/bin/Xvfb -displayfd "$fd" -nolisten tcp -screen 0 1920x1080x24 >"$dir/xvfb.log" 2>&1 &
  SORVANE_SESSION_DISPLAY_PID=$!
  exec {fd}>&-
  if sorvane_session_services_poll 100 grep -q '[0-9]' "$dir/display"; then number="$(tr -dc 0-9 <"$dir/display")"; fi
  if [ -z "$number" ] || ! sorvane_session_services_poll 50 test -S "/tmp/.X11-unix/X$number"; then
    echo "session-services: the private display did not start (see below)" >&2
    cat "$dir/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$number"
  export SORVANE_TEST_DISPLAY=1
  echo "session-services: private display $DISPLAY" >&2
}

# True once a window manager has announced itself on the display (EWMH: the
# root's _NET_SUPPORTING_WM_CHECK names a window of the manager's).
sorvane_session_wm_running() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

# Openbox on the private display, with its stock configuration only (the
# system's rc.xml: HOME and the XDG folders point into the session folder, so
# a user's own openbox files are not read) and no session manager.
sorvane_session_wm_start() {
  local dir="$1"
  if [ ! -x /usr/bin/openbox ] || ! command -v xprop >/dev/null; then
    echo "session-services: /usr/bin/openbox or xprop is missing; the display has no window manager" >&2
    return 1
  fi
  env HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_CACHE_HOME="$dir/home/.cache" \
    XDG_DATA_HOME="$dir/home/.local/share" /usr/bin/openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  SORVANE_SESSION_WM_PID=$!
  if ! sorvane_session_services_poll 100 sorvane_session_wm_running; then
    echo "session-services: the window manager did not start (see below)" >&2
    cat "$dir/openbox.log" >&2
    return 1
  fi
  export SORVANE_TEST_WINDOW_MANAGER=openbox
  echo "session-services: window manager openbox on $DISPLAY" >&2
}

# A PulseAudio server of our own on a socket in the folder, loading none of the
# system's configuration. Two null sinks: "sorvane_speakers" (the default
# output: what the program plays lands there) and "sorvane_mic_feed", whose
# monitor is the default input "sorvane_microphone": a test plays a WAV into
# the microphone with `paplay --device=sorvane_mic_feed`. A third, quiet one
# only keeps the speakers ticking (below).
sorvane_session_pulse_start() {
  local dir="$1"
  if [ ! -x /usr/bin/pulseaudio ] || [ ! -x /usr/bin/pactl ]; then
    echo "session-services: /usr/bin/pulseaudio or /usr/bin/pactl is missing; no private sound server" >&2
    return 1
  fi
  mkdir -p "$dir/pulse" && chmod 700 "$dir/pulse"
  {
    echo "load-module module-native-protocol-unix socket=$dir/pulse/native auth-anonymous=1"
    echo "load-module module-null-sink sink_name=sorvane_speakers sink_properties=device.description=Sorvane-Test-Speakers"
    echo "load-module module-null-sink sink_name=sorvane_mic_feed sink_properties=device.description=Sorvane-Test-Microphone-Feed"
    echo "load-module module-remap-source master=sorvane_mic_feed.monitor source_name=sorvane_microphone source_properties=device.description=Sorvane-Test-Microphone"
    # A null sink renders in blocks as long as the shortest latency its
    # streams ask for, and 2 s with none: a stream that comes to an idle sink
    # waits out the block under way, up to 2 s. A silent stream asking for a
    # short latency keeps the speakers (and their monitor) ticking: the
    # monitor of a sink nothing plays to, looped back into them. (A monitor,
    # not a source of its own, so that no extra microphone shows.) The
    # microphone's feed is left to its streams: the microphone's blocks are
    # those its recording asks for.
    echo "load-module module-null-sink sink_name=sorvane_quiet sink_properties=device.description=Sorvane-Test-Quiet"
    echo "load-module module-loopback source=sorvane_quiet.monitor sink=sorvane_speakers latency_msec=20 source_dont_move=true sink_dont_move=true"
    echo "set-default-sink sorvane_speakers"
    echo "set-default-source sorvane_microphone"
  } >"$dir/pulse/default.pa"
  env HOME="$dir/home" XDG_RUNTIME_DIR="$dir/pulse" XDG_CONFIG_HOME="$dir/home/.config" \
    PULSE_RUNTIME_PATH="$dir/pulse" PULSE_STATE_PATH="$dir/pulse" \
    /usr/bin/pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no --system=no \
    -n -F "$dir/pulse/default.pa" >"$dir/pulse.log" 2>&1 &
  SORVANE_SESSION_PULSE_PID=$!
  if ! sorvane_session_services_poll 100 env PULSE_SERVER="unix:$dir/pulse/native" /usr/bin/pactl info; then
    echo "session-services: the private sound server did not start (see below)" >&2
    cat "$dir/pulse.log" >&2
    return 1
  fi
  export PULSE_SERVER="unix:$dir/pulse/native"
  export SORVANE_TEST_PULSE=1
  echo "session-services: private sound server $PULSE_SERVER" >&2
}

# The display and the sound server live in a folder of their own, so that a
# keyring that fails to start does not take them down with it.
sorvane_session_media_begin() {
  local dir
  dir="$(mktemp -d "${TMPDIR:-/tmp}/sorvane-media.XXXXXX")" || return 0
  chmod 700 "$dir"
  mkdir -p "$dir/home" && chmod 700 "$dir/home"
  SORVANE_SESSION_MEDIA_DIR="$dir"
  if ! sorvane_session_display_start "$dir"; then
    if [ -n "${SORVANE_SESSION_DISPLAY_PID:-}" ]; then kill "$SORVANE_SESSION_DISPLAY_PID" 2>/dev/null || true; fi
    unset SORVANE_SESSION_DISPLAY_PID SORVANE_TEST_DISPLAY
    echo "session-services: running without a private display; the X11 tests will skip" >&2
  elif ! sorvane_session_wm_start "$dir"; then
    if [ -n "${SORVANE_SESSION_WM_PID:-}" ]; then kill "$SORVANE_SESSION_WM_PID" 2>/dev/null || true; fi
    unset SORVANE_SESSION_WM_PID SORVANE_TEST_WINDOW_MANAGER
    echo "session-services: running without a window manager; the tests that need one will skip" >&2
  fi
  if ! sorvane_session_pulse_start "$dir"; then
    if [ -n "${SORVANE_SESSION_PULSE_PID:-}" ]; then kill "$SORVANE_SESSION_PULSE_PID" 2>/dev/null || true; fi
    unset SORVANE_SESSION_PULSE_PID SORVANE_TEST_PULSE
    echo "session-services: running without a private sound server; the sound server tests will skip" >&2
  fi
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
  sorvane_session_media_begin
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
