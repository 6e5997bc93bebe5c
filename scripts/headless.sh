#!/usr/bin/env bash
# The console on a machine without a display: a virtual display (Xvfb) with
# a small window manager (openbox: title bars, movable windows) and a VNC
# server on 127.0.0.1 only. The whole runs detached from the terminal that
# started it (its own session), so it goes on after logging out.
#
#   headless.sh PROGRAM_DIR start    start it, or say that one runs
#   headless.sh PROGRAM_DIR status   how to reach the running one (exit 1: none)
#   headless.sh PROGRAM_DIR stop     close the console as SIGTERM does, then the display
#
# What it keeps in PROGRAM_DIR: headless/ (the running session's numbers, the
# VNC password, the display's and the VNC server's logs) and
# velvanet-console.out (the console's own output).
set -euo pipefail
SELF="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
ROOT="$(cd "$(dirname "$SELF")/.." && pwd)"
# shellcheck source=scripts/runtime_dir.sh
. "$ROOT/scripts/runtime_dir.sh"
[ $# -eq 2 ] || { echo "usage: headless.sh PROGRAM_DIR start|status|stop" >&2; exit 2; }
PROGRAM_DIR="$(cd "$1" && pwd)"
ACTION="$2"
STATE_DIR="$PROGRAM_DIR/headless"
STATE="$STATE_DIR/state"
OUT="$PROGRAM_DIR/velvanet-console.out"
# How long the console may take to close (it finishes every recording).
STOP_WAIT_S="${VV_HEADLESS_STOP_WAIT:-60}"

SESSION_PID="" DISPLAY_NAME="" PORT="" XVFB_PID="" WM_PID="" VNC_PID="" CONSOLE_PID="" STARTED="" READY=""

read_state() {
  SESSION_PID="" READY=""
  [ -f "$STATE" ] || return 1
  # shellcheck disable=SC1090
  . "$STATE"
}

# pid is alive and runs the program named (not a reused number).
alive() { # pid name
  [ -n "$1" ] && kill -0 "$1" 2>/dev/null && tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | grep -q -- "$2"
}

running() { read_state && alive "$SESSION_PID" "headless.sh"; }

print_info() {
  local host user
  host="$(hostname -f 2>/dev/null || hostname)"
  user="$(id -un)"
  cat <<MSG
run: the console runs on the virtual display $DISPLAY_NAME (started $STARTED),
     detached from any terminal: logging out does not end it.
run: its VNC server listens on 127.0.0.1:$PORT only. From your own machine:
       ssh -N -L $PORT:127.0.0.1:$PORT $user@$host
     then point a VNC viewer at localhost:$PORT (password: $(cat "$STATE_DIR/password" 2>/dev/null)).
run: the console's output: $OUT; its log: $PROGRAM_DIR/Velvanet.log
run: stop it (recordings are finished first) with
       bash $ROOT/scripts/run.sh --stop
     or: kill $SESSION_PID
MSG
}

# What a session that was killed outright left behind.
clear_leftovers() {
  read_state || true
  alive "$CONSOLE_PID" "velvanet" && kill "$CONSOLE_PID" 2>/dev/null || true
  alive "$VNC_PID" "x11vnc" && kill "$VNC_PID" 2>/dev/null || true
  alive "$WM_PID" "openbox" && kill "$WM_PID" 2>/dev/null || true
  alive "$XVFB_PID" "Xvfb" && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$STATE_DIR"
}

session() {
  local display="" port="" n p rc=0
  stopping=0
  # Asked to stop: the console closes as on SIGTERM (recordings finished),
  # then the display goes.
  trap 'stopping=1; [ -n "$CONSOLE_PID" ] && kill -TERM "$CONSOLE_PID" 2>/dev/null || true' TERM INT
  # Xvfb takes the first free display number itself (no race with another
  # server starting meanwhile) and writes it to the file.
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$STATE_DIR/display" >"$STATE_DIR/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 1 100); do
    n="$(tr -dc '0-9' <"$STATE_DIR/display" 2>/dev/null || true)"
    [ -n "$n" ] && [ -e "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  display=":$n"
  if [ -z "$n" ] || ! kill -0 "$XVFB_PID" 2>/dev/null; then
    echo "session: the virtual display did not start:"; cat "$STATE_DIR/xvfb.log"; exit 1
  fi
  DISPLAY="$display" openbox >"$STATE_DIR/openbox.log" 2>&1 &
  WM_PID=$!

  # A fresh password for each session, readable by this user only.
  (umask 077
   head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 8 >"$STATE_DIR/password"
   x11vnc -storepasswd "$(cat "$STATE_DIR/password")" "$STATE_DIR/passwd" >/dev/null 2>&1)
  # The first free port from 5900; one taken meanwhile by another server
  # makes this VNC server end at once, and the next port is tried.
  VNC_PID=""
  for p in $(seq 5900 5999); do
    ss -Hltn "sport = :$p" | grep -q . && continue
    # Polled without naps, and never throttled when no one types: a viewer
    # left open on a screen where only a clock ticks would otherwise get its
    # pictures seconds to a minute late.
    x11vnc -display "$display" -localhost -noipv6 -rfbport "$p" -rfbauth "$STATE_DIR/passwd" -forever -shared \
      -nonap -sb 0 -quiet -o "$STATE_DIR/x11vnc.log" >/dev/null 2>&1 &
    VNC_PID=$!
    for _ in $(seq 1 100); do
      ss -Hltn "sport = :$p" | grep -q . && break
      kill -0 "$VNC_PID" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$VNC_PID" 2>/dev/null; then port=$p; break; fi
  done
  echo "session $(date '+%F %T'): display $display, VNC port ${port:-none}"

  if [ -z "$port" ]; then
    echo "session: the VNC server did not start:"; cat "$STATE_DIR/x11vnc.log"
    kill "$WM_PID" "$XVFB_PID" 2>/dev/null || true
    exit 1
  fi
  if [ "$stopping" = 0 ]; then
    DISPLAY="$display" "$PROGRAM_DIR/velvanet" &
    CONSOLE_PID=$!
  fi

  {
    printf 'SESSION_PID=%q\nDISPLAY_NAME=%q\nPORT=%q\n' "$$" "$display" "$port"
    printf 'XVFB_PID=%q\nWM_PID=%q\nVNC_PID=%q\nCONSOLE_PID=%q\n' "$XVFB_PID" "$WM_PID" "$VNC_PID" "$CONSOLE_PID"
    printf 'STARTED=%q\nREADY=1\n' "$(date '+%F %T')"
  } >"$STATE.new"
  mv "$STATE.new" "$STATE"

  while [ -n "$CONSOLE_PID" ] && kill -0 "$CONSOLE_PID" 2>/dev/null; do
    rc=0
    wait "$CONSOLE_PID" || rc=$?
  done
  echo "session $(date '+%F %T'): console ended (exit $rc$([ "$stopping" = 1 ] && echo ', asked to stop'))"
  kill "$VNC_PID" "$WM_PID" 2>/dev/null || true
  wait "$VNC_PID" "$WM_PID" 2>/dev/null || true
  kill "$XVFB_PID" 2>/dev/null || true
  wait "$XVFB_PID" 2>/dev/null || true
  rm -rf "$STATE_DIR"
}

case "$ACTION" in
  status)
    running || exit 1
    print_info
    ;;
  start)
    if running; then
      echo "run: a headless console is already running; not starting another."
      print_info
      exit 0
    fi
    clear_leftovers
    # The console's runtime folder (its lock, Qt's files), inherited by the
    # session.
    vv_runtime_dir || exit 1
    mkdir -p "$STATE_DIR"
    chmod 700 "$STATE_DIR"
    # Its own session: no terminal whose closing (SIGHUP) reaches it.
    setsid bash "$SELF" "$PROGRAM_DIR" session </dev/null >>"$OUT" 2>&1 &
    launched=$!
    for _ in $(seq 1 300); do
      read_state && [ "$READY" = 1 ] && break
      kill -0 "$launched" 2>/dev/null || break
      sleep 0.1
    done
    if ! running; then
      echo "run: the headless console did not start; the end of $OUT:" >&2
      tail -n 20 "$OUT" >&2 || true
      exit 1
    fi
    print_info
    ;;
  stop)
    if ! running; then
      [ -d "$STATE_DIR" ] && clear_leftovers
      echo "run: no headless console is running."
      exit 0
    fi
    echo "run: closing the headless console on $DISPLAY_NAME..."
    kill -TERM "$SESSION_PID"
    for _ in $(seq 1 $((STOP_WAIT_S * 10))); do
      alive "$SESSION_PID" "headless.sh" || break
      sleep 0.1
    done
    if alive "$SESSION_PID" "headless.sh"; then
      echo "run: the console did not close within ${STOP_WAIT_S}s; ending it." >&2
      alive "$CONSOLE_PID" "velvanet" && kill -KILL "$CONSOLE_PID" 2>/dev/null || true
      for _ in $(seq 1 100); do
        alive "$SESSION_PID" "headless.sh" || break
        sleep 0.1
      done
    fi
    echo "run: stopped."
    ;;
  session)
    session
    ;;
  *)
    echo "usage: headless.sh PROGRAM_DIR start|status|stop" >&2
    exit 2
    ;;
esac
