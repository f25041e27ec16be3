#!/usr/bin/env python3
"""A stand-in for the Orvo release origin, for tests only: HTTPS on 127.0.0.1.

    origin.py --state DIR --cert PEM --key PEM [--port N] [--manifest FILE] [--files DIR]
              [--idle-timeout SECONDS] [--silent]

Serves GET /download/latest.yml?<any query> from the manifest file and GET /download/<name> from
the files folder. The state folder is the test's view of the server:

    DIR/port            the port listened on (--port 0, the default, takes any free one); written
                        with DIR/pid once the server accepts connections
    DIR/pid             this process's ID, for the harness that stops it
    DIR/requests.jsonl  one JSON object per request: {"method", "path", "version",
                        "headers": [[name, value], ...] in the order received}
    DIR/control.json    optional; re-read on every request. {"manifest": {...}, "files": {...}}
                        holds the response settings for the manifest path and for every other
                        /download/ path. Replace it whole (write a temporary file, then rename).

Response settings (in control.json, or as query parameters of the request itself, which win):

    status      status code (200)
    location    Location header
    encoding    Content-Encoding header
    range       Content-Range header
    cookie      Set-Cookie header
    generation  X-Orvo-Setup-Generation; "3" on the manifest path unless set; "omit" sends none
    code        body {"code": <code>} as JSON
    text        body text
    fill        body of this many bytes of filler lines
    file        body from this file of the files folder instead of the path's
    declare     Content-Length: "auto" (the body's length), "none" (chunked), "close" (none; the
                connection closes after the body), "+N"/"-N" (the body's length plus or minus N)
                or a number; when it differs from what is sent the connection closes after it
    chunked     true: the body goes chunked, with Transfer-Encoding: chunked beside the
                Content-Length of `declare`, which a client must then disregard
    trim        send this many bytes less than the body
    extra       send this many filler bytes after the body
    stall       after `stall_after` (16) body bytes, wait this many seconds (at most 120), then
                close the connection
    header_delay  wait this many seconds (at most 120) before answering at all
    rate        send the body at about this many bytes a second
    reset_after   after this many body bytes, reset the connection (a TCP RST, no TLS close)

With --silent the server accepts connections and never answers: a client's TLS handshake waits
for a ServerHello that does not come. Each accepted connection is logged as {"method": "CONNECTION"}
and held until the client hangs up (at most 120 seconds).

The server stops by itself after --idle-timeout seconds (600) without a request.
"""

import argparse
import json
import os
import socket
import ssl
import struct
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import loopback_server

MAX_WAIT = 120.0
CHUNK = 256 * 1024
PACE = 64 * 1024  # the pieces of a body sent at a rate
FILLER = b"# filler line of the test release origin\n"


def filler(count):
    whole = FILLER * (count // len(FILLER) + 1)
    return whole[:count]


class Body:
    """What a response sends: bytes in memory, or a file streamed in chunks."""

    def __init__(self, data=b"", path=None):
        self.data = data
        self.path = path
        self.size = os.path.getsize(path) if path else len(data)

    def chunks(self, limit, size=CHUNK):
        if self.path is None:
            yield self.data[:limit]
            return
        with open(self.path, "rb") as f:
            while limit > 0:
                block = f.read(min(size, limit))
                if not block:
                    return
                limit -= len(block)
                yield block


class Origin(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, options, context):
        super().__init__(("127.0.0.1", options.port), Handler)
        self.options = options
        self.context = context
        self.log_lock = threading.Lock()
        self.last_activity = time.monotonic()

    def log_entry(self, entry):
        with self.log_lock:
            self.last_activity = time.monotonic()
            with open(os.path.join(self.options.state, "requests.jsonl"), "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")

    def finish_request(self, request, client_address):
        if self.options.silent:
            self.log_entry({"method": "CONNECTION"})
            request.settimeout(MAX_WAIT)
            try:
                while request.recv(4096):
                    pass
            except OSError:
                pass
            return
        # The handshake runs in the connection's own thread, so a client that never completes it
        # holds up nobody else.
        request.settimeout(30)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        super().finish_request(tls, client_address)

    def handle_error(self, request, client_address):
        pass  # a client that hangs up early is part of the tests


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60

    def log_message(self, *args):
        pass

    def record(self):
        entry = {
            "method": self.command,
            "path": self.path,
            "version": self.request_version,
            "headers": [[k, v] for k, v in self.headers.items()],
        }
        self.server.log_entry(entry)

    def settings(self, kind, query):
        merged = {}
        try:
            with open(os.path.join(self.server.options.state, "control.json"), encoding="utf-8") as f:
                merged.update(json.load(f).get(kind, {}))
        except FileNotFoundError:
            pass
        for key, values in query.items():
            merged[key] = values[-1]
        return merged

    def do_GET(self):
        self.record()
        parsed = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
        if parsed.path == "/download/latest.yml" and parsed.query:
            self.answer(self.settings("manifest", query), manifest=True, name=None)
        elif parsed.path.startswith("/download/") and "/" not in parsed.path[len("/download/"):]:
            self.answer(self.settings("files", query), manifest=False, name=parsed.path[len("/download/"):])
        else:
            self.answer({"status": 404, "text": "not found"}, manifest=False, name=None)

    def do_HEAD(self):
        self.record()
        self.send_response(405)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def body_for(self, s, manifest, name):
        options = self.server.options
        if "code" in s:
            return Body(json.dumps({"code": s["code"]}).encode())
        if "text" in s:
            return Body(str(s["text"]).encode())
        if "fill" in s:
            return Body(filler(int(s["fill"])))
        if "file" in s:
            name = s["file"]
        name = urllib.parse.unquote(name) if name else name
        if manifest and "file" not in s:
            path = options.manifest
        elif name and options.files and os.path.basename(name) == name and name not in (".", ".."):
            path = os.path.join(options.files, name)
        else:
            path = None
        if path and os.path.isfile(path):
            return Body(path=path)
        return None

    def reset_connection(self):
        """Ends the connection with a TCP reset, without TLS's close."""
        self.wfile.flush()
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        # The last reference to the socket goes now, whatever the buffered streams still hold; the
        # descriptor stays valid (on the null device) for their own close.
        with open(os.devnull, "rb") as null:
            os.dup2(null.fileno(), self.connection.fileno())
        raise ConnectionAbortedError("reset")

    def answer(self, s, manifest, name):
        delay = min(float(s.get("header_delay", 0)), MAX_WAIT)
        if delay > 0:
            time.sleep(delay)
        status = int(s.get("status", 200))
        body = self.body_for(s, manifest, name)
        if body is None:
            status, body = (404 if status == 200 else status), Body(b"not found")
        trim = int(s.get("trim", 0))
        extra = int(s.get("extra", 0))
        sent = max(body.size - trim, 0) + extra

        declare = str(s.get("declare", "auto"))
        if declare == "auto":
            declared = body.size
        elif declare in ("none", "close"):
            declared = None
        elif declare[:1] in "+-":
            declared = body.size + int(declare)
        else:
            declared = int(declare)
        chunked = declare == "none" or s.get("chunked") is True

        self.send_response(status)
        if "location" in s:
            self.send_header("Location", s["location"])
        if "encoding" in s:
            self.send_header("Content-Encoding", s["encoding"])
        if "range" in s:
            self.send_header("Content-Range", s["range"])
        if "cookie" in s:
            self.send_header("Set-Cookie", s["cookie"])
        generation = s.get("generation", "3" if manifest else "omit")
        if generation != "omit":
            self.send_header("X-Orvo-Setup-Generation", generation)
        if "code" in s:
            self.send_header("Content-Type", "application/json")
        else:
            self.send_header("Content-Type", "text/plain" if manifest else "application/octet-stream")
        if declared is not None:
            self.send_header("Content-Length", str(declared))
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        stall = min(float(s.get("stall", 0)), MAX_WAIT)
        closing = declare == "close" or (declared is not None and declared != sent) or stall > 0
        if closing:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()

        stall_after = int(s.get("stall_after", 16)) if stall > 0 else None
        reset_after = int(s["reset_after"]) if "reset_after" in s else None
        rate = float(s.get("rate", 0))
        started = time.monotonic()
        written = 0

        def write(block):
            nonlocal written
            if not block:
                return
            if reset_after is not None and written + len(block) >= reset_after:
                emit(block[:reset_after - written])
                self.reset_connection()
            if rate > 0:
                time.sleep(max(0.0, started + (written + len(block)) / rate - time.monotonic()))
            if stall_after is not None and written < stall_after <= written + len(block):
                cut = stall_after - written
                emit(block[:cut])
                written += cut
                self.wfile.flush()
                time.sleep(stall)
                raise ConnectionAbortedError("stalled")
            emit(block)
            written += len(block)

        def emit(block):
            if chunked:
                self.wfile.write(b"%x\r\n" % len(block) + block + b"\r\n")
            else:
                self.wfile.write(block)

        try:
            for block in body.chunks(max(body.size - trim, 0), PACE if rate > 0 else CHUNK):
                write(block)
            if extra:
                write(filler(extra))
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (ConnectionAbortedError, OSError):
            self.close_connection = True
        with self.server.log_lock:
            self.server.last_activity = time.monotonic()


def main():
    parser = argparse.ArgumentParser(description="Test release origin (loopback HTTPS)")
    parser.add_argument("--state", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--manifest")
    parser.add_argument("--files")
    parser.add_argument("--idle-timeout", type=float, default=600)
    parser.add_argument("--silent", action="store_true", help="accept connections and never answer")
    options = parser.parse_args()

    loopback_server.clear_state(options.state)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(options.cert, options.key)
    context.set_alpn_protocols(["http/1.1"])

    server = Origin(options, context)
    loopback_server.serve(server, options.state, server.log_lock, options.idle_timeout)


if __name__ == "__main__":
    main()
