"""CPU time from /proc, and what the proxy log says: bytes per second, when the first picture
settled, and how long after each key the host's next bytes reached the controller.
"""
import os
import statistics
import time

import proxy
from proc import HarnessError

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """utime + stime of the process (all its threads), in seconds."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError):
        return None
    return (int(fields[11]) + int(fields[12])) / TICK


class CpuWindow:
    """CPU use of named processes between start() and stop(), as % of one core."""

    def __init__(self, pids):
        self.pids = {k: v for k, v in pids.items() if v}

    def start(self):
        self.t0 = time.monotonic()
        self.c0 = {k: cpu_seconds(p) for k, p in self.pids.items()}

    def stop(self):
        dt = time.monotonic() - self.t0
        out = {}
        for k, p in self.pids.items():
            c1 = cpu_seconds(p)
            if c1 is None or self.c0[k] is None:
                out[k] = None
            else:
                out[k] = 100.0 * (c1 - self.c0[k]) / dt
        return out


def median(xs):
    xs = [x for x in xs if x is not None]
    return statistics.median(xs) if xs else None


def percentile(xs, q):
    """Linear interpolation between closest ranks; q in 0..100."""
    xs = sorted(x for x in xs if x is not None)
    if not xs:
        return None
    k = (len(xs) - 1) * q / 100.0
    lo = int(k)
    hi = min(lo + 1, len(xs) - 1)
    return xs[lo] + (xs[hi] - xs[lo]) * (k - lo)


class Traffic:
    """The proxy's log for one controller connection."""

    def __init__(self, path):
        self.path = path
        self.chunks = []

    def reload(self):
        self.chunks = proxy.read_log(self.path)
        return self

    def opened_at(self):
        for conn, d, t_in, _t_out, _n in self.chunks:
            if d == "open":
                return t_in
        return None

    def h2c(self):
        return [(t_in, t_out, n) for _c, d, t_in, t_out, n in self.chunks if d == "h2c"]

    def bytes_between(self, t0, t1, direction="h2c"):
        return sum(n for _c, d, _ti, t_out, n in self.chunks if d == direction and t0 <= t_out < t1)

    def rate(self, t0, t1, direction="h2c"):
        return self.bytes_between(t0, t1, direction) / (t1 - t0)

    def quiet_point(self, since, min_bytes=0, quiet_s=1.0, quiet_bytes=2000):
        """The last host bytes after `since` before a second with under `quiet_bytes`, once at
        least `min_bytes` came after `since`; `since` itself if the link was already quiet.
        None while that has not happened yet."""
        chunks = [c for c in self.h2c() if c[1] >= since]
        now = time.monotonic()
        total = 0
        candidates = [(since, 0)] + [(t_out, n) for _ti, t_out, n in chunks]
        for i, (t, n) in enumerate(candidates):
            total += n
            if total < min_bytes:
                continue
            after = 0
            for c in chunks[i:]:  # in sending order, so t_out only grows
                if c[1] > t + quiet_s:
                    break
                if c[1] > t:
                    after += c[2]
            if after < quiet_bytes and now >= t + quiet_s:
                return {"at": t, "seconds": t - since, "bytes": total}
            if now < t + quiet_s:
                return None
        return None

    def settled(self):
        """End of the first picture: the last host bytes before a quiet second, once 10 kB came."""
        opened = self.opened_at()
        return None if opened is None else self.quiet_point(opened, min_bytes=10000)

    def key_latencies(self, key_times, limit_s=1.0, direction="h2c"):
        """For each key: time from the key until the controller got the first host bytes that
        the proxy read after the key (with direction c2h: until the host got the controller's).
        Keys with nothing within limit_s count as misses."""
        per_key = self.key_latency_list(key_times, limit_s, direction)
        return [x for x in per_key if x is not None], sum(x is None for x in per_key)

    def key_latency_list(self, key_times, limit_s=1.0, direction="h2c"):
        """key_latencies() key by key, in the keys' time order, with None for a miss."""
        chunks = sorted((t_in, t_out, n) for _c, d, t_in, t_out, n in self.chunks if d == direction)
        out = []
        i = 0
        for t in sorted(key_times):
            while i < len(chunks) and chunks[i][0] < t:
                i += 1
            out.append(chunks[i][1] - t if i < len(chunks) and chunks[i][0] - t <= limit_s else None)
        return out


def wait_settled(traffic, controller_proc, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        s = traffic.reload().settled()
        if s:
            return s
        if controller_proc.poll() is not None:
            raise HarnessError(f"the controller exited ({controller_proc.returncode}) before a picture settled")
        time.sleep(0.2)
    raise HarnessError(f"no settled first picture within {timeout:.0f} s "
                       f"({traffic.bytes_between(0, float('inf'))} bytes so far)")


def wait_caught_up(traffic, since, timeout):
    """Seconds from `since` (the end of an activity) until the host stopped sending; None if it
    had not within `timeout`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        q = traffic.reload().quiet_point(since)
        if q:
            return q["seconds"]
        time.sleep(0.2)
    return None
