#!/usr/bin/python3
"""The supervisor loop's longest pass on vexmor-sim, with the board's probes answering and hung.

usage: bench/probe_stall.py [--sim build/vexmor-sim] [--seconds 70]

Starts vexmor-sim in real time and reads the console's "timing" (supervisor passes and the
longest pass since it was last asked) over a window of --seconds with the probes answering, then
over another after "probes hang" (my_zuna and my_temp never end: each probe runs into its bound).
The window spans at least one temperature probe after a hang (they are retried a minute later)
and the LAN probe with the information file (every two minutes) when it is long enough. Limit:
the longest pass under 10 ms in both windows.
"""
import argparse
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sim_process import SimProcess  # noqa: E402

TIMING = r"timing: (\d+) supervisor passes in ([0-9.]+) s, longest pass (\d+) us"


def window(sim, seconds):
    sim.type("timing")
    time.sleep(0.5)
    start = len(re.findall(TIMING, sim.text()))
    time.sleep(seconds)
    sim.type("timing")
    end = time.monotonic() + 5
    while time.monotonic() < end and len(re.findall(TIMING, sim.text())) <= start:
        time.sleep(0.1)
    passes, span, longest = re.findall(TIMING, sim.text())[-1]
    return int(passes) / float(span), int(longest)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", default=os.path.join(here, "..", "build", "vexmor-sim"))
    parser.add_argument("--seconds", type=float, default=70)
    args = parser.parse_args()
    sim = SimProcess(args.sim, ["--remote", "0", "--status-every", "3600"])
    try:
        sim.wait_for(r"Timer thread started", 120)
        time.sleep(5)
        for label, command in (("probes answering", None), ("probes hung", "probes hang")):
            if command:
                sim.type(command)
            rate, longest = window(sim, args.seconds)
            print("%-17s %.1f supervisor passes/s, longest pass %.2f ms (limit 10 ms: %s)"
                  % (label, rate, longest / 1000.0, "met" if longest < 10000 else "NOT met"))
    finally:
        sim.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
