# shellcheck shell=bash
# Shared by the loopback runners of deploy/nginx and deploy/apache (sourced, not run): a server
# recorded by its parent's process ID in STATE/pid and stopped by that ID alone, and the lines of
# a reference file replaced one by one. The sourcing script sets `runner` to its own name for the
# messages.
export PATH="$PATH:/usr/sbin:/sbin"

# Running, and not merely a zombie.
running() {
  local state
  state=$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "/proc/$1/status" 2>/dev/null || true)
  [ -n "$state" ] && [ "$state" != Z ]
}

# The process recorded in STATE, when it is still ours: its command line holds `marker` (the
# configuration file under STATE it was started with).
recorded_process() {  # state marker
  local state=$1 marker=$2 pid
  [ -s "$state/pid" ] || return 1
  pid=$(cat "$state/pid")
  [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "$marker" || return 1
  echo "$pid"
}

# Stops the recorded process, if it is still ours, and forgets it.
stop_recorded() {  # state marker
  local state=$1 pid
  if pid=$(recorded_process "$state" "$2"); then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 200); do
      running "$pid" || break
      sleep 0.05
    done
    if running "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
  rm -f "$state/pid"
}

# Replaces one exact line of a reference file (the blanks around it aside; its indentation is
# kept) and insists that it was there.
substitute() {  # file old new
  local file=$1 old=$2 new=$3
  OLD="$old" NEW="$new" awk '
    { line = $0; sub(/^[ \t]+/, "", line); sub(/[ \t\r]+$/, "", line) }
    line == ENVIRON["OLD"] { match($0, /^[ \t]*/); $0 = substr($0, 1, RLENGTH) ENVIRON["NEW"]; found = 1 }
    { print }
    END { exit !found }' "$file" >"$file.new" || {
    rm -f "$file.new"
    echo "$runner: the reference no longer has the line \"$old\"" >&2
    exit 1
  }
  mv "$file.new" "$file"
}
