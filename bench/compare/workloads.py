"""The workloads. Each runs on a controller whose first picture has settled, for `seconds`,
and returns its figures; the caller then checks the picture.
"""
import subprocess
import time

from measure import CpuWindow, median, percentile
from proc import HarnessError

TEXT = "the quick brown fox jumps over the lazy dog "
KEY_RATE = 10.0  # keys per second
SCROLL_RATE = 200  # lines per second
DRAG_RATE = 30  # window moves per second
LOG_FLUSH_S = 0.4  # the proxy writes its log every 0.1 s


class Ctx:
    def __init__(self, stage, prog, ctrl, traffic, procs, seconds, settled):
        self.stage, self.prog, self.ctrl, self.traffic = stage, prog, ctrl, traffic
        self.procs, self.seconds, self.settled = procs, seconds, settled

    def cpu(self):
        return CpuWindow({"host": self.prog.host.pid, "xserver": self.stage.host_x.pid,
                          "controller": self.ctrl.pid, "viewer_xserver": self.stage.viewer_x.pid})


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


def _window_figures(ctx, cpu, t0, t1):
    """Figures over [t0, t1]; "activity_end" (t1 unless the caller moves it) is for the caller."""
    time.sleep(LOG_FLUSH_S)
    ctx.traffic.reload()
    out = {f"{k}_cpu_pct": v for k, v in cpu.items()}
    out["activity_end"] = t1
    out["bytes_per_s"] = ctx.traffic.rate(t0, t1)
    out["c2h_bytes_per_s"] = ctx.traffic.rate(t0, t1, "c2h")
    return out


def _latency_figures(ctx, key_times):
    lat, misses = ctx.traffic.key_latencies(key_times)
    ms = [x * 1000 for x in lat]
    return {"latency_ms_median": median(ms), "latency_ms_p90": percentile(ms, 90), "keys": len(key_times),
            "keys_without_reply": misses}


def idle(ctx):
    # Skip the first 3 s of the session even when the picture settled sooner.
    _sleep_until(max(ctx.settled["at"], ctx.traffic.opened_at() + 3.0))
    cpu = ctx.cpu()
    cpu.start()
    t0 = time.monotonic()
    time.sleep(ctx.seconds)
    t1 = time.monotonic()
    return _window_figures(ctx, cpu.stop(), t0, t1)


def typing_host(ctx):
    cpu = ctx.cpu()
    cpu.start()
    t0 = time.monotonic()
    keys = _type(ctx.seconds, ctx.stage.host_key)
    t1 = time.monotonic()
    out = _window_figures(ctx, cpu.stop(), t0, t1)
    out.update(_latency_figures(ctx, keys))
    return out


def typing_controller(ctx):
    ctx.ctrl.prepare_typing(ctx.stage)
    time.sleep(0.5)  # let the pointer move settle before the first key
    cpu = ctx.cpu()
    cpu.start()
    t0 = time.monotonic()
    keys = _type(ctx.seconds, lambda ch: ctx.ctrl.type_key(ctx.stage, ch))
    t1 = time.monotonic()
    out = _window_figures(ctx, cpu.stop(), t0, t1)
    out.update(_latency_figures(ctx, keys))
    # How much of that the controller itself took to send the key on.
    sent, _ = ctx.traffic.key_latencies(keys, direction="c2h")
    out["key_to_c2h_ms_median"] = median([x * 1000 for x in sent])
    return out


def scrolling(ctx):
    cpu = ctx.cpu()
    cpu.start()
    t0 = time.monotonic()
    ctx.stage.start_scroll(SCROLL_RATE, ctx.seconds)
    _sleep_until(t0 + ctx.seconds)
    t1 = time.monotonic()
    return _window_figures(ctx, cpu.stop(), t0, t1)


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
        # The last moves may run a little late; the catch-up counts from the very last one.
        try:
            mover.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise HarnessError("the window drag did not finish in time") from None
        end = time.monotonic()
        figures = _window_figures(ctx, cpu_figures, t0, t1)
        figures["activity_end"] = end
    finally:
        ctx.procs.stop(mover)
    return figures


def shaped_typing(ctx):
    """Typing on the host while another xterm scrolls, over the shaped link."""
    cpu = ctx.cpu()
    cpu.start()
    t0 = time.monotonic()
    ctx.stage.start_scroll(SCROLL_RATE, ctx.seconds)
    keys = _type(ctx.seconds, ctx.stage.host_key)
    t1 = time.monotonic()
    out = _window_figures(ctx, cpu.stop(), t0, t1)
    out.update(_latency_figures(ctx, keys))
    return out


class Workload:
    def __init__(self, key, title, fn, shaped=False, controller_typing=False):
        self.key, self.title, self.fn = key, title, fn
        self.shaped, self.controller_typing = shaped, controller_typing


ALL = [
    Workload("idle", "Idle, static screen", idle),
    Workload("typing_host", "Typing in an xterm on the host", typing_host),
    Workload("typing_controller", "Typing from the controller", typing_controller, controller_typing=True),
    Workload("scrolling", "Scrolling an xterm", scrolling),
    Workload("window_drag", "Window drag", window_drag),
    Workload("shaped", "Shaped link: typing while an xterm scrolls", shaped_typing, shaped=True),
]
SHAPED_MBIT = 10.0
SHAPED_ONE_WAY_MS = 10.0  # 20 ms round trip
