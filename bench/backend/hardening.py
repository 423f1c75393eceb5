#!/usr/bin/env python3
"""Hostile clients against one velkor-backend on loopback, for bench/backend/hardening.sh.

  chunk-extension PORT PID MB      one request whose chunk extension is MB megabytes
  idle-sockets PORT PID COUNT S    COUNT idle connections held S seconds
  flood PORT ADDRESSES SECONDS     ADDRESSES loopback addresses asking for new names, and one
                                   more asking for a new name every two seconds
  joiner PORT ADDRESSES            ADDRESSES loopback addresses asking for new names; one of them
                                   asks for a name a user then asks for too, and a bystander
                                   asks for another
Prints figures, and fails when a step could not run: no reply to measure, no connection held,
no request made.
"""

import http.client
import resource
import socket
import statistics
import sys
import threading
import time


def status_of(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return line.split()[1] + " kB"
    return "?"


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / 100  # utime + stime, in clock ticks


def chunk_extension(port, pid, megabytes):
    before = status_of(pid, "VmRSS")
    sock = socket.create_connection(("127.0.0.1", port))
    sock.sendall(b"GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n1;e=")
    piece = b"x" * (1 << 20)
    sent = 0
    started = time.monotonic()
    try:
        for _ in range(megabytes):
            sock.sendall(piece)
            sent += 1
        sock.sendall(b"\r\na\r\n0\r\n\r\n")
    except OSError as error:
        print(f"  sending stopped after {sent} MB: {error.strerror}")
    sock.settimeout(30)
    try:
        reply = sock.recv(200).split(b"\r\n", 1)[0].decode()
    except OSError as error:
        reply = f"no reply ({error.strerror})"
    sock.close()
    print(f"  reply: {reply} after {time.monotonic() - started:.1f} s")
    print(f"  RSS before: {before}; peak RSS (VmHWM) after: {status_of(pid, 'VmHWM')}")
    return reply.startswith("HTTP/1.1 ")


def probe(port):
    started = time.monotonic()
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=3,
                                                source_address=("127.0.0.250", 0))
        connection.request("GET", "/v1/stats/Corbeau")
        answer = f"{connection.getresponse().status}"
    except OSError as error:
        answer = f"no answer ({error})"
    return answer + f" in {time.monotonic() - started:.2f} s"


def idle_sockets(port, pid, count, seconds):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    sockets, failed = [], 0
    # From 50 addresses, so that no one of them reaches the per-address cap.
    for i in range(count):
        try:
            sockets.append(socket.create_connection(("127.0.0.1", port), timeout=2,
                                                    source_address=(f"127.0.0.{10 + i % 50}", 0)))
        except OSError:
            failed += 1
    time.sleep(1)
    cpu_before, wall_before = cpu_seconds(pid), time.monotonic()
    probes = [probe(port)]
    time.sleep(min(3, seconds / 3))
    probes.append(probe(port))
    time.sleep(max(0, seconds - (time.monotonic() - wall_before)))
    cpu = (cpu_seconds(pid) - cpu_before) / (time.monotonic() - wall_before)
    closed, refused = 0, {}
    for sock in sockets:
        sock.setblocking(False)
        received = b""
        try:
            while chunk := sock.recv(4096):
                received += chunk
            closed += 1
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
        if received:
            status = received.split(b" ", 2)[1].decode()
            refused[status] = refused.get(status, 0) + 1
    print(f"  {len(sockets)} connected ({failed} failed to connect), {closed} closed by the "
          f"service after {seconds} s; replies to them by status: {refused}")
    print(f"  service CPU while they were held: {cpu * 100:.0f} %")
    print(f"  a request 1 s after they connected: {probes[0]}; 4 s after: {probes[1]}")
    print(f"  descriptors of the service: {len(__import__('os').listdir(f'/proc/{pid}/fd'))}")
    for sock in sockets:
        sock.close()
    return bool(sockets) and not any(answer.startswith("no answer") for answer in probes)


def get(port, source, path):
    started = time.monotonic()
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30,
                                                source_address=(source, 0))
        connection.request("GET", path)
        status = connection.getresponse().status
        connection.close()
    except OSError:
        status = 0
    return status, time.monotonic() - started


def flood(port, addresses, seconds):
    stop = time.monotonic() + seconds
    counts = {}
    lock = threading.Lock()

    def flooder(address, worker):
        i = 0
        while time.monotonic() < stop:
            status, _ = get(port, f"127.0.0.{address}", f"/v1/stats/Flood{address}-{worker}-{i}")
            i += 1
            with lock:
                counts[status] = counts.get(status, 0) + 1
            time.sleep(0.01)

    threads = [threading.Thread(target=flooder, args=(address, worker))
               for address in range(10, 10 + addresses) for worker in range(2)]
    for thread in threads:
        thread.start()
    time.sleep(2)
    victim = []
    n = 0
    while time.monotonic() < stop - 2:
        status, elapsed = get(port, "127.0.0.250", f"/v1/stats/Victime{n}")
        victim.append((status, elapsed))
        n += 1
        time.sleep(max(0, 2 - elapsed))
    for thread in threads:
        thread.join()
    ok = [elapsed for status, elapsed in victim if status == 200]
    print(f"  flood ({addresses} addresses x 2 connections): statuses {dict(sorted(counts.items()))}")
    print(f"  victim: {len(ok)}/{len(victim)} answered 200; statuses "
          f"{[status for status, _ in victim]}")
    if ok:
        print(f"  victim latency of its 200s: median {statistics.median(ok):.2f} s, "
              f"max {max(ok):.2f} s")
    return bool(victim) and sum(counts.values()) > 0


def joiner(port, addresses):
    stop = threading.Event()

    def flooder(address):
        i = 0
        while not stop.is_set():
            get(port, f"127.0.0.{address}", f"/v1/stats/Flood{address}-{i}")
            i += 1
            time.sleep(0.01)

    # One connection each, so that a flooder's line still has room for the shared name.
    threads = [threading.Thread(target=flooder, args=(address,))
               for address in range(10, 10 + addresses)]
    for thread in threads:
        thread.start()
    time.sleep(2)
    answers = {}

    def ask(who, source, name):
        answers[who] = get(port, source, f"/v1/stats/{name}")

    asking = [threading.Thread(target=ask, args=("flooder", "127.0.0.10", "Partage"))]
    asking[0].start()
    time.sleep(0.1)
    asking += [threading.Thread(target=ask, args=("user", "127.0.0.250", "Partage")),
               threading.Thread(target=ask, args=("bystander", "127.0.0.251", "Autre"))]
    for thread in asking[1:]:
        thread.start()
    for thread in asking:
        thread.join()
    stop.set()
    for thread in threads:
        thread.join()
    for who in ("flooder", "user", "bystander"):
        status, elapsed = answers[who]
        print(f"  {who:9}: {status} after {elapsed:.2f} s")
    return all(status != 0 for status, _ in answers.values())


if __name__ == "__main__":
    command, args = sys.argv[1], [int(a) for a in sys.argv[2:]]
    step = {"chunk-extension": chunk_extension, "idle-sockets": idle_sockets, "flood": flood,
            "joiner": joiner}
    if not step[command](*args):
        sys.exit(f"{command}: the step did not run as it should (see above)")
