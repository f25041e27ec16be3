"""What the tests' loopback servers share: the files a harness finds them by, and their end.

    STATE/port   the port listened on
    STATE/pid    the server's process ID, written last, once the server takes connections: a
                 harness that sees it can connect (deploy/loopback-process.sh waits for it)
"""

import os
import threading
import time


def clear_state(state):
    """Makes the state folder and drops what an earlier server left in it."""
    os.makedirs(state, exist_ok=True)
    for stale in ("port", "pid"):
        try:
            os.remove(os.path.join(state, stale))
        except FileNotFoundError:
            pass


def announce(state, port):
    """Writes the port, then this process's ID, each whole or not at all."""
    for name, value in (("port", port), ("pid", os.getpid())):
        path = os.path.join(state, name)
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            f.write("%d\n" % value)
        os.replace(path + ".tmp", path)


def serve(server, state, lock, idle):
    """Announces the server in its state folder and serves until it has been idle for `idle`
    seconds (see stop_when_idle) or is stopped."""
    threading.Thread(target=stop_when_idle, args=(server, lock, idle), daemon=True).start()
    announce(state, server.server_address[1])
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        server.server_close()


def stop_when_idle(server, lock, idle):
    """Shuts the server down once its `last_activity` (read under `lock`) lies `idle` seconds back,
    so that a server whose harness never stopped it does not run for good."""
    while True:
        time.sleep(1)
        with lock:
            quiet = time.monotonic() - server.last_activity
        if quiet > idle:
            server.shutdown()
            return
