#!/usr/bin/python3
"""Processor time and wakeups of every named thread of an idle vexmor-sim, in real time.

usage: bench/thread_cpu.py [--sim build/vexmor-sim] [--seconds 60] [--mode local|remote|both] [--runs 1]

Starts vexmor-sim on a board root of its own (both links up: the amplifier and the companion
transceiver's EXT IO; no remote client), in local mode (LocalRemote 0) or in remote mode
(LocalRemote 1: audio, USB CAT and the sample stream run too), waits until the start-up is over,
and reads every thread's run time and context switches at the start and at the end of a window
of --seconds: /proc/PID/task/TID/schedstat (nanoseconds on a processor; utime + stime of
.../stat where the kernel keeps no schedstat) and voluntary_ctxt_switches /
nonvoluntary_ctxt_switches of .../status. A voluntary switch is a sleep: the thread's wakeups per
second are its voluntary switches per second; the nonvoluntary ones (it was preempted) are
shown beside them.

Threads are grouped by name. The simulated board's threads are named "sim-..."; the rest are
the controller's own, which is what the totals judge: at most 0.5 processor seconds per minute
in local mode and 1.0 in remote mode. With --runs N each mode runs N times and the totals'
median is reported as well.
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sim_process import SimProcess  # noqa: E402

LIMITS = {"local": 0.5, "remote": 1.0}
TICKS = os.sysconf("SC_CLK_TCK")


def read_task(path):
    """(name, processor seconds, voluntary switches, nonvoluntary switches) of one thread."""
    with open(os.path.join(path, "stat")) as f:
        stat = f.read()
    name = stat[stat.index("(") + 1:stat.rindex(")")]
    fields = stat[stat.rindex(")") + 2:].split()
    cpu = (int(fields[11]) + int(fields[12])) / TICKS  # utime and stime
    try:
        with open(os.path.join(path, "schedstat")) as f:
            cpu = int(f.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        pass
    voluntary = nonvoluntary = 0
    with open(os.path.join(path, "status")) as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                voluntary = int(line.split()[1])
            elif line.startswith("nonvoluntary_ctxt_switches:"):
                nonvoluntary = int(line.split()[1])
    return name, cpu, voluntary, nonvoluntary


def snapshot(pid):
    tasks = {}
    base = "/proc/%d/task" % pid
    for tid in os.listdir(base):
        try:
            tasks[int(tid)] = read_task(os.path.join(base, tid))
        except (OSError, ValueError):
            pass  # the thread ended meanwhile
    return tasks


def measure(sim_path, mode, seconds):
    settings = "LocalRemote: %d\n" % (1 if mode == "remote" else 0)
    sim = SimProcess(sim_path, ["--remote", "0", "--status-every", "3600"], settings=settings)
    try:
        sim.wait_for(r"Timer thread started", 120)
        if mode == "remote":
            sim.wait_for(r"Remote (GO|ERROR)!", 60)
        time.sleep(8)  # the start-up's last pauses and first probes
        before = snapshot(sim.proc.pid)
        t0 = time.monotonic()
        time.sleep(seconds)
        after = snapshot(sim.proc.pid)
        wall = time.monotonic() - t0
    finally:
        sim.stop()
    groups = {}
    for tid, (name, cpu, vol, nonvol) in after.items():
        b = before.get(tid, (name, 0.0, 0, 0))  # a thread started in the window counts from 0
        g = groups.setdefault(name, [0, 0.0, 0, 0])
        g[0] += 1
        g[1] += cpu - b[1]
        g[2] += vol - b[2]
        g[3] += nonvol - b[3]
    return wall, groups


def report(mode, wall, groups):
    print("%s mode, %.1f s window" % (mode, wall))
    print("  %-16s %7s %12s %10s %10s" % ("thread", "count", "cpu s/min", "wakeups/s", "preempt/s"))
    own = [0.0, 0.0]
    sim = [0.0, 0.0]
    for name, (count, cpu, vol, nonvol) in sorted(groups.items(), key=lambda kv: -kv[1][1]):
        per_min = cpu * 60 / wall
        print("  %-16s %7d %12.3f %10.1f %10.1f" % (name, count, per_min, vol / wall, nonvol / wall))
        total = sim if name.startswith("sim-") else own
        total[0] += per_min
        total[1] += vol / wall
    limit = LIMITS[mode]
    print("  controller's threads: %.3f cpu s/min (limit %.1f: %s), %.0f wakeups/s" %
          (own[0], limit, "met" if own[0] <= limit else "NOT met", own[1]))
    print("  simulated board's threads: %.3f cpu s/min, %.0f wakeups/s" % (sim[0], sim[1]))
    return own


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", default=os.path.join(here, "..", "build", "vexmor-sim"))
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--mode", choices=["local", "remote", "both"], default="both")
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    modes = ["local", "remote"] if args.mode == "both" else [args.mode]
    for mode in modes:
        totals = []
        for _ in range(args.runs):
            wall, groups = measure(args.sim, mode, args.seconds)
            totals.append(report(mode, wall, groups))
        if args.runs > 1:
            print("%s mode, median of %d runs: controller's threads %.3f cpu s/min, %.0f wakeups/s (limit %.1f)" %
                  (mode, args.runs, statistics.median(t[0] for t in totals), statistics.median(t[1] for t in totals),
                   LIMITS[mode]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
