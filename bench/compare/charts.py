"""Hand-written SVG charts of one workload from a run's JSON: host → controller bytes per second
over time, each key's latency (typing workloads) and how far the controller's picture was from
the host's during the settle window. Standard library only.
"""
import math
import statistics
from xml.sax.saxutils import escape

COLOURS = {"ours": "#1f6fb4", "x0vncserver": "#e8710a", "x11vnc": "#2a9d3c", "ours_v1": "#8a8a8a"}
ORDER = ["ours", "x0vncserver", "x11vnc", "ours_v1"]
WIDTH = 860
PANEL_H = 230
LEFT, RIGHT, TOP_PAD, BOTTOM_PAD = 86, 24, 34, 46


def _num(v):
    return f"{v:.1f}".rstrip("0").rstrip(".")


def _si(v, unit):
    for prefix, scale in (("G", 1e9), ("M", 1e6), ("k", 1e3)):
        if v >= scale:
            return f"{_num(v / scale)} {prefix}{unit}"
    return f"{_num(v)} {unit}"


def _nice_step(span, ticks=6):
    raw = span / ticks
    mag = 10 ** math.floor(math.log10(raw)) if raw > 0 else 1
    for m in (1, 2, 5, 10):
        if m * mag >= raw:
            return m * mag
    return 10 * mag


class Axis:
    """Maps values to pixels; log axes keep a row below the lowest decade for zero."""

    def __init__(self, lo, hi, a, b, log=False):
        self.log = log
        if log:
            self.lo_exp = math.floor(math.log10(max(lo, 1e-9)))
            self.hi_exp = max(self.lo_exp + 1, math.ceil(math.log10(max(hi, 1e-9))))
        else:
            self.lo, self.hi = lo, hi if hi > lo else lo + 1
        self.a, self.b = a, b

    def __call__(self, v):
        if self.log:
            # Zero sits half a decade below the lowest one.
            e = self.lo_exp - 0.5 if v <= 0 else max(self.lo_exp, math.log10(v))
            f = (e - (self.lo_exp - 0.5)) / (self.hi_exp - (self.lo_exp - 0.5))
        else:
            f = (v - self.lo) / (self.hi - self.lo)
        return self.a + f * (self.b - self.a)

    def ticks(self):
        if self.log:
            return [10.0 ** e for e in range(self.lo_exp, self.hi_exp + 1)]
        step = _nice_step(self.hi - self.lo)
        first = math.ceil(self.lo / step) * step
        n = int((self.hi - first) / step + 1e-9)
        return [first + i * step for i in range(n + 1)]


class Panel:
    def __init__(self, top, title, xlabel, ylabel):
        self.top, self.title, self.xlabel, self.ylabel = top, title, xlabel, ylabel
        self.x0, self.x1 = LEFT, WIDTH - RIGHT
        self.y0, self.y1 = top + TOP_PAD, top + PANEL_H - BOTTOM_PAD  # y0 top, y1 bottom
        self.parts = []

    def frame(self, xa, ya, xfmt, yfmt, zero_label=None):
        p = self.parts
        p.append(f'<text x="{self.x0}" y="{self.top + 18}" class="t">{escape(self.title)}</text>')
        p.append(f'<rect x="{self.x0}" y="{self.y0}" width="{self.x1 - self.x0}" height="{self.y1 - self.y0}" '
                 'class="box"/>')
        for v in xa.ticks():
            x = xa(v)
            p.append(f'<line x1="{x:.1f}" y1="{self.y0}" x2="{x:.1f}" y2="{self.y1}" class="g"/>')
            p.append(f'<text x="{x:.1f}" y="{self.y1 + 14}" class="xt">{escape(xfmt(v))}</text>')
        yticks = [(v, yfmt(v)) for v in ya.ticks()]
        if ya.log and zero_label:
            yticks.insert(0, (0, zero_label))
        for v, label in yticks:
            y = ya(v)
            p.append(f'<line x1="{self.x0}" y1="{y:.1f}" x2="{self.x1}" y2="{y:.1f}" class="g"/>')
            p.append(f'<text x="{self.x0 - 5}" y="{y + 4:.1f}" class="yt">{escape(label)}</text>')
        p.append(f'<text x="{(self.x0 + self.x1) / 2:.0f}" y="{self.y1 + 32}" class="xl">{escape(self.xlabel)}</text>')
        cy = (self.y0 + self.y1) / 2
        p.append(f'<text x="14" y="{cy:.0f}" class="yl" transform="rotate(-90 14 {cy:.0f})">'
                 f'{escape(self.ylabel)}</text>')

    def band(self, xa, lo, hi, label):
        a, b = max(self.x0, xa(lo)), min(self.x1, xa(hi))
        if b > a:
            self.parts.append(f'<rect x="{a:.1f}" y="{self.y0}" width="{b - a:.1f}" height="{self.y1 - self.y0}" '
                              'class="band"/>')
            self.parts.append(f'<text x="{a + 4:.1f}" y="{self.y0 + 12}" class="bl">{escape(label)}</text>')

    def line(self, points, colour, width=1.6, opacity=1.0):
        if not points:
            return
        pts = " ".join(f"{x:.1f},{y:.1f}" for x, y in points)
        self.parts.append(f'<polyline points="{pts}" fill="none" stroke="{colour}" stroke-width="{width}" '
                          f'stroke-opacity="{opacity}"/>')

    def dots(self, points, colour):
        # Zero-length strokes with round caps: one element for all of them keeps the file small.
        if points:
            d = "".join(f"M{x:.1f},{y:.1f}h0" for x, y in points)
            self.parts.append(f'<path d="{d}" stroke="{colour}" stroke-width="4" stroke-linecap="round" '
                              'stroke-opacity="0.75"/>')

    def crosses(self, points, colour):
        for x, y in points:
            self.parts.append(f'<path d="M{x - 3:.1f},{y - 3:.1f}l6,6m0,-6l-6,6" stroke="{colour}" stroke-width="1.4"/>')


def _reps(doc, prog, wl):
    return [r[wl]["series"] for r in doc["per_rep"].get(prog, []) if r.get(wl) and r[wl].get("series")]


def _reps_with(doc, progs, wl):
    return [[s for s in _reps(doc, p, wl) if s.get("settle")] for p in progs]


def _programs(doc, wl):
    return [p for p in ORDER if p in doc["per_rep"] and _reps(doc, p, wl)]


def _bytes_panel(doc, wl, top):
    progs = _programs(doc, wl)
    per_prog = {}
    for p in progs:
        by_t = {}
        for s in _reps(doc, p, wl):
            for i, n in enumerate(s["h2c_bytes"]):
                by_t.setdefault(round(s["first_bucket_s"] + i * s["bucket_s"], 3), []).append(n / s["bucket_s"])
        per_prog[p] = sorted((t, statistics.median(v)) for t, v in by_t.items())
    ts = [t for v in per_prog.values() for t, _ in v]
    rates = [r for v in per_prog.values() for _, r in v if r > 0]
    bucket = _reps(doc, progs[0], wl)[0]["bucket_s"]
    panel = Panel(top, f"Host → controller, bytes per second ({_num(bucket)} s buckets, median over repetitions)",
                  "seconds from the start of the activity", "bytes/s")
    xa = Axis(min(ts), max(ts) + bucket, panel.x0, panel.x1)
    ya = Axis(min(rates, default=1), max(rates, default=10), panel.y1, panel.y0, log=True)
    panel.frame(xa, ya, _num, lambda v: _si(v, "B/s"), zero_label="0")
    activity = _reps(doc, progs[0], wl)[0]["activity_s"]
    panel.band(xa, activity[0], activity[1], "activity")
    for p in progs:
        pts = []
        for t, r in per_prog[p]:
            y = ya(r)
            pts += [(xa(t), y), (xa(t + bucket), y)]
        panel.line(pts, COLOURS[p])
    return panel


def _keys_panel(doc, wl, top):
    progs = [p for p in _programs(doc, wl) if any("keys" in s for s in _reps(doc, p, wl))]
    if not progs:
        return None
    keys = {p: [k for s in _reps(doc, p, wl) for k in s.get("keys", [])] for p in progs}
    lats = [ms for v in keys.values() for _t, ms in v if ms is not None]
    ts = [t for v in keys.values() for t, _ in v]
    panel = Panel(top, "Key → first bytes at the controller, each key of every repetition (× : none within 1 s)",
                  "seconds from the start of the activity", "latency")
    xa = Axis(min(ts + [0]), max(ts + [1]) + 0.2, panel.x0, panel.x1)
    ya = Axis(min(lats, default=1), max(lats + [10], default=10) * 1.5, panel.y1, panel.y0, log=True)
    panel.frame(xa, ya, _num, lambda v: f"{_num(v)} ms")
    for p in progs:
        panel.dots([(xa(t), ya(ms)) for t, ms in keys[p] if ms is not None], COLOURS[p])
        panel.crosses([(xa(t), panel.y0 + 6) for t, ms in keys[p] if ms is None], COLOURS[p])
    return panel


def _settle_panel(doc, wl, top):
    progs = [p for p in _programs(doc, wl) if any(s.get("settle") for s in _reps(doc, p, wl))]
    if not progs:
        return None
    lines = {p: [s["settle"] for s in _reps(doc, p, wl) if s.get("settle")] for p in progs}
    ts = [t for v in lines.values() for samples in v for t, _ in samples]
    diffs = [d for v in lines.values() for samples in v for _, d in samples if d]
    unsized = [p for p in progs if all(d is None for samples in lines[p] for _, d in samples)]
    note = f" ({', '.join(unsized)}: picture size differs from the screen, not compared)" if unsized else ""
    # Idle has no activity of its own before the window: there the first screen is what settles.
    after = "the first screen" if all(s["settle_since_s"] < 0 for v in _reps_with(doc, progs, wl) for s in v) \
        else "the activity"
    panel = Panel(top, f"Pixels of the controller's picture that differ from the host's, after {after}" + note,
                  "seconds since the first screen was seen to settle" if after == "the first screen"
                  else "seconds from the end of the activity", "differing pixels")
    xa = Axis(0, max(ts + [1]), panel.x0, panel.x1)
    ya = Axis(1, max(diffs + [10]), panel.y1, panel.y0, log=True)
    panel.frame(xa, ya, _num, lambda v: _si(v, "").strip(), zero_label="0: exact")
    for p in progs:
        for samples in lines[p]:
            pts = [(xa(t), ya(d)) for t, d in samples if d is not None]
            panel.line(pts, COLOURS[p], width=1.3, opacity=0.85)
            panel.dots(pts, COLOURS[p])
    return panel


STYLE = ("text{font-family:DejaVu Sans,Arial,sans-serif;font-size:11px;fill:#222}"
         ".t{font-size:12px;font-weight:bold}.h{font-size:14px;font-weight:bold}"
         ".xt,.xl{text-anchor:middle}.yt{text-anchor:end}.yl{text-anchor:middle}.bl{fill:#777}"
         ".box{fill:none;stroke:#999}.g{stroke:#e4e4e4}.band{fill:#f1f1f1}")


def svg(doc, wl):
    """The SVG text for workload `wl`, or None when the run holds no series for it."""
    progs = _programs(doc, wl)
    if not progs:
        return None
    top = 44
    panels = []
    for make in (_bytes_panel, _keys_panel, _settle_panel):
        p = make(doc, wl, top)
        if p is not None:
            panels.append(p)
            top += PANEL_H
    title = doc["workloads"].get(wl, wl)
    m = doc["machine"]
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{top + 6}" '
             f'viewBox="0 0 {WIDTH} {top + 6}">', f"<style>{STYLE}</style>",
             f'<rect width="{WIDTH}" height="{top + 6}" fill="#fff"/>',
             f'<text x="{LEFT}" y="20" class="h">{escape(title)}</text>',
             f'<text x="{LEFT}" y="36">{escape(doc["date"])} · {escape(m["hostname"])} · commit '
             f'{escape(m["commit"] or "?")} · {doc["options"]["reps"]} repetition(s)</text>']
    x = WIDTH - RIGHT
    for p in reversed(progs):  # the legend, right-aligned
        x -= 8 * len(p) + 28
        parts.append(f'<rect x="{x}" y="11" width="14" height="10" fill="{COLOURS[p]}"/>'
                     f'<text x="{x + 18}" y="20">{escape(p)}</text>')
    for p in panels:
        parts.extend(p.parts)
    parts.append("</svg>")
    return "\n".join(parts) + "\n"
