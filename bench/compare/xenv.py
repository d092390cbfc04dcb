"""The X side of a run: the host display with a desktop picture and three xterms, and a
second display where a VNC viewer window lives.

The desktop picture (desktop.py) is set as the root window's background with
hsetroot, so the X server itself repaints it wherever a window moves away.
"""
import os
import select
import shutil
import subprocess
import sys
import time

import images
from proc import HarnessError, need_tool, run, wait_for

HOST_SIZE = (1920, 1080)
VIEWER_SIZE = (2000, 1200)  # room for a 1920x1080 viewer window and a parked pointer beside it
HERE = os.path.dirname(os.path.abspath(__file__))

# Where the windows sit (pixels; xterm's "fixed" font is 6x13).
TYPING = {"cols": 100, "rows": 30, "x": 60, "y": 60}
SCROLL = {"cols": 110, "rows": 36, "x": 1160, "y": 80}
DRAG = {"cols": 80, "rows": 24, "x": 100, "y": 620}
VIDEO_AT = (1200, 600)  # the video window's top left, clear of the xterms' home places


def start_xvfb(procs, name, size):
    need_tool("Xvfb")
    r, w = os.pipe()
    try:
        p = procs.spawn(name, ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{size[0]}x{size[1]}x24",
                               "-nolisten", "tcp", "-noreset"], pass_fds=(w,))
    finally:
        os.close(w)
    number = b""
    deadline = time.monotonic() + 15
    try:
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or p.poll() is not None:
                raise HarnessError(f"Xvfb did not start ({name})\n{procs.log_tail(p)}")
            ready, _, _ = select.select([r], [], [], left)
            if ready:
                chunk = os.read(r, 16)
                if not chunk:
                    raise HarnessError(f"Xvfb closed its display pipe ({name})\n{procs.log_tail(p)}")
                number += chunk
    finally:
        os.close(r)
    return p, ":" + number.decode().strip()


class Stage:
    def __init__(self, procs, work_dir, desktop_ppm):
        self.procs, self.work = procs, work_dir
        self.owned = []
        self.keyers = {}
        os.makedirs(work_dir, exist_ok=True)
        for tool in ("xterm", "xdotool", "xwd", "hsetroot", "xwininfo"):
            need_tool(tool)
        self.host_x, self.host = start_xvfb(procs, "xvfb-host", HOST_SIZE)
        self.owned.append(self.host_x)
        self.viewer_x, self.viewer = start_xvfb(procs, "xvfb-viewer", VIEWER_SIZE)
        self.owned.append(self.viewer_x)
        run(["hsetroot", "-fill", desktop_ppm], env={"DISPLAY": self.host}, timeout=20)
        self.fifo = os.path.join(work_dir, "scroll.fifo")
        os.mkfifo(self.fifo)
        py = sys.executable
        self.typing_win = self._xterm("typing", TYPING, ["cat"])
        self.scroll_win = self._xterm("scroll", SCROLL, [py, os.path.join(HERE, "scroller.py"), self.fifo],
                                      colors=("black", "gray85"))
        # Some source code to look at while it moves.
        self.drag_win = self._xterm("drag", DRAG, ["sh", "-c", f'cat "{os.path.join(HERE, "proxy.py")}"; '
                                                   "exec sleep 3600"], colors=("#202840", "#e8e8d0"))
        self.scroll_cmd = self._open_fifo()
        self.typing_point = (TYPING["x"] + TYPING["cols"] * 3, TYPING["y"] + TYPING["rows"] * 13 // 2)
        self.park_viewer_pointer()
        self.host_mouse(*self.typing_point)

    # -- setup -------------------------------------------------------------------------------------

    def _xterm(self, title, geo, command, colors=None):
        argv = ["xterm", "-title", f"bench-{title}", "-geometry", f"{geo['cols']}x{geo['rows']}+{geo['x']}+{geo['y']}",
                "+sb", "+bc"]  # no scrollbar, no cursor blinking
        if colors:
            argv += ["-bg", colors[0], "-fg", colors[1]]
        p = self.procs.spawn(f"xterm-{title}", argv + ["-e"] + command, env={"DISPLAY": self.host})
        self.owned.append(p)

        def find():
            out = run(["xdotool", "search", "--name", f"^bench-{title}$"], env={"DISPLAY": self.host},
                      check=False).split()
            return out[0].decode() if out else None

        return wait_for(find, 15, f"the {title} xterm window", proc=p)

    def _open_fifo(self):
        def try_open():
            try:
                return os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                return None

        fd = wait_for(try_open, 15, "the scroller in its xterm")
        os.set_blocking(fd, True)
        return fd

    # -- actions -----------------------------------------------------------------------------------

    def host_mouse(self, x, y):
        run(["xdotool", "mousemove", str(x), str(y)], env={"DISPLAY": self.host})

    def park_viewer_pointer(self):
        run(["xdotool", "mousemove", str(VIEWER_SIZE[0] - 5), str(VIEWER_SIZE[1] - 5)], env={"DISPLAY": self.viewer})

    def host_key(self, ch):
        """Types one character on the host display; returns the time taken just before."""
        return self._keyer(self.host).key(ch)

    def viewer_key(self, ch):
        return self._keyer(self.viewer).key(ch)

    def _keyer(self, display):
        if display not in self.keyers:
            self.keyers[display] = Keyer(display, self.work)
        return self.keyers[display]

    def start_scroll(self, rate, seconds):
        os.write(self.scroll_cmd, f"{rate} {seconds}\n".encode())

    def drag_argv(self, steps_per_s, seconds):
        """One xdotool call that moves the drag xterm back and forth, then home again.
        --sync makes each move reach the server before the pause (xdotool does not flush)."""
        x0, y0 = DRAG["x"], DRAG["y"]
        n = int(steps_per_s * seconds)
        argv = ["xdotool"]
        pause = f"{1.0 / steps_per_s:.4f}"
        for i in range(n):
            phase = i % 240  # 120 steps out, 120 back: 1200 px each way
            dx = phase * 10 if phase < 120 else (240 - phase) * 10
            dy = -((i * 2) % 60)
            argv += ["windowmove", "--sync", self.drag_win, str(x0 + dx), str(y0 + dy), "sleep", pause]
        argv += ["windowmove", "--sync", self.drag_win, str(x0), str(y0)]
        return argv

    def capture(self, display):
        data = run(["xwd", "-root", "-silent", "-display", display], timeout=20)
        return images.read_xwd(data)

    def capture_host(self):
        return self.capture(self.host)

    def window_rect(self, display, win):
        out = run(["xwininfo", "-id", str(win)], env={"DISPLAY": display}).decode()
        vals = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            vals[key] = value.strip()
        try:
            return (int(vals["Absolute upper-left X"]), int(vals["Absolute upper-left Y"]), int(vals["Width"]),
                    int(vals["Height"]))
        except (KeyError, ValueError) as e:
            raise HarnessError(f"xwininfo gave no geometry for window {win}") from e

    def teardown(self):
        try:
            os.close(self.scroll_cmd)
        except OSError:
            pass
        for k in self.keyers.values():
            k.close()
        for p in reversed(self.owned):
            self.procs.stop(p, grace=2.0)
        shutil.rmtree(self.work, ignore_errors=True)


class Keyer:
    """keyer.c on one display: keys go out through one resident X client, and the time returned
    is when the key went to the X server."""

    def __init__(self, display, work_dir):
        need_tool("cc")
        exe = os.path.join(work_dir, "keyer")
        if not os.path.exists(exe):
            run(["cc", "-O2", "-o", exe, os.path.join(HERE, "keyer.c"), "-lX11", "-lXtst"], timeout=60)
        self.p = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  env=dict(os.environ, DISPLAY=display))

    def key(self, ch):
        name = "space" if ch == " " else ch
        try:
            self.p.stdin.write(name.encode() + b"\n")
            self.p.stdin.flush()
            line = self.p.stdout.readline().split()
        except OSError as e:
            raise HarnessError(f"the keyer stopped: {e}") from e
        if len(line) != 2 or line[1] != b"1":
            raise HarnessError(f"the keyer could not type {name!r}")
        return float(line[0])

    def close(self):
        try:
            self.p.stdin.close()
            self.p.wait(timeout=5)
        except (OSError, subprocess.TimeoutExpired):
            self.p.kill()
