#!/usr/bin/env python3
"""The amplifier link's polling rate on vexmor-sim with its control port quiet, then under a flood of clients.

usage: bench/ampctl_flood.py [--sim PATH] [--seconds N]

Runs vexmor-sim in real time with the control port on a free port and the amplifier line's
trace on, waits for the start-up (about 15 s), then measures two windows of N seconds (default
20) each:

  quiet    no client at all
  flood    three clients asking "f l SWR l PWRFORWARD l FAULT \\get_powerstat" back to back as
           fast as the port answers, one asking for standby, operate and the error reset in a
           loop, one thread opening and dropping batches of 100 connections, one sending binary
           garbage and over-long lines on new connections

and prints, per window, the status polls per second the simulated amplifier received ("amp< ST;"
in the trace), every command per second ("amp< "), and for the flood the answers per second the
port gave and the connections it turned away or ended.
"""
import argparse
import os
import re
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sim_process import SimProcess  # noqa: E402


def client_loop(port, stop, counter, line, replies, tally):
    """Sends line over and over on one connection and hands each of its replies lines to tally;
    connects again whenever the server lets the client go."""
    while not stop.is_set():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                f = s.makefile("rb")
                while not stop.is_set():
                    s.sendall(line)
                    for _ in range(replies):
                        answer = f.readline()
                        if not answer:
                            raise ConnectionError("closed")
                        tally(answer)
        except OSError:
            counter["ended"] += 1
            time.sleep(0.01)


def ask_loop(port, stop, counter):
    def tally(answer):
        counter["answers"] += 1
    client_loop(port, stop, counter, b"f l SWR l PWRFORWARD l FAULT \\get_powerstat\n", 5, tally)


def change_loop(port, stop, counter):
    def tally(answer):
        counter["changes"] += answer == b"RPRT 0\n"
        counter["refusals"] += answer == b"RPRT -9\n"
    client_loop(port, stop, counter, b"\\set_powerstat 4 \\set_powerstat 2 R 1\n", 3, tally)


def connect_storm(port, stop, counter):
    while not stop.is_set():
        batch = []
        for _ in range(100):
            try:
                batch.append(socket.create_connection(("127.0.0.1", port), timeout=5))
            except OSError:
                counter["refused"] += 1
        for s in batch:
            s.close()
        counter["storms"] += 1


def garbage(port, stop, counter):
    junk = bytes((0x80 + (i * 37) % 0x7F) if i % 7 else 10 for i in range(4000)) + b"x" * 1000
    while not stop.is_set():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                s.sendall(junk)
                while s.recv(65536):
                    pass
        except OSError:
            pass
        counter["garbage"] += 1


def window(sim, seconds):
    before_st, before_all = sim.count("amp< ST;"), sim.count("amp< ")
    time.sleep(seconds)
    return (sim.count("amp< ST;") - before_st) / seconds, (sim.count("amp< ") - before_all) / seconds


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", default=os.path.join(here, "..", "build", "vexmor-sim"))
    parser.add_argument("--seconds", type=float, default=20)
    args = parser.parse_args()
    sim = SimProcess(args.sim, ["--ampctl", "0"])
    try:
        port = int(sim.wait_for(r"Control port listening on 127\.0\.0\.1:(\d+)", 60).group(1))
        sim.wait_for(r"\[sim\] ", 60)
        time.sleep(20)  # the start-up's waits and command list are over
        sim.type("status off")
        sim.type("trace on")
        time.sleep(2)
        quiet = window(sim, args.seconds)
        stop = threading.Event()
        counter = {"answers": 0, "ended": 0, "refused": 0, "storms": 0, "garbage": 0, "changes": 0, "refusals": 0}
        threads = [threading.Thread(target=ask_loop, args=(port, stop, counter)) for _ in range(3)]
        threads += [threading.Thread(target=change_loop, args=(port, stop, counter))]
        threads += [threading.Thread(target=connect_storm, args=(port, stop, counter)),
                    threading.Thread(target=garbage, args=(port, stop, counter))]
        for t in threads:
            t.start()
        time.sleep(2)
        answers_before = counter["answers"]
        switches_before = sim.count("amp< AB")
        flood = window(sim, args.seconds)
        switches = (sim.count("amp< AB") - switches_before) / args.seconds
        answers = (counter["answers"] - answers_before) / args.seconds
        stop.set()
        for t in threads:
            t.join(10)
        print("window  ST polls/s  commands/s")
        print("quiet   %10.1f  %10.1f" % quiet)
        print("flood   %10.1f  %10.1f" % flood)
        print("flood: %.0f answers/s to the asking clients; %d batches of 100 connections, %d garbage "
              "connections, %d asking connections ended" % (answers, counter["storms"], counter["garbage"],
                                                            counter["ended"]))
        dropped = len(re.findall(r"further connections closed", sim.text()))
        print("log lines of turned-away connections (one per 100): %d" % dropped)
        print("changes: %d answered RPRT 0 (most of them no change: the state asked was the state "
              "already or on its way), %d refused as too soon; %.1f standby/operate commands/s reached the amplifier; "
              "'command queue full' in the log: %d"
              % (counter["changes"], counter["refusals"], switches, sim.count("command queue full")))
    finally:
        sim.stop()


if __name__ == "__main__":
    main()
