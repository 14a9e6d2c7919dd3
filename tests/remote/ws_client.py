#!/usr/bin/python3
"""A standard WebSocket client (python3-websockets) for the remote server's tests.

Connects to ws://127.0.0.1:PORT/, sends the passphrase as the first text frame, sends "HB"
heartbeats, collects the "ST" status frames, sends the given "ST" commands one after another and
prints one JSON object: the status frames seen (count, first and last text), the status text
after each command, the heartbeat answers and how the connection ended.
"""
import argparse
import asyncio
import json
import struct
import sys
import time

import websockets


def status_text(message):
    return message[2:].decode("ascii", "replace")


async def run(args):
    uri = "ws://127.0.0.1:%d/" % args.port
    result = {"status_frames": 0, "first": None, "last": None, "after": [], "heartbeats": 0,
              "other": {}, "closed": None}
    async with websockets.connect(uri, ping_interval=None, open_timeout=args.timeout,
                                  max_size=None, compression=None) as ws:
        await ws.send(args.passphrase)

        async def heartbeat():
            n = 0
            while True:
                n += 1
                await ws.send(b"HB" + struct.pack(">Q", n))
                await asyncio.sleep(args.heartbeat)

        beat = asyncio.ensure_future(heartbeat())
        commands = list(args.send)
        waiting_for = None
        seen_after = 0
        deadline = time.monotonic() + args.timeout
        try:
            while time.monotonic() < deadline:
                try:
                    message = await asyncio.wait_for(ws.recv(), timeout=deadline - time.monotonic())
                except asyncio.TimeoutError:
                    break
                if isinstance(message, str):
                    result["other"]["text"] = result["other"].get("text", 0) + 1
                    continue
                kind = message[:2].decode("ascii", "replace")
                if kind == "HB":
                    result["heartbeats"] += 1
                    continue
                if kind != "ST":
                    result["other"][kind] = result["other"].get(kind, 0) + 1
                    continue
                result["status_frames"] += 1
                text = status_text(message)
                if result["first"] is None:
                    result["first"] = text
                result["last"] = text
                if waiting_for is not None:
                    seen_after += 1
                    # The command has been acted upon once a few passes have gone by.
                    if seen_after >= args.settle:
                        result["after"].append({"command": waiting_for, "status": text})
                        waiting_for = None
                if waiting_for is None and result["status_frames"] >= args.settle:
                    if commands:
                        waiting_for = commands.pop(0)
                        seen_after = 0
                        await ws.send(b"ST" + waiting_for.encode("ascii"))
                    elif result["status_frames"] >= args.frames:
                        break
        except websockets.ConnectionClosed as e:
            result["closed"] = e.code
        finally:
            beat.cancel()
    return result


async def wrong(args):
    """Sends a wrong passphrase: the server must close without sending any status frame."""
    uri = "ws://127.0.0.1:%d/" % args.port
    result = {"status_frames": 0, "closed": None}
    async with websockets.connect(uri, ping_interval=None, open_timeout=args.timeout,
                                  compression=None) as ws:
        await ws.send(args.passphrase)
        try:
            while True:
                message = await asyncio.wait_for(ws.recv(), timeout=args.timeout)
                if isinstance(message, bytes) and message[:2] == b"ST":
                    result["status_frames"] += 1
        except websockets.ConnectionClosed as e:
            result["closed"] = e.code
        except asyncio.TimeoutError:
            result["closed"] = "timeout"
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--passphrase", required=True)
    parser.add_argument("--send", action="append", default=[], help="an ST command text")
    parser.add_argument("--frames", type=int, default=20, help="status frames to see at least")
    parser.add_argument("--settle", type=int, default=8, help="status frames to wait after a command")
    parser.add_argument("--heartbeat", type=float, default=0.1, help="seconds between heartbeats")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--expect-refusal", action="store_true")
    args = parser.parse_args()
    result = asyncio.run(wrong(args) if args.expect_refusal else run(args))
    json.dump(result, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
