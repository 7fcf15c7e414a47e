#!/usr/bin/env python3
"""A stand-in for the system log.

  syslog_standin.py PATH OUT     a datagram socket at PATH (such as /dev/log)
                                 that appends every message it receives to
                                 OUT as it came (a 4-byte little-endian length,
                                 then the bytes); runs until SIGTERM
  syslog_standin.py --read OUT TAG
                                 prints the messages of OUT tagged TAG, one a
                                 line, without the header (priority, time,
                                 tag) and the closing line feed some loggers
                                 send along, which syslog daemons drop too

Receiving does no more than that, so that the stand-in keeps up with a
logger at full speed."""
import os
import re
import signal
import socket
import struct
import sys

if sys.argv[1] == "--read":
    header = re.compile(rb"^<\d+>(?:\w{3} [ \d]\d \d\d:\d\d:\d\d )?([^:\[ ]+)(?:\[\d+\])?: ?(.*)$", re.S)
    tag = sys.argv[3].encode()
    data = open(sys.argv[2], "rb").read()
    out = sys.stdout.buffer
    at = 0
    while at + 4 <= len(data):
        (size,) = struct.unpack_from("<I", data, at)
        message = data[at + 4:at + 4 + size]
        at += 4 + size
        match = header.match(message)
        if match and match.group(1) == tag:
            text = match.group(2)
            out.write((text[:-1] if text.endswith(b"\n") else text) + b"\n")
    sys.exit(0)

path, out = sys.argv[1:3]
if os.path.exists(path):
    os.unlink(path)
sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
sock.bind(path)
os.chmod(path, 0o666)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
with open(out, "ab", buffering=0) as log:
    while True:
        data = sock.recv(1 << 17)
        log.write(struct.pack("<I", len(data)) + data)
