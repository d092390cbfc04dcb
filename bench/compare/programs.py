"""The three programs compared, each as a host (serving the host display) and a controller
(connecting through the proxy). Ours: brindle-cli host / brindle-cli connect. VNC: x11vnc or
TigerVNC's scraping server, viewed with TigerVNC's viewer on the viewer display.
"""
import datetime
import hashlib
import os
import re
import signal
import socket
import subprocess
import time

import images
import xenv
from proc import HarnessError, need_tool, run, wait_for


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """True once something listens on the TCP port (read from /proc, so nothing connects)."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    parts = line.split()
                    if parts[3] == "0A" and int(parts[1].rsplit(":", 1)[1], 16) == port:
                        return True
        except FileNotFoundError:
            continue
    return False


def read_log(p):
    try:
        with open(p.log_path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


# -- ours ------------------------------------------------------------------------------------------


class Ours:
    name = "ours"

    def __init__(self, cli, procs, work):
        self.cli, self.procs, self.work = cli, procs, work
        help_text = run([cli, "--help"], check=False).decode(errors="replace")
        self.has_listen = "--listen" in help_text
        self.has_type_lines = "--type-lines" in help_text
        self.has_snapshot_lines = "--snapshot-lines" in help_text
        self.controller_can_type = self.has_type_lines
        self.can_sample = self.has_snapshot_lines
        self.env = {"XDG_DATA_HOME": os.path.join(work, "data")}

    def version(self):
        built = datetime.datetime.fromtimestamp(os.path.getmtime(self.cli)).isoformat(timespec="seconds")
        with open(self.cli, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()[:12]
        return f"brindle-cli {self.cli}, built {built}, sha256 {digest}"

    def start_host(self, stage):
        self.host_cfg = os.path.join(stage.work, "ours-host")
        self.ctrl_cfg = os.path.join(stage.work, "ours-controller")
        self.paired = False
        self.port = free_port()
        argv = [self.cli, "host", "--port", str(self.port), "--source", "screen", "--config-dir", self.host_cfg]
        if self.has_listen:
            argv += ["--listen", "127.0.0.1"]
        self.host = self.procs.spawn("ours-host", argv, env={"DISPLAY": stage.host, **self.env})
        wait_for(lambda: "Ready on this network" in read_log(self.host), 20, "brindle-cli host to be ready",
                 proc=self.host)
        codes = re.findall(r"One-time password: (\S+)", read_log(self.host))
        if not codes:
            raise HarnessError("brindle-cli host printed no one-time password")
        self.code = codes[-1]
        return self.host

    def stop_host(self):
        self.procs.stop(self.host, sig=signal.SIGINT)

    def connect(self, stage, proxy_port, limit_s):
        return OursController(self, stage, proxy_port, limit_s)


class OursV1(Ours):
    """Ours with the controller held to the first protocol version: JPEG frames, strips and
    tiles only, as every session was before the second one."""
    name = "ours_v1"
    connect_args = ["--protocol", "1"]


class OursController:
    def __init__(self, prog, stage, proxy_port, limit_s):
        self.prog = prog
        self.snapshot = os.path.join(stage.work, "ours-snapshot.png")
        if os.path.exists(self.snapshot):
            os.remove(self.snapshot)
        argv = [prog.cli, "connect", f"127.0.0.1:{proxy_port}", "--seconds", str(int(limit_s)), "--snapshot",
                self.snapshot, "--config-dir", prog.ctrl_cfg]
        if not prog.paired:
            argv += ["--code", prog.code]
        argv += getattr(prog, "connect_args", [])
        if prog.has_type_lines:
            argv.extend(["--type-lines", "-"])
        # Pictures on request while the session runs: one file name a line on a FIFO.
        self.shots_fifo, self.shots_fd, self.shots = None, None, 0
        if prog.has_snapshot_lines:
            self.shots_fifo = os.path.join(stage.work, f"ours-shots-{time.monotonic_ns()}.fifo")
            os.mkfifo(self.shots_fifo)
            argv.extend(["--snapshot-lines", self.shots_fifo])
        self.proc = prog.procs.spawn("ours-connect", argv, env=prog.env,
                                     stdin=subprocess.PIPE if prog.has_type_lines else subprocess.DEVNULL)
        prog.paired = True
        self.pid = self.proc.pid
        self.work = stage.work

    def prepare_typing(self, stage):
        pass

    def type_key(self, stage, ch):
        t = time.monotonic()
        try:
            self.proc.stdin.write(ch.encode() + b"\n")
            self.proc.stdin.flush()
        except OSError as e:
            raise HarnessError(f"brindle-cli connect stopped reading keys: {e}") from e
        return t

    def sample(self, stage):
        """The picture the controller shows now, while the session goes on: the CLI writes it
        as PPM when it reads the file's name from the FIFO, and renames it into place."""
        if self.shots_fd is None:
            def open_fifo():
                try:
                    return os.open(self.shots_fifo, os.O_WRONLY | os.O_NONBLOCK)
                except OSError:
                    return None  # no reader yet: the CLI opens it once the first picture arrived

            self.shots_fd = wait_for(open_fifo, 15, "brindle-cli connect to read snapshot requests", proc=self.proc)
            os.set_blocking(self.shots_fd, True)
        self.shots += 1
        path = os.path.join(self.work, f"ours-sample-{self.shots}.ppm")
        try:
            os.write(self.shots_fd, path.encode() + b"\n")
        except OSError as e:
            raise HarnessError(f"brindle-cli connect stopped reading snapshot requests: {e}") from e
        wait_for(lambda: os.path.exists(path), 10, "a snapshot from brindle-cli connect", interval=0.002,
                 proc=self.proc)
        with open(path, "rb") as f:
            data = f.read()
        os.remove(path)
        return images.read_ppm(data)

    def _close_shots(self):
        if self.shots_fd is not None:
            os.close(self.shots_fd)
            self.shots_fd = None
        if self.shots_fifo and os.path.exists(self.shots_fifo):
            os.remove(self.shots_fifo)

    def picture(self, stage):
        """Ends the session (the CLI writes its last picture on the way out) and reads it."""
        self.prog.procs.stop(self.proc, sig=signal.SIGINT, grace=15.0)
        self._close_shots()
        if not os.path.exists(self.snapshot):
            raise HarnessError(f"brindle-cli connect wrote no snapshot\n{self.prog.procs.log_tail(self.proc)}")
        with open(self.snapshot, "rb") as f:
            return images.read_png(f.read())

    def stop(self):
        self.prog.procs.stop(self.proc, sig=signal.SIGINT, grace=10.0)
        self._close_shots()


# -- VNC -------------------------------------------------------------------------------------------


class Vnc:
    controller_can_type = True
    can_sample = True

    def __init__(self, name, procs, work):
        self.name, self.procs, self.work = name, procs, work
        self.server_tool = {"x11vnc": "x11vnc", "x0vncserver": "X0tigervnc"}[name]
        need_tool(self.server_tool)
        self.viewer_tool = need_tool("xtigervncviewer")

    def version(self):
        if self.name == "x11vnc":
            out = run(["x11vnc", "-version"], check=False).decode(errors="replace")
        else:
            out = run(["X0tigervnc", "--version"], check=False).decode(errors="replace")
        lines = [line.strip() for line in out.splitlines() if line.strip()]
        return lines[0] if lines else self.name

    def start_host(self, stage):
        self.port = free_port()
        if self.name == "x11vnc":
            argv = ["x11vnc", "-display", stage.host, "-rfbport", str(self.port), "-localhost", "-listen",
                    "127.0.0.1", "-nopw", "-forever", "-shared", "-quiet", "-noipv6"]
        else:
            # What x0vncserver runs; started directly so the harness holds its PID.
            argv = ["X0tigervnc", "-display", stage.host, "-rfbport", str(self.port), "-localhost",
                    "-interface", "127.0.0.1", "-SecurityTypes", "None", "-AlwaysShared", "-UseIPv6=0"]
        self.host = self.procs.spawn(self.name, argv)
        wait_for(lambda: listening(self.port), 20, f"{self.name} to listen", proc=self.host)
        return self.host

    def stop_host(self):
        self.procs.stop(self.host)

    def connect(self, stage, proxy_port, limit_s):
        return VncViewer(self, stage, proxy_port)


class VncViewer:
    def __init__(self, prog, stage, proxy_port):
        self.prog = prog
        stage.park_viewer_pointer()
        # Default encodings and quality; only errors-as-exit and no remote resizing changed.
        argv = [prog.viewer_tool, f"127.0.0.1::{proxy_port}", "-geometry", "+0+0", "-ReconnectOnError=0",
                "-AlertOnFatalError=0", "-RemoteResize=0", "-Shared"]
        self.proc = prog.procs.spawn("vncviewer", argv, env={"DISPLAY": stage.viewer})
        self.pid = self.proc.pid
        self.win = None
        self.rect = None

    def _window(self, stage):
        if self.win is None:
            def find():
                out = run(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid)],
                          env={"DISPLAY": stage.viewer}, check=False).split()
                return out[-1].decode() if out else None

            self.win = wait_for(find, 15, "the VNC viewer window", proc=self.proc)
        x, y, w, h = stage.window_rect(stage.viewer, self.win)
        if (w, h) != xenv.HOST_SIZE:
            raise HarnessError(f"the viewer window is {w}x{h}, not the host's size")
        return x, y

    def prepare_typing(self, stage):
        # A click into the viewer over the remote typing xterm, as a person would do first, and the
        # focus a window manager would then give it (there is none on this display): without both
        # the viewer forwards neither pointer motion nor keys.
        x, y = self._window(stage)
        run(["xdotool", "mousemove", str(x + stage.typing_point[0]), str(y + stage.typing_point[1]),
             "click", "1", "windowfocus", "--sync", self.win], env={"DISPLAY": stage.viewer})

    def type_key(self, stage, ch):
        return stage.viewer_key(ch)

    def picture(self, stage):
        x, y = self._window(stage)
        w, h = xenv.HOST_SIZE
        return stage.capture(stage.viewer).crop(x, y, w, h)

    def sample(self, stage):
        """What the viewer shows now: its window, cut from a dump of the viewer display (the
        window sits 1:1 at the host's size, so the crop lines up with the host's screen)."""
        if self.rect is None:
            self.rect = self._window(stage)
        x, y = self.rect
        w, h = xenv.HOST_SIZE
        return stage.capture(stage.viewer).crop(x, y, w, h)

    def stop(self):
        self.prog.procs.stop(self.proc)
