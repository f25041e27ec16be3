#!/usr/bin/env bash
# The Wine prefix of one test run, under the build folder (never the user's own prefix).
#   wine-prefix.sh init PREFIX   create it afresh and keep its wineserver warm
#   wine-prefix.sh stop PREFIX   stop that prefix's wineserver
set -euo pipefail
action=$1
prefix=$2
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

init_prefix() {
  if [ -d "$prefix" ]; then
    wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
  fi
  mkdir -p "$(dirname "$prefix")"
  wine wineboot -i
  # Wine's own captions need these fonts; the window tests look at screenshots.
  local fonts="$prefix/drive_c/windows/Fonts"
  mkdir -p "$fonts"
  for f in tahoma tahomabd marlett; do
    if [ -f "/usr/share/wine/fonts/$f.ttf" ]; then cp "/usr/share/wine/fonts/$f.ttf" "$fonts/"; fi
  done
  # Later program starts take a fraction of a second instead of seconds. The server that
  # wineboot started must be gone first, or the persistent one refuses to start.
  wineserver -w
  wineserver -p
  # Anything else the run needs in the prefix (certificates, registry settings) is installed by
  # the hook scripts passed after the prefix.
  local hook
  for hook in "$@"; do
    bash "$hook" "$prefix"
  done
}

case "$action" in
  init)
    shift 2
    # The servers Wine leaves running must not hold CTest's output pipe open, or CTest waits for
    # them forever: everything runs with its output in a log file, shown afterwards.
    log="$prefix.init.log"
    mkdir -p "$(dirname "$prefix")"
    status=0
    (init_prefix "$@") </dev/null >"$log" 2>&1 || status=$?
    grep -v '^[0-9a-f]*:\(err\|fixme\|warn\):' "$log" || true
    exit "$status"
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
  *)
    echo "usage: wine-prefix.sh init|stop PREFIX [HOOK...]" >&2
    exit 2
    ;;
esac
