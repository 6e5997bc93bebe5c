#!/usr/bin/env bash
# Starts the Velvanet console on the embedded SQLite database: installs what
# is missing, builds, gives the program folder (build/) its conf/ and its
# database when they are missing, and runs build/velvanet.
# With a display the console opens there, in the foreground. Without one (a
# server reached over SSH) it runs detached on a virtual display with a
# window manager, served by a VNC server that listens on 127.0.0.1 only
# (scripts/headless.sh); this script prints how to reach it and returns.
#   bash scripts/run.sh          start (or, when a headless one runs, say how to reach it)
#   bash scripts/run.sh --stop   close the headless console
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
PROGRAM_DIR="$ROOT/build"
case "${1:-}" in
  "") ;;
  --stop)
    if [ -d "$PROGRAM_DIR" ]; then exec bash scripts/headless.sh "$PROGRAM_DIR" stop; fi
    echo "run: no headless console is running."
    exit 0
    ;;
  *) echo "usage: bash scripts/run.sh [--stop]" >&2; exit 2 ;;
esac
# One console on the program folder: a headless one already running is
# reached, not started again.
if [ -d "$PROGRAM_DIR" ] && bash scripts/headless.sh "$PROGRAM_DIR" status >/dev/null; then
  echo "run: a headless console is already running; not starting another."
  bash scripts/headless.sh "$PROGRAM_DIR" status
  exit 0
fi
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target velvanet

mkdir -p "$PROGRAM_DIR/conf"
if [ ! -f "$PROGRAM_DIR/conf/system.ini" ]; then
  cat > "$PROGRAM_DIR/conf/system.ini" <<'INI'
[DBCONF]
DB_OPTION=0
[IXO_SETUP]
HOST=
PORT=0
KEY=
[START_OPTION]
AUTO_FORWARD=0
INI
  echo "run: created $PROGRAM_DIR/conf/system.ini (set the Ixo server under IXO_SETUP)"
fi
bash scripts/make_db.sh "$PROGRAM_DIR"
# The console's runtime folder: its one-console lock and Qt's files.
. scripts/runtime_dir.sh
vv_runtime_dir

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$PROGRAM_DIR/velvanet"
fi

# No display: a virtual one with a window manager and a VNC server, detached
# from this terminal.
exec bash scripts/headless.sh "$PROGRAM_DIR" start
