#!/usr/bin/env python3
"""A CONNECT-only HTTP proxy on 127.0.0.1, for tests.

    connect_proxy.py --state DIR [--port N] [--map NAME=ADDRESS ...] [--idle-timeout SECONDS]

Tunnels "CONNECT host:port" to loopback addresses only; --map lets a made-up name (such as
orvo-origin.test) stand for 127.0.0.1, so a client can reach a server by that name only through
the proxy. Every other destination gets 403, every other method 405.

    DIR/port, DIR/pid   as the test origin writes them
    DIR/requests.jsonl  one JSON object per request: {"method", "target", "headers"}

Stops by itself after --idle-timeout seconds (600) without a request.
"""

import argparse
import ipaddress
import json
import os
import select
import socket
import socketserver
import threading
import time

import loopback_server

TUNNEL_IDLE = 60.0


class Proxy(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, options):
        super().__init__(("127.0.0.1", options.port), Handler)
        self.options = options
        self.names = dict(item.split("=", 1) for item in options.map)
        self.lock = threading.Lock()
        self.last_activity = time.monotonic()

    def handle_error(self, request, client_address):
        pass


class Handler(socketserver.StreamRequestHandler):
    timeout = 30

    def handle(self):
        request_line = self.rfile.readline(8192).decode("latin-1").rstrip("\r\n")
        headers = []
        while True:
            line = self.rfile.readline(8192).decode("latin-1").rstrip("\r\n")
            if not line:
                break
            name, _, value = line.partition(":")
            headers.append([name.strip(), value.strip()])
        parts = request_line.split()
        method, target = (parts[0], parts[1]) if len(parts) >= 2 else ("", "")
        server = self.server
        with server.lock:
            server.last_activity = time.monotonic()
            with open(os.path.join(server.options.state, "requests.jsonl"), "a", encoding="utf-8") as log:
                log.write(json.dumps({"method": method, "target": target, "headers": headers}) + "\n")
        if method != "CONNECT":
            self.reply(b"405 Method Not Allowed")
            return
        host, _, port = target.rpartition(":")
        host = host.strip("[]")
        address = server.names.get(host.lower(), host)
        try:
            allowed = ipaddress.ip_address(address).is_loopback and 0 < int(port) < 65536
        except ValueError:
            allowed = False
        if not allowed:
            self.reply(b"403 Forbidden")
            return
        try:
            upstream = socket.create_connection((address, int(port)), timeout=10)
        except OSError:
            self.reply(b"502 Bad Gateway")
            return
        with upstream:
            self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
            self.wfile.flush()
            self.pipe(self.connection, upstream)

    def reply(self, status):
        self.wfile.write(b"HTTP/1.1 " + status + b"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")

    @staticmethod
    def pipe(client, upstream):
        client.settimeout(None)
        upstream.settimeout(None)
        peers = {client: upstream, upstream: client}
        while True:
            ready, _, _ = select.select(list(peers), [], [], TUNNEL_IDLE)
            if not ready:
                return
            for side in ready:
                try:
                    data = side.recv(65536)
                except OSError:
                    return
                if not data:
                    return
                peers[side].sendall(data)


def main():
    parser = argparse.ArgumentParser(description="Loopback CONNECT proxy for tests")
    parser.add_argument("--state", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--map", action="append", default=[])
    parser.add_argument("--idle-timeout", type=float, default=600)
    options = parser.parse_args()

    loopback_server.clear_state(options.state)
    server = Proxy(options)
    loopback_server.serve(server, options.state, server.lock, options.idle_timeout)


if __name__ == "__main__":
    main()
