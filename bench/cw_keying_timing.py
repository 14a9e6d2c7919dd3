#!/usr/bin/python3
"""Remote CW keying measured on vexmor-sim in real time.

usage: bench/cw_keying_timing.py [--sim build/vexmor-sim] [--words 10] [--wpm 25] [--jitter-ms 30]

A python3-websockets client keys "PARIS" (the standard word, 50 dit lengths) --words times at
--wpm as "CW" events ('T' key down, 'R' key up) stamped with its own clock (which runs 12345 s
behind this machine's, as another computer's might), and sends each one late by a random
network delay of 0 .. --jitter-ms. The simulated transceiver's CAT port records the wall-clock
time at which each "CI2;" / "CI0;" arrives ("catport keys" on the console); the client notes
on this machine's clock when it really sent each event. Reported:

- the error of every key edge against the client's rhythm: (arrival at the port - client time
  stamp) minus its median, which is the constant delay (audio buffering plus the first key-down's
  network delay);
- the error of every element's length (key down to key up) against the client's;
- the constant delay itself;
- the client's real send time against its time stamps (the network delay it applied), the port's
  edge after each send, and the events sent too late for their edge to be on time.
"""
import argparse
import asyncio
import os
import random
import re
import statistics
import struct
import sys
import time

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sim_process import SimProcess, percentile  # noqa: E402

CLIENT_CLOCK_OFFSET_S = -12345.0
MORSE = {"P": ".--.", "A": ".-", "R": ".-.", "I": "..", "S": "..."}




def keying(words, dit_s):
    """(offset from the start in seconds, 'T' or 'R') for each key edge of the words."""
    events = []
    t = 0.0
    for _ in range(words):
        for letter in "PARIS":
            for i, symbol in enumerate(MORSE[letter]):
                length = dit_s if symbol == "." else 3 * dit_s
                events.append((t, "T"))
                events.append((t + length, "R"))
                t += length + dit_s  # one dit between the elements of a letter
            t += 2 * dit_s  # three between letters
        t += 4 * dit_s  # seven between words
    return events




async def send_keying(port, events, jitter_s, rng):
    async with websockets.connect("ws://127.0.0.1:%d/" % port, ping_interval=None, compression=None) as ws:
        await ws.send("Abench7")
        while True:  # the first status frame: the passphrase was taken
            m = await ws.recv()
            if isinstance(m, bytes) and m[:2] == b"ST":
                break
        # The frames the server keeps sending are read all along, as a client does: one that
        # stops reading is let go by the server.
        async def drain():
            while True:
                await ws.recv()

        reader = asyncio.ensure_future(drain())
        start = time.time() + 0.5
        sent = []
        last_send = 0.0
        for offset, kind in events:
            planned = start + offset
            send_at = max(last_send, planned + rng.uniform(0.0, jitter_s))  # TCP keeps the order
            delay = send_at - time.time()
            if delay > 0:
                await asyncio.sleep(delay)
            client = planned + CLIENT_CLOCK_OFFSET_S
            sec = int(client)
            usec = int(round((client - sec) * 1e6))
            if usec >= 1000000:
                sec, usec = sec + 1, usec - 1000000
            sent_at = time.time()
            await ws.send(b"CW" + struct.pack(">II", sec, usec) + kind.encode())
            last_send = time.time()
            sent.append((client, kind, sent_at))
            if len(sent) % 40 == 0:
                await ws.send(b"HB" + bytes(8))
        await asyncio.sleep(2.0)
        reader.cancel()
        return sent


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", default=os.path.join(os.path.dirname(__file__), "..", "build", "vexmor-sim"))
    parser.add_argument("--words", type=int, default=10)
    parser.add_argument("--wpm", type=float, default=25.0)
    parser.add_argument("--jitter-ms", type=float, default=30.0)
    parser.add_argument("--seed", type=int, default=817)
    args = parser.parse_args()
    dit_s = 1.2 / args.wpm
    sim = SimProcess(args.sim, ["--remote", "0"], settings="LocalRemote: 1\nTcpPort: 0\nEnableKeyb: 0\nAudioIn: null\nAudioOut: null\nPassphrase: Abench7\n")
    try:
        port = int(sim.wait_for(r"Listening on port (\d+)", 120).group(1))
        sim.wait_for(r"OK works->catFD=", 120)
        sim.wait_for(r"CW function entered", 60)
        sim.type("catport keys")  # clears what the start-up did
        sim.wait_for(r"keys end", 10)
        events = keying(args.words, dit_s)
        sent = asyncio.run(send_keying(port, events, args.jitter_ms / 1000.0, random.Random(args.seed)))
        mark = len(sim.text())
        sim.type("catport keys")
        end = time.monotonic() + 10
        while time.monotonic() < end and "keys end" not in sim.text()[mark:]:
            time.sleep(0.1)
        edges = re.findall(r"key (down|up) C (\d+)", sim.text()[mark:])
    finally:
        sim.stop()
    # The end of the session keys up once more ("CI0;"), after the last event's own key up.
    if len(edges) == len(sent) + 1 and edges[-1][0] == "up" and sent and sent[-1][1] == "R":
        edges = edges[:-1]
    if len(edges) != len(sent):
        print("the port saw %d key edges for %d events sent" % (len(edges), len(sent)))
        return 1
    for (client, kind, _), (state, _) in zip(sent, edges):
        if (kind == "T") != (state == "down"):
            print("the key edges came in another order than they were sent")
            return 1
    offsets = [int(us) / 1e6 - client for (client, _, _), (_, us) in zip(sent, edges)]
    constant = statistics.median(offsets)
    errors = [1000 * abs(o - constant) for o in offsets]
    lengths = []
    for i in range(0, len(sent) - 1, 2):
        client_length = sent[i + 1][0] - sent[i][0]
        port_length = (int(edges[i + 1][1]) - int(edges[i][1])) / 1e6
        lengths.append(1000 * abs(port_length - client_length))
    print("CW keying on vexmor-sim: %d words of PARIS at %g wpm (dit %.0f ms), %d key edges, network jitter 0..%g ms"
          % (args.words, args.wpm, dit_s * 1000, len(sent), args.jitter_ms))
    print("constant delay (audio buffering + first key-down's network delay, clocks' offset removed): %.1f ms"
          % (1000 * (constant - (-CLIENT_CLOCK_OFFSET_S))))
    print("edge error against the client's rhythm: median %.2f ms, 95th percentile %.2f ms, max %.2f ms"
          % (statistics.median(errors), percentile(errors, 95), max(errors)))
    print("element length error: median %.2f ms, 95th percentile %.2f ms, max %.2f ms"
          % (statistics.median(lengths), percentile(lengths, 95), max(lengths)))
    # When the client really sent each event (this machine's clock, as the port's), against the
    # rhythm it asked for and against the edge the port saw.
    send_delays = [1000 * (at - (client - CLIENT_CLOCK_OFFSET_S)) for client, _, at in sent]
    after_send = [1000 * (int(us) / 1e6 - at) for (_, _, at), (_, us) in zip(sent, edges)]
    late = sum(1 for client, _, at in sent if at > client + constant)  # its edge is due at client + constant
    print("client's send after its own time stamp (network delay applied): median %.2f ms, max %.2f ms"
          % (statistics.median(send_delays), max(send_delays)))
    print("port's edge after the client's send: min %.2f ms, median %.2f ms, 95th percentile %.2f ms, max %.2f ms"
          % (min(after_send), statistics.median(after_send), percentile(after_send, 95), max(after_send)))
    print("events sent later than the constant delay allows (their edge cannot be on time): %d of %d" % (late, len(sent)))
    print("target: 95th percentile below 2 ms: %s" % ("met" if percentile(errors, 95) < 2.0 else "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
