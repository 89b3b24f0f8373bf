#!/usr/bin/env python3
"""A loopback HTTP server that keeps the launcher in its download with the splash shown.

trickle_server.py PAGE MARK TRICKLE_SECONDS LIFETIME_SECONDS

Listens on 127.0.0.1 (an ephemeral port, printed as "PORT n") and answers proxy requests for
any host: a path ending in "metatags.tags" gets the file PAGE; any other path gets a 200 with a
Content-Length of 1000000, then one body byte every 100 ms for TRICKLE_SECONDS, then the
connection closes. MARK is created when the first body byte is sent. The server stops by itself
after LIFETIME_SECONDS.
"""
import socket
import sys
import threading
import time

page_path, mark_path = sys.argv[1], sys.argv[2]
trickle_seconds, lifetime = float(sys.argv[3]), float(sys.argv[4])


def serve(conn):
    try:
        answer(conn)
    except OSError:
        pass  # the client went away
    finally:
        conn.close()


def answer(conn):
    request = conn.recv(65536).decode("latin-1").split(" ")
    path = request[1] if len(request) > 1 else ""
    if path.endswith("metatags.tags"):
        with open(page_path, "rb") as page:
            body = page.read()
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        return
    conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n")
    end = time.monotonic() + trickle_seconds
    marked = False
    while time.monotonic() < end:
        conn.sendall(b"x")
        if not marked:
            open(mark_path, "w").close()
            marked = True
        time.sleep(0.1)


deadline = time.monotonic() + lifetime
listener = socket.create_server(("127.0.0.1", 0))
listener.settimeout(0.5)
print("PORT", listener.getsockname()[1], flush=True)
while time.monotonic() < deadline:
    try:
        connection, _ = listener.accept()
    except socket.timeout:
        continue
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
