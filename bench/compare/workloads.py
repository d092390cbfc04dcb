"""The workloads. Each runs on a controller whose first picture has settled, for `seconds`, and
returns what it did (an activity: when it ran, the CPU it cost, the keys it sent); figures()
turns that into figures once the settle window after it has been watched.
"""
import os
import subprocess
import sys
import time

import settle
import xenv
from measure import CpuWindow, median, percentile
from proc import HarnessError, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
TEXT = "the quick brown fox jumps over the lazy dog "
KEY_RATE = 10.0  # keys per second
SCROLL_RATE = 200  # lines per second
DRAG_RATE = 30  # window moves per second
VIDEO_FPS = 30
VIDEO_SIZE = (640, 360)
LOG_FLUSH_S = 0.4  # the proxy writes its log every 0.1 s
CHART_BUCKET_S = 1.0


class Ctx:
    def __init__(self, stage, prog, ctrl, traffic, procs, seconds, settled, settle_window_s, pictures=None):
        self.stage, self.prog, self.ctrl, self.traffic = stage, prog, ctrl, traffic
        self.procs, self.seconds, self.settled = procs, seconds, settled
        self.settle_window_s, self.pictures = settle_window_s, pictures
        self.settle = None  # (figures, samples, since) once watched
        self.cleanups = []  # run after the picture check, newest first

    def cpu(self):
        return CpuWindow({"host": self.prog.host.pid, "xserver": self.stage.host_x.pid,
                          "controller": self.ctrl.pid, "viewer_xserver": self.stage.viewer_x.pid})

    def watch_settle(self, since):
        if not self.prog.can_sample:
            self.settle = ({}, [], since)
            return
        figures, samples = settle.watch(self.stage, self.ctrl, since, self.settle_window_s, self.pictures)
        self.settle = (figures, samples, since)


def _sleep_until(t):
    left = t - time.monotonic()
    if left > 0:
        time.sleep(left)


def _type(seconds, send):
    """Sends KEY_RATE keys a second for `seconds`; returns the time taken before each."""
    times = []
    start = time.monotonic()
    for i in range(int(seconds * KEY_RATE)):
        _sleep_until(start + i / KEY_RATE)
        times.append(send(TEXT[i % len(TEXT)]))
    _sleep_until(start + seconds)
    return times


def activity(t0, t1, cpu, end=None, keys=None, **extra):
    """t0..t1: the measuring window; end: when the last of the activity happened (t1 unless
    it ran late); keys: when each key was sent."""
    return {"t0": t0, "t1": t1, "end": t1 if end is None else end, "cpu": cpu, "keys": keys, "extra": extra}


def figures(ctx, act, controller_keys=False):
    """Figures of the window; "activity_end" is for the caller."""
    _sleep_until(max(act["t1"], act["end"]) + LOG_FLUSH_S)
    ctx.traffic.reload()
    t0, t1 = act["t0"], act["t1"]
    out = {f"{k}_cpu_pct": v for k, v in act["cpu"].items()}
    out["activity_end"] = act["end"]
    out["bytes_per_s"] = ctx.traffic.rate(t0, t1)
    out["c2h_bytes_per_s"] = ctx.traffic.rate(t0, t1, "c2h")
    out.update(act["extra"])
    keys = act["keys"]
    if keys is not None:
        lat, misses = ctx.traffic.key_latencies(keys)
        ms = [x * 1000 for x in lat]
        out.update({"latency_ms_median": median(ms), "latency_ms_p90": percentile(ms, 90), "keys": len(keys),
                    "keys_without_reply": misses})
        if controller_keys:
            # How much of that the controller itself took to send the key on.
            sent, _ = ctx.traffic.key_latencies(keys, direction="c2h")
            out["key_to_c2h_ms_median"] = median([x * 1000 for x in sent])
    return out


def series(ctx, act, until):
    """What the charts draw, in seconds from the start of the activity: host → controller bytes
    in CHART_BUCKET_S buckets from the connection's opening to `until`, each key's latency
    (None: nothing within 1 s) and the settle samples."""
    ctx.traffic.reload()
    t0 = act["t0"]
    opened = ctx.traffic.opened_at() or t0
    first = int((opened - t0) // CHART_BUCKET_S)
    last = int((until - t0) // CHART_BUCKET_S)
    buckets = [0] * (last - first + 1)
    for t_out, n in ((c[1], c[2]) for c in ctx.traffic.h2c()):
        i = int((t_out - t0) // CHART_BUCKET_S) - first
        if 0 <= i < len(buckets):
            buckets[i] += n
    out = {"bucket_s": CHART_BUCKET_S, "first_bucket_s": first * CHART_BUCKET_S, "h2c_bytes": buckets,
           "activity_s": [0.0, round(act["end"] - t0, 3)]}
    if act["keys"] is not None:
        out["keys"] = [[round(k - t0, 3), None if lat is None else round(lat * 1000, 2)]
                       for k, lat in zip(sorted(act["keys"]), ctx.traffic.key_latency_list(act["keys"]))]
    if ctx.settle is not None:
        _figures, samples, since = ctx.settle
        out["settle_since_s"] = round(since - t0, 3)
        out["settle"] = samples
    return out


def idle(ctx):
    # The first screen is the activity here: watch it settle, then skip the first 3 s of the
    # session even when all that took less.
    ctx.watch_settle(time.monotonic())
    _sleep_until(max(ctx.settled["at"], ctx.traffic.opened_at() + 3.0))
    cpu = ctx.cpu()
    cpu.start()
    t0 = time.monotonic()
    time.sleep(ctx.seconds)
    t1 = time.monotonic()
    return activity(t0, t1, cpu.stop())


def typing_host(ctx):
    cpu = ctx.cpu()
    cpu.start()
    t0 = time.monotonic()
    keys = _type(ctx.seconds, ctx.stage.host_key)
    t1 = time.monotonic()
    return activity(t0, t1, cpu.stop(), keys=keys)


def typing_controller(ctx):
    ctx.ctrl.prepare_typing(ctx.stage)
    time.sleep(0.5)  # let the pointer move settle before the first key
    cpu = ctx.cpu()
    cpu.start()
    t0 = time.monotonic()
    keys = _type(ctx.seconds, lambda ch: ctx.ctrl.type_key(ctx.stage, ch))
    t1 = time.monotonic()
    return activity(t0, t1, cpu.stop(), keys=keys)


def scrolling(ctx):
    cpu = ctx.cpu()
    cpu.start()
    t0 = time.monotonic()
    ctx.stage.start_scroll(SCROLL_RATE, ctx.seconds)
    _sleep_until(t0 + ctx.seconds)
    t1 = time.monotonic()
    return activity(t0, t1, cpu.stop())


def window_drag(ctx):
    argv = ctx.stage.drag_argv(DRAG_RATE, ctx.seconds)
    cpu = ctx.cpu()
    cpu.start()
    t0 = time.monotonic()
    mover = ctx.procs.spawn("xdotool-drag", argv, env={"DISPLAY": ctx.stage.host})
    try:
        _sleep_until(t0 + ctx.seconds)
        t1 = time.monotonic()
        cpu_figures = cpu.stop()
        # The last moves may run a little late; the settling counts from the very last one.
        try:
            mover.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise HarnessError("the window drag did not finish in time") from None
        end = time.monotonic()
    finally:
        ctx.procs.stop(mover)
    return activity(t0, t1, cpu_figures, end=end)


def video(ctx):
    """A photograph panned at VIDEO_FPS in a window of its own, which stays, showing its last
    frame, until the pictures have been checked."""
    x, y = xenv.VIDEO_AT
    argv = [sys.executable, "-B", os.path.join(HERE, "video.py"), "--x", str(x), "--y", str(y), "--width",
            str(VIDEO_SIZE[0]), "--height", str(VIDEO_SIZE[1]), "--fps", str(VIDEO_FPS), "--seconds",
            str(ctx.seconds), "--limit-s", str(ctx.seconds + 300)]
    player = ctx.procs.spawn("video", argv, env={"DISPLAY": ctx.stage.host}, stdin=subprocess.PIPE)
    ctx.cleanups.append(lambda: ctx.procs.stop(player))

    def said(word):
        with open(player.log_path, errors="replace") as f:
            for line in f:
                if line.startswith(word):
                    return line.split() or True
        return None

    wait_for(lambda: said("ready"), 30, "the video window", proc=player)
    # The window's arrival is not part of the measurement.
    deadline = time.monotonic() + 15
    since = time.monotonic()
    while not ctx.traffic.reload().quiet_point(since) and time.monotonic() < deadline:
        time.sleep(0.2)
    cpu = ctx.cpu()
    cpu.start()
    t0 = time.monotonic()
    try:
        player.stdin.write(b"go\n")
        player.stdin.flush()
    except OSError as e:
        raise HarnessError(f"the video player stopped: {e}") from e
    _sleep_until(t0 + ctx.seconds)
    t1 = time.monotonic()
    cpu_figures = cpu.stop()
    done = wait_for(lambda: said("done"), 10, "the video to finish", proc=player)
    first, end, frames = float(done[1]), float(done[2]), int(done[3])
    fps = (frames - 1) / (end - first) if frames > 1 and end > first else None
    return activity(t0, t1, cpu_figures, end=max(t1, end), video_fps=fps)


def shaped_typing(ctx):
    """Typing on the host while another xterm scrolls, over the shaped link."""
    cpu = ctx.cpu()
    cpu.start()
    t0 = time.monotonic()
    ctx.stage.start_scroll(SCROLL_RATE, ctx.seconds)
    keys = _type(ctx.seconds, ctx.stage.host_key)
    t1 = time.monotonic()
    return activity(t0, t1, cpu.stop(), keys=keys)


class Workload:
    def __init__(self, key, title, fn, shaped=False, controller_typing=False):
        self.key, self.title, self.fn = key, title, fn
        self.shaped, self.controller_typing = shaped, controller_typing
        self.settle_window_s = settle.SHAPED_WINDOW_S if shaped else settle.WINDOW_S


ALL = [
    Workload("idle", "Idle, static screen", idle),
    Workload("typing_host", "Typing in an xterm on the host", typing_host),
    Workload("typing_controller", "Typing from the controller", typing_controller, controller_typing=True),
    Workload("scrolling", "Scrolling an xterm", scrolling),
    Workload("window_drag", "Window drag", window_drag),
    Workload("video", "Video: a photograph panned at 30 fps", video),
    Workload("shaped", "Shaped link: typing while an xterm scrolls", shaped_typing, shaped=True),
]
SHAPED_MBIT = 10.0
SHAPED_ONE_WAY_MS = 10.0  # 20 ms round trip
