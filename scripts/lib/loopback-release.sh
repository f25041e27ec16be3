# shellcheck shell=bash
# shellcheck disable=SC2034  # the paths and settings below are read by the scripts that source this
# Shared by scripts/demo and scripts/benchmark (sourced, not run): one build folder with the
# native tree (orvo-release), a demo release key made there once, demo certificates, and the
# Windows tree built for https://127.0.0.1:<port> with that key; a private Xvfb, a fresh Wine
# prefix that trusts the demo CA, and nginx on loopback with the reference configuration.
# Everything started here is recorded and stopped by cleanup_all, which the scripts run from
# their EXIT trap.
#
# Settings from the environment:
#   ORVO_DEMO_BUILD_DIR  the build folder (default build/demo)
#   ORVO_DEMO_PORT       the loopback port built into the executables (default 47460)
#   ORVO_JOBS            parallel build jobs (default 2)
# The sourcing script may set run_name first: the folder of its run under the build folder.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${ORVO_DEMO_BUILD_DIR:-$root/build/demo}
port=${ORVO_DEMO_PORT:-47460}
jobs=${ORVO_JOBS:-2}
origin="https://127.0.0.1:$port"
logs="$build/logs"
run="$build/${run_name:-run}"
certs="$build/certs"
native="$build/native"
windows="$build/windows"
release_tool="$native/tools/orvo-release"
key_file="$build/demo-release-key.pem"
pinned_file="$build/demo-release-key.pinned"
setup_exe="$windows/src/windows/orvo-setup.exe"
updater_exe="$windows/src/windows/orvo-updater.exe"
standin_exe="$windows/tests/windows/bin/orvo-standin-installer.exe"
trust_exe="$windows/tests/windows/bin/trust_test_ca.exe"
driver_exe="$windows/tests/ui/orvo_ui_driver.exe"
floor_exe="$windows/bench/orvo_winhttp_floor.exe"
parent_exe="$windows/bench/orvo_parent_process.exe"
packer="$root/tests/standin/pack-standin.py"
origin_script="$root/deploy/nginx/loopback-origin.sh"
xvfb_script="$root/tests/ui/xvfb.sh"
prefix_script="$root/tests/ui/ui-prefix.sh"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvoBrowser'
product_key='HKCU\Software\Norvatek\OrvoBrowser'
# shellcheck source=deploy/loopback-process.sh
source "$root/deploy/loopback-process.sh"

# ---- output

bold=""; plain=""; red=""; green=""
if [ -t 1 ]; then bold=$'\e[1m'; plain=$'\e[0m'; red=$'\e[31m'; green=$'\e[32m'; fi
step_number=0
step_total=0
step() {
  step_number=$((step_number + 1))
  printf '\n%s[%d/%d] %s%s\n' "$bold" "$step_number" "$step_total" "$*" "$plain"
}
say() { printf '      %s\n' "$*"; }
good() { printf '      %s%s%s\n' "$green" "$*" "$plain"; }
die() {
  printf '\n%sFAILED: %s%s\n' "$red" "$*" "$plain" >&2
  exit 1
}

# Runs a command with its output in a log file; on failure shows the log's end and stops.
logged() {  # log command...
  local log=$1
  shift
  mkdir -p "$(dirname "$log")"
  if ! "$@" >"$log" 2>&1 </dev/null; then
    tail -n 30 "$log" | sed 's/^/      | /' >&2
    die "$* (the whole output is in $log)"
  fi
}

seconds_since() {  # start (from $EPOCHREALTIME)
  awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'
}

# ---- one run at a time per build folder

# A file with the running script's process ID: processes that outlive a killed run (nginx, Xvfb,
# Wine's server) would hold a lock on an open file for good.
take_build_lock() {
  mkdir -p "$build"
  local lock="$build/.running" other
  other=$(cat "$lock" 2>/dev/null || true)
  if [ -n "$other" ] && [ "$other" != "$$" ] &&
    tr '\0' ' ' <"/proc/$other/cmdline" 2>/dev/null | grep -qE 'scripts/(demo|benchmark)'; then
    die "another demo or benchmark (process $other) is using $build"
  fi
  echo "$$" >"$lock"
  on_cleanup rm -f "$lock"
}

# ---- clean-up of everything started here, whatever way the script ends

# Each clean-up is a command and its arguments, kept as words (joined by the unit separator, which
# no path here holds) and run as they are: nothing is ever parsed again as shell text, so a quote
# in a path cannot change what a clean-up does. The last registered runs first.
cleanups=()
on_cleanup() {  # command [argument...]
  local IFS=$'\x1f'
  cleanups=("$*" "${cleanups[@]}")
}
cleanup_all() {
  local c words
  for c in "${cleanups[@]}"; do
    IFS=$'\x1f' read -r -d '' -a words < <(printf '%s' "$c") || true
    "${words[@]}" >/dev/null 2>&1 || true
  done
  cleanups=()
}

# What an earlier run in this folder left running, had it been killed before its clean-up: its
# nginx, Xvfb and Wine server, each found through the state it recorded.
stop_leftovers() {
  bash "$origin_script" stop "$origin_state" >/dev/null 2>&1 || true
  bash "$xvfb_script" stop "$xvfb_state" >/dev/null 2>&1 || true
  if [ -d "$prefix" ]; then WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true; fi
}

# ---- building

# Not through a log: sudo may ask for a password.
install_deps() {
  "$root/scripts/install-deps"
}

build_native() {
  logged "$logs/native-configure.log" cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release
  logged "$logs/native-build.log" cmake --build "$native" -j "$jobs" --target orvo-release
}

# The demo key is made once per build folder and kept, so an unchanged tree is not rebuilt;
# remove the build folder for a new one. It never signs anything but demo releases.
make_demo_key() {
  if [ ! -s "$key_file" ] || [ ! -s "$pinned_file" ]; then
    rm -f "$key_file" "$pinned_file"
    "$release_tool" keygen --private-key "$key_file" | sed -n 's/^pinned key: //p' >"$pinned_file"
    [ -s "$pinned_file" ] || die "orvo-release keygen printed no pinned key"
  fi
}

make_certs() {
  logged "$logs/certs.log" bash "$root/tests/origin/make-certs.sh" "$certs"
}

build_windows() {  # targets...
  logged "$logs/windows-configure.log" cmake -S "$root" -B "$windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DORVO_RELEASE_ORIGIN="$origin" -DORVO_PINNED_KEY="$(cat "$pinned_file")"
  logged "$logs/windows-build.log" cmake --build "$windows" -j "$jobs" --target "$@"
}

# ---- display, Wine prefix

xvfb_state="$run/xvfb"
prefix="$run/wine-prefix"

start_display() {
  on_cleanup bash "$xvfb_script" stop "$xvfb_state"
  logged "$logs/xvfb.log" bash "$xvfb_script" start "$xvfb_state"
  export DISPLAY
  DISPLAY=$(cat "$xvfb_state/display")
}

# A fresh prefix whose user trusts the demo CA, with its server kept warm until cleanup_all.
# With the Xvfb started (start_display), the prefix is booted with it as its display: Wine keeps
# the screen size it found then. Without one, it has no display at all. The CA is added by a hook
# that runs before the warm server starts: a Wine program started without a display while the
# prefix has one could leave Wine's desktop process without it, and the setup window after it.
make_prefix() {
  export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  on_cleanup env WINEPREFIX="$prefix" wineserver -k
  local hook="$run/trust-demo-ca.sh"
  mkdir -p "$run"
  # shellcheck disable=SC2016  # "$1" belongs to the hook, which gets the prefix as its argument
  printf '#!/usr/bin/env bash\nexec bash %q "$1" %q %q\n' "$root/tests/origin/trust-test-ca.sh" "$trust_exe" \
    "$certs/ca.der" >"$hook"
  if [ -n "${DISPLAY:-}" ] && [ -s "$xvfb_state/display" ]; then
    logged "$logs/wine-prefix.log" bash "$prefix_script" init "$prefix" "$xvfb_state" "$hook"
  else
    unset DISPLAY
    logged "$logs/wine-prefix.log" bash "$root/tests/windows/wine-prefix.sh" init "$prefix" "$hook"
  fi
}

# A Windows program in the prefix; its output goes to files, never to a pipe that a Wine service
# started along the way could hold open.
wine_quiet() {  # out-file command...
  local out=$1
  shift
  wine "$@" >"$out" 2>"$out.err" </dev/null
}

# The browser version the prefix's registry holds ("none" when nothing is registered).
registered_version() {
  local out="$run/reg-query.txt" v
  if wine_quiet "$out" reg query "$uninstall_key" /v DisplayVersion; then
    v=$(tr -d '\r' <"$out" | awk '$1 == "DisplayVersion" { print $3 }')
  fi
  echo "${v:-none}"
}

# Where the registry says the browser is installed, as a Linux path ("" when nothing is).
registered_folder() {
  local out="$run/reg-query.txt" v=""
  if wine_quiet "$out" reg query "$product_key" /v InstallPath; then
    v=$(tr -d '\r' <"$out" | sed -n 's/^ *InstallPath *REG_SZ *//p')
  fi
  [ -n "$v" ] && winepath -u "$v" 2>/dev/null | sed 's#/dosdevices/c:/#/drive_c/#'
}

# ---- release folder and origin

www="$run/www"
origin_state="$run/nginx"

pack_standin() {  # output size version
  python3 "$packer" "$standin_exe" "$1" --size "$2" --version "$3"
}

# ---- code signing

# The executables as users get them: Authenticode-signed copies of the builds (sign_executables),
# or the builds themselves, which the manifest can then only pin as a development release.
code_signing="$build/code-signing"
signed="$build/signed"
release_setup_exe=$setup_exe
release_updater_exe=$updater_exe
release_sign_options=(--allow-unsigned)

# Signs copies of both executables with a code-signing certificate from the demo code-signing CA
# (made once per build folder, key in a file) and an RFC 3161 timestamp from a loopback
# authority, as scripts/sign-executables does it for a publisher.
sign_executables() {
  logged "$logs/code-signing-pki.log" bash "$root/tests/publishing/code-signing-pki.sh" "$code_signing"
  local tsa="$build/timestamp-authority"
  rm -rf "$tsa" "$signed"
  mkdir -p "$tsa" "$signed"
  python3 "$root/tests/publishing/timestamp_authority.py" --state "$tsa" --cert "$code_signing/tsa.pem" \
    --key "$code_signing/tsa.key" --ca "$code_signing/tsa-ca.pem" >"$logs/timestamp-authority.log" 2>&1 &
  on_cleanup kill "$!"
  wait_for_server "$tsa" "$tsa/pid" "$tsa/port" || die "the timestamp authority did not start (see $logs/timestamp-authority.log)"
  cp "$setup_exe" "$updater_exe" "$signed/"
  logged "$logs/sign-executables.log" "$root/scripts/sign-executables" --certs "$code_signing/signer.pem" \
    --key "$code_signing/signer.key" --timestamp-url "http://127.0.0.1:$(cat "$tsa/port")" \
    "$signed/orvo-setup.exe" "$signed/orvo-updater.exe"
  release_setup_exe="$signed/orvo-setup.exe"
  release_updater_exe="$signed/orvo-updater.exe"
  release_sign_options=()
}

# Signs a release of the installer and publishes it into $www with orvo-release publish: the
# installer and the pinned executables in place and proved first, the manifest replaced last.
# Its step lines go to $run/publish.out.
publish_release() {  # version installer
  local version=$1 installer=$2
  local manifest="$run/latest-$version.yml"
  "$release_tool" sign --private-key "$key_file" --installer "$installer" \
    --setup-exe "$release_setup_exe" --updater-exe "$release_updater_exe" --version "$version" \
    "${release_sign_options[@]}" >"$manifest" || die "orvo-release sign failed"
  "$release_tool" publish --root "$www" --pinned-key "$(cat "$pinned_file")" --setup-exe "$release_setup_exe" \
    --updater-exe "$release_updater_exe" "$manifest" "$installer" >"$run/publish.out" 2>&1 ||
    { cat "$run/publish.out"; die "orvo-release publish failed"; }
}

start_origin() {
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    die "127.0.0.1:$port is taken by another program; set ORVO_DEMO_PORT to a free port (the executables are rebuilt for it)"
  fi
  on_cleanup bash "$origin_script" stop "$origin_state"
  logged "$logs/nginx-start.log" bash "$origin_script" start "$origin_state" "$port" \
    "$certs/server.pem" "$certs/server.key" "$www"
}

# Starts the stand-in for the running browser; prints its Windows process ID. It exits by
# itself after the given time.
start_parent() {  # milliseconds
  local out="$run/parent.out"
  rm -f "$out"
  wine "$parent_exe" "$1" >"$out" 2>/dev/null </dev/null &
  local pid=""
  for _ in $(seq 200); do
    pid=$(tr -d '\r' <"$out" 2>/dev/null | head -n1)
    [ -n "$pid" ] && break
    sleep 0.05
  done
  [ -n "$pid" ] || die "the stand-in browser process did not start"
  echo "$pid"
}
