#!/usr/bin/python3
"""An independent TLS peer (Python's ssl module) for the tests of the remote port's TLS.

Each command prints one JSON object:
  wss PORT PASSPHRASE   logs in over wss://127.0.0.1:PORT/ (python3-websockets), sends heartbeats
                        and counts their answers; the TLS version, cipher and the certificate's
                        SHA-256 fingerprint
  https PORT PATH       GET https://127.0.0.1:PORT/PATH: status, Content-Security-Policy, length
  garbage PORT          a TLS handshake record header and then bytes that are no handshake:
                        whether the server ended the connection, and within how many seconds
  stall PORT BYTES      the first BYTES of a real ClientHello, then nothing: whether (and after how
                        many seconds) the server ended the connection
The certificate is not verified: the tests compare its fingerprint instead.
"""
import asyncio
import hashlib
import http.client
import json
import os
import socket
import ssl
import struct
import sys
import time


def client_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def fingerprint(der):
    digest = hashlib.sha256(der).hexdigest().upper()
    return ":".join(digest[i:i + 2] for i in range(0, len(digest), 2))


def wait_end(sock, timeout):
    """Reads until the server ends the connection; the seconds it took, or None."""
    start = time.monotonic()
    sock.settimeout(0.2)
    while time.monotonic() - start < timeout:
        try:
            if sock.recv(4096) == b"":
                return time.monotonic() - start
        except socket.timeout:
            continue
        except OSError:
            return time.monotonic() - start
    return None


async def wss(port, passphrase):
    import websockets
    result = {"heartbeats": 0}
    async with websockets.connect("wss://127.0.0.1:%d/" % port, ssl=client_context(), ping_interval=None,
                                  open_timeout=20, max_size=None, compression=None) as ws:
        tls = ws.transport.get_extra_info("ssl_object")
        result["version"] = tls.version()
        result["cipher"] = tls.cipher()[0]
        result["fingerprint"] = fingerprint(tls.getpeercert(binary_form=True))
        await ws.send(passphrase)
        deadline = time.monotonic() + 20
        n = 0
        while result["heartbeats"] < 3 and time.monotonic() < deadline:
            n += 1
            await ws.send(b"HB" + struct.pack(">Q", n))
            try:
                while True:
                    message = await asyncio.wait_for(ws.recv(), timeout=1)
                    if isinstance(message, bytes) and message[:2] == b"HB":
                        result["heartbeats"] += 1
                        break
            except asyncio.TimeoutError:
                pass
    return result


def https(port, path):
    connection = http.client.HTTPSConnection("127.0.0.1", port, timeout=20, context=client_context())
    connection.request("GET", path)
    version = connection.sock.version()
    answer = connection.getresponse()
    body = answer.read()
    return {"status": answer.status, "csp": answer.getheader("Content-Security-Policy"), "length": len(body),
            "version": version}


def garbage(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=20)
    junk = os.urandom(300)
    sock.sendall(b"\x16\x03\x01" + struct.pack(">H", len(junk)) + junk)
    took = wait_end(sock, 20)
    return {"ended": took is not None, "seconds": took}


def stall(port, count):
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = client_context().wrap_bio(incoming, outgoing)
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    hello = outgoing.read()
    sock = socket.create_connection(("127.0.0.1", port), timeout=20)
    sock.sendall(hello[:count])
    took = wait_end(sock, 30)
    return {"hello": len(hello), "sent": min(count, len(hello)), "ended": took is not None, "seconds": took}


def main():
    command, port = sys.argv[1], int(sys.argv[2])
    if command == "wss":
        result = asyncio.run(wss(port, sys.argv[3]))
    elif command == "https":
        result = https(port, sys.argv[3])
    elif command == "garbage":
        result = garbage(port)
    elif command == "stall":
        result = stall(port, int(sys.argv[3]))
    else:
        raise SystemExit("unknown command " + command)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
