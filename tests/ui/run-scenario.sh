#!/usr/bin/env bash
# Runs one window scenario against a real setup executable under the run's Xvfb.
#   run-scenario.sh SCENARIO XVFB_STATE DRIVER SHOT_DIR NAME=EXE...
# The environment carries WINEPREFIX (the run's prefix).
#
# A scenario is a text file of driver steps (see setup_driver.cc), one per line, and these
# lines, which this script handles itself:
#   launch [NAME] [ARG...]   start program NAME (default "setup") in the background
#   exit-code N [SECONDS]    the program launched last ends with exit code N
#   shot FILE                a screenshot of the window, cropped to it, saved as SHOT_DIR/FILE
#   sh COMMAND               a shell command (WINEPREFIX, DRIVE_C and DRIVER are set), e.g. to prepare
#                            registry entries or files in the prefix
#   cleanup COMMAND          a shell command run when the scenario ends, whatever happened
#   env NAME=VALUE           an environment variable for the programs launched after it (for
#                            example a proxy that leads to a test release origin)
# Scenarios named release_* also find RELEASE in the environment: release.py of this tree, which
# serves a release from the test release origin and checks what an installation left behind.
# Driver steps between two of these lines go to one driver run.
set -uo pipefail
scenario=$1
xvfb_state=$2
driver=$3
shot_dir=$4
shift 4
declare -A programs
for pair in "$@"; do
  programs[${pair%%=*}]=${pair#*=}
done

export DISPLAY
DISPLAY=$(cat "$xvfb_state/display") || { echo "no Xvfb for this run" >&2; exit 1; }
export WINEDEBUG=-all
export DRIVE_C="$WINEPREFIX/drive_c" DRIVER="$driver"
work=$(mktemp -d)
program_pid=""
cleanups=()

finish() {
  local status=$?
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
    echo "the program is still running at the end of the scenario; stopping it" >&2
    kill "$program_pid" 2>/dev/null
    wait "$program_pid" 2>/dev/null
    status=1
  fi
  for command in "${cleanups[@]}"; do
    bash -c "$command" || true
  done
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT

fail() {
  echo "$scenario:$line_number: $*" >&2
  exit 1
}

segment="$work/segment"
: >"$segment"
segment_start=0

run_driver() {
  [ -s "$segment" ] || return 0
  local output
  output=$(wine "$driver" <"$segment" 2>"$work/driver.err")
  local status=$?
  [ -n "$output" ] && echo "$output"
  if [ "$status" -ne 0 ]; then
    grep -v -e '^[0-9a-f]*:fixme:' -e 'wine32 is missing' -e 'multiarch needs' -e 'execute "dpkg' -e 'apt-get install wine32' "$work/driver.err" >&2 || true
    echo "$scenario: driver steps from line $segment_start failed" >&2
    exit 1
  fi
  : >"$segment"
}

line_number=0
while IFS= read -r line || [ -n "$line" ]; do
  line_number=$((line_number + 1))
  read -r word rest <<<"$line"
  case "$word" in
    launch|exit-code|shot|sh|cleanup|env) run_driver ;;
  esac
  case "$word" in
    launch)
      read -r name args <<<"$rest"
      name=${name:-setup}
      exe=${programs[$name]:-}
      [ -n "$exe" ] || fail "no program named $name"
      read -r -a arguments <<<"$args"
      wine "$exe" "${arguments[@]}" >"$work/program.out" 2>&1 </dev/null &
      program_pid=$!
      ;;
    exit-code)
      read -r expected seconds <<<"$rest"
      [ -n "$program_pid" ] || fail "nothing was launched"
      for _ in $(seq 1 $(( ${seconds:-20} * 10 ))); do
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -0 "$program_pid" 2>/dev/null && fail "the program is still running"
      wait "$program_pid"
      actual=$?
      program_pid=""
      [ "$actual" = "$expected" ] || fail "exit code $actual, expected $expected"
      ;;
    shot)
      mkdir -p "$shot_dir"
      geometry=$(echo "window-rect" | wine "$driver" 2>/dev/null | tr -d '\r')
      read -r x y w h <<<"$geometry"
      [ -n "${h:-}" ] || fail "cannot find the window for a screenshot"
      # Let the window finish painting before the picture is taken.
      sleep 0.5
      import -window root -crop "${w}x${h}+${x}+${y}" +repage "$shot_dir/$rest" || fail "import failed"
      ;;
    sh)
      bash -c "$rest" || fail "command failed: $rest"
      ;;
    cleanup)
      cleanups+=("$rest")
      ;;
    env)
      export "${rest?}"
      ;;
    *)
      [ -s "$segment" ] || segment_start=$line_number
      printf '%s\n' "$line" >>"$segment"
      ;;
  esac
done <"$scenario"
run_driver
