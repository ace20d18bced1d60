#!/usr/bin/env python3
"""The button process under Wine with a fake Mozaik window in front:
  measure.py KLPush.exe Mozaik.exe mozaik-fixture.exe minimal.exe IDLE_SECONDS SWITCHES"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "pill"))
from wine_desktop import Session, until  # noqa: E402

klpush, fake_mozaik, fixture, minimal, idle, switches = sys.argv[1:7]
idle, switches = int(idle), int(switches)
FIELDS = ("cpu_ms", "working_set", "private_bytes", "handles", "gdi_objects", "user_objects")


def stats(window, cls):
    answer = window.ask("stats " + cls).split()
    return dict(zip(FIELDS, map(int, answer))) if len(answer) == len(FIELDS) else None


s = Session(fixture, fake_mozaik)
title = "Mozaik 7 - Smith (Job:Smith Kitchen)"
mozaik = s.window(title)
try:
    s.start(klpush, "--pill")
    left, top, right, _ = mozaik.rect()
    until("the button", lambda: mozaik.button_corner() == (right - 70, top + 52), 30)
    time.sleep(2)
    before = stats(mozaik, "KerfloomPushPill")
    time.sleep(idle)
    after = stats(mozaik, "KerfloomPushPill")
    print(f"idle {idle} s with Mozaik in front: {after['cpu_ms'] - before['cpu_ms']} ms of CPU time")

    # The time from a move of Mozaik's window to the button's move, as Mozaik sees it.
    waits = []
    for i in range(50):
        x = 100 + (i % 2) * 40
        started = time.monotonic()
        mozaik.ask(f"move {x} 80 1000 700")
        until("the move", lambda: mozaik.button_corner() == (x + 1000 - 70, 80 + 52), 5)
        waits.append(time.monotonic() - started)
    waits.sort()
    print(f"a move to the button's move (with the command's own round trip): median {waits[25] * 1000:.1f} ms, "
          f"worst {waits[-1] * 1000:.1f} ms")
    # The same round trip for a move alone, without waiting for the button.
    alone = []
    for i in range(50):
        started = time.monotonic()
        mozaik.ask(f"move {100 + (i % 2) * 40} 80 1000 700")
        alone.append(time.monotonic() - started)
    alone.sort()
    print(f"  the command alone: median {alone[25] * 1000:.1f} ms")

    other = s.window("Some other program", 300, 300, 400, 300, program=s.other_exe)
    start = stats(mozaik, "KerfloomPushPill")
    for i in range(switches):
        other.ask("front")
        mozaik.ask("front")
        mozaik.ask(f"move {100 + (i % 2) * 40} 80 1000 700")
        if (i + 1) % (switches // 4) == 0:
            now = stats(mozaik, "KerfloomPushPill")
            print(f"after {i + 1} switches and moves: " + ", ".join(f"{k} {now[k]}" for k in FIELDS[1:]))
    end = stats(mozaik, "KerfloomPushPill")
    print("growth over the switches: " + ", ".join(f"{k} {end[k] - start[k]:+d}" for k in FIELDS[1:]))

    s.start(minimal)
    until("the minimal window", lambda: stats(mozaik, "KerfloomBenchWindow"), 30)
    time.sleep(2)
    bare = stats(mozaik, "KerfloomBenchWindow")
    pill = stats(mozaik, "KerfloomPushPill")
    print(f"working set: button {pill['working_set'] // 1024} KiB, minimal window program "
          f"{bare['working_set'] // 1024} KiB, ratio {pill['working_set'] / bare['working_set']:.2f} (goal <= 1.5)")
    mozaik.ask("close-button")
finally:
    s.close(mozaik)
