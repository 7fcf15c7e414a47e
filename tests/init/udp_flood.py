#!/usr/bin/env python3
"""Sends COUNT datagrams at RATE a second from 127.0.0.1 to 127.0.0.1:PORT
(udp_flood.py COUNT RATE PORT OUT [LARGEST]),
each its number and a space, then random printable ASCII bytes, LARGEST bytes at most
(default 1,024, the most the service logs of a datagram) (no line feed, so each is one log
line), and writes their payloads to OUT, one a line. Bounded: it stops after
COUNT datagrams or 60 s."""
import random
import socket
import sys
import time

count, rate, port, out = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
largest = int(sys.argv[5]) if len(sys.argv) > 5 else 1024
rng = random.Random(27)
alphabet = bytes(range(0x20, 0x7F))
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
start = time.monotonic()
pool = bytes(rng.choice(alphabet) for _ in range(4096))
datagrams = []
for i in range(count):
    number = b"%d " % i
    start_at, size = rng.randint(0, 4096 - 1024), rng.randint(0, max(0, largest - len(number)))
    datagrams.append(number + pool[start_at:start_at + size])
start = time.monotonic()
with open(out, "wb") as payloads:
    for i, data in enumerate(datagrams):
        due = start + i / rate
        while (now := time.monotonic()) < due:
            time.sleep(min(due - now, 0.001))
        if now - start > 60:
            break
        sock.sendto(data, ("127.0.0.1", port))
        payloads.write(data + b"\n")
print(f"{i + 1} sent in {time.monotonic() - start:.2f} s", file=sys.stderr)
