#!/usr/bin/env python3
# linkclient.py [HOST]: the controller link in a few lines of Python 3, for reading beside
# docs/link.md. It opens two connections to HOST (default 127.0.0.1) on TCP 6139: a monitoring
# tool (client type 2), which prints the runtime's notices and uploads a panel design file of
# five bytes, checking each run with MD4, then an IR code file with its last chunk sent twice,
# whose digest starts again at the resent chunk, and panel 10001 (client type 1), which pushes and
# releases button 1, moves level 1 to 71 and waits for the level the program sends back, then
# sends a keep-alive and asks for the date. Every frame is printed as its bytes and as what it
# means. Against examples/room.yts it ends with status 0; run it only inside tests/isolate, where
# the runtime runs, from the top of the source tree (docs/link.md has the command).
import socket
import struct
import sys
import time

PORT = 6139
END = 0xAC
# The runtime's reliable packets: button states, levels, device commands, panel property
# changes, messages to other controllers.
RELIABLE = (27, 28, 29, 30, 58, 59, 62, 63, 65, 66)


def md4(data):
    """MD4 (RFC 1320), which the file exchange uses; Python's hashlib lacks it where OpenSSL 3
    leaves it out, as on Debian 12."""
    def rol(v, s):
        return ((v << s) | (v >> (32 - s))) & 0xFFFFFFFF
    msg = bytes(data) + b"\x80" + b"\0" * ((55 - len(data)) % 64) + struct.pack("<Q", 8 * len(data) % 2**64)
    h = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]
    # Each round: its function, its constant, the order it takes the block's words in, its shifts.
    rounds = (
        (lambda x, y, z: (x & y) | (~x & z), 0, range(16), (3, 7, 11, 19)),
        (lambda x, y, z: (x & y) | (x & z) | (y & z), 0x5A827999,
         (0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15), (3, 5, 9, 13)),
        (lambda x, y, z: x ^ y ^ z, 0x6ED9EBA1,
         (0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15), (3, 9, 11, 15)),
    )
    for block in range(0, len(msg), 64):
        x = struct.unpack("<16I", msg[block:block + 64])
        a, b, c, d = h
        for f, k, order, shifts in rounds:
            for i, word in enumerate(order):
                a, b, c, d = d, rol((a + f(b, c, d) + x[word] + k) & 0xFFFFFFFF, shifts[i % 4]), b, c
        h = [(p + q) & 0xFFFFFFFF for p, q in zip(h, (a, b, c, d))]
    return struct.pack("<4I", *h)


def frame(payload):
    """'Y' 'V', the payload's length (4 bytes, big-endian), the payload, its sum, 0xAC."""
    return b"YV" + struct.pack(">I", len(payload)) + payload + bytes([sum(payload) & 0xFF, END])


def reliable(command, packet_id, text):
    """A reliable packet: the command, a 4-byte big-endian packet id, the text."""
    return frame(bytes([command]) + struct.pack(">I", packet_id) + text)


class Link:
    def __init__(self, name, host):
        self.name = name
        # The runtime may still be starting.
        deadline = time.monotonic() + 15
        while True:
            try:
                self.sock = socket.create_connection((host, PORT), timeout=10)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise SystemExit(f"{name}: no runtime on {host}:{PORT}")
                time.sleep(0.1)
        self.pending = b""
        self.next_id = 0

    def send(self, data, meaning):
        print(f"{self.name} -> {data.hex(' ')}   {meaning}")
        self.sock.sendall(data)

    def send_reliable(self, command, text, meaning):
        """Sends a reliable packet under the next id and waits for its acknowledgement."""
        self.next_id += 1
        packet_id = self.next_id
        self.send(reliable(command, packet_id, text), f"{meaning} [{packet_id}]")
        self.wait_for(lambda p: p[0] == 33 and struct.unpack(">I", p[1:5])[0] == packet_id)

    def payloads(self, timeout):
        """The payloads that arrive within `timeout` seconds, each printed as it comes."""
        deadline = time.monotonic() + timeout
        while True:
            start = self.pending.find(b"YV")
            if start >= 0 and len(self.pending) >= start + 6:
                length = struct.unpack(">I", self.pending[start + 2:start + 6])[0]
                if len(self.pending) >= start + length + 8:
                    data = self.pending[start:start + length + 8]
                    self.pending = self.pending[start + length + 8:]
                    payload = data[6:6 + length]
                    if data[-1] != END or data[-2] != sum(payload) & 0xFF:
                        continue
                    print(f"{self.name} <- {data.hex(' ')}   {describe(payload)}")
                    if payload[0] in RELIABLE and len(payload) >= 5:
                        # Acknowledged at once, or the runtime sends it again every 200 ms.
                        self.send(frame(bytes([33]) + payload[1:5]), "acknowledgement")
                    yield payload
                    continue
            left = deadline - time.monotonic()
            if left <= 0:
                return
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                return
            if not chunk:
                raise SystemExit(f"{self.name}: the runtime closed the link")
            self.pending += chunk

    def wait_for(self, test, timeout=10):
        """Reads until a payload passes `test`."""
        for payload in self.payloads(timeout):
            if test(payload):
                return payload
        raise SystemExit(f"{self.name}: nothing awaited came within {timeout} s")

    def drain(self, seconds):
        for _ in self.payloads(seconds):
            pass


def describe(payload):
    command, data = payload[0], payload[1:]
    if command == 25:
        return "registration request"
    if command == 33:
        return f"acknowledgement of {struct.unpack('>I', data)[0]}"
    if command == 20:
        return f"notice, kind {data[0]}: {data[1:].decode('utf-8', 'replace')}"
    if command in RELIABLE:
        packet_id = struct.unpack(">I", data[:4])[0]
        return f"command {command} [{packet_id}]: {data[4:].decode('utf-8', 'replace')}"
    if command == 22:
        return "keep-alive answer"
    if command == 37:
        return f"MD4 of the run: {data.hex()}" if data else "go-ahead"
    if command == 39:
        return "upload accepted"
    return f"command {command}: {data.decode('utf-8', 'replace')}"


def upload(link, name, data, flag=0, resend=None):
    """Uploads `data` as `name` in one run (commands 34, 35, 36, 38), each run checked by MD4.
    With `resend`, the data from that offset on goes a second time, as after a digest that
    differed: the digest then starts again there, on both sides, and covers the file from the
    resent chunk on."""
    link.send(frame(b"\x22" + bytes([flag]) + struct.pack(">I", len(data)) + name),
              f"upload start: {name.decode()}, {len(data)} bytes")
    link.wait_for(lambda p: p == b"\x25")
    link.send(frame(b"\x23" + struct.pack(">I", 0) + data), "chunk at offset 0")
    digested = data
    if resend is not None:
        link.send(frame(b"\x23" + struct.pack(">I", resend) + data[resend:]), f"chunk at offset {resend} again")
        digested = data[resend:]
    link.send(frame(b"\x24"), "end of run")
    digest = link.wait_for(lambda p: p[0] == 37 and len(p) == 17)[1:]
    if digest != md4(digested):
        raise SystemExit(f"the runtime's MD4 {digest.hex()} is not ours, {md4(digested).hex()}")
    what = "MD4 of the file" if resend is None else f"MD4 of the file from offset {resend} on"
    link.send(frame(b"\x26" + md4(digested)), f"confirmation: {what}")
    # Accepted at once and twice more, 200 and 400 ms later: a later upload's answer is its own.
    for _ in range(3):
        link.wait_for(lambda p: p == b"\x27")


def register(link, text):
    link.wait_for(lambda p: p == b"\x19\x01")
    link.send(frame(b"\x1f" + text), f"registration {text.decode()}")


def main():
    host = sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1"
    tool = Link("tool ", host)
    register(tool, b"2:10100:Tool:1.0")
    tool.drain(0.5)
    panel = Link("panel", host)
    register(panel, b"1:10001:Panel:1.0")
    panel.drain(0.5)
    tool.drain(0.2)

    panel.send_reliable(42, b"10001:1:0", "push of button 1")
    panel.send_reliable(43, b"10001:1:0", "release of button 1")
    panel.send_reliable(44, b"10001:0:1:71", "level 1 to 71")
    panel.wait_for(lambda p: p[0] == 29 and p[5:] == b"1:71")
    panel.send(frame(b"\x15"), "keep-alive")
    panel.wait_for(lambda p: p == b"\x16")
    panel.send(frame(b"\x18" + b"datetime?"), "text command datetime?")
    panel.wait_for(lambda p: p[0] == 46 and p[1:].startswith(b"datetime:"))
    tool.drain(0.5)
    upload(tool, b"panel.dtp", b"hello")
    upload(tool, b"codes.ir", b"hello, panel", flag=10, resend=7)
    print("done: the runtime acknowledged the input, sent level 1 = 71 back and took the uploads")


if __name__ == "__main__":
    main()
