"""The Markdown table (one row per figure, one column per program) and the charts.

    report.py FILE.json            prints the table of a stored run
    report.py --charts FILE.json   writes its charts beside it, FILE-WORKLOAD.svg
"""
import json
import os
import sys

import charts

COLUMNS = [("ours", "ours"), ("x0vncserver", "x0vncserver"), ("x11vnc", "x11vnc"), ("ours_v1", "ours, v1 only")]


def _rate(v):
    if v is None:
        return None
    for unit, scale in (("MB/s", 1e6), ("kB/s", 1e3)):
        if v >= scale:
            return f"{v / scale:.1f} {unit}"
    return f"{v:.0f} B/s"


def _bytes(v):
    if v is None:
        return None
    for unit, scale in (("MB", 1e6), ("kB", 1e3)):
        if v >= scale:
            return f"{v / scale:.1f} {unit}"
    return f"{v:.0f} B"


def _pct(v):
    return None if v is None else f"{v:.1f} %"


def _ms_pair(median, p90):
    if median is None:
        return None
    return f"{median:.1f} / {p90:.1f}" if p90 is not None else f"{median:.1f}"


def _db(v):
    if v is None:
        return None
    return "identical" if v >= 100 else f"{v:.1f} dB"


def _s(v):
    return None if v is None else f"{v:.2f} s"


def _fps(v):
    return None if v is None else f"{v:.1f} frames/s"


def _exact(results, prog, wl):
    """Pixels equal at the end of the settle window, and since when the picture was exact."""
    r = (results.get(prog) or {}).get(wl)
    if not r or "settle_width" not in r:
        return None
    if "exact_pct" not in r:
        return f"not compared: picture {r['settle_width']:.0f}×{r['settle_height']:.0f}"
    pct = r["exact_pct"]
    # Never rounded up to 100: that is kept for an exact picture.
    shown = "100 %" if pct >= 100 else f"{min(pct, 99.99):.2f} %"
    after = r.get("exact_after_s")
    return f"{shown}, exact after {after:.2f} s" if after is not None else f"{shown}, never exact"


def _get(results, prog, wl, name):
    r = (results.get(prog) or {}).get(wl)
    return None if not r else r.get(name)


def _first_screen(results, prog, name):
    # Over the plain link: the median over every connection of the run.
    vals = [(results.get(prog) or {}).get(wl) for wl in ("idle", "typing_host", "typing_controller",
                                                         "scrolling", "window_drag", "video")]
    vals = sorted(v[name] for v in vals if v and v.get(name) is not None)
    return vals[len(vals) // 2] if vals else None


ROWS = [
    ("1. Idle, static screen", "host CPU", lambda r, p: _pct(_get(r, p, "idle", "host_cpu_pct"))),
    ("", "X server CPU", lambda r, p: _pct(_get(r, p, "idle", "xserver_cpu_pct"))),
    ("", "host → controller", lambda r, p: _rate(_get(r, p, "idle", "bytes_per_s"))),
    ("2. Typing on the host, 10 keys/s", "key → first bytes, ms median / p90",
     lambda r, p: _ms_pair(_get(r, p, "typing_host", "latency_ms_median"), _get(r, p, "typing_host", "latency_ms_p90"))),
    ("", "host → controller", lambda r, p: _rate(_get(r, p, "typing_host", "bytes_per_s"))),
    ("3. Typing from the controller, 10 keys/s", "key → first bytes, ms median / p90",
     lambda r, p: _ms_pair(_get(r, p, "typing_controller", "latency_ms_median"),
                           _get(r, p, "typing_controller", "latency_ms_p90"))),
    ("4. Scrolling an xterm, 200 lines/s", "host → controller",
     lambda r, p: _rate(_get(r, p, "scrolling", "bytes_per_s"))),
    ("", "host CPU", lambda r, p: _pct(_get(r, p, "scrolling", "host_cpu_pct"))),
    ("", "X server CPU", lambda r, p: _pct(_get(r, p, "scrolling", "xserver_cpu_pct"))),
    ("", "controller CPU", lambda r, p: _pct(_get(r, p, "scrolling", "controller_cpu_pct"))),
    ("", "catch-up after it stops", lambda r, p: _s(_get(r, p, "scrolling", "catch_up_s"))),
    ("5. Window drag, 30 moves/s", "host → controller", lambda r, p: _rate(_get(r, p, "window_drag", "bytes_per_s"))),
    ("", "host CPU", lambda r, p: _pct(_get(r, p, "window_drag", "host_cpu_pct"))),
    ("", "X server CPU", lambda r, p: _pct(_get(r, p, "window_drag", "xserver_cpu_pct"))),
    ("", "controller CPU", lambda r, p: _pct(_get(r, p, "window_drag", "controller_cpu_pct"))),
    ("", "catch-up after it stops", lambda r, p: _s(_get(r, p, "window_drag", "catch_up_s"))),
    ("6. First screen", "bytes until settled", lambda r, p: _bytes(_first_screen(r, p, "first_screen_bytes"))),
    ("", "time until settled", lambda r, p: _s(_first_screen(r, p, "first_screen_s"))),
    ("7. Picture check (PSNR vs host)", "after idle", lambda r, p: _db(_get(r, p, "idle", "psnr_db"))),
    ("", "after typing on the host", lambda r, p: _db(_get(r, p, "typing_host", "psnr_db"))),
    ("", "after typing from the controller", lambda r, p: _db(_get(r, p, "typing_controller", "psnr_db"))),
    ("", "after scrolling", lambda r, p: _db(_get(r, p, "scrolling", "psnr_db"))),
    ("", "after window drag", lambda r, p: _db(_get(r, p, "window_drag", "psnr_db"))),
    ("", "after video", lambda r, p: _db(_get(r, p, "video", "psnr_db"))),
    ("8. 10 Mbit/s, 20 ms RTT: typing while an xterm scrolls", "key → first bytes, ms median / p90",
     lambda r, p: _ms_pair(_get(r, p, "shaped", "latency_ms_median"), _get(r, p, "shaped", "latency_ms_p90"))),
    ("", "host → controller", lambda r, p: _rate(_get(r, p, "shaped", "bytes_per_s"))),
    ("", "catch-up after it stops", lambda r, p: _s(_get(r, p, "shaped", "catch_up_s"))),
    ("", "first screen, time until settled", lambda r, p: _s(_get(r, p, "shaped", "first_screen_s"))),
    ("", "picture check", lambda r, p: _db(_get(r, p, "shaped", "psnr_db"))),
    ("9. Video: a photograph panned in a 640×360 window, 30 fps", "host → controller",
     lambda r, p: _rate(_get(r, p, "video", "bytes_per_s"))),
    ("", "host CPU", lambda r, p: _pct(_get(r, p, "video", "host_cpu_pct"))),
    ("", "X server CPU", lambda r, p: _pct(_get(r, p, "video", "xserver_cpu_pct"))),
    ("", "controller CPU", lambda r, p: _pct(_get(r, p, "video", "controller_cpu_pct"))),
    ("", "frames drawn on the host", lambda r, p: _fps(_get(r, p, "video", "video_fps"))),
    ("", "catch-up after it stops", lambda r, p: _s(_get(r, p, "video", "catch_up_s"))),
    ("10. Picture exact after it settles: pixels equal to the host's at the end of the window (3 s; "
     "shaped 6 s), and since when exact", "after the first screen (idle)", lambda r, p: _exact(r, p, "idle")),
    ("", "after typing on the host", lambda r, p: _exact(r, p, "typing_host")),
    ("", "after typing from the controller", lambda r, p: _exact(r, p, "typing_controller")),
    ("", "after scrolling", lambda r, p: _exact(r, p, "scrolling")),
    ("", "after window drag", lambda r, p: _exact(r, p, "window_drag")),
    ("", "after video", lambda r, p: _exact(r, p, "video")),
    ("", "after the shaped run", lambda r, p: _exact(r, p, "shaped")),
]


def markdown(doc):
    m = doc["machine"]
    o = doc["options"]
    cols = [c for c in COLUMNS if c[0] in doc["programs"]]
    lines = [
        f"# Side by side: {', '.join(c[1] for c in cols)}",
        "",
        f"{doc['date']} · {m['hostname']} · {m['machine']} · commit {m['commit'] or '?'}",
        f"load average at start {m['load_average_at_start'][0]:.2f}, at end {m['load_average_at_end'][0]:.2f} · "
        f"{o['reps']} repetition(s), medians · {o['seconds_per_workload']:.0f} s per workload"
        f"{' (--quick)' if o['quick'] else ''}",
        "",
        "| workload | figure | " + " | ".join(c[1] for c in cols) + " |",
        "|---|---|" + "---|" * len(cols),
    ]
    for workload, figure, fn in ROWS:
        cells = [fn(doc["results"], c[0]) or "n/a" for c in cols]
        if all(c == "n/a" for c in cells):
            continue
        lines.append(f"| {workload} | {figure} | " + " | ".join(cells) + " |")
    lines += ["", "Programs: " + "; ".join(f"{k}: {v}" for k, v in doc["programs"].items()), ""]
    return "\n".join(lines)


def write_charts(doc, stem):
    """One SVG a workload, STEM-WORKLOAD.svg; returns the paths written."""
    written = []
    for wl in doc["workloads"]:
        text = charts.svg(doc, wl)
        if text is None:
            continue
        path = f"{stem}-{wl}.svg"
        with open(path, "w") as f:
            f.write(text)
        written.append(path)
    return written


def main(argv):
    want_charts = "--charts" in argv
    files = [a for a in argv if a != "--charts"]
    if len(files) != 1 or not files[0].endswith(".json"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(files[0]) as f:
        doc = json.load(f)
    if not want_charts:
        print(markdown(doc))
        return 0
    written = write_charts(doc, files[0][:-len(".json")])
    for path in written:
        print(path)
    if not written:
        print(f"report: {os.path.basename(files[0])} holds no chart series (a run from before they were kept)",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
