#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/.

Hand-made inputs for every target; with --capture (root, creates and removes
its own network namespace) also real link and address dump answers of the
kernel for the netlink decoder, from a namespace with a veth pair, locally
administered hardware addresses and documentation addresses only.
"""

import os
import socket
import struct
import subprocess
import sys

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
SEQ = 4711


def write(target, name, data):
    directory = os.path.join(CORPUS, target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def flags_seeds():
    cases = {
        "none": [],
        "port-next": ["-port", "9981"],
        "port-equals": ["--port=9990"],
        "port-empty": ["-port="],
        "port-dash-value": ["-port", "-h"],
        "port-twice": ["-port=1", "-port=2"],
        "port-missing": ["-port"],
        "help": ["-h"],
        "help-value": ["--help=yes"],
        "undeclared": ["-nope=3"],
        "three-dashes": ["---port=1"],
        "dash-equals": ["-=1"],
        "stop-word": ["stop", "-port=1"],
        "stop-dashes": ["--", "-port=1"],
        "lone-dash": ["-", "-port=1"],
        "multiline-help": ["-port", "1", "line\nnext"],
    }
    for name, args in cases.items():
        write("flags", name, b"\0".join(a.encode() for a in args))


def to_int64_seeds():
    cases = {
        "port": b"9981",
        "spaced": b" +09990\t",
        "negative": b"-1",
        "max": b"9223372036854775807",
        "min": b"-9223372036854775808",
        "above-max": b"9223372036854775808",
        "overflow-then-letter": b"9" * 20 + b"x",
        "letter": b"99x",
        "underscore": b"1_000",
        "hex": b"0x10",
        "inner-space": b"1 2",
        "sign-only": b"+",
        "empty": b"",
        "undefined": b"UnDeFiNeD",
        "undefined-dotted-i": "undef\u0130ned".encode(),
        "undefined-spaced": b" undefined",
        "overlong": b"undef\xc1\xa9ned",
        "unicode-space": "\u3000\u2028 8\u00a0\u0085".encode(),
        "only-space": "\u2003".encode(),
        "double-2.9": struct.pack("<d", 2.9),
        "double-huge": struct.pack("<d", 1e300),
        "float-minus-2.9": struct.pack("<f", -2.9),
    }
    for name, data in cases.items():
        write("to_int64", name, data)


def align4(data):
    return data + b"\0" * (-len(data) % 4)


def rtattr(kind, payload):
    return align4(struct.pack("=HH", 4 + len(payload), kind) + payload)


def nlmsg(kind, body, seq=SEQ, flags=2):
    return struct.pack("=IHHII", 16 + len(body), kind, flags, seq, 0) + body


RTM_NEWLINK, RTM_NEWADDR, NLMSG_DONE, NLMSG_ERROR = 16, 20, 3, 2
IFLA_ADDRESS, IFLA_IFNAME = 1, 3
IFA_ADDRESS, IFA_LOCAL, IFA_LABEL = 1, 2, 3


def ifinfomsg(index, kind):
    return struct.pack("=BxHiII", 0, kind, index, 0x1043, 0)


def ifaddrmsg(family, prefix, index):
    return struct.pack("=BBBBI", family, prefix, 0x80, 0, index)


def netlink(name, messages, seq=SEQ):
    write("netlink_decode", name, struct.pack("=I", seq) + b"".join(messages))


def netlink_seeds():
    mac = bytes.fromhex("020000000001")
    link = nlmsg(RTM_NEWLINK, ifinfomsg(2, 1) + rtattr(IFLA_IFNAME, b"srv0\0") +
                 rtattr(IFLA_ADDRESS, mac))
    loopback = nlmsg(RTM_NEWLINK, ifinfomsg(1, 772) + rtattr(IFLA_ADDRESS, bytes(6)))
    v4 = nlmsg(RTM_NEWADDR, ifaddrmsg(2, 24, 2) + rtattr(IFA_ADDRESS, bytes([192, 0, 2, 1])) +
               rtattr(IFA_LOCAL, bytes([192, 0, 2, 1])) + rtattr(IFA_LABEL, b"srv0\0"))
    v6 = nlmsg(RTM_NEWADDR, ifaddrmsg(10, 64, 2) +
               rtattr(IFA_ADDRESS, bytes.fromhex("20010db8000000000000000000000001")))
    done = nlmsg(NLMSG_DONE, struct.pack("=i", 0))
    netlink("links-done", [loopback, link, done])
    netlink("addrs-done", [v4, v6, done])
    netlink("links-other-sequence", [link], seq=SEQ + 1)
    netlink("done-failed", [nlmsg(NLMSG_DONE, struct.pack("=i", -1))])
    netlink("error", [nlmsg(NLMSG_ERROR, struct.pack("=i", -1) + nlmsg(18, b"")[:16])])
    netlink("repeated-attribute", [nlmsg(RTM_NEWLINK, ifinfomsg(3, 1) +
                                         rtattr(IFLA_ADDRESS, mac) + rtattr(IFLA_ADDRESS, bytes(6)))])
    netlink("unpadded-last-attribute", [nlmsg(RTM_NEWLINK, ifinfomsg(4, 1) +
                                              struct.pack("=HH", 7, IFLA_ADDRESS) + b"\1\2\3")])
    netlink("short-header", [link[:12]])


def capture_netlink_seeds():
    ns = "ddseed-%d" % os.getpid()
    run = lambda *args: subprocess.run(["ip", "-n", ns, *args], check=True)
    subprocess.run(["ip", "netns", "add", ns], check=True)
    try:
        run("link", "set", "lo", "up")
        run("link", "add", "srv0", "address", "02:00:00:00:00:01", "type", "veth", "peer",
            "name", "srv1", "address", "02:00:00:00:00:02")
        run("link", "set", "srv0", "up")
        run("addr", "add", "192.0.2.1/24", "dev", "srv0")
        run("addr", "add", "198.51.100.1/24", "dev", "srv0")
        run("addr", "add", "2001:db8::1/64", "dev", "srv0", "nodad")
        script = (
            "import socket, struct, sys\n"
            "for kind, out in ((18, sys.argv[1]), (22, sys.argv[2])):\n"
            "    s = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 0)\n"
            "    s.bind((0, 0))\n"
            "    body = struct.pack('=BxHiII', 0, 0, 0, 0, 0)\n"
            f"    s.send(struct.pack('=IHHII', 16 + len(body), kind, 0x301, {SEQ}, 0) + body)\n"
            "    data = b''\n"
            "    while True:\n"
            "        d = s.recv(65536)\n"
            "        data += d\n"
            "        if struct.unpack_from('=H', d, 4)[0] in (2, 3):\n"
            "            break\n"
            f"    open(out, 'wb').write(struct.pack('=I', {SEQ}) + data)\n")
        directory = os.path.join(CORPUS, "netlink_decode")
        subprocess.run(["ip", "netns", "exec", ns, sys.executable, "-c", script,
                        os.path.join(directory, "captured-links"),
                        os.path.join(directory, "captured-addrs")], check=True)
    finally:
        subprocess.run(["ip", "netns", "del", ns])


def address(kind, addr, scope=0, zone=b"", port=0):
    return (bytes([kind]) + addr.ljust(16, b"\0") + struct.pack("=I", scope) +
            zone.ljust(16, b"\0") + struct.pack("=q", port))


def socket_address_seeds():
    v6 = lambda text: socket.inet_pton(socket.AF_INET6, text)
    cases = {
        "v4-any": address(0, bytes(4), port=9981),
        "v4-peer": address(0, bytes([192, 0, 2, 9]), port=9982),
        "v4-negative-port": address(0, bytes(4), port=-1),
        "v6-any": address(1, v6("::"), port=9981),
        "v6-loopback": address(1, v6("::1"), port=1),
        "v6-mapped": address(1, v6("::ffff:192.0.2.1"), port=7),
        "v6-compat": address(1, v6("::c000:209"), port=7),
        "v6-two-runs": address(1, v6("2001:db8::1:0:0:1"), port=5),
        "v6-full": address(1, v6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), port=-2**63),
        "v6-zone-index": address(1, v6("fe80::1"), scope=3, port=9981),
        "v6-zone-name": address(1, v6("fe80::1"), scope=3, zone=b"fifteen-chars-x", port=2**63 - 1),
    }
    for name, data in cases.items():
        write("socket_address", name, data)


if __name__ == "__main__":
    flags_seeds()
    to_int64_seeds()
    netlink_seeds()
    socket_address_seeds()
    if "--capture" in sys.argv:
        capture_netlink_seeds()
