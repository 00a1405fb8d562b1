# The media-room service beside the local backend.
# shellcheck shell=bash
#
#   mediaroom_build            install its packages and compile it (into mediaroom/build)
#   mediaroom_prepare DIR      the key pair (made once into DIR/mediaroom/keys.env, mode 0600)
#                              and the address; exports LIVEKIT_API_KEY, LIVEKIT_API_SECRET and
#                              LIVEKIT_URL. Call it before backend_start: the token function
#                              signs with the same pair.
#   mediaroom_start DIR        start it (after mediaroom_prepare); waits until it listens
#   mediaroom_stop DIR         stop it
#   mediaroom_env_lines        print LIVEKIT_URL=... for an env file
#
# Settings: MEDIAROOM_PORT (default 7880; tests pass a free one) and every MEDIAROOM_* variable
# the server reads (see mediaroom/README.md).

. "$QUORVIN_ROOT/tools/lib/common.sh"

MEDIAROOM_SRC="$QUORVIN_ROOT/mediaroom"

_mediaroom_tsc() { cd "$MEDIAROOM_SRC" && bounded 300 npx --no-install tsc -p tsconfig.build.json; }

_mediaroom_compile() {
  local stamp fingerprint
  stamp=$(stamp_file_for "$MEDIAROOM_SRC/build" tsc)
  fingerprint=$(inputs_fingerprint "$MEDIAROOM_SRC/src" "$MEDIAROOM_SRC/tsconfig.json" \
    "$MEDIAROOM_SRC/tsconfig.build.json" "$MEDIAROOM_SRC/package-lock.json")
  [ -f "$MEDIAROOM_SRC/build/main.js" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$fingerprint" ] && return 0
  rm -f "$stamp"
  step_run mediaroom-compile "mediaroom: compiling (tsc)" 25 "$QUORVIN_ROOT/build/logs/mediaroom-compile.log" \
    _mediaroom_tsc || return 1
  mkdir -p "$(dirname "$stamp")"
  printf '%s\n' "$fingerprint" >"$stamp"
}

mediaroom_build() {
  ensure_npm "$MEDIAROOM_SRC"
  # Suites run side by side; one compiles at a time into the shared output folder.
  with_lock "$(lock_file_for "$MEDIAROOM_SRC/build")" _mediaroom_compile ||
    { log "mediaroom: did not compile"; return 1; }
}

mediaroom_prepare() {
  local dir=$1/mediaroom
  mkdir -p "$dir"
  if [ ! -s "$dir/keys.env" ]; then
    (
      umask 077
      printf 'LIVEKIT_API_KEY=%s\nLIVEKIT_API_SECRET=%s\n' \
        "key$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')" \
        "$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')" >"$dir/keys.env"
    )
  fi
  LIVEKIT_API_KEY=$(sed -n 's/^LIVEKIT_API_KEY=//p' "$dir/keys.env")
  LIVEKIT_API_SECRET=$(sed -n 's/^LIVEKIT_API_SECRET=//p' "$dir/keys.env")
  export LIVEKIT_API_KEY LIVEKIT_API_SECRET
  export MEDIAROOM_PORT=${MEDIAROOM_PORT:-7880}
  export LIVEKIT_URL="ws://127.0.0.1:$MEDIAROOM_PORT"
}

mediaroom_start() {
  local dir=$1/mediaroom i
  mkdir -p "$dir"
  if [ -s "$dir/mediaroom.pid" ] && kill -0 "$(cat "$dir/mediaroom.pid")" 2>/dev/null; then
    log "mediaroom: already running"
    return 0
  fi
  if (exec 3<>"/dev/tcp/127.0.0.1/$MEDIAROOM_PORT") 2>/dev/null; then
    log "mediaroom: port $MEDIAROOM_PORT is taken (set MEDIAROOM_PORT)"
    return 1
  fi
  : >"$dir/mediaroom.log"
  node "$MEDIAROOM_SRC/build/main.js" >>"$dir/mediaroom.log" 2>&1 &
  echo $! >"$dir/mediaroom.pid"
  # It listens once its room threads have loaded, which takes a while on a busy machine.
  for i in $(seq 1 600); do
    grep -q 'listening on' "$dir/mediaroom.log" && return 0
    if ! kill -0 "$(cat "$dir/mediaroom.pid")" 2>/dev/null; then
      tail -20 "$dir/mediaroom.log" >&2
      log "mediaroom: exited"
      return 1
    fi
    sleep 0.1
  done
  log "mediaroom: did not listen on port $MEDIAROOM_PORT"
  return 1
}

mediaroom_stop() {
  local dir=$1/mediaroom pid i
  [ -s "$dir/mediaroom.pid" ] || return 0
  pid=$(cat "$dir/mediaroom.pid")
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$dir/mediaroom.pid"
}

mediaroom_env_lines() {
  printf '%s=%s\n' LIVEKIT_URL "$LIVEKIT_URL"
}
