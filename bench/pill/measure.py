#!/usr/bin/env python3
"""The button process under Wine with a fake Mozaik window in front; ends non-zero when
the button's memory grows over the switches more than that of a program that shows and
hides a layered window on the same switches (what Wine keeps for each showing), or its
working set is too large:
  measure.py KLPush.exe Mozaik.exe mozaik-fixture.exe minimal.exe IDLE_SECONDS SWITCHES"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "pill"))
from wine_desktop import Session, until  # noqa: E402

klpush, fake_mozaik, fixture, minimal, idle, switches = sys.argv[1:7]
idle, switches = int(idle), int(switches)
MOST_RATIO = 1.3
# Pages that come and go between two readings of the same process.
TOLERANCE_KIB = 64
MOST_CPU_MS = 0.4
FIELDS = ("cpu_ms", "working_set", "private_bytes", "handles", "gdi_objects", "user_objects")


def unix(pid):
    """What Linux sees of a Wine process: its resident and anonymous (private) memory and
    its open files."""
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return {"rss_kib": int(fields["VmRSS"].split()[0]), "anon_kib": int(fields["RssAnon"].split()[0]),
            "fds": len(os.listdir(f"/proc/{pid}/fd"))}


def stats(window, cls):
    answer = window.ask("stats " + cls).split()
    return dict(zip(FIELDS, map(int, answer))) if len(answer) == len(FIELDS) else None


OTHER_TITLE = "Some other program"


def switch_load(mozaik, name, cls, pid, switches):
    """Switches between another program and Mozaik, moving Mozaik each time, and prints
    what the process `pid` holds after each quarter, its CPU time per switch and its
    growth after the first quarter (which warms up what Wine keeps for the first
    events). Gives the CPU time per switch in ms and the growth in KiB of anonymous
    memory."""
    start = stats(mozaik, cls)
    quarter = max(switches // 4, 1)
    warm = None
    for done in range(quarter, switches + 1, quarter):
        answer = mozaik.ask(f"switches {quarter} 100 80 1000 700 {OTHER_TITLE}")
        if not answer.isdigit():
            sys.exit(f"{name}: the switches stopped: {answer}")
        now = stats(mozaik, cls)
        memory = unix(pid)
        if warm is None:
            warm = (now, memory)
        print(f"{name}, after {done} switches and moves ({int(answer) / quarter / 1000:.2f} ms each): " +
              ", ".join(f"{k} {now[k]}" for k in FIELDS[1:]) + ", " +
              ", ".join(f"{k} {v}" for k, v in memory.items()))
    end = stats(mozaik, cls)
    end_unix = unix(pid)
    cpu = (end["cpu_ms"] - start["cpu_ms"]) / (quarter * 4)
    growth = end_unix["anon_kib"] - warm[1]["anon_kib"]
    print(f"{name}, CPU per switch {cpu:.3f} ms; growth over the last {quarter * 3} switches: " +
          ", ".join(f"{k} {end[k] - warm[0][k]:+d}" for k in FIELDS[1:]) + ", " +
          ", ".join(f"{k} {end_unix[k] - warm[1][k]:+d}" for k in end_unix))
    print("(Wine gives 0 for private bytes, handles and GDI and USER objects; the Linux figures stand in)")
    return cpu, growth


s = Session(fixture, fake_mozaik)
title = "Mozaik 7 - Smith (Job:Smith Kitchen)"
mozaik = s.window(title)
try:
    until("Mozaik in front", lambda: mozaik.ask("foreground") == "mine")
    pill_process = s.start(klpush, "--pill")
    left, top, right, _ = mozaik.rect()
    until("the button", lambda: mozaik.button_corner() == (right - 70, top + 52), 30)
    time.sleep(2)
    before = stats(mozaik, "KerfloomPushPill")
    time.sleep(idle)
    after = stats(mozaik, "KerfloomPushPill")
    print(f"idle {idle} s with Mozaik in front: {after['cpu_ms'] - before['cpu_ms']} ms of CPU time")

    # The time from a move of Mozaik's window to the button's move, as Mozaik sees it.
    waits = []
    for i in range(200):
        x = 100 + (i % 2) * 40
        answer = mozaik.ask(f"move-wait {x} 80 1000 700 {x + 1000 - 70} {80 + 52}")
        waits.append(int(answer) if answer.isdigit() else 10**9)
    waits.sort()
    print(f"a move of Mozaik's window to the button's move: median {waits[100] / 1000:.2f} ms, "
          f"95th percentile {waits[190] / 1000:.2f} ms, worst {waits[-1] / 1000:.2f} ms")

    s.window(OTHER_TITLE, 300, 300, 400, 300, program=s.other_exe)
    until("the other program", lambda: mozaik.ask("foreground") != "mine")
    cpu, growth = switch_load(mozaik, "the button", "KerfloomPushPill", pill_process.pid, switches)
    minimal_process = s.start(minimal)
    until("the minimal window", lambda: stats(mozaik, "KerfloomBenchWindow"), 30)
    time.sleep(2)
    bare = stats(mozaik, "KerfloomBenchWindow")
    pill = stats(mozaik, "KerfloomPushPill")
    print(f"resident memory as Linux sees it: button {unix(pill_process.pid)['rss_kib']} KiB, minimal window "
          f"program {unix(minimal_process.pid)['rss_kib']} KiB")
    ratio = pill["working_set"] / bare["working_set"]
    print(f"working set: button {pill['working_set'] // 1024} KiB, minimal window program "
          f"{bare['working_set'] // 1024} KiB, ratio {ratio:.2f} (goal <= {MOST_RATIO})")
    mozaik.ask("close-button")
    until("the button's end", lambda: mozaik.button() == "none", 30)

    # The same switches against a program that has only the button's hooks, and one
    # that also shows and hides a layered window as the button does: what Wine itself
    # keeps for the events and for the window.
    hooks_process = s.start(minimal, "--hooks")
    until("the hooks program", lambda: stats(mozaik, "KerfloomBenchHooks"), 30)
    peer_cpu, _ = switch_load(mozaik, "the hooks program", "KerfloomBenchHooks", hooks_process.pid, switches)
    layered_process = s.start(minimal, "--button")
    until("the layered window program", lambda: stats(mozaik, "KerfloomBenchButton"), 30)
    _, layered_growth = switch_load(mozaik, "the layered window program", "KerfloomBenchButton",
                                    layered_process.pid, switches)
finally:
    s.close(mozaik)

print(f"CPU per switch: button {cpu:.3f} ms, hooks program {peer_cpu:.3f} ms, {cpu / peer_cpu:.2f} times "
      f"(goal <= {MOST_CPU_MS} ms against 0.23 ms, {MOST_CPU_MS / 0.23:.2f} times)")
print(f"growth: button {growth:+d} KiB, layered window program {layered_growth:+d} KiB")
faults = []
if growth > max(layered_growth, 0) + TOLERANCE_KIB:
    faults.append(f"the button grew by {growth} KiB, more than a program that shows and hides a layered "
                  f"window as it does ({layered_growth:+d} KiB)")
if ratio > MOST_RATIO:
    faults.append(f"its working set is {ratio:.2f} times the minimal program's")
print("; ".join(faults) if faults else "no growth, working set within the goal")
sys.exit(1 if faults else 0)
