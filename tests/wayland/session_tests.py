#!/usr/bin/env python3
"""The program on a headless Wayland desktop: sway, PipeWire with wireplumber, and the
ScreenCast portal (xdg-desktop-portal with its wlroots back end), all started here inside the
private session bus of dbus-run-session, as an ordinary user. The program runs headless with
--screen wayland; curl and ffmpeg read what it streams.

usage: session_tests.py DESKCAST VIRTUAL_POINTER PORTAL_SHM_COMPAT
Prints one line per check and "N passed, M failed"; exits 0 when all passed."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
DESKCAST, VIRTUAL_POINTER, SHM_COMPAT = sys.argv[1:4]
SCREEN_W, SCREEN_H = 1280, 720
WINDOW = (800, 400, 320, 240)  # where sway.config floats the test window
RED, GREEN = (255, 0, 0), (0, 255, 0)


class Desktop:
    """The processes of the desktop, each logging to a file, ended newest first by PID."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="deskcast-wl.")
        os.chmod(self.dir, 0o700)
        self.procs = {}
        env = os.environ
        env.update(XDG_RUNTIME_DIR=self.dir, XDG_CONFIG_HOME=self.dir + "/config",
                   XDG_STATE_HOME=self.dir + "/state", XDG_CURRENT_DESKTOP="sway",
                   XDG_SESSION_TYPE="wayland", WLR_BACKENDS="headless",
                   WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman", GDK_BACKEND="wayland",
                   NO_AT_BRIDGE="1", GTK_A11Y="none")
        env.pop("DISPLAY", None)
        os.makedirs(self.dir + "/config/xdg-desktop-portal-wlr")
        with open(self.dir + "/config/xdg-desktop-portal-wlr/config", "w") as f:
            f.write("[screencast]\noutput_name=HEADLESS-1\nmax_fps=30\nchooser_type=none\n")

    def start(self, name, argv, env=None, stdin=subprocess.DEVNULL):
        log = open(f"{self.dir}/{name}.log", "w")
        full = dict(os.environ, **(env or {}))
        self.procs[name] = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT,
                                            stdin=stdin, env=full, cwd=self.dir)
        return self.procs[name]

    def stop(self, name):
        proc = self.procs.pop(name, None)
        if proc and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def log(self, name):
        with open(f"{self.dir}/{name}.log", errors="replace") as f:
            return f.read()

    def close(self):
        for name in reversed(list(self.procs)):
            self.stop(name)
        if os.environ.get("KEEP") != "1":
            shutil.rmtree(self.dir, ignore_errors=True)


def wait_until(what, test, seconds=10.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = test()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def bus_name_owned(name):
    out = subprocess.run(["gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o",
                          "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.NameHasOwner", name],
                         capture_output=True, text=True).stdout
    return "true" in out


def start_portal_backend(desk):
    desk.start("xdpw", ["/usr/libexec/xdg-desktop-portal-wlr", "-l", "INFO"],
               env={"LD_PRELOAD": SHM_COMPAT})
    wait_until("the portal back end", lambda: bus_name_owned("org.freedesktop.impl.portal.desktop.wlr"))


def start_desktop(desk):
    desk.start("pipewire", ["pipewire"])
    wait_until("PipeWire", lambda: os.path.exists(desk.dir + "/pipewire-0"))
    desk.start("wireplumber", ["wireplumber"])  # without it the stream is never linked
    desk.start("sway", ["sway", "-c", HERE + "/sway.config"])
    socket = wait_until("sway", lambda: next(
        (n for n in os.listdir(desk.dir) if n.startswith("wayland-") and not n.endswith(".lock")), None))
    os.environ["WAYLAND_DISPLAY"] = socket
    os.environ["SWAYSOCK"] = wait_until("sway's socket", lambda: next(
        (f"{desk.dir}/{n}" for n in os.listdir(desk.dir) if n.startswith("sway-ipc.")), None))
    # The portal starts a back end by bus activation once ours has gone (a loss test ends it):
    # that one needs the shim too.
    subprocess.run(["dbus-update-activation-environment", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                    "XDG_SESSION_TYPE", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR",
                    "LD_PRELOAD=" + SHM_COMPAT], capture_output=True, check=True)
    # The back end first, so that the front end's activation cannot start one of its own.
    start_portal_backend(desk)
    desk.start("xdp", ["/usr/libexec/xdg-desktop-portal"])
    wait_until("the portal", lambda: bus_name_owned("org.freedesktop.portal.Desktop"))
    window = desk.start("window", ["python3", HERE + "/test_window.py", "deskcast-test", "00ff00"])
    wait_until("the test window", lambda: "shown" in desk.log("window"))
    return window


class Program:
    """The program, headless on the desktop's screen, on a port the system picks."""

    def __init__(self, desk, name="deskcast", env=None):
        self.desk, self.name = desk, name
        self.proc = desk.start(name, [DESKCAST, "--headless", "--screen", "wayland", "--bind",
                                      "127.0.0.1", "--port", "0", "--rate", "10", "--quality",
                                      "95", "--accept-interval", "0", "--verbose"], env=env)
        match = wait_until("the stream's address", lambda: re.search(
            r"http://127\.0\.0\.1:(\d+)/", desk.log(name)) or self.proc.poll() is not None, 30)
        if match is True:
            raise AssertionError("the program ended:\n" + desk.log(name))
        self.url = f"http://127.0.0.1:{match.group(1)}"

    def state(self):
        out = subprocess.run(["curl", "-sf", "--max-time", "5", self.url + "/state"],
                             capture_output=True, text=True, check=True).stdout
        return json.loads(out)

    def picture(self):
        """The current picture as (width, height, RGB bytes), read by curl and ffmpeg."""
        jpeg = subprocess.run(["curl", "-sf", "--max-time", "5", self.url + "/snapshot.jpg"],
                              capture_output=True, check=True).stdout
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height",
                                "-of", "csv=p=0", "-f", "image2pipe", "-i", "-"],
                               input=jpeg, capture_output=True, check=True).stdout.decode()
        w, h = (int(v) for v in probe.strip().split(","))
        rgb = subprocess.run(["ffmpeg", "-v", "error", "-f", "image2pipe", "-i", "-", "-f",
                              "rawvideo", "-pix_fmt", "rgb24", "-"],
                             input=jpeg, capture_output=True, check=True).stdout
        return w, h, rgb

    def end(self):
        self.desk.stop(self.name)


def pixel(pic, sx, sy):
    """The picture's pixel at screen position sx, sy (the picture is the screen scaled)."""
    w, h, rgb = pic
    x, y = sx * w // SCREEN_W, sy * h // SCREEN_H
    return tuple(rgb[(y * w + x) * 3:(y * w + x) * 3 + 3])


def near(colour, want, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, want))


def luma(c):
    return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]


# --- the checks, in order; each gets the desktop and the running program ---

def desktop_and_window_colours(desk, prog):
    state = prog.state()
    assert state["screenSource"] == "Wayland", state
    assert state["screen"] == {"width": SCREEN_W, "height": SCREEN_H}, state
    pic = prog.picture()
    assert pic[:2] == (1280, 704), f"picture {pic[:2]}: the height is cut to a multiple of 64"
    x, y, w, h = WINDOW
    cases = [("desktop top-left", (20, 20), RED), ("desktop bottom-right", (1260, 700), RED),
             ("desktop left of the window", (x - 20, y + 100), RED),
             ("window top-left", (x + 20, y + 20), GREEN),
             ("window bottom-right", (x + w - 20, y + h - 20), GREEN)]
    for name, (sx, sy), want in cases:
        got = pixel(pic, sx, sy)
        assert near(got, want), f"{name} at {sx},{sy}: {got}, expected {want}"


def one_pixel_reaches_the_next_picture(desk, prog):
    cx, cy = WINDOW[0] + WINDOW[2] // 2, WINDOW[1] + WINDOW[3] // 2

    def brightest(pic):  # the brightest picture pixel around the window's centre
        return max(luma(pixel(pic, cx + dx, cy + dy)) for dx in range(-2, 3) for dy in range(-2, 3))

    before_light = brightest(prog.picture())
    before = prog.state()["work"]
    desk.procs["window"].send_signal(signal.SIGUSR1)
    # a viewer of /video keeps the loop taking pictures
    pic = wait_until("the white pixel in a picture",
                     lambda: (lambda p: p if brightest(p) > before_light + 20 else None)(prog.picture()), 20)
    after = prog.state()["work"]
    rows = (after["encodedRows"] - before["encodedRows"])
    # One screen row changed: the damage names it, so only its row of blocks (or two) is encoded
    # anew, not the 44 of the whole picture. (JPEG and the 720 -> 704 scale soften the pixel.)
    assert 1 <= rows <= 4, f"{rows} rows of blocks encoded for one pixel"
    desk.procs["window"].send_signal(signal.SIGUSR1)  # the pixel back to green
    wait_until("the pixel gone", lambda: brightest(prog.picture()) < before_light + 8, 20)


def static_desktop_encodes_nothing(desk, prog):
    viewer = subprocess.Popen(["curl", "-sN", "-o", "/dev/null", prog.url + "/video"])
    try:
        time.sleep(1)  # the newcomer's picture and whatever was pending
        before = prog.state()
        time.sleep(10)
        after = prog.state()
    finally:
        viewer.terminate()
        viewer.wait()
    assert after["work"]["encodedRows"] == before["work"]["encodedRows"], (before, after)
    assert after["work"]["copiedRows"] == before["work"]["copiedRows"], (before, after)
    assert after["picturesSent"] > before["picturesSent"], "no keep-alive pictures were sent"


def cursor_in_the_picture(desk, prog):
    px, py = 300, 200
    box = [(px + dx, py + dy) for dx in range(0, 12) for dy in range(0, 16)]
    clear = prog.picture()
    assert all(near(pixel(clear, x, y), RED) for x, y in box), "no cursor yet: all red"
    pointer = desk.start("pointer", [VIRTUAL_POINTER, str(px), str(py), str(SCREEN_W),
                                     str(SCREEN_H)], stdin=subprocess.PIPE)
    wait_until("the virtual pointer", lambda: "ready" in desk.log("pointer") or pointer.poll() is not None)
    assert pointer.poll() is None, desk.log("pointer")

    def cursor_pixels():
        pic = prog.picture()
        return sum(not near(pixel(pic, x, y), RED) for x, y in box)

    wait_until("the cursor drawn at the pointer", lambda: cursor_pixels() >= 10, 20)


def restore_token_is_kept_and_passed_back(desk, prog):
    token_file = os.environ["XDG_STATE_HOME"] + "/deskcast/screencast-token"
    assert os.path.exists(token_file), "no token written by the first run"
    assert oct(os.stat(token_file).st_mode & 0o777) == "0o600"
    with open(token_file) as f:
        token = f.read().strip()
    assert token
    prog.end()
    monitor = desk.start("monitor", ["dbus-monitor", "--session",
                                     "interface='org.freedesktop.portal.ScreenCast',member='SelectSources'"])
    time.sleep(0.3)
    second = Program(desk, "deskcast2")
    try:
        wait_until("SelectSources seen", lambda: "restore_token" in desk.log("monitor"), 20)
        assert token in desk.log("monitor"), "the kept token was not passed to the portal"
        w, h, _ = second.picture()
        assert (w, h) == (1280, 704)
    finally:
        second.end()
        desk.stop("monitor")


def size_change_keeps_the_run_going(desk, prog):
    # As on X11, the picture keeps the size the run started with: a larger monitor gives its
    # top-left part, a smaller one no new picture until it is large enough again.
    for mode in ("1600x900", "1024x576", "1280x720"):
        subprocess.run(["swaymsg", "output", "HEADLESS-1", "mode", mode], check=True,
                       capture_output=True)
        time.sleep(1)
        assert prog.proc.poll() is None, f"ended at {mode}:\n" + desk.log(prog.name)[-2000:]
        pic = prog.picture()
        assert pic[:2] == (1280, 704), f"picture {pic[:2]} at {mode}"
        assert near(pixel(pic, 20, 20), RED), f"{pixel(pic, 20, 20)} at {mode}"
    # Back at its size, once the new size's whole frame is in a picture, a change shows again.
    def settled():
        before = prog.state()["work"]["encodedRows"]
        prog.picture()
        return prog.state()["work"]["encodedRows"] == before

    wait_until("a picture with nothing new", settled, 20)
    one_pixel_reaches_the_next_picture(desk, prog)


def find_window(node, app_id):
    if node.get("app_id") == app_id:
        return node
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        found = find_window(child, app_id)
        if found:
            return found
    return None


def window_starts_and_stops_on_wayland(desk, prog):
    prog.end()  # the window's run takes the portal's only monitor as well
    desk.start("ui", [DESKCAST, "--screen", "wayland", "--bind", "127.0.0.1",
                      "--accept-interval", "0"])
    try:
        drive_the_window(desk)
    finally:
        desk.stop("ui")


def drive_the_window(desk):

    def window():
        tree = subprocess.run(["swaymsg", "-t", "get_tree"], capture_output=True, text=True).stdout
        found = find_window(json.loads(tree), "deskcast") if tree else None
        return found if found and found["rect"]["width"] > 0 else None

    wait_until("the control window on the desktop", window, 15)
    time.sleep(1.5)  # mapped is not yet taking input

    def click_start_or_stop():  # the Start button, where the window puts it
        # The window's place as it is now: the compositor may tile it anew after it maps.
        # The client area's corner is the window's place plus its frame's border and title.
        node = window()
        x, y = (node["rect"][k] + node["window_rect"][k] for k in ("x", "y"))
        subprocess.run([VIRTUAL_POINTER, str(x + 174), str(y + 279),
                        str(SCREEN_W), str(SCREEN_H), "click"], input=b"", check=True,
                       capture_output=True, timeout=10)
        return node

    def state():
        out = subprocess.run(["curl", "-s", "--max-time", "2", "http://127.0.0.1:8089/state"],
                             capture_output=True, text=True)
        return json.loads(out.stdout) if out.returncode == 0 and out.stdout else None

    def running():  # the listener answers while the run still waits for the portal
        now = state()
        return now if now and now["running"] else None

    def click_until_logged(line, seconds):
        # A window just mapped may not take input yet: click again while the click left no
        # trace (the line comes at once when the button acts).
        places = []
        for _ in range(4):
            node = click_start_or_stop()
            places.append((node["rect"], node["window_rect"]))
            try:
                return wait_until(f"'{line}' in the log", lambda: line in desk.log("ui"), seconds)
            except AssertionError:
                pass
        raise AssertionError(f"no '{line}' after 4 clicks on the window at {places}")

    assert state() is None, "a run before Start"
    click_until_logged("starting a run", 4)
    started = wait_until("the run started by Start", running, 15)
    assert started["screenSource"] == "Wayland", started
    click_until_logged("run stopped", 10)  # a stop takes longer than a start's first line
    assert state() is None, "still listening after Stop"
    assert "gone" not in desk.log("ui"), desk.log("ui")


def forgotten_token_asks_again_and_a_refusal_is_said(desk, prog):
    # A portal whose chooser refuses, as a user who closes the share dialog.
    desk.stop("xdpw")
    config = desk.dir + "/refusing"
    os.makedirs(config + "/xdg-desktop-portal-wlr")
    with open(config + "/xdg-desktop-portal-wlr/config", "w") as f:
        f.write("[screencast]\nchooser_type=simple\nchooser_cmd=false\n")
    desk.start("xdpw-refusing", ["/usr/libexec/xdg-desktop-portal-wlr", "-l", "INFO"],
               env={"LD_PRELOAD": SHM_COMPAT, "XDG_CONFIG_HOME": config})
    try:
        wait_until("the refusing back end",
                   lambda: bus_name_owned("org.freedesktop.impl.portal.desktop.wlr"))
        # With the token the portal would not ask; without it, it asks again.
        os.remove(os.environ["XDG_STATE_HOME"] + "/deskcast/screencast-token")
        refused = Program(desk, "deskcast-refused")
        said = "No pictures: cannot share the screen: the share dialog was refused or closed."
        assert said in desk.log("deskcast-refused"), desk.log("deskcast-refused")
        assert refused.proc.poll() is None, "the run should go on without pictures"
        refused.end()
    finally:
        desk.stop("xdpw-refusing")
        start_portal_backend(desk)


def without_a_portal_the_reason_is_said(desk, prog):
    cases = [("no session bus", {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"},
              "cannot reach the session bus"),
             ("a bus without the portal", {"DBUS_SESSION_BUS_ADDRESS": start_empty_bus(desk)},
              "no ScreenCast portal on the session bus")]
    for name, env, reason in cases:
        alone = Program(desk, "deskcast-" + name.replace(" ", "-"), env)
        said = "No pictures: cannot share the screen: " + reason
        assert said in desk.log(alone.name), f"{name}:\n" + desk.log(alone.name)
        alone.end()


def start_empty_bus(desk):
    """A session bus that starts no service (the usual one would start the portal)."""
    config = desk.dir + "/empty-bus.conf"
    with open(config, "w") as f:
        f.write(f"""<busconfig><type>session</type><listen>unix:tmpdir={desk.dir}</listen>
<auth>EXTERNAL</auth><policy context="default"><allow send_destination="*"/>
<allow receive_sender="*"/><allow own="*"/></policy></busconfig>""")
    desk.start("empty-bus", ["dbus-daemon", "--config-file=" + config, "--nofork",
                             "--print-address"])
    return wait_until("the empty bus's address", lambda: desk.log("empty-bus").strip())


def loss_ends_the_run(desk, what):
    prog = Program(desk, "deskcast-" + what)
    prog.picture()
    desk.stop(what)
    try:
        code = prog.proc.wait(20)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"still running 20 s after {what} ended")
    log = desk.log("deskcast-" + what)
    assert code == 1, f"exit status {code}"
    assert "the shared Wayland screen is gone" in log, log[-2000:]


def main():
    desk = Desktop()
    passed = failed = 0

    def check(name, fn, *args):
        nonlocal passed, failed
        t0 = time.monotonic()
        try:
            fn(*args)
            passed += 1
            print(f"ok   {name} ({time.monotonic() - t0:.1f} s)", flush=True)
        except Exception:
            failed += 1
            print(f"FAIL {name}\n{traceback.format_exc()}", flush=True)

    try:
        start_desktop(desk)
        prog = Program(desk)
        for fn in (desktop_and_window_colours, one_pixel_reaches_the_next_picture,
                   static_desktop_encodes_nothing, cursor_in_the_picture,
                   size_change_keeps_the_run_going, restore_token_is_kept_and_passed_back,
                   window_starts_and_stops_on_wayland,
                   forgotten_token_asks_again_and_a_refusal_is_said,
                   without_a_portal_the_reason_is_said):
            check(fn.__name__, fn, desk, prog)
        # The session's end, as the portal's back end or the compositor goes.
        check("loss_ends_the_run: portal back end", loss_ends_the_run, desk, "xdpw")
        check("loss_ends_the_run: compositor", loss_ends_the_run, desk, "sway")
    except Exception:
        failed += 1
        print(f"FAIL the desktop\n{traceback.format_exc()}", flush=True)
    finally:
        if failed:
            for name in sorted(os.listdir(desk.dir)):
                if name.endswith(".log"):
                    print(f"--- {name}\n{desk.log(name[:-4])[-1500:]}")
        desk.close()
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
