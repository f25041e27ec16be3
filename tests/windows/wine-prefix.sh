#!/usr/bin/env bash
# The Wine prefix of one test run, under the build folder (never the user's own prefix).
#   wine-prefix.sh init PREFIX   create it afresh and keep its wineserver warm
#   wine-prefix.sh stop PREFIX   stop that prefix's wineserver
set -euo pipefail
action=$1
prefix=$2
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

case "$action" in
  init)
    if [ -d "$prefix" ]; then
      wineserver -k 2>/dev/null || true
      rm -rf "$prefix"
    fi
    mkdir -p "$(dirname "$prefix")"
    wine wineboot -i >/dev/null 2>&1
    # Wine's own captions need these fonts; the window tests look at screenshots.
    fonts="$prefix/drive_c/windows/Fonts"
    mkdir -p "$fonts"
    for f in tahoma tahomabd marlett; do
      [ -f "/usr/share/wine/fonts/$f.ttf" ] && cp "/usr/share/wine/fonts/$f.ttf" "$fonts/"
    done
    # Later program starts take a fraction of a second instead of seconds. The server that
    # wineboot started must be gone first, or the persistent one refuses to start.
    wineserver -w
    wineserver -p
    # Anything else the run needs in the prefix (certificates, registry settings) is installed
    # by the scripts passed after the prefix.
    shift 2
    for hook in "$@"; do
      bash "$hook" "$prefix"
    done
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
  *)
    echo "usage: wine-prefix.sh init|stop PREFIX [HOOK...]" >&2
    exit 2
    ;;
esac
