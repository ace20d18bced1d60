#!/usr/bin/env python3
"""Clients that stall against a running page server, and what the server does meanwhile.

    bench/server/probe.py PAGE_ADDRESS [SERVER_PID]

PAGE_ADDRESS is what the program printed (http://127.0.0.1:PORT/?t=TOKEN). With
SERVER_PID the server's resident memory is printed too (for Wine: the pid of the
KLPush.exe process). Prints one line per figure.
"""
import socket
import sys
import time
import urllib.parse

address = urllib.parse.urlsplit(sys.argv[1])
token = urllib.parse.parse_qs(address.query)["t"][0]
host, port = address.hostname, address.port
pid = sys.argv[2] if len(sys.argv) > 2 else None


def rss_mib():
    if not pid:
        return "-"
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return f"{int(line.split()[1]) / 1024:.0f} MiB"
    return "-"


def connect():
    s = socket.create_connection((host, port))
    s.settimeout(5)
    return s


def state_latency():
    start = time.monotonic()
    try:
        s = connect()
        s.sendall(f"GET /api/state HTTP/1.1\r\nHost: {host}:{port}\r\nX-Push-Token: {token}\r\n"
                  "Connection: close\r\n\r\n".encode())
        answer = s.recv(64)
        s.close()
        status = answer.split(b" ")[1].decode() if answer else "closed"
    except OSError as e:
        status = type(e).__name__
    return f"{(time.monotonic() - start) * 1000:.0f} ms ({status})"


def still_open(sockets):
    n = 0
    for s in sockets:
        s.setblocking(False)
        try:
            got = s.recv(65536)
            while got:
                got = s.recv(65536)
        except BlockingIOError:
            n += 1
        except OSError:
            pass
    return n


def stalled_bodies(count, with_token):
    sockets = []
    head = (f"POST /api/choices HTTP/1.1\r\nHost: {host}:{port}\r\nContent-Length: 1048576\r\n" +
            (f"X-Push-Token: {token}\r\n" if with_token else "") + "\r\n").encode()
    body = b"x" * 1_040_000
    for _ in range(count):
        try:
            s = connect()
            s.sendall(head)
            s.settimeout(0.2)
            try:
                s.sendall(body)
            except socket.timeout:
                pass
            sockets.append(s)
        except OSError:
            pass
    return sockets


def idle_after_one_request(count):
    sockets = []
    for _ in range(count):
        try:
            s = connect()
            s.sendall(f"GET / HTTP/1.1\r\nHost: {host}:{port}\r\n\r\n".encode())
            sockets.append(s)
        except OSError:
            pass
    return sockets


print(f"memory at rest: {rss_mib()}; /api/state: {state_latency()}")
for with_token in (False, True):
    label = "with the token" if with_token else "without the token"
    sockets = stalled_bodies(500, with_token)
    print(f"500 stalled bodies {label}: memory {rss_mib()}; /api/state: {state_latency()}; "
          f"open after 1 s: {time.sleep(1) or still_open(sockets)}")
    time.sleep(35)
    print(f"  after 35 s: open {still_open(sockets)}; memory {rss_mib()}; /api/state: {state_latency()}")
    for s in sockets:
        s.close()

for count in (2000, 9000):
    sockets = idle_after_one_request(count)
    time.sleep(1)
    print(f"{count} idle kept connections: open after 1 s {still_open(sockets)}; /api/state: {state_latency()}")
    for s in sockets:
        s.close()

s = connect()
s.settimeout(10)
s.sendall(f"POST /api/connect HTTP/1.1\r\nHost: {host}:{port}\r\nX-Push-Token: {token}\r\n"
          "Content-Length: 5000000\r\n\r\n".encode() + b'{"code":"' + b"x" * 1_100_000)
start = time.monotonic()
try:
    answer = s.recv(200).split(b"\r\n")[0].decode()
except OSError as e:
    answer = type(e).__name__
print(f"Content-Length 5000000 with 1,100,000 bytes sent: {answer} after {(time.monotonic() - start) * 1000:.0f} ms")
