#!/usr/bin/env python3
"""Holds connections open against a server: some trickling one header line every few seconds
(never finishing their request), some connected and silent, some sending almost all of a large
body and then nothing more. A connection the server closes is opened again at once, so the count
stays up. Each group comes from --addresses loopback addresses of its own. Prints how many the
server cut, when it ends (SIGTERM)."""
import argparse, selectors, signal, socket, sys, time

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--slow", type=int, default=200)
parser.add_argument("--idle", type=int, default=200)
parser.add_argument("--slow-from", default="127.0.0.2")
parser.add_argument("--idle-from", default="127.0.0.3")
parser.add_argument("--big", type=int, default=0, help="connections sending a large body")
parser.add_argument("--big-from", default="127.0.0.4")
parser.add_argument("--big-bytes", type=int, default=1000000)
parser.add_argument("--addresses", type=int, default=1,
                    help="spread each group over this many addresses after its own")
parser.add_argument("--every", type=float, default=3.0, help="seconds between header lines")
args = parser.parse_args()

running = True
signal.signal(signal.SIGTERM, lambda *_: globals().__setitem__("running", False))

def source(base, n):
    """The n-th address of a group: base, then the next ones in its last byte."""
    head, last = base.rsplit(".", 1)
    return "%s.%d" % (head, int(last) + 10 * (n % args.addresses))

BIG_HEAD = ("POST /pedido HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: %d\r\n\r\n" % args.big_bytes).encode()
BIG_BODY = b"[" + b"[0]," * ((args.big_bytes - 1000) // 4)

def connect(kind, n):
    s = socket.socket()
    s.bind((source({"slow": args.slow_from, "idle": args.idle_from, "big": args.big_from}[kind], n), 0))
    try:
        s.connect(("127.0.0.1", args.port))
        if kind == "slow":
            s.send(b"POST /pedido HTTP/1.1\r\nHost: x\r\n")
        elif kind == "big":
            s.sendall(BIG_HEAD + BIG_BODY)
    except OSError:
        pass  # refused or cut at once: seen as closed below and opened again
    s.setblocking(False)
    return s

groups = {kind: [connect(kind, n) for n in range(count)]
          for kind, count in (("slow", args.slow), ("idle", args.idle), ("big", args.big))}
kind_of = {s: kind for kind, group in groups.items() for s in group}
# select() stops at descriptor 1024; with every slot of the server held there are more.
selector = selectors.DefaultSelector()
for s in kind_of:
    selector.register(s, selectors.EVENT_READ)
reopened = {"slow": 0, "idle": 0, "big": 0}
last = time.monotonic()
answers = {}
while running:
    for key, _ in selector.select(0.2):
        s = key.fileobj
        try:
            data = s.recv(65536)
        except OSError:
            data = b""
        if data:
            status = data[9:12].decode(errors="replace") if data.startswith(b"HTTP/1.1 ") else None
            if status:
                answers[status] = answers.get(status, 0) + 1
            continue  # the server's answer (408, 503); it closes next
        kind = kind_of.pop(s)
        groups[kind].remove(s)
        selector.unregister(s)
        s.close()
        fresh = connect(kind, reopened[kind])
        groups[kind].append(fresh)
        kind_of[fresh] = kind
        selector.register(fresh, selectors.EVENT_READ)
        reopened[kind] += 1
    if time.monotonic() - last >= args.every:
        last = time.monotonic()
        for s in groups["slow"]:
            try:
                s.send(b"X-Slow: 1\r\n")
            except OSError:
                pass
print("held %d slow, %d idle and %d large bodies from %d address(es) each; the server cut and we "
      "reopened %d slow, %d idle and %d large; answers seen: %s"
      % (args.slow, args.idle, args.big, args.addresses, reopened["slow"], reopened["idle"],
         reopened["big"], answers or "none"), flush=True)
