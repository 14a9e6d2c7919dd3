#!/usr/bin/env python3
"""A checked soak of vexmor-sim: types the console's faults of both links in turn and judges the
amplifier link from the simulated micro's trace of the lines.

For every fault typed it reports how long the status polling was interrupted (the longest gap
between two status polls that the micro answered and that were followed by another command,
which shows the reply was taken) against what the retry rule allows (one reply time-out for each
send the fault leaves unanswered), and whether any command went out twice in a row outside the
retries of the fault itself, the mark of a link shifted by one reply. It samples the process's
resident memory and prints it at the start and at the end.

    bench/sim_soak_check.py [--seconds 600] [--sim build/vexmor-sim] [--every 20]
"""
import argparse
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time

FAULTS = [
    "ampfault late", "ampfault noreply 3", "ampfault badcrc 2", "ampfault garbage 2",
    "ampfault lowercrc 2", "ampfault refused 2", "ampfault late 1 ST", "ampfault noreply 6",
    "silent on", "silent off", "damage noise 3", "damage kind 2", "damage start 2", "stall 10",
    "resume", "damage type 2",
]

REPLY_TIMEOUT_S = 1.5


def allowance_s(fault):
    """How long the retry rule may keep the status polling away after a fault: one reply time-out
    for every send the fault leaves unanswered (a late reply counts as one), and half a second for
    the pauses and the machine."""
    words = fault.split()
    if words[:2] == ["ampfault", "noreply"]:
        unanswered = int(words[2]) if len(words) > 2 else 1
    elif words[:2] == ["ampfault", "late"]:
        unanswered = 1
    else:
        unanswered = 0
    return unanswered * REPLY_TIMEOUT_S + 0.5


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=int, default=600)
    ap.add_argument("--sim", default="build/vexmor-sim")
    ap.add_argument("--every", type=int, default=20)
    args = ap.parse_args()

    root = tempfile.mkdtemp(prefix="vexmor-soak-check-")
    proc = subprocess.Popen([args.sim, "--root", os.path.join(root, "root"), "--trace"],
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True, errors="replace", bufsize=1)
    lines = queue.Queue()

    def reader():
        for line in proc.stderr:
            lines.put((time.monotonic(), line.rstrip("\n")))
        lines.put(None)

    threading.Thread(target=reader, daemon=True).start()

    commands = []  # (time, text) of every command the micro received
    retries = []   # times of the controller's retry and give-up lines
    unmatched = 0  # replies the controller refused for their letters
    faults = []    # (time, text) of every fault typed

    def drain():
        nonlocal unmatched
        while True:
            try:
                item = lines.get_nowait()
            except queue.Empty:
                return True
            if item is None:
                return False
            t, line = item
            if line.startswith("amp< "):
                commands.append((t, line[5:]))
            elif "RETRAY" in line:
                retries.append(t)
            elif "cmd non riconosciuto" in line:
                unmatched += 1

    start = time.monotonic()
    while time.monotonic() - start < 30:  # start-up and the first status polls
        time.sleep(0.2)
        drain()
    rss_start = rss_kb(proc.pid)
    print(f"t=0 s rss {rss_start} kB", flush=True)
    t0 = time.monotonic()
    next_fault = 0
    while time.monotonic() - t0 < args.seconds:
        deadline = t0 + (next_fault + 1) * args.every
        while time.monotonic() < deadline:
            time.sleep(0.1)
            if not drain():
                print("vexmor-sim ended early", file=sys.stderr)
                return 1
        text = FAULTS[next_fault % len(FAULTS)]
        proc.stdin.write(text + "\n")
        proc.stdin.flush()
        faults.append((time.monotonic(), text))
        print(f"t={int(time.monotonic() - t0)} s rss {rss_kb(proc.pid)} kB typed: {text}", flush=True)
        next_fault += 1
    time.sleep(args.every)  # let the last fault play out
    drain()
    rss_end = rss_kb(proc.pid)
    proc.stdin.close()
    proc.terminate()
    proc.wait(timeout=20)
    drain()

    # Status polls whose reply was taken: an "ST;" followed by a command other than a new "ST;".
    taken = [commands[i][0] for i in range(len(commands) - 1)
             if commands[i][1] == "ST;" and commands[i + 1][1] != "ST;"]
    print()
    print(f"{'fault':24} {'longest status gap':>19} {'allowed':>8} {'doubled sends':>14}")
    over = 0
    doubled_total = 0
    for i, (t, text) in enumerate(faults):
        end = faults[i + 1][0] if i + 1 < len(faults) else t + args.every
        window = [x for x in taken if t - 1 <= x <= end]
        gap = max((b - a for a, b in zip(window, window[1:])), default=float("inf"))
        allowed = allowance_s(text)
        over += gap > allowed
        # A command sent twice in a row is a retry when a retry line was logged near it; any other
        # is a doubled send.
        doubled = 0
        for (ta, ca), (tb, cb) in zip(commands, commands[1:]):
            if t <= tb < end and ca == cb and ca != "ST;" and not any(abs(r - tb) < 0.2 for r in retries):
                doubled += 1
        doubled_total += doubled
        print(f"{text:24} {gap:18.2f}s {allowed:7.1f}s {doubled:14d}")
    print()
    print(f"commands seen: {len(commands)}, status replies taken: {len(taken)}")
    print(f"faults whose status gap passed its allowance: {over}")
    print(f"replies refused as unrecognised (wrong letters or garbage): {unmatched}")
    print(f"commands sent twice outside a retry: {doubled_total}")
    print(f"resident memory: start {rss_start} kB, end {rss_end} kB")
    ok = over == 0 and doubled_total == 0
    print("soak: " + ("ok" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
