#!/usr/bin/env bash
# A private X server for the window tests of one run.
#   xvfb.sh start STATE   start Xvfb on a free display; STATE/display and STATE/pid record it
#   xvfb.sh stop STATE    stop the server recorded in STATE (only that one)
set -euo pipefail
# shellcheck source=deploy/loopback-process.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../deploy/loopback-process.sh"
action=$1
state=$2

case "$action" in
  start)
    mkdir -p "$state"
    rm -f "$state/display" "$state/pid"
    for _ in $(seq 1 40); do
      # Spread the numbers so runs of several build folders rarely meet.
      n=$(( 100 + (RANDOM % 400) ))
      [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
      Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >"$state/xvfb.log" 2>&1 </dev/null &
      pid=$!
      for _ in $(seq 1 100); do
        [ -S "/tmp/.X11-unix/X$n" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      if [ -S "/tmp/.X11-unix/X$n" ] && kill -0 "$pid" 2>/dev/null; then
        echo "$pid" >"$state/pid"
        echo ":$n" >"$state/display"
        echo "Xvfb :$n (pid $pid)"
        exit 0
      fi
      # Another server took the number first: try the next one.
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    done
    echo "no free display number for Xvfb" >&2
    exit 1
    ;;
  stop)
    # Only the server this state recorded: its command line names its display.
    if [ -s "$state/display" ]; then stop_recorded "$state" "Xvfb $(cat "$state/display") "; fi
    rm -f "$state/pid" "$state/display"
    ;;
  *)
    echo "usage: xvfb.sh start|stop STATE" >&2
    exit 2
    ;;
esac
