#!/usr/bin/env python3
"""Holds connections open against a server: some trickling one header line every few seconds
(never finishing their request), some connected and silent. A connection the server closes is
opened again at once, so the count stays up. Prints how many the server cut, when it ends (SIGTERM)."""
import argparse, select, signal, socket, sys, time

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--slow", type=int, default=200)
parser.add_argument("--idle", type=int, default=200)
parser.add_argument("--slow-from", default="127.0.0.2")
parser.add_argument("--idle-from", default="127.0.0.3")
parser.add_argument("--every", type=float, default=3.0, help="seconds between header lines")
args = parser.parse_args()

running = True
signal.signal(signal.SIGTERM, lambda *_: globals().__setitem__("running", False))

def connect(source):
    s = socket.socket()
    s.bind((source, 0))
    s.connect(("127.0.0.1", args.port))
    s.setblocking(False)
    return s

slow = [connect(args.slow_from) for _ in range(args.slow)]
for s in slow:
    s.send(b"POST /pedido HTTP/1.1\r\nHost: x\r\n")
idle = [connect(args.idle_from) for _ in range(args.idle)]
reopened = {"slow": 0, "idle": 0}
last = time.monotonic()
while running:
    readable, _, _ = select.select(slow + idle, [], [], 0.2)
    for s in readable:
        try:
            data = s.recv(65536)
        except OSError:
            data = b""
        if data:
            continue  # the server's answer (408); it closes next
        kind = "slow" if s in slow else "idle"
        group = slow if kind == "slow" else idle
        group.remove(s)
        s.close()
        fresh = connect(args.slow_from if kind == "slow" else args.idle_from)
        if kind == "slow":
            fresh.send(b"POST /pedido HTTP/1.1\r\nHost: x\r\n")
        group.append(fresh)
        reopened[kind] += 1
    if time.monotonic() - last >= args.every:
        last = time.monotonic()
        for s in slow:
            try:
                s.send(b"X-Slow: 1\r\n")
            except OSError:
                pass
print("held %d slow and %d idle; the server cut and we reopened %d slow and %d idle"
      % (args.slow, args.idle, reopened["slow"], reopened["idle"]), flush=True)
