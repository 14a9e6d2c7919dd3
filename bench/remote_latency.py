#!/usr/bin/python3
"""The remote server measured on vexmor-sim in real time.

usage: bench/remote_latency.py [--sim build/vexmor-sim] [--changes N] [--stall-seconds S] [--seed N]

1. Status rate: the intervals between the "ST" frames a python3-websockets client receives.
2. Latency: the simulated transceiver is keyed and its drive power stepped N times between two
   levels, each step typed at a random moment of the status frames' 40 ms period (as a user's
   change comes); for each step, the time from the console command to the first status frame whose
   forward power has crossed the middle of the two levels. The path is the whole chain: the
   simulated transceiver and amplifier, the amplifier link's polling, the supervisor pass and
   the frame. Reported against the supervisor's 40 ms period.
3. Stall: a raw client is let in and then reads nothing; while the server's sends run into
   the full socket, the supervisor's passes (console "timing") and the amplifier link's status
   polls ("amp< ST;" in the trace) are counted, and compared with a healthy window.
"""
import argparse
import asyncio
import os
import random
import re
import socket
import statistics
import sys
import threading
import time

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sim_process import SimProcess, percentile  # noqa: E402






def power_of(message):
    try:
        return float(message[2 + 16:2 + 22].decode())
    except ValueError:
        return None


async def healthy(port, passphrase, sim, changes, rng):
    async with websockets.connect("ws://127.0.0.1:%d/" % port, ping_interval=None, compression=None) as ws:
        await ws.send(passphrase)
        stamps = []

        async def beat():
            while True:
                await ws.send(b"HB" + bytes(8))
                await asyncio.sleep(1.0)

        beater = asyncio.ensure_future(beat())

        async def next_status():
            while True:
                m = await ws.recv()
                if isinstance(m, bytes) and m[:2] == b"ST":
                    return time.monotonic(), m

        # 1. the rate over ten seconds
        end = time.monotonic() + 10
        while time.monotonic() < end:
            t, m = await next_status()
            stamps.append(t)
        intervals = [1000 * (b - a) for a, b in zip(stamps, stamps[1:])]

        # 2. the latency of power steps, with the amplifier operating (attenuator step 0)
        await ws.send(b"STZUNAAT0")
        sim.type("key")
        levels = (1000, 4000)
        steady = {}
        for level in levels:
            sim.type("drive %d" % level)
            settle = time.monotonic() + 3
            while time.monotonic() < settle:
                t, m = await next_status()
                p = power_of(m)
            steady[level] = p
        middle = (steady[levels[0]] + steady[levels[1]]) / 2
        latencies = []
        for i in range(changes):
            level = levels[i % 2]
            rising = level == levels[1]
            # let the previous level settle, then step at a random phase of the status frames:
            # a change typed just after a frame would always wait the longest for the next one
            settle = time.monotonic() + 0.6
            while time.monotonic() < settle:
                await next_status()
            await asyncio.sleep(rng.uniform(0.0, 0.040))
            t0 = time.monotonic()
            sim.type("drive %d" % level)
            while True:
                t, m = await next_status()
                p = power_of(m)
                if p is not None and ((rising and p > middle) or (not rising and p < middle)):
                    latencies.append(1000 * (t - t0))
                    break
                if t - t0 > 5:
                    break
        sim.type("unkey")
        beater.cancel()
        return intervals, latencies, steady


def stalled(port, passphrase, seconds):
    # A small receive window from the start: the server's sends soon find the socket full.
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port))
    key = "dGhlIHNhbXBsZSBub25jZQ=="
    s.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-WebSocket-Version: 13\r\n"
               "Sec-WebSocket-Protocol: chat\r\nSec-WebSocket-Key: %s\r\nConnection: keep-alive, Upgrade\r\n"
               "Upgrade: websocket\r\n\r\n" % key).encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        answer += s.recv(1)
    mask = b"\x01\x02\x03\x04"
    body = passphrase.encode()
    s.sendall(bytes([0x81, 0x80 | len(body)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(body)))
    # The transceiver's spectrum too, so that the server has plenty to send.
    s.sendall(bytes([0x82, 10]) + b"STZUNAFT00")
    end = time.monotonic() + seconds
    ended = False
    while time.monotonic() < end:
        try:
            s.sendall(bytes([0x82, 10]) + b"HB" + bytes(8))
        except OSError:
            ended = True
            break
        time.sleep(0.5)
    s.close()
    return ended


def window(sim, seconds):
    sim.type("timing")
    polls0 = sim.count("amp< ST;")
    time.sleep(seconds)
    sim.type("timing")
    time.sleep(0.3)
    polls = sim.count("amp< ST;") - polls0
    m = re.findall(r"timing: (\d+) supervisor passes in ([0-9.]+) s, longest pass (\d+) us", sim.text())
    passes, span, longest = m[-1]
    return int(passes) / float(span), int(longest), polls / seconds


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", default=os.path.join(here, "..", "build", "vexmor-sim"))
    parser.add_argument("--changes", type=int, default=40)
    parser.add_argument("--stall-seconds", type=float, default=40)
    parser.add_argument("--seed", type=int, default=40)
    args = parser.parse_args()
    sim = SimProcess(args.sim, ["--remote", "0", "--trace"])
    try:
        passphrase = sim.wait_for(r"passphrase +(\S+)", 30).group(1)
        port = int(sim.wait_for(r"Listening on port (\d+)", 60).group(1))
        sim.wait_for(r"Timer thread started", 60)
        time.sleep(2)
        intervals, latencies, steady = asyncio.run(healthy(port, passphrase, sim, args.changes,
                                                           random.Random(args.seed)))
        print("status frames: %d intervals, median %.1f ms, p95 %.1f ms, max %.1f ms (period 40 ms)"
              % (len(intervals), statistics.median(intervals), percentile(intervals, 95), max(intervals)))
        print("power steps %s W -> status frame: %d steps, median %.1f ms, p95 %.1f ms, max %.1f ms"
              % ({k: v for k, v in steady.items()}, len(latencies), statistics.median(latencies),
                 percentile(latencies, 95), max(latencies)))
        rate, longest, polls = window(sim, args.stall_seconds)
        print("healthy window: %.1f supervisor passes/s, longest pass %d us, %.1f amplifier status polls/s"
              % (rate, longest, polls))
        t = threading.Thread(target=lambda: stalled(port, passphrase, args.stall_seconds + 2))
        t.start()
        time.sleep(1)
        rate, longest, polls = window(sim, args.stall_seconds)
        t.join()
        ended = "client stalled: frame not written, connection ended" in sim.text()
        print("stalled client: %.1f supervisor passes/s, longest pass %d us, %.1f amplifier status polls/s, "
              "connection ended by the server: %s" % (rate, longest, polls, ended))
    finally:
        sim.stop()


if __name__ == "__main__":
    sys.exit(main())
