# Sourced by scripts/test and scripts/bench: a private environment for the
# tests and benchmarks, each part in its own temporary folder:
#   - Xvfb on a free display (1440x900x24)
#   - a private session bus
#   - a private system-like bus (stands in for the system bus)
#   - a private PulseAudio with two null sinks
# start_private_session <name> starts them and exports their addresses (and
# TMPDIR, a folder inside ours); stop_private_session stops each by PID, in
# reverse order, and removes the folders. The caller runs the stop from its
# EXIT trap, so an interruption or a failure leaves nothing behind.

tmp=""
daemons=()  # PIDs, in start order

say() { echo "scripts/$(basename "$0"): $*" >&2; }

# Stops one daemon by PID: TERM, then KILL when it lingers.
stop_pid() {
  local pid=$1
  kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

stop_private_session() {
  local i pid children
  for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
    pid=${daemons[i]}
    # A bus may have started services; they go with it.
    children="$(pgrep -P "$pid" 2>/dev/null || true)"
    stop_pid "$pid"
    for child in $children; do
      kill -TERM "$child" 2>/dev/null || true
    done
  done
  daemons=()
  [ -z "$tmp" ] || rm -rf "$tmp"
}

# Starts a daemon in the background; stdout and stderr go to its log.
start_daemon() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 &
  daemons+=("$!")
}

# Waits until "$@" succeeds, while the daemon last started still runs.
wait_for() {
  local what=$1 log=$2
  shift 2
  local pid=${daemons[-1]}
  for _ in $(seq 300); do
    if "$@" >/dev/null 2>&1; then
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  say "$what did not come up:"
  cat "$log" >&2
  exit 1
}

file_has_line() { [ -n "$(head -n1 "$1" 2>/dev/null)" ] && [ "$(tail -c1 "$1")" = "" ]; }

start_private_session() {
  tmp="$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")"
  mkdir "$tmp/tests"
  # --- X server ----------------------------------------------------------------
  mkdir -p "$tmp/x"
  start_daemon "$tmp/x/Xvfb.log" \
    Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp -noreset 3>"$tmp/x/display"
  wait_for Xvfb "$tmp/x/Xvfb.log" file_has_line "$tmp/x/display"
  export DISPLAY=":$(head -n1 "$tmp/x/display")"
  # An X11 session, whatever desktop this runs in: the program reads the
  # session kind from these (the Wayland tests start sessions of their own).
  unset WAYLAND_DISPLAY XDG_SESSION_TYPE
  wait_for Xvfb "$tmp/x/Xvfb.log" xdpyinfo

  # --- session bus -------------------------------------------------------------
  mkdir -p "$tmp/session-bus"
  start_daemon "$tmp/session-bus/dbus.log" \
    dbus-daemon --session --nofork --address="unix:path=$tmp/session-bus/bus" \
    --print-address=3 3>"$tmp/session-bus/address"
  wait_for "the session bus" "$tmp/session-bus/dbus.log" file_has_line "$tmp/session-bus/address"
  DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$tmp/session-bus/address")"
  export DBUS_SESSION_BUS_ADDRESS

  # --- system-like bus ---------------------------------------------------------
  mkdir -p "$tmp/system-bus"
  cat >"$tmp/system-bus/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$tmp/system-bus/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  start_daemon "$tmp/system-bus/dbus.log" \
    dbus-daemon --config-file="$tmp/system-bus/bus.conf" --nofork --print-address=3 3>"$tmp/system-bus/address"
  wait_for "the system-like bus" "$tmp/system-bus/dbus.log" file_has_line "$tmp/system-bus/address"
  DBUS_SYSTEM_BUS_ADDRESS="$(head -n1 "$tmp/system-bus/address")"
  export DBUS_SYSTEM_BUS_ADDRESS

  # --- PulseAudio --------------------------------------------------------------
  # It runs as root here: allowed in user mode, with its own home and runtime
  # folder, no realtime scheduling (unless QUORVELAI_PULSE_REALTIME=1, as
  # scripts/bench asks: a desktop's sound server runs real-time, and the
  # benchmarks measure what a desktop hears), and only the modules loaded below.
  local realtime=no
  if [ "${QUORVELAI_PULSE_REALTIME:-0}" = 1 ]; then
    realtime=yes
  fi
  pulse="$tmp/pulse"
  mkdir -p "$pulse/home" "$pulse/config" "$pulse/runtime"
  chmod 700 "$pulse/runtime"
  start_daemon "$pulse/pulseaudio.log" \
    env HOME="$pulse/home" XDG_CONFIG_HOME="$pulse/config" XDG_RUNTIME_DIR="$pulse/runtime" \
    pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 --use-pid-file=no --disallow-exit \
    --realtime=$realtime --high-priority=$realtime --log-target=stderr --log-level=error \
    -L "module-native-protocol-unix socket=$pulse/native auth-anonymous=1" \
    -L "module-null-sink sink_name=quorvelai_test_output sink_properties=device.description=TestOutput" \
    -L "module-null-sink sink_name=quorvelai_test_second sink_properties=device.description=TestSecond"
  export PULSE_SERVER="unix:$pulse/native"
  # The server's runtime folder, where the equaliser's tests make the shared
  # block its plugin maps (a desktop's server shares the user's).
  export QUORVELAI_TEST_PULSE_RUNTIME="$pulse/runtime"
  wait_for PulseAudio "$pulse/pulseaudio.log" pactl info
  if [ "$(pactl list short sinks | wc -l)" -lt 2 ]; then
    say "PulseAudio came up without its null sinks:"
    cat "$pulse/pulseaudio.log" >&2
    exit 1
  fi

  # --- the environment ---------------------------------------------------------
  # Less memory per web process on machines without a GPU; no accessibility bus
  # or dconf service started for every GTK program.
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
  export NO_AT_BRIDGE=1
  export GSETTINGS_BACKEND=memory
  # Test homes and private servers' folders go inside ours, so even an
  # interrupted test leaves nothing behind.
  export TMPDIR="$tmp/tests"
}
