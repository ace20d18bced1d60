"""Programs under Wine on the build's X display, and fake Mozaik windows that answer
questions about the button laid on them (tests/support/mozaik/fake_mozaik.cpp)."""
import os
import shutil
import subprocess
import tempfile
import time

WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake", "wine-run")


def winpath(path):
    return "Z:" + path.replace("/", "\\")


def until(what, probe, timeout=10.0):
    """Polls probe() until it gives a true value; gives that value, or the last one."""
    end = time.monotonic() + timeout
    value = probe()
    while not value and time.monotonic() < end:
        time.sleep(0.05)
        value = probe()
    if not value:
        print(f"(waited {timeout:.0f} s for {what})")
    return value


class Session:
    """A work folder with a sample Mozaik install, and the programs started in it;
    everything started is ended by close(). Wine sets APPDATA itself, so the programs
    share the prefix's one settings folder: what they log is read from where the log
    ended when the session began."""

    def __init__(self, fixture, fake_mozaik):
        self.work = tempfile.mkdtemp(prefix="kl-pill-")
        self.root = winpath(self.work + "/Mozaik")
        self.env = dict(os.environ, KERFLOOM_MOZAIK_ROOT=self.root)
        subprocess.run([WINE_RUN, "--up"], check=True, env=self.env)
        users = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users")
        user = next(u for u in sorted(os.listdir(users)) if u != "Public")
        self.settings = os.path.join(users, user, "AppData", "Roaming", "Kerfloom", "Push")
        self.log_start = len(self.read("push.log"))
        with open(os.environ["WINEPREFIX"] + ".state/display") as f:
            self.env.setdefault("DISPLAY", f.read().strip())
        subprocess.run([WINE_RUN, fixture, self.root], check=True, env=self.env, stdout=subprocess.DEVNULL)
        # The button tells Mozaik by its program's name; any other name is another program.
        self.mozaik_exe = os.path.join(self.work, "Mozaik.exe")
        self.other_exe = os.path.join(self.work, "Other.exe")
        shutil.copy(fake_mozaik, self.mozaik_exe)
        shutil.copy(fake_mozaik, self.other_exe)
        self.started = []

    def start(self, *args):
        p = subprocess.Popen([WINE_RUN, *args], env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.started.append(p)
        return p

    def run(self, *args, timeout=30):
        return subprocess.run([WINE_RUN, *args], env=self.env, timeout=timeout).returncode

    def window(self, title, left=100, top=80, width=1000, height=700, program=None):
        return Window(self.start(program or self.mozaik_exe, title, str(left), str(top), str(width), str(height)))

    def read(self, name):
        try:
            with open(os.path.join(self.settings, name), encoding="utf-8", errors="replace", newline="") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def logged(self, line):
        """How often the log holds this line."""
        return self.read("push.log")[self.log_start:].count(" " + line + "\r\n")

    def close(self, probe=None):
        if probe is not None and probe.p.poll() is None:
            probe.ask("close-button")
            time.sleep(0.5)
        for p in reversed(self.started):
            if p.poll() is None:
                try:
                    p.stdin.close()
                    p.wait(5)
                except (OSError, subprocess.TimeoutExpired):
                    p.kill()
                    p.wait()
        shutil.rmtree(self.work, ignore_errors=True)


class Window:
    """A fake Mozaik window; asked one command at a time."""

    def __init__(self, process):
        self.p = process

    def ask(self, command):
        self.p.stdin.write(command + "\n")
        self.p.stdin.flush()
        return self.p.stdout.readline().strip()

    def rect(self):
        return [int(v) for v in self.ask("rect").split()]

    def button(self):
        """"shown L T R B", "hidden" or "none"."""
        return self.ask("button")

    def button_corner(self):
        fields = self.button().split()
        return (int(fields[1]), int(fields[2])) if fields[0] == "shown" else None

    def wait_shown_at(self, corner, timeout=10.0):
        """Waits until the button's top-left corner is there; gives where it is."""
        until(f"the button at {corner}", lambda: self.button_corner() == corner, timeout)
        return self.button_corner()

    def wait_hidden(self, timeout=10.0):
        return until("the button hidden", lambda: self.button() in ("hidden", "none"), timeout) and "hidden"

    def button_on_top(self, env):
        """Whether the X display stacks the button above every Mozaik window. Under
        Wine a window that becomes active is stacked above the button, topmost or not,
        until the button is shown again."""
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
        lines = [line for line in tree.splitlines() if '("mozaik.exe"' in line or '"KerfloomPushPill"' in line]
        return bool(lines) and '"KerfloomPushPill"' in lines[0]

    def raise_button(self, env):
        """Brings the button above this window on the X display. Windows keeps a
        topmost window above the others; Wine stacks a window that becomes active above
        it until the button is shown again. Raising the button's own X window does what
        Windows would; showing it anew, by minimizing and restoring this window, is the
        way back when Wine stacks Mozaik above it again at once."""
        corner = self.button_corner()
        for _ in range(3):
            if self.button_on_top(env):
                return
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
            for line in tree.splitlines():
                if '"KerfloomPushPill"' in line:
                    subprocess.run(["xdotool", "windowraise", line.split()[0]], env=env)
            if until("the button raised", lambda: self.button_on_top(env), 2):
                return
            self.ask("minimize")
            self.wait_hidden()
            self.ask("restore")
            self.wait_shown_at(corner)
            if until("the button on top", lambda: self.button_on_top(env), 2):
                return
        print("(the button is not on top: a click on it may reach Mozaik instead)")

    def click(self, env, button):
        fields = self.button().split()
        x = (int(fields[1]) + int(fields[3])) // 2
        y = (int(fields[2]) + int(fields[4])) // 2
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], env=env, check=True)
        # Wine drops a press that comes with the pointer's arrival.
        time.sleep(0.3)
        subprocess.run(["xdotool", "click", str(button)], env=env, check=True)
