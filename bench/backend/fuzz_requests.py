#!/usr/bin/env python3
"""Throws malformed request heads at velkor-backend and checks that every answer is a JSON error
with a sensible status, that nothing crashes and that the service keeps serving.

Usage: python3 bench/backend/fuzz_requests.py [--binary build-test/src/backend/velkor-backend]
       [--rounds 5000] [--seed 1]
"""

import argparse
import json
import os
import random
import socket
import subprocess
import tempfile
import time

EXPECTED = {400, 401, 404, 405, 429, 431}


def mutations(rng):
    name = rng.choice([b"Ninja", b"Corbeau%20Rouge", b"%C3%A9", b"a" * 64])
    pieces = [
        lambda: b"GET /v1/stats/" + rng.choice([b"%", b"%G1", b"%4", b"%%", b"%C3", b"%ED%A0%80", b"%F4%90%80%80", b"%00", b"%7F", b"%C2%80"]) + b" HTTP/1.1\r\nHost: a\r\n\r\n",
        lambda: b"GET /v1/stats/" + bytes(rng.randrange(256) for _ in range(rng.randrange(1, 40))) + b" HTTP/1.1\r\nHost: a\r\n\r\n",
        lambda: b"GET /v1/stats/" + b"x" * rng.choice([65, 200, 8000, 9000, 20000]) + b" HTTP/1.1\r\nHost: a\r\n\r\n",
        lambda: b"GET /v1/stats/" + name + b" HTTP/1.1\r\nHost: a\r\nX: " + b"y" * rng.choice([100, 8000, 9000]) + b"\r\n\r\n",
        lambda: b"GET /v1/stats/" + name + b" HTTP/1.1\r\n" + b"".join(b"H%d: v\r\n" % i for i in range(rng.choice([10, 500, 2000]))) + b"\r\n",
        lambda: b"GET /v1/stats/" + name + b"\x00 HTTP/1.1\r\nHost: a\r\n\r\n",
        lambda: b"GET /v1/stats/" + name + b" HTTP/1.1\r\nHost: \x00\xff\r\n\r\n",
        lambda: bytes(rng.randrange(256) for _ in range(rng.randrange(1, 300))),
        lambda: rng.choice([b"POST", b"DELETE", b"BREW", b"G\x00T", b"\xff\xfe"]) + b" /v1/stats/" + name + b" HTTP/1.1\r\nHost: a\r\n\r\n",
        lambda: b"GET /v1/stats/" + name + rng.choice([b" HTTP/9.9", b" HTTP/1.1 extra", b"", b" http/1.1"]) + b"\r\nHost: a\r\n\r\n",
        lambda: b"GET /v1/stats/" + name + b" HTTP/1.1\r\nHost: a\r\nContent-Length: " + rng.choice([b"-1", b"99999999999999999999", b"abc", b"5"]) + b"\r\n\r\nabc",
        lambda: b"GET /v1/stats/" + name + b" HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        lambda: b"GET /v1/stats/" + name + b" HTTP/1.1\nHost: a\n\n",
    ]
    return rng.choice(pieces)()


def exchange(port, data, timeout=10.0):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        try:
            sock.sendall(data)
            sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        chunks = []
        try:
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
        except (ConnectionResetError, socket.timeout):
            pass
    return b"".join(chunks)


def check(answer, data, seen):
    if not answer:
        seen["no answer"] = seen.get("no answer", 0) + 1
        return
    head, _, body = answer.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1])
    seen[status] = seen.get(status, 0) + 1
    assert status in EXPECTED, (status, data[:80])
    assert b"application/json; charset=utf-8" in head, (head, data[:80])
    # Several answers may come back to back when the input held several requests.
    first = body.split(b"HTTP/1.1 ")[0]
    assert "error" in json.loads(first), (body[:200], data[:80])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build-test/src/backend/velkor-backend")
    parser.add_argument("--rounds", type=int, default=5000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, VELKOR_BACKEND_LISTEN="127.0.0.1:0", XDG_CONFIG_HOME=home,
                   VELKOR_BACKEND_CLIENT_BURST="100000000", VELKOR_BACKEND_CLIENT_RATE_PER_MINUTE="100000000",
                   VELKOR_BACKEND_REQUEST_READ_TIMEOUT_MS="500")
        # The request log goes to a file: a pipe nobody reads would fill and hold the service.
        log_path = os.path.join(home, "service.log")
        log = open(log_path, "wb")
        service = subprocess.Popen([args.binary], env=env, stdout=log, stderr=subprocess.DEVNULL)
        port = None
        for _ in range(200):
            with open(log_path, "rb") as first:
                line = first.readline()
            if line.endswith(b"\n"):
                port = json.loads(line)["port"]
                break
            time.sleep(0.05)
        assert port, "the service did not start"
        seen = {}
        started = time.monotonic()
        for round_number in range(args.rounds):
            data = mutations(rng)
            check(exchange(port, data), data, seen)
            if round_number % 500 == 0:
                sane = exchange(port, b"GET /v1/stats/Ninja HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
                assert sane.startswith(b"HTTP/1.1 401"), sane[:80]
            assert service.poll() is None, "the service died"
        service.terminate()
        code = service.wait(timeout=15)
        log.close()
        print(json.dumps({"rounds": args.rounds, "seconds": round(time.monotonic() - started, 1),
                          "statuses": {str(k): v for k, v in sorted(seen.items(), key=str)},
                          "exit": code}))
        assert code == 0


if __name__ == "__main__":
    main()
