#!/usr/bin/env bash
# A private nginx on 127.0.0.1 that runs the edge configuration (orvo-release-edge.conf beside
# this script) in front of a release origin, for the tests and the load measurement. Like
# loopback-origin.sh, it runs as the invoking user with every path of its own under STATE.
#
#   loopback-edge.sh start STATE PORT CERT KEY ORIGIN_URL ORIGIN_CA
#       generate STATE/nginx.conf, start nginx, wait until it answers; the origin is
#       ORIGIN_URL (https://host:port, its host name also the one its certificate must carry,
#       from a CA in the file ORIGIN_CA); the cache is STATE/cache, the access log, with the
#       cache status of each request, STATE/logs/access.log
#   loopback-edge.sh stop STATE
#       stop that nginx (only that one)
#
# The edge's file is used as it stands but for the lines marked for the publisher, replaced here.
# ORVO_EDGE_REFERENCE names another file to use in its place.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
runner=loopback-edge.sh
# shellcheck source=deploy/nginx/loopback-nginx.sh
source "$here/loopback-nginx.sh"
reference=${ORVO_EDGE_REFERENCE:-$here/orvo-release-edge.conf}

usage() {
  echo "usage: loopback-edge.sh start STATE PORT CERT KEY ORIGIN_URL ORIGIN_CA | stop STATE" >&2
  exit 2
}

start() {
  local state=$1 port=$2 cert=$3 key=$4 origin=$5 ca=$6
  command -v nginx >/dev/null || { echo "loopback-edge.sh: nginx is not installed" >&2; exit 1; }
  [[ $origin =~ ^https://([^/:]+)(:([0-9]+))?$ ]] || { echo "loopback-edge.sh: ORIGIN_URL must be https://host[:port]" >&2; exit 2; }
  local origin_host=${BASH_REMATCH[1]} origin_port=${BASH_REMATCH[3]:-443}
  state=$(fresh_state "$state" temp logs cache)
  cert=$(realpath "$cert")
  key=$(realpath "$key")
  ca=$(realpath "$ca")

  local server="$state/orvo-release-edge.conf"
  cp "$reference" "$server"
  substitute "$server" "proxy_cache_path /var/cache/nginx/orvo-release-edge levels=1:2 keys_zone=orvo_release_edge:16m max_size=64g inactive=30d use_temp_path=off;" \
    "proxy_cache_path $state/cache levels=1:2 keys_zone=orvo_release_edge:16m max_size=8g inactive=30d use_temp_path=off;"
  substitute "$server" "server origin.releases.example.com:443;" "server $origin_host:$origin_port;"
  substitute "$server" "listen 443 ssl http2 default_server;" "listen 127.0.0.1:$port ssl http2 default_server;"
  substitute "$server" "listen [::]:443 ssl http2 default_server;" "# (loopback only: no IPv6 listener)"
  substitute "$server" "ssl_certificate     /etc/ssl/orvo-release/fullchain.pem;" "ssl_certificate     $cert;"
  substitute "$server" "ssl_certificate_key /etc/ssl/orvo-release/privkey.pem;" "ssl_certificate_key $key;"
  substitute "$server" "access_log /var/log/nginx/orvo-release-edge.access.log orvo_release_edge;" \
    "access_log $state/logs/access.log orvo_release_edge;"
  substitute "$server" "proxy_set_header Host origin.releases.example.com;" "proxy_set_header Host $origin_host;"
  substitute "$server" "proxy_ssl_name origin.releases.example.com;" "proxy_ssl_name $origin_host;"
  substitute "$server" "proxy_ssl_trusted_certificate /etc/ssl/certs/ca-certificates.crt;" "proxy_ssl_trusted_certificate $ca;"

  run_nginx "$state" "$port" "$server" 1024
}

run_action 5 "$@"
