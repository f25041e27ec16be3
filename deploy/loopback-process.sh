# shellcheck shell=bash
# Shared by every runner of a server on loopback (sourced, not run): deploy/nginx and
# deploy/apache, the tests' servers and the demo's. A server is recorded by its process ID in
# STATE/pid, waited for until it takes connections, and stopped by that ID alone; the lines of a
# reference file are replaced one by one. A sourcing script that substitutes sets `runner` to its
# own name for the messages.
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

# Waits for a server started in the background: first for its process ID in PID_FILE (recorded
# in STATE/pid, where stop_recorded finds it), then, when PORT is given, for 127.0.0.1:PORT to take
# a connection. PORT is a number, or the file the server writes its port to once it listens.
# Fails after fifteen seconds, or as soon as the process has ended.
wait_for_server() {  # state pid-file [port]
  local state=$1 pid_file=$2 port=${3:-} pid="" number
  for _ in $(seq 300); do
    if [ -z "$pid" ] && [ -s "$pid_file" ]; then
      pid=$(cat "$pid_file")
      [ "$pid_file" = "$state/pid" ] || echo "$pid" >"$state/pid"
    fi
    if [ -n "$pid" ]; then
      [ -n "$port" ] || return 0
      number=$port
      if [[ $port == */* ]]; then number=$(cat "$port" 2>/dev/null || true); fi
      if [ -n "$number" ] && (exec 3<>"/dev/tcp/127.0.0.1/$number") 2>/dev/null; then return 0; fi
      running "$pid" || return 1
    fi
    sleep 0.05
  done
  return 1
}

# A runner's STATE made ready for a start: absolute (printed), its server stopped, the given
# subfolders made and the last run's error log gone. Needs the runner's `stop`.
fresh_state() {  # state subfolder...
  local state
  state=$(mkdir -p "$1" && cd "$1" && pwd) || exit 1
  shift
  stop "$state" >&2
  for folder in "$@"; do mkdir -p "$state/$folder"; done
  rm -f "$state/logs/error.log"
  echo "$state"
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

# The command line of a runner, which defines `start`, `stop` and `usage`: "start STATE" and
# COUNT more words go to start, "stop STATE" to stop with STATE made absolute.
run_action() {  # count "$@"
  local count=$1
  shift
  case "${1:-}" in
    start)
      [ $# -eq $((count + 2)) ] || usage
      shift
      start "$@"
      ;;
    stop)
      [ $# -eq 2 ] || usage
      stop "$(cd "$2" 2>/dev/null && pwd || echo "$2")"
      ;;
    *)
      usage
      ;;
  esac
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
