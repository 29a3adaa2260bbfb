#!/usr/bin/env python3
"""The same scenes on X11 (Xvfb) and on Wayland (headless sway through the ScreenCast portal),
1280x720, 10 pictures a second to one viewer of /video: the program's CPU per picture for a
still desktop, typing (a character cell changing 10 times a second) and a full change (the
whole screen changing 10 times a second); the display server's own CPU meanwhile; and the time
from start to the first picture. Run by bench/wayland.sh inside the session the tests use.
Prints "wayland_bench:" lines with the figures and the Wayland / X11 ratios of this run."""
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "wayland"))
import session_tests as t  # noqa: E402  (the desktop and the program of the Wayland tests)

SECONDS = 8
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


class X11Desktop:
    """Xvfb of the same size, and the program on it."""

    def __init__(self, desk):
        self.desk = desk
        read, write = os.pipe()
        log = open(desk.dir + "/xvfb.log", "w")
        desk.procs["xvfb"] = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x720x24", "-nolisten", "tcp",
             "-noreset"], stdout=log, stderr=subprocess.STDOUT, pass_fds=(write,))
        os.close(write)
        self.display = ":" + os.read(read, 16).decode().strip()
        self.displayfd = read  # Xvfb writes to it again later: closed, that would end it
        self.server = desk.procs["xvfb"]


def start_program(desk, name, screen, env):
    return desk.start(name, [t.DESKCAST, "--headless", "--screen", screen, "--bind", "127.0.0.1",
                             "--port", "0", "--rate", "10", "--accept-interval", "0"], env=env)


def first_picture_seconds(desk, screen, env):
    """From the program's start to the first picture received, three times; the median."""
    times = []
    for i in range(3):
        name = f"first-{screen}-{i}"
        t0 = time.monotonic()
        start_program(desk, name, screen, env)
        url = t.wait_until("the address", lambda: next(
            (w for w in desk.log(name).split() if w.startswith("http://127.0.0.1:")), None), 30)

        def picture():
            return subprocess.run(["curl", "-sf", "--max-time", "2", "-o", "/dev/null",
                                   url + "/snapshot.jpg"]).returncode == 0
        t.wait_until("the first picture", picture, 30)
        times.append(time.monotonic() - t0)
        desk.stop(name)
    return statistics.median(times)


def measure_scene(desk, screen, env, server, motion):
    """The program's CPU per picture and the display server's CPU share in one scene."""
    window = None
    if motion:
        window = desk.start(f"bench-{screen}-{motion}", ["python3", t.HERE + "/test_window.py",
                                                         "deskcast-bench", "3366cc", motion,
                                                         "1280x720"], env=env)
        t.wait_until("the bench window", lambda: "shown" in desk.log(f"bench-{screen}-{motion}"), 15)
    name = f"deskcast-{screen}-{motion or 'still'}"
    program = start_program(desk, name, screen, env)
    url = t.wait_until("the address", lambda: next(
        (w for w in desk.log(name).split() if w.startswith("http://127.0.0.1:")), None), 30)
    viewer = subprocess.Popen(["curl", "-sN", "-o", "/dev/null", url + "/video"])
    time.sleep(2)
    state = lambda: json.loads(subprocess.run(["curl", "-sf", url + "/state"],  # noqa: E731
                                                capture_output=True, text=True).stdout)
    before, p0, s0 = state(), cpu_seconds(program.pid), cpu_seconds(server.pid)
    time.sleep(SECONDS)
    after, p1, s1 = state(), cpu_seconds(program.pid), cpu_seconds(server.pid)
    viewer.terminate()
    viewer.wait()
    desk.stop(name)
    if window:
        desk.stop(f"bench-{screen}-{motion}")
    pictures = max(1, after["work"]["pictures"] - before["work"]["pictures"])
    rows = after["work"]["encodedRows"] - before["work"]["encodedRows"]
    return (p1 - p0) / pictures * 1000, (s1 - s0) / SECONDS * 100, rows / pictures


def main():
    desk = t.Desktop()
    try:
        t.start_desktop(desk)
        desk.stop("window")  # the scenes bring their own window
        x11 = X11Desktop(desk)
        x11_env = {"DISPLAY": x11.display, "GDK_BACKEND": "x11", "WAYLAND_DISPLAY": "",
                   "XDG_SESSION_TYPE": "x11"}
        sides = {"X11": ("x11", x11_env, x11.server),
                 "Wayland": ("wayland", {}, desk.procs["sway"])}
        for scene in (None, "typing", "full"):
            figures = {side: measure_scene(desk, screen, env, server, scene)
                       for side, (screen, env, server) in sides.items()}
            (xm, xs, xr), (wm, ws, wr) = figures["X11"], figures["Wayland"]
            print(f"wayland_bench: {scene or 'still'}: CPU per picture X11 {xm:.2f} ms, Wayland "
                  f"{wm:.2f} ms (Wayland / X11 {wm / xm if xm else float('nan'):.2f}); rows of "
                  f"blocks encoded per picture {xr:.1f} / {wr:.1f}; display server CPU Xvfb "
                  f"{xs:.1f} %, sway {ws:.1f} %", flush=True)
        firsts = {side: first_picture_seconds(desk, screen, env)
                  for side, (screen, env, _) in sides.items()}
        print(f"wayland_bench: start to first picture: X11 {firsts['X11'] * 1000:.0f} ms, "
              f"Wayland {firsts['Wayland'] * 1000:.0f} ms (Wayland / X11 "
              f"{firsts['Wayland'] / firsts['X11']:.2f})", flush=True)
    finally:
        desk.close()


if __name__ == "__main__":
    main()
