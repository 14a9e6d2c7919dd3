#!/usr/bin/python3
"""The cost of TLS on the remote port, measured on vexmor-sim in real time.

usage: bench/tls_cost.py [--sim build/vexmor-sim] [--handshakes N] [--seconds S]

1. Handshake time: N connections one after the other, each up to the server's 101 answer to
   the WebSocket request: plain (TCP connect, request, answer) against TLS (TCP connect, TLS
   handshake, request, answer); the TLS handshake's share is given apart. Python's ssl module is
   the client; TLS 1.3 with the board's own certificate (ECDSA P-256).
2. CPU of the status stream: the controller's CPU time (vexmor-sim's utime + stime, which
   includes the simulated devices) over S seconds with no client, with a logged-in plain
   client and with a logged-in TLS client that read every frame; the client's share is its
   difference from the idle run. The stream is what a session gets unasked: the status, the
   transceiver's parameters and spectrum, the receiver's audio (raw PCM, as no "CF" asks for
   Opus).
"""
import argparse
import os
import socket
import ssl
import statistics
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sim_process import SimProcess, percentile  # noqa: E402

REQUEST = ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n").encode()


def client_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def read_answer(sock):
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = sock.recv(4096)
        if not chunk:
            raise RuntimeError("the server closed before its answer")
        answer += chunk
    if not answer.startswith(b"HTTP/1.1 101"):
        raise RuntimeError("no 101 answer: %r" % answer[:80])
    return answer[answer.index(b"\r\n\r\n") + 4:]


def one_connection(port, tls):
    """Seconds to the 101 answer, and the TLS handshake's part of it."""
    start = time.perf_counter()
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    handshake = 0.0
    if tls:
        before = time.perf_counter()
        sock = client_context().wrap_socket(sock)
        handshake = time.perf_counter() - before
    sock.sendall(REQUEST)
    read_answer(sock)
    took = time.perf_counter() - start
    sock.close()
    return took, handshake


def masked(opcode, payload):
    key = os.urandom(4)
    header = bytes([0x80 | opcode])
    n = len(payload)
    header += bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack(">H", n)
    return header + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


class Session:
    """A logged-in client that reads every frame and sends a heartbeat each second."""

    def __init__(self, port, passphrase, tls):
        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock = client_context().wrap_socket(sock) if tls else sock
        self.sock.sendall(REQUEST)
        self.pending = read_answer(self.sock)
        self.sock.sendall(masked(1, passphrase.encode()))
        self.frames = {}
        self.bytes = 0

    def frame(self):
        while True:
            p = self.pending
            if len(p) >= 2 and (p[1] & 0x7F < 126 or len(p) >= 4):
                n, at = (p[1] & 0x7F, 2) if p[1] & 0x7F < 126 else (struct.unpack(">H", p[2:4])[0], 4)
                if len(p) >= at + n:
                    self.pending = p[at + n:]
                    return p[at:at + n]
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("the session ended")
            self.bytes += len(chunk)
            self.pending += chunk

    def run(self, seconds):
        end = time.monotonic() + seconds
        beat = 0.0
        while time.monotonic() < end:
            if time.monotonic() > beat:
                self.sock.sendall(masked(2, b"HB" + struct.pack(">Q", 1)))
                beat = time.monotonic() + 1.0
            kind = self.frame()[:2].decode("ascii", "replace")
            self.frames[kind] = self.frames.get(kind, 0) + 1

    def close(self):
        self.sock.close()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", default="build/vexmor-sim")
    parser.add_argument("--handshakes", type=int, default=100)
    parser.add_argument("--seconds", type=float, default=20.0)
    args = parser.parse_args()

    sim = SimProcess(args.sim, ["--remote", "0"],
                     settings="LocalRemote: 1\nEnableKeyb: 0\nTcpPort: 0\nPassphrase: \n")
    try:
        fingerprint = sim.wait_for(r"TLS certificate SHA-256 (\S+)", 60).group(1)
        port = int(sim.wait_for(r"Listening on port (\d+)", 60).group(1))
        passphrase = sim.wait_for(r"passphrase +(\S+)", 60).group(1)
        sim.wait_for(r"Remote GO!", 60)
        time.sleep(2)
        print("vexmor-sim on port %d, certificate %s..." % (port, fingerprint[:23]))

        print("\n1. Time to the 101 answer, %d connections each (ms)" % args.handshakes)
        for tls in (False, True):
            one_connection(port, tls)  # warm
            runs = [one_connection(port, tls) for _ in range(args.handshakes)]
            total = [r[0] * 1000 for r in runs]
            line = "  %-5s median %6.2f  p95 %6.2f  max %6.2f" % (
                "TLS" if tls else "plain", statistics.median(total), percentile(total, 95), max(total))
            if tls:
                shake = [r[1] * 1000 for r in runs]
                line += "   (TLS handshake median %.2f, p95 %.2f)" % (statistics.median(shake), percentile(shake, 95))
            print(line)

        print("\n2. vexmor-sim's CPU over %.0f s (ms of CPU per second)" % args.seconds)
        idle_before = cpu_seconds(sim.proc.pid)
        time.sleep(args.seconds)
        idle = (cpu_seconds(sim.proc.pid) - idle_before) / args.seconds * 1000
        print("  no client   %6.1f" % idle)
        for tls in (False, True):
            session = Session(port, passphrase, tls)
            session.run(1.0)  # the session settles
            before, frames_before, bytes_before = cpu_seconds(sim.proc.pid), dict(session.frames), session.bytes
            session.run(args.seconds)
            used = (cpu_seconds(sim.proc.pid) - before) / args.seconds * 1000
            rate = (session.bytes - bytes_before) / args.seconds
            kinds = ", ".join("%s %.0f/s" % (k, (session.frames[k] - frames_before.get(k, 0)) / args.seconds)
                              for k in sorted(session.frames))
            print("  %-10s  %6.1f   the client's share %+6.1f; %7.0f bytes/s on the wire (%s)" % (
                "TLS" if tls else "plain", used, used - idle, rate, kinds))
            session.close()
            time.sleep(2)
    finally:
        sim.stop()


if __name__ == "__main__":
    main()
