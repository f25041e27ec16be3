#!/usr/bin/env bash
# A private nginx on 127.0.0.1 that serves a release folder with the reference configuration
# (orvo-release-origin.conf beside this script), for the demo, the benchmark and the tests. It
# runs as the invoking user with every path of its own under STATE; nothing of the system's
# nginx is used or touched.
#
#   loopback-origin.sh start STATE PORT CERT KEY ROOT   generate STATE/nginx.conf, start nginx,
#                                                       wait until it answers; STATE/pid holds
#                                                       the master process ID
#   loopback-origin.sh stop STATE                       stop that nginx (only that one)
#
# The server block is the reference file with the listen address, certificate, key and folder
# replaced; every other line is used as it stands. ORVO_ORIGIN_REFERENCE names another file to
# use in its place (the origin check's tests serve deliberately broken copies of the reference).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
runner=loopback-origin.sh
# shellcheck source=deploy/nginx/loopback-nginx.sh
source "$here/loopback-nginx.sh"
reference=${ORVO_ORIGIN_REFERENCE:-$here/orvo-release-origin.conf}

usage() {
  echo "usage: loopback-origin.sh start STATE PORT CERT KEY ROOT | stop STATE" >&2
  exit 2
}

start() {
  local state=$1 port=$2 cert=$3 key=$4 root=$5
  command -v nginx >/dev/null || { echo "loopback-origin.sh: nginx is not installed" >&2; exit 1; }
  state=$(fresh_state "$state" temp logs)
  cert=$(realpath "$cert")
  key=$(realpath "$key")
  root=$(realpath "$root")

  local server="$state/orvo-release-origin.conf"
  cp "$reference" "$server"
  substitute "$server" "listen 443 ssl http2 default_server;" "listen 127.0.0.1:$port ssl http2 default_server;"
  substitute "$server" "listen [::]:443 ssl http2 default_server;" "# (loopback only: no IPv6 listener)"
  substitute "$server" "ssl_certificate     /etc/ssl/orvo-release/fullchain.pem;" "ssl_certificate     $cert;"
  substitute "$server" "ssl_certificate_key /etc/ssl/orvo-release/privkey.pem;" "ssl_certificate_key $key;"
  substitute "$server" "root /srv/orvo-release;" "root $root;"

  run_nginx "$state" "$port" "$server" 64
}

run_action 4 "$@"
