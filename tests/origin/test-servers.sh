#!/usr/bin/env bash
# Starts and stops the loopback servers of one HTTPS client test program, each in a folder of its
# own under BASE (see origin.py and connect_proxy.py for what the folders hold):
#   BASE/origin     the test release origin, with a certificate of the test CA
#   BASE/untrusted  the same server with a certificate nobody trusts
#   BASE/silent     a server that accepts connections and never answers the TLS handshake
#   BASE/proxy      a CONNECT proxy that knows orvo-origin.test as 127.0.0.1
#   BASE/release    a 1 MiB installer and, when a release tool and key are given, latest.yml
#                   signed for it, which the origin serves
#
#   test-servers.sh start BASE PYTHON CERTS [RELEASE_TOOL RELEASE_KEY]
#   test-servers.sh stop BASE
# Every server stops by itself after ten idle minutes, should stop never run.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=deploy/loopback-process.sh
source "$here/../../deploy/loopback-process.sh"
action=$1
base=$2

# Only a process of ours: its command line names this very folder.
stop_one() {  # dir
  stop_recorded "$1" "--state $1 "
}

start_one() {
  local dir=$1
  shift
  mkdir -p "$dir"
  rm -f "$dir/pid" "$dir/port" "$dir/requests.jsonl" "$dir/control.json"
  # A session of its own and no inherited descriptors, so CTest neither waits for it nor kills it
  # with the starting step.
  setsid "$python" "$@" --state "$dir" </dev/null >"$dir/server.log" 2>&1 &
  # Each writes its process ID once it takes connections.
  wait_for_server "$dir" "$dir/pid" && return 0
  echo "test-servers.sh: $* did not start:" >&2
  cat "$dir/server.log" >&2
  return 1
}

case "$action" in
  start)
    python=$3
    certs=$4
    tool=${5:-}
    key=${6:-}
    for server in origin untrusted silent proxy; do stop_one "$base/$server"; done
    release="$base/release"
    rm -rf "$release"
    mkdir -p "$release"
    installer="$release/Orvo-Browser-10.9.0-Setup.exe"
    head -c 1048576 /dev/urandom >"$installer"
    if [ -n "$tool" ] && [ -n "$key" ]; then
      printf 'setup\n' >"$release/setup.exe"
      printf 'updater\n' >"$release/updater.exe"
      "$tool" sign --private-key "$key" --installer "$installer" --setup-exe "$release/setup.exe" \
        --updater-exe "$release/updater.exe" --version 10.9.0 --unchecked-executables >"$release/latest.yml"
    fi
    start_one "$base/origin" "$here/origin.py" --cert "$certs/server.pem" --key "$certs/server.key" \
      --manifest "$release/latest.yml" --files "$release"
    start_one "$base/untrusted" "$here/origin.py" --cert "$certs/untrusted-server.pem" \
      --key "$certs/untrusted-server.key" --manifest "$release/latest.yml" --files "$release"
    start_one "$base/silent" "$here/origin.py" --cert "$certs/server.pem" --key "$certs/server.key" --silent
    start_one "$base/proxy" "$here/connect_proxy.py" --map orvo-origin.test=127.0.0.1
    ;;
  stop)
    for server in origin untrusted silent proxy; do stop_one "$base/$server"; done
    ;;
  *)
    echo "usage: test-servers.sh start BASE PYTHON CERTS [RELEASE_TOOL RELEASE_KEY] | stop BASE" >&2
    exit 2
    ;;
esac
