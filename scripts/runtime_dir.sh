# Sourced by run.sh and headless.sh: gives the console a runtime folder
# ($XDG_RUNTIME_DIR), where its one-console lock lives and where Qt keeps
# its own runtime files. A login that set one keeps it (a folder of this
# user, mode 0700); otherwise, as over SSH without a login manager, it is
# ${TMPDIR:-/tmp}/velvanet-runtime-UID, made with mode 0700 when missing.
# Every console of this user started by these scripts thus takes the same
# lock.

# The folder is this user's own: a real folder (not a link), owned by this
# user, reachable by no one else.
vv_runtime_dir_ok() { # folder
  [ -n "$1" ] && [ -d "$1" ] && [ ! -L "$1" ] && [ -O "$1" ] && [ "$(stat -c %a "$1")" = 700 ]
}

# Sets and exports XDG_RUNTIME_DIR; fails (with a message) when the folder
# it would use exists but belongs to someone else or is open to others.
vv_runtime_dir() {
  vv_runtime_dir_ok "${XDG_RUNTIME_DIR:-}" && { export XDG_RUNTIME_DIR; return 0; }
  local dir
  dir="${TMPDIR:-/tmp}/velvanet-runtime-$(id -u)"
  mkdir -m 700 "$dir" 2>/dev/null || true
  if ! vv_runtime_dir_ok "$dir"; then
    echo "run: $dir is not a folder of $(id -un) alone (mode 0700); remove it or set XDG_RUNTIME_DIR" >&2
    return 1
  fi
  export XDG_RUNTIME_DIR="$dir"
}
