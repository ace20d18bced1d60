#!/usr/bin/env python3
"""What the page waits for while everything else goes wrong at once.

    bench/server/latency.py PAGE_ADDRESS STAND_IN_API CONNECTION_CODE [HOSTILE]

Against a running page server and the stand-in service it is connected to: connects
the page, starts a push that the stand-in reads slowly, holds four searches at the
stand-in, opens HOSTILE (default 500) connections that misbehave in four ways
(stalled heads without the token, stalled bodies with it, answers never read,
idle kept connections), then times 300 tokened /api/state requests, each on a new
connection, and prints p50, p90, p99 and the slowest in milliseconds, and how many
got no answer; then again with hostile connections none of which waits idle. Ends
with a non-zero status when any got none.
"""
import json
import socket
import sys
import threading
import time
import urllib.parse
import urllib.request

address = urllib.parse.urlsplit(sys.argv[1])
token = urllib.parse.parse_qs(address.query)["t"][0]
host, port = address.hostname, address.port
api = sys.argv[2].rstrip("/")
code = sys.argv[3]
hostile = int(sys.argv[4]) if len(sys.argv) > 4 else 500
base = f"http://{host}:{port}"


def page(method, path, body=None, timeout=600):
    request = urllib.request.Request(base + path, method=method, data=None if body is None else json.dumps(body).encode(),
                                     headers={"X-Push-Token": token, "Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            return answer.status, answer.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def stand_in(path, body):
    request = urllib.request.Request(api + path, method="POST", data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return answer.read()


def connect():
    s = socket.create_connection((host, port), timeout=5)
    return s


def head(request_line, with_token, more=""):
    return (f"{request_line}\r\nHost: {host}:{port}\r\n" + (f"X-Push-Token: {token}\r\n" if with_token else "") +
            more + "\r\n").encode()


status, _ = page("POST", "/api/connect", {"code": code})
assert status == 200, f"connect: {status}"

# A push that takes a while: the stand-in reads its body at 4 KiB/s.
stand_in("/_dev/faults", {"path": "/v1/jobs/job_1001/imports", "method": "POST", "rate": 4096})
pushed = {}
threading.Thread(target=lambda: pushed.update(answer=page("POST", "/api/push", {"job_id": "job_1001"})),
                 daemon=True).start()

# Four searches the service holds for longer than the run.
stand_in("/_dev/faults", {"path": "/v1/jobs", "method": "GET", "answer_delay": 600, "times": 4})
for n in range(4):
    threading.Thread(target=page, args=("GET", f"/api/search?q=held{n}", None, 700), daemon=True).start()
time.sleep(1)

_, index = page("GET", "/")
script = index.decode().split('src="', 1)[1].split('"', 1)[0] if b'src="' in index else "/"


def misbehave(count, kinds):
    sockets = []
    for n in range(count):
        kind = kinds[n % len(kinds)]
        try:
            s = connect()
            if kind == "head":  # a head that never ends, without the token
                s.sendall(f"GET / HTTP/1.1\r\nHost: {host}:{port}\r\n".encode())
            elif kind == "body":  # a body that stops coming, with the token
                s.sendall(head("POST /api/choices HTTP/1.1", True, "Content-Length: 100\r\n") + b'{"drawings"')
            elif kind == "unread":  # answers asked for and never read
                s.sendall(head(f"GET {script} HTTP/1.1", False) * 20)
            else:  # idle after one request
                s.sendall(head("GET / HTTP/1.1", False))
            sockets.append(s)
        except OSError:
            pass
    return sockets


def states():
    times, lost = [], 0
    for _ in range(300):
        start = time.monotonic()
        try:
            s = connect()
            s.settimeout(10)
            s.sendall(head("GET /api/state HTTP/1.1", True, "Connection: close\r\n"))
            answer = s.recv(64)
            s.close()
            if not answer.startswith(b"HTTP/1.1 200"):
                lost += 1
                continue
        except OSError:
            lost += 1
            continue
        times.append((time.monotonic() - start) * 1000)
        time.sleep(0.02)
    times.sort()
    pick = lambda q: times[min(len(times) - 1, int(q * len(times)))] if times else float("nan")
    return (f"p50 {pick(0.5):.1f} ms, p90 {pick(0.9):.1f} ms, p99 {pick(0.99):.1f} ms, "
            f"slowest {times[-1] if times else 0:.1f} ms, no answer {lost} of 300"), lost


lost = 0
for label, kinds in (("of four kinds", ("head", "body", "unread", "idle")), ("none of them idle", ("body", "unread"))):
    sockets = misbehave(hostile, kinds)
    time.sleep(1)
    figures, missed = states()
    lost += missed
    print(f"/api/state beside a push, 4 held searches and {hostile} hostile connections {label}: {figures}; "
          f"push still running: {'answer' not in pushed}")
    for s in sockets:
        s.close()
    time.sleep(1)
sys.exit(1 if lost else 0)
