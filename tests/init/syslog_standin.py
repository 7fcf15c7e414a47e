#!/usr/bin/env python3
"""A stand-in for the system log: a datagram socket at PATH (such as
/dev/log) that writes every message it receives to OUT as one JSON object a
line, {"tag": ..., "message": ...}, the message byte for byte (as latin-1) but for a
closing line feed, which syslog daemons drop too.
Runs until SIGTERM."""
import json
import os
import re
import signal
import socket
import sys

path, out = sys.argv[1:3]
header = re.compile(rb"^<\d+>(?:\w{3} [ \d]\d \d\d:\d\d:\d\d )?([^:\[ ]+)(?:\[\d+\])?: ?(.*)$", re.S)
if os.path.exists(path):
    os.unlink(path)
sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
sock.bind(path)
os.chmod(path, 0o666)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
with open(out, "a", buffering=1) as log:
    while True:
        data = sock.recv(1 << 17)
        match = header.match(data)
        tag, message = (match.group(1), match.group(2)) if match else (b"", data)
        # A syslog daemon drops the line feed some loggers send along.
        if message.endswith(b"\n"):
            message = message[:-1]
        log.write(json.dumps({"tag": tag.decode("latin-1"), "message": message.decode("latin-1")}) + "\n")
