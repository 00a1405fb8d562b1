# A headless desktop session for tests: Xvfb on a free display (no reset when its last client
# leaves, so short-lived test clients never meet a restarting server), a private D-Bus session bus,
# and a PulseAudio server with a null sink "loop" (48 kHz stereo) as the default output.
# shellcheck shell=bash
# Usage: session_start DIR; ...; session_stop DIR

session_start() {
  local dir=$1
  mkdir -p "$dir"
  rm -f "$dir/display.num"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$dir/display.num" 2>"$dir/xvfb.err" &
  echo $! >"$dir/xvfb.pid"
  local i
  for i in $(seq 200); do [ -s "$dir/display.num" ] && break; sleep 0.05; done
  [ -s "$dir/display.num" ] || { cat "$dir/xvfb.err" >&2; return 1; }
  export DISPLAY=":$(cat "$dir/display.num")"

  export XDG_RUNTIME_DIR="$dir/runtime"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  dbus-daemon --session --fork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" \
    --print-pid=3 3>"$dir/dbus.pid" >/dev/null
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"

  pulseaudio --daemonize=yes --exit-idle-time=-1 -n --log-target=file:"$dir/pulse.log" \
    -L module-native-protocol-unix \
    -L "module-null-sink sink_name=loop rate=48000 channels=2" \
    -L module-always-sink >/dev/null 2>&1 || true
  for i in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-sink loop >/dev/null 2>&1 || true

  export NO_AT_BRIDGE=1 QTWEBENGINE_DISABLE_SANDBOX=1 QT_QPA_PLATFORM=xcb
}

session_stop() {
  local dir=$1
  pulseaudio --kill >/dev/null 2>&1 || true
  [ -s "$dir/dbus.pid" ] && kill "$(cat "$dir/dbus.pid")" 2>/dev/null || true
  [ -s "$dir/xvfb.pid" ] && kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true
}
