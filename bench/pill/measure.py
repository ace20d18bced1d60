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


def switch_load(mozaik, other, name, cls, pid, switches):
    """Switches between another program and Mozaik, moving Mozaik each time, and
    prints what the process `pid` holds after each quarter and its growth."""
    start = stats(mozaik, cls)
    start_unix = unix(pid)
    for i in range(switches):
        other.ask("front")
        mozaik.ask("front")
        mozaik.ask(f"move {100 + (i % 2) * 40} 80 1000 700")
        if (i + 1) % (switches // 4) == 0:
            now = stats(mozaik, cls)
            print(f"{name}, after {i + 1} switches and moves: " +
                  ", ".join(f"{k} {now[k]}" for k in FIELDS[1:]) + ", " +
                  ", ".join(f"{k} {v}" for k, v in unix(pid).items()))
    end = stats(mozaik, cls)
    end_unix = unix(pid)
    print(f"{name}, growth over {switches} switches: " +
          ", ".join(f"{k} {end[k] - start[k]:+d}" for k in FIELDS[1:]) + ", " +
          ", ".join(f"{k} {end_unix[k] - start_unix[k]:+d}" for k in end_unix))
    print("(Wine gives 0 for private bytes, handles and GDI and USER objects; the Linux figures stand in)")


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

    other = s.window("Some other program", 300, 300, 400, 300, program=s.other_exe)
    switch_load(mozaik, other, "the button", "KerfloomPushPill", pill_process.pid, switches)
    minimal_process = s.start(minimal)
    until("the minimal window", lambda: stats(mozaik, "KerfloomBenchWindow"), 30)
    time.sleep(2)
    bare = stats(mozaik, "KerfloomBenchWindow")
    pill = stats(mozaik, "KerfloomPushPill")
    print(f"resident memory as Linux sees it: button {unix(pill_process.pid)['rss_kib']} KiB, minimal window "
          f"program {unix(minimal_process.pid)['rss_kib']} KiB")
    print(f"working set: button {pill['working_set'] // 1024} KiB, minimal window program "
          f"{bare['working_set'] // 1024} KiB, ratio {pill['working_set'] / bare['working_set']:.2f} (goal <= 1.5)")
    mozaik.ask("close-button")

    # The same switches against a program that has only the button's hooks: what Wine
    # itself keeps for the events.
    hooks_process = s.start(minimal, "--hooks")
    until("the hooks program", lambda: stats(mozaik, "KerfloomBenchHooks"), 30)
    switch_load(mozaik, other, "the hooks program", "KerfloomBenchHooks", hooks_process.pid, switches)
finally:
    s.close(mozaik)
