#!/usr/bin/env bash
# The Wine prefix of the window scenarios, apart from the headless tests' prefix: Wine keeps
# the screen size it found when its server started, and a server started without a display
# reports 1024x768 for good, so this prefix is booted with the run's Xvfb as its display.
#   ui-prefix.sh init PREFIX XVFB_STATE [HOOK...]   create it afresh, run each hook script with
#                                                   the prefix as its argument (the test CA, for
#                                                   example), keep its wineserver warm
#   ui-prefix.sh stop PREFIX                        stop that prefix's wineserver
set -euo pipefail
action=$1
prefix=$2
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

case "$action" in
  init)
    export DISPLAY
    DISPLAY=$(cat "$3/display")
    if [ -d "$prefix" ]; then
      wineserver -k 2>/dev/null || true
      rm -rf "$prefix"
    fi
    mkdir -p "$(dirname "$prefix")"
    wine wineboot -i >/dev/null 2>&1 </dev/null
    # Without a window manager Wine draws the frame itself and gives the window the keyboard.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    fonts="$prefix/drive_c/windows/Fonts"
    mkdir -p "$fonts"
    for f in tahoma tahomabd marlett; do
      if [ -f "/usr/share/wine/fonts/$f.ttf" ]; then cp "/usr/share/wine/fonts/$f.ttf" "$fonts/"; fi
    done
    # Hooks run before the persistent server starts: one of theirs may run without a display,
    # and the server that the window scenarios use must first see the run's Xvfb.
    for hook in "${@:4}"; do
      bash "$hook" "$prefix" </dev/null >"$prefix.hook.log" 2>&1 || { cat "$prefix.hook.log" >&2; exit 1; }
    done
    # The boot's server lingers a few seconds; a persistent one replaces it once it is gone. It
    # must not hold the test's output open, or the test would not end.
    wineserver -w
    wineserver -p </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
  *)
    echo "usage: ui-prefix.sh init PREFIX XVFB_STATE [HOOK...] | stop PREFIX" >&2
    exit 2
    ;;
esac
