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
    # Malformed in each way the decoder checks for.
    netlink("attribute-header-cut", [nlmsg(RTM_NEWLINK, ifinfomsg(5, 1) + b"\x08\x00")])
    netlink("attribute-longer-than-message", [nlmsg(RTM_NEWLINK, ifinfomsg(5, 1) +
                                                    struct.pack("=HH", 12, IFLA_ADDRESS) + mac)])
    netlink("attribute-shorter-than-header", [nlmsg(RTM_NEWADDR, ifaddrmsg(2, 24, 2) +
                                                    struct.pack("=HH", 2, IFA_LOCAL))])
    netlink("hardware-address-too-long", [nlmsg(RTM_NEWLINK, ifinfomsg(5, 32) +
                                                 rtattr(IFLA_ADDRESS, bytes(range(33))))])
    netlink("link-header-cut", [nlmsg(RTM_NEWLINK, ifinfomsg(5, 1)[:8])])
    netlink("addr-header-cut", [nlmsg(RTM_NEWADDR, ifaddrmsg(2, 24, 2)[:4])])
    netlink("done-cut", [nlmsg(NLMSG_DONE, b"\0\0")])
    netlink("done-int-min", [nlmsg(NLMSG_DONE, struct.pack("=i", -2**31))])
    netlink("error-cut", [nlmsg(NLMSG_ERROR, struct.pack("=i", -1) + b"\0" * 4)])
    netlink("message-longer-than-datagram", [struct.pack("=IHHII", 64, RTM_NEWLINK, 2, SEQ, 0) +
                                             ifinfomsg(5, 1)])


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


def reply_seeds():
    ok = lambda mac, ips: b"zozoVud mac: " + mac + b",  ip: " + b",".join(ips) + b"\r\n"
    mac = b"02:00:00:00:00:01"
    cases = {
        "device": ok(mac, [b"192.0.2.1"]),
        "device-many-ips": ok(mac, [b"192.0.2.1", b"0.0.0.0", b"255.255.255.255"]),
        "empty-fields": ok(b"", []),
        "long-mac": ok(b":".join(b"%02x" % i for i in range(20)), [b"198.51.100.7"]),
        "upper-hex": ok(b"02:00:00:00:00:0A", [b"192.0.2.1"]),
        "leading-zero": ok(mac, [b"192.0.2.01"]),
        "octet-256": ok(mac, [b"192.0.2.256"]),
        "trailing-comma": ok(mac, [b"192.0.2.1", b""]),
        "line-feed-only": ok(mac, [b"192.0.2.1"])[:-2] + b"\n",
        "extra-byte": ok(mac, [b"192.0.2.1"]) + b"x",
        "second-label": ok(mac, [b"192.0.2.1,  ip: 192.0.2.2"]),
        "no-ip-label": b"zozoVud mac: " + mac + b"\r\n",
        "mac-cut": ok(b"02:0", [b"192.0.2.1"]),
        "letter-in-ip": ok(mac, [b"192.0.2.x"]),
        "request": b"Tesmivar seek",
        "binary-long": bytes(range(256)) + b"\\\"" * 30,
    }
    for name, data in cases.items():
        write("reply", name, data)


def report_answer(sender, ms, data, round=1):
    """One received answer: sender is (a, b, c, d) for IPv4 or
    (16 bytes, scope, zone name) for IPv6; round is 1 to 4."""
    if len(sender) == 4:
        head = bytes([0]) + bytes(sender)
    else:
        addr, scope, name = sender
        head = bytes([1 | (2 if name else 0)]) + addr + bytes([scope])
        if name:
            head += bytes([len(name)]) + name
    return head + bytes([round - 1]) + struct.pack("<iH", ms, len(data)) + data


def report_seeds():
    v6 = lambda text: socket.inet_pton(socket.AF_INET6, text)
    ok = lambda mac, ips: b"zozoVud mac: " + mac + b",  ip: " + b",".join(ips) + b"\r\n"
    device = ok(b"02:00:00:00:00:09", [b"192.0.2.9"])
    cases = {
        "empty": [],
        "one-device": [report_answer((192, 0, 2, 9), 503, device)],
        "mixed": [
            report_answer((198, 51, 100, 2), 510, ok(b"", [])),
            report_answer((v6("fe80::9"), 2, b"srv0"), 502, device),
            report_answer((v6("2001:db8::9"), 0, b""), 501, ok(b"02:00:00:00:00:0a", [])),
            report_answer((192, 0, 2, 9), 503, b"zozoVud \x1b[31m\"\\ \x00\xff"),
            report_answer((192, 0, 2, 9), 900, device),
            report_answer((v6("::ffff:192.0.2.10"), 0, b""), -1, device),
            report_answer((v6("fe80::9"), 3, b""), 504, ok(b"", [b"192.0.2.9", b"0.0.0.0"])),
        ],
        "malformed-long": [report_answer((192, 0, 2, 1), 0, bytes(range(256)) * 2)],
        "rounds": [
            report_answer((192, 0, 2, 9), 503, b"junk", 1),
            report_answer((192, 0, 2, 9), 504, device, 2),
            report_answer((192, 0, 2, 9), 505, device, 4),
            report_answer((192, 0, 2, 9), 506, b"junk", 3),
            report_answer((192, 0, 2, 10), 501, b"junk", 2),
            report_answer((192, 0, 2, 10), 502, b"junk", 3),
        ],
        "conflicts": [
            report_answer((192, 0, 2, 9), 503, device),
            report_answer((v6("fe80::9"), 2, b"srv0"), 503, device),
            report_answer((192, 0, 2, 10), 503, ok(b"02:00:00:00:00:09", [b"192.0.2.10"])),
            report_answer((192, 0, 2, 11), 503, ok(b"02:00:00:00:00:0b", [b"192.0.2.9"])),
            report_answer((v6("fe80::c"), 3, b"a\x1b\"b"), 503, ok(b"02:00:00:00:00:09", [])),
        ]
        + [
            report_answer((198, 51, 100, i), 500 + i, ok(b"02:00:00:00:01:%02x" % i, [b"198.51.100.7"]))
            for i in range(1, 8)
        ],
        # Lists that overlap in several addresses: one note each, counting them.
        "overlapping-lists": [
            report_answer(
                (192, 0, 2, i),
                500 + i,
                ok(b"02:00:00:00:02:%02x" % i, [b"198.51.100.%d" % n for n in range(i, i + 6)]),
            )
            for i in range(1, 6)
        ],
        "long-cells": [
            report_answer(
                (192, 0, 2, 9),
                503,
                ok(b":".join(b"%02x" % i for i in range(40)), [b"198.51.100.%d" % i for i in range(60)]),
            ),
        ],
    }
    for name, answers in cases.items():
        write("report", name, b"".join(answers))


def duration_seeds():
    texts = ["1.5s", "500ms", "2", "0.25", ".5s", "3600s", "3600000ms", "3600.001", "0.0009",
             "1.9999s", "0.12345678901234567890s", "999999999999s", "1.5ms", "-1s", "1e3ms",
             "1sms", "1.", " 1s"]
    for text in texts:
        name = text.replace(".", "dot").replace(" ", "space").replace("-", "minus")
        write("duration", name, text.encode())


def targets_seeds():
    hosts = {
        "v4": "192.0.2.1",
        "v6": "2001:db8::1",
        "v6-mapped": "::ffff:192.0.2.1",
        "zone-name": "fe80::1%lo",
        "zone-index": "fe80::1%1",
        "zone-index-leading-zero": "fe80::1%01",
        "zone-index-too-large": "fe80::1%4294967296",
        "zone-unknown": "fe80::1%no-such-if",
        "zone-on-v4": "192.0.2.1%lo",
        "zone-empty": "fe80::1%",
        "name": "host.invalid",
        "net-v4": "192.0.2.77/28",
        "net-v4-16": "198.51.100.7/16",
        "net-v4-15": "198.51.100.7/15",
        "net-v4-31": "192.0.2.5/31",
        "net-v6": "2001:db8::1234/120",
        "net-v6-111": "2001:db8::/111",
        "net-v6-zone": "fe80::1%lo/124",
        "net-v6-mapped": "::ffff:192.0.2.9/120",
        "net-prefix-leading-zero": "192.0.2.0/024",
        "net-prefix-too-long": "192.0.2.0/33",
        "net-name": "host.invalid/24",
        "net-empty-prefix": "192.0.2.0/",
    }
    for name, text in hosts.items():
        write("targets", "host-" + name, b"\0" + text.encode())
    up, bcast, loop, ptp, configured = 1, 2, 4, 8, 16
    entry = lambda flags, addr, prefix, given=(0, 0, 0, 0): (
        bytes([flags]) + bytes(addr) + bytes([prefix]) + bytes(given))
    entries = [
        entry(up | loop, (127, 0, 0, 1), 8),
        entry(up | bcast | configured, (192, 0, 2, 1), 24, (192, 0, 2, 255)),
        entry(up | bcast | configured, (192, 0, 2, 7), 24, (192, 0, 2, 255)),
        entry(up | bcast | configured, (198, 51, 100, 9), 25, (198, 51, 100, 9)),
        entry(up | bcast | configured, (198, 51, 100, 200), 26),
        entry(up | bcast, (192, 0, 2, 130), 30),
        entry(up | bcast | configured, (203, 0, 113, 1), 16, (203, 0, 113, 255)),
        entry(up | bcast, (192, 0, 2, 140), 31),
        entry(up | bcast | configured, (192, 0, 2, 150), 32, (192, 0, 2, 150)),
        entry(bcast | configured, (192, 0, 2, 161), 28, (192, 0, 2, 175)),
        entry(up | ptp, (192, 0, 2, 177), 28),
        entry(up | bcast | loop, (192, 0, 2, 193), 28),
        entry(up | bcast, (10, 1, 2, 3), 0),
    ]
    write("targets", "broadcast", b"\1" + b"".join(entries))


ARPHRD = {"ether": 1, "infiniband": 32, "tunnel": 768, "tunnel6": 769, "sit": 776,
          "ipgre": 778, "loopback": 772, "ip6gre": 823}


def identity(links, addrs, failures=0):
    """links: (index, type, hardware address bytes or None);
    addrs: (family, index, local bytes or None, address bytes or None)."""
    out = bytes([failures, len(links)])
    for index, kind, hw in links:
        out += bytes([index]) + struct.pack("<H", kind)
        out += b"\xff" if hw is None else bytes([len(hw)]) + hw
    for family, index, local, address in addrs:
        out += bytes([family, index])
        for ip in (local, address):
            out += b"\xff" if ip is None else bytes([len(ip)]) + ip[:16]
    return out


def host_identity_seeds():
    v4 = lambda *b: bytes(b)
    v6 = lambda text: socket.inet_pton(socket.AF_INET6, text)
    mac = bytes.fromhex("020000000001")
    lo = (1, ARPHRD["loopback"], bytes(6))
    eth = (2, ARPHRD["ether"], mac)
    typical_addrs = [
        (2, 1, v4(127, 0, 0, 1), v4(127, 0, 0, 1)),
        (2, 2, v4(192, 0, 2, 1), v4(192, 0, 2, 255)),
        (2, 2, None, v4(198, 51, 100, 1)),
        (10, 1, None, v6("::1")),
        (10, 2, None, v6("2001:db8::1")),
        (10, 2, None, v6("::ffff:192.0.2.2")),
        (10, 2, v6("::ffff:127.0.0.2"), None),
    ]
    cases = {
        "typical": identity([lo, eth], typical_addrs),
        "tables-failed": identity([lo, eth], typical_addrs, failures=3),
        "tunnels": identity([
            (3, ARPHRD["tunnel"], v4(192, 0, 2, 3)), (4, ARPHRD["sit"], v4(0, 0, 0, 0)),
            (5, ARPHRD["ipgre"], v4(192, 0, 2, 5)), (6, ARPHRD["tunnel6"], v6("2001:db8::6")),
            (7, ARPHRD["ip6gre"], v6("2001:db8::7")), (8, ARPHRD["tunnel"], mac),
            (9, ARPHRD["infiniband"], bytes(range(1, 21))), (10, ARPHRD["ether"], None),
            (11, ARPHRD["ether"], b""), (12, ARPHRD["ether"], bytes(range(32)))], []),
        "unknown-interface": identity([lo, eth], [(2, 2, v4(192, 0, 2, 1), None),
                                                  (2, 9, v4(192, 0, 2, 9), None)]),
        "unknown-interface-first": identity([lo, eth, (3, 1, mac)],
                                            [(2, 9, v4(192, 0, 2, 9), None),
                                             (2, 2, v4(192, 0, 2, 1), None)]),
        "odd-sizes": identity([eth], [(2, 2, v6("2001:db8::1"), None),
                                      (10, 2, v4(192, 0, 2, 1), None),
                                      (2, 2, bytes(40), None), (0, 2, v4(192, 0, 2, 1), None),
                                      (2, 2, None, None)]),
        "unsorted-links": identity(
            [(5, 1, mac), (2, 1, mac), (9, 1, mac), (7, 1, mac)],
            [(2, i, v4(192, 0, 2, i), None) for i in (2, 5, 7, 9, 2, 9, 5, 7)]),
    }
    for name, data in cases.items():
        write("host_identity", name, data)


def log_line_seeds():
    request = b"Tesmivar seek"
    cases = {
        "v4-request": b"\1" + address(0, bytes([192, 0, 2, 9]), port=9982) + request,
        "nil-sender": b"\0" + address(0, bytes(4)) + request,
        "v6-zone": b"\1" + address(1, socket.inet_pton(socket.AF_INET6, "fe80::9"), scope=2,
                                   zone=b"srv0", port=40000) + b"\n\0\xff",
        "empty-payload": b"\1" + address(0, bytes([198, 51, 100, 1]), port=1),
        "exact-1024": b"\1" + address(0, bytes([192, 0, 2, 1]), port=2) + b"a" * 1024,
        "long-payload": b"\1" + address(1, bytes(16), port=-1) + bytes(range(256)) * 6,
    }
    for name, data in cases.items():
        write("log_line", name, data)


if __name__ == "__main__":
    flags_seeds()
    to_int64_seeds()
    netlink_seeds()
    socket_address_seeds()
    reply_seeds()
    report_seeds()
    duration_seeds()
    targets_seeds()
    host_identity_seeds()
    log_line_seeds()
    if "--capture" in sys.argv:
        capture_netlink_seeds()
