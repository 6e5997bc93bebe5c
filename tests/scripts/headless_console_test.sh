#!/usr/bin/env bash
# The headless console as an operator meets it, on a program folder of its
# own (a copy of the built program, an empty database):
#   started from a terminal that is then closed, it goes on running;
#   a VNC client gets in with the printed password, not with another one;
#   windows have title bars and move when dragged by them;
#   it has a runtime folder of its own user (its lock and Qt's files there);
#   a viewer held connected sees what the display shows within a second;
#   a second start says so and makes no second display;
#   stopping closes the console the SIGTERM way, then the display.
# Usage: headless_console_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
SRC="$1"
BIN="$2"
HEADLESS="$SRC/scripts/headless.sh"
WORK="$(mktemp -d /tmp/vv-headless.XXXXXX)"
PROG="$WORK/program"
TERM_PID=""
unset DISPLAY WAYLAND_DISPLAY
# No runtime folder given, as over SSH without a login manager: the session
# makes its own under TMPDIR (here the test's, so that its lock is the
# test's own).
unset XDG_RUNTIME_DIR
export TMPDIR="$WORK/tmp"
mkdir "$TMPDIR"
RUNTIME="$TMPDIR/velvanet-runtime-$(id -u)"

cleanup() {
  [ -n "$TERM_PID" ] && kill -KILL -- "-$TERM_PID" 2>/dev/null || true
  [ -d "$PROG/headless" ] && VV_HEADLESS_STOP_WAIT=20 bash "$HEADLESS" "$PROG" stop >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$WORK/start.out" "$WORK/vnc.out" "$PROG/velvanet-console.out" "$PROG/headless/x11vnc.log" "$PROG/headless/openbox.log"; do
    [ -f "$f" ] && { echo "--- $f"; tail -n 30 "$f"; }
  done
  exit 1
}

# Runs the command until it succeeds, at most the given seconds.
wait_until() { # seconds command...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

alive() { kill -0 "$1" 2>/dev/null; }
gone() { ! kill -0 "$1" 2>/dev/null; }
state() { (. "$PROG/headless/state" && eval "echo \$$1"); }

# 0. The runtime folder the scripts choose, case by case: what
#    XDG_RUNTIME_DIR was (a folder's mode, or "link" for a link to a 0700
#    folder, "" unset), what the own folder under TMPDIR already was ("" none),
#    then the folder chosen ("own": the one under TMPDIR; "fail": none).
mkdir -m 700 "$WORK/login" "$WORK/target"
while read -r given own want; do
  rm -rf "$RUNTIME" "$WORK/given"
  case "$given" in
    -) inherited="" ;;
    link) ln -s "$WORK/target" "$WORK/given"; inherited="$WORK/given" ;;
    *) mkdir -m "$given" "$WORK/given"; inherited="$WORK/given" ;;
  esac
  [ "$own" = - ] || mkdir -m "$own" "$RUNTIME"
  got="$(XDG_RUNTIME_DIR="$inherited" bash -c ". '$SRC/scripts/runtime_dir.sh' && vv_runtime_dir && echo \$XDG_RUNTIME_DIR" 2>&1)" ||
    got="fail: $got"
  case "$want" in
    kept) [ "$got" = "$WORK/given" ] ;;
    own) [ "$got" = "$RUNTIME" ] && [ "$(stat -c %a "$RUNTIME")" = 700 ] ;;
    fail) [[ "$got" == fail:*"not a folder of"* ]] ;;
  esac || fail "runtime folder, given '$given', own '$own': got '$got', wanted $want"
done <<'CASES'
700 - kept
- - own
755 - own
link - own
- 700 own
- 755 fail
755 711 fail
CASES
rm -rf "$RUNTIME" "$WORK/given"

mkdir -p "$PROG/conf"
cp "$BIN/velvanet" "$PROG/velvanet"
printf '[DBCONF]\nDB_OPTION=0\n[IXO_SETUP]\nHOST=\nPORT=0\nKEY=\n[START_OPTION]\nAUTO_FORWARD=0\n' >"$PROG/conf/system.ini"
bash "$SRC/scripts/make_db.sh" "$PROG" >/dev/null

# 1. Started from a terminal session of its own, which then closes (its
#    processes get SIGHUP, then are killed).
setsid bash -c "bash '$HEADLESS' '$PROG' start >'$WORK/start.out' 2>&1; echo 'start done' >>'$WORK/start.out'; sleep 600" &
TERM_PID=$!
wait_until 120 grep -qs '^start done' "$WORK/start.out" || fail "start did not return"
grep -q 'password: ' "$WORK/start.out" || fail "no password printed"
grep -q 'run.sh --stop' "$WORK/start.out" || fail "no way to stop printed"
grep -q 'ssh -N -L ' "$WORK/start.out" || fail "no tunnel printed"
PASS="$(grep -o 'password: [A-Za-z0-9]*' "$WORK/start.out" | cut -d' ' -f2)"
PORT="$(state PORT)"
DISPLAY_NAME="$(state DISPLAY_NAME)"
CONSOLE_PID="$(state CONSOLE_PID)"
SESSION_PID="$(state SESSION_PID)"
XVFB_PID="$(state XVFB_PID)"
VNC_PID="$(state VNC_PID)"
WM_PID="$(state WM_PID)"
grep -q "127.0.0.1:$PORT" "$WORK/start.out" || fail "the VNC address printed is not the one serving"
kill -HUP -- "-$TERM_PID" 2>/dev/null || true
kill -KILL -- "-$TERM_PID" 2>/dev/null || true
wait "$TERM_PID" 2>/dev/null || true
TERM_PID=""
for pid in "$CONSOLE_PID" "$SESSION_PID" "$XVFB_PID" "$VNC_PID" "$WM_PID"; do
  alive "$pid" || fail "process $pid ended with the terminal"
done
# The VNC server answers on the loopback address only.
ss -Hltn "sport = :$PORT" | grep -q "127.0.0.1:$PORT" || fail "VNC server not on 127.0.0.1:$PORT"
ss -Hltn "sport = :$PORT" | grep -vq "127.0.0.1:$PORT" && fail "VNC server listens beyond the loopback address"

# 2. A VNC client with the printed password sees the desktop; with another
#    password it is refused.
x11vnc -storepasswd "$PASS" "$WORK/good.pw" >/dev/null 2>&1
x11vnc -storepasswd "not$PASS" "$WORK/bad.pw" >/dev/null 2>&1
vncsnapshot -quiet -passwd "$WORK/good.pw" "127.0.0.1:$((PORT - 5900))" "$WORK/desktop.jpg" >/dev/null 2>&1 ||
  fail "VNC client refused with the printed password"
[ "$(stat -c %s "$WORK/desktop.jpg")" -gt 10000 ] || fail "VNC snapshot is empty"
vncsnapshot -quiet -passwd "$WORK/bad.pw" "127.0.0.1:$((PORT - 5900))" "$WORK/bad.jpg" >/dev/null 2>&1 &&
  fail "VNC client let in with a wrong password"

# The console runs with the runtime folder the session made, its lock in it.
console_env="$(tr '\0' '\n' <"/proc/$CONSOLE_PID/environ")"
grep -qx "XDG_RUNTIME_DIR=$RUNTIME" <<<"$console_env" ||
  fail "the console's XDG_RUNTIME_DIR is not $RUNTIME: $(grep XDG_RUNTIME_DIR <<<"$console_env")"
[ "$(stat -c '%a %u' "$RUNTIME")" = "700 $(id -u)" ] || fail "runtime folder: $(stat -c '%a %u' "$RUNTIME")"
[ -f "$RUNTIME/velvanet.lock" ] || fail "no lock in the runtime folder"

# 3. The console's first message box (no Ixo server is set) has a title bar
#    that moves it. (The start-up may show more than one box, one over the
#    other: the one dragged is the one on top.)
export DISPLAY="$DISPLAY_NAME"
boxes() { xdotool search --onlyvisible --name '^Velvanet$' 2>/dev/null | sort; }
wait_until 60 test -n "$(boxes)" || fail "no message box on the desktop"
# Each box's position, "id x y width" a line.
positions() {
  local id
  for id in $(boxes); do
    eval "$(xdotool getwindowgeometry --shell "$id" | grep -E '^(X|Y|WIDTH)=')"
    echo "$id $X $Y $WIDTH"
  done
}
before="$(positions)"
read -r _ x0 y0 w0 <<<"$(head -n 1 <<<"$before")"
# The title bar lies above the window's own area; how far depends on the
# theme (and xdotool counts the frame in its own way): it is looked for as an
# operator's pointer would, a few pixels higher each time, until a drag
# moves a box.
drag_from() { # y
  xdotool mousemove $((x0 + w0 / 3)) "$1" mousedown 1
  for step in 1 2 3 4 5; do
    sleep 0.1
    xdotool mousemove $((x0 + w0 / 3 + step * 40)) $(($1 + step * 30))
  done
  sleep 0.1
  xdotool mouseup 1
}
moved() {
  local id x y w
  while read -r id x y w; do
    [ "$x" -ge $((x0 + 150)) ] && [ "$y" -ge $((y0 + 100)) ] && return 0
  done <<<"$(positions)"
  return 1
}
dragged=0
for above in $(seq 2 3 62); do
  drag_from $((y0 - above))
  if wait_until 1 moved; then dragged=1; break; fi
done
[ "$dragged" = 1 ] || fail "dragging above the box moved no box: before $before, after $(positions)"
unset DISPLAY

# 3b. What the display shows reaches a viewer held connected within a
#     second: the running clock at the status bar's right end (the display
#     is 1600x1000) ticks every second. The rounds, five seconds apart,
#     begin a minute after the viewer connected and go on for about a minute
#     more: a server that slows down on a screen where only a clock ticks
#     and no one types has done so by then.
python3 "$SRC/tests/scripts/vnc_current.py" --display "$DISPLAY_NAME" --port "$PORT" --passwd "$WORK/good.pw" \
  --rect 400x40+1200+960 --rounds 10 --within 1.0 --idle 60 --pause 5 --deadline 240 >"$WORK/vnc.out" 2>&1 ||
  fail "the VNC view is behind the display"

# 4. A second start while it runs says so and starts nothing.
second="$(bash "$HEADLESS" "$PROG" start)" || fail "second start failed"
grep -q 'already running' <<<"$second" || fail "second start did not say one runs: $second"
grep -q "password: $PASS" <<<"$second" || fail "second start did not tell how to reconnect"
[ "$(state SESSION_PID)" = "$SESSION_PID" ] || fail "second start replaced the session"
[ "$(pgrep -f -c "headless.sh $PROG session")" = 1 ] || fail "a second session runs"
[ "$(pgrep -P "$SESSION_PID" -x Xvfb | wc -l)" = 1 ] || fail "a second display runs"

# 5. Stopping closes the console as SIGTERM does, then everything it started.
bash "$HEADLESS" "$PROG" stop >"$WORK/stop.out" 2>&1 || fail "stop failed: $(cat "$WORK/stop.out")"
for pid in "$CONSOLE_PID" "$SESSION_PID" "$XVFB_PID" "$VNC_PID" "$WM_PID"; do
  wait_until 30 gone "$pid" || fail "process $pid still runs after stop"
done
grep -q 'console ended (exit 0, asked to stop)' "$PROG/velvanet-console.out" || fail "the console did not close cleanly"
grep -q 'XDG_RUNTIME_DIR' "$PROG/velvanet-console.out" && fail "Qt found no runtime folder"
[ ! -e "$PROG/headless" ] || fail "the session's state is left behind"
grep -q 'no headless console is running' <<<"$(bash "$HEADLESS" "$PROG" stop)" || fail "a second stop did not say none runs"
echo "headless console: every check held"
