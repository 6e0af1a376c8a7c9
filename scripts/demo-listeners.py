#!/usr/bin/python3
"""Listens on the loopback address:port pairs given, so the demo's probes find live proxies.

The kernel completes each handshake from the listen queue; accepted connections are closed at once.
Prints "ready" once every socket listens, then runs until killed.
"""
import selectors
import socket
import sys

sel = selectors.DefaultSelector()
for arg in sys.argv[1:]:
    host, port = arg.rsplit(":", 1)
    if not host.startswith("127."):
        sys.exit(f"demo-listeners: {host} is not a loopback address")
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, int(port)))
    s.listen(128)
    s.setblocking(False)
    sel.register(s, selectors.EVENT_READ)
print("ready", flush=True)
while True:
    for key, _ in sel.select():
        try:
            conn, _ = key.fileobj.accept()
            conn.close()
        except BlockingIOError:
            pass
