"""Side-by-side run of our host/controller, x0vncserver and x11vnc on the same desktop and
workloads; medians over repetitions go to bench/results/compare-DATE-HOST.{json,md}.

    run_compare.py --cli PATH [--quick] [--reps N] [--programs ours,x0vncserver,x11vnc]
                   [--workloads idle,typing_host,...] [--out-dir DIR]
"""
import argparse
import datetime
import json
import math
import os
import platform
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import desktop
import images
import programs
import report
import settle
import workloads
from measure import Traffic, median, wait_caught_up, wait_settled
from proc import HarnessError, Procs, Stopped, install_signal_handlers, log, wait_for
from xenv import Stage

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "bench"))
import results  # noqa: E402  (bench/results.py: the machine line)
PROGRAM_ORDER = ["ours", "x0vncserver", "x11vnc"]
# Also measurable, not run unless named: ours held to protocol v1 (the JPEG path).
EXTRA_PROGRAMS = ["ours_v1"]
SETTLE_TIMEOUT_S = 30.0
SHAPED_SETTLE_TIMEOUT_S = 60.0
CATCH_UP_TIMEOUT_S = 15.0
TAIL_S = 0.5  # after the host went quiet, before the pictures are compared
IDENTICAL_DB = 100.0  # PSNR recorded for identical pictures, so medians stay numbers


def start_proxy(procs, work, host_port, shaped):
    log_path = os.path.join(work, f"proxy-{time.monotonic_ns()}.log")
    argv = [sys.executable, os.path.join(HERE, "proxy.py"), "--target", f"127.0.0.1:{host_port}", "--log",
            log_path, "--max-seconds", "900"]
    if shaped:
        argv += ["--mbit", str(workloads.SHAPED_MBIT), "--delay-ms", str(workloads.SHAPED_ONE_WAY_MS)]
    p = procs.spawn("proxy", argv)

    def port():
        with open(p.log_path) as f:
            for line in f:
                if line.startswith("port "):
                    return int(line.split()[1])
        return None

    return p, wait_for(port, 10, "the proxy to listen", proc=p), Traffic(log_path)


def run_workload(wl, prog, stage, procs, work, seconds, pictures_dir=None):
    proxy, proxy_port, traffic = start_proxy(procs, work, prog.port, wl.shaped)
    ctrl = None
    ctx = None
    try:
        stage.host_mouse(*stage.typing_point)
        settle_timeout = SHAPED_SETTLE_TIMEOUT_S if wl.shaped else SETTLE_TIMEOUT_S
        ctrl = prog.connect(stage, proxy_port, limit_s=settle_timeout + seconds + 90)
        settled = wait_settled(traffic, ctrl.proc, settle_timeout)
        ctx = workloads.Ctx(stage, prog, ctrl, traffic, procs, seconds, settled, wl.settle_window_s,
                            (pictures_dir, f"{prog.name}-{wl.key}") if pictures_dir else None)
        act = wl.fn(ctx)
        # Straight after the activity, before anything else: how soon the picture becomes the host's.
        if ctx.settle is None:
            ctx.watch_settle(act["end"])
        figures = workloads.figures(ctx, act, controller_keys=wl.controller_typing)
        figures.update(ctx.settle[0])
        figures["first_screen_bytes"] = settled["bytes"]
        figures["first_screen_s"] = settled["seconds"]
        # Pictures are compared once the host has stopped sending (bounded), so they show how
        # close the controller gets, while catch_up_s shows how long it lagged behind.
        figures["catch_up_s"] = wait_caught_up(traffic, figures.pop("activity_end"), CATCH_UP_TIMEOUT_S)
        time.sleep(TAIL_S)
        checked_at = time.monotonic()
        host_pic = stage.capture_host()
        ctrl_pic = ctrl.picture(stage)
        if pictures_dir:
            for who, pic in (("host", host_pic), ("controller", ctrl_pic)):
                with open(os.path.join(pictures_dir, f"{prog.name}-{wl.key}-{who}.png"), "wb") as f:
                    f.write(pic.to_png())
        # A controller picture taken at a reduced capture size is compared as it is shown:
        # stretched to the screen's size.
        figures["picture_width"] = ctrl_pic.width
        value = images.psnr(host_pic, ctrl_pic.scaled(host_pic.width, host_pic.height))
        figures["psnr_db"] = value if value is not None else IDENTICAL_DB
        figures["series"] = workloads.series(ctx, act, max(checked_at, ctx.settle[2] + wl.settle_window_s))
        return figures
    finally:
        if ctrl is not None:
            ctrl.stop()
        procs.stop(proxy)
        for cleanup in reversed(ctx.cleanups if ctx else []):
            cleanup()


def run_program(prog, rep, args, procs, work, desktop_ppm, chosen):
    stage_dir = os.path.join(work, f"{prog.name}-{rep}")
    stage = Stage(procs, stage_dir, desktop_ppm)
    out = {}
    try:
        prog.start_host(stage)
        for wl in chosen:
            if wl.controller_typing and not prog.controller_can_type:
                out[wl.key] = None
                log(f"  {prog.name} rep {rep}: {wl.key}: n/a (no --type-lines)")
                continue
            t = time.monotonic()
            out[wl.key] = run_workload(wl, prog, stage, procs, stage_dir, args.seconds, args.pictures)
            log(f"  {prog.name} rep {rep}: {wl.key} done in {time.monotonic() - t:.0f} s")
    finally:
        if getattr(prog, "host", None) is not None:
            prog.stop_host()
        stage.teardown()
    return out


# Figures where None means "it never happened": that ranks after every time in a median.
NEVER_IS_LAST = {"exact_after_s"}


def combine(per_rep):
    """Median over repetitions of every figure of every workload (the charts' series stay per
    repetition)."""
    out = {}
    for key in {k for rep in per_rep for k in rep}:
        runs = [rep.get(key) for rep in per_rep]
        runs = [r for r in runs if r]
        if not runs:
            out[key] = None
            continue
        names = {n for r in runs for n in r if n != "series"}
        out[key] = {}
        for n in sorted(names):
            values = [r[n] for r in runs if n in r]
            if n in NEVER_IS_LAST:
                m = median([math.inf if v is None else v for v in values])
                out[key][n] = None if m == math.inf else m
            else:
                out[key][n] = median(values)
    return out


def machine_info():
    try:
        commit = subprocess.run(["git", "-C", REPO, "describe", "--always", "--dirty"], capture_output=True,
                                text=True, timeout=10).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        commit = ""
    # The same description of the machine as the other benchmarks' results carry.
    return {"machine": results.machine(), "cores": os.cpu_count(), "kernel": platform.release(),
            "hostname": socket.gethostname(), "load_average_at_start": os.getloadavg(), "commit": commit}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cli", required=True, help="brindle-cli to measure")
    ap.add_argument("--quick", action="store_true", help="5 s workloads instead of 20 s")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--programs", default=",".join(PROGRAM_ORDER))
    ap.add_argument("--workloads", default=",".join(w.key for w in workloads.ALL))
    ap.add_argument("--out-dir", default=os.path.join(REPO, "bench", "results"))
    ap.add_argument("--pictures", metavar="DIR", help="also save the compared pictures there as PNG")
    args = ap.parse_args()
    if args.pictures:
        os.makedirs(args.pictures, exist_ok=True)
    args.seconds = 5.0 if args.quick else 20.0
    names = [n for n in args.programs.split(",") if n]
    chosen = [w for w in workloads.ALL if w.key in args.workloads.split(",")]
    if not names or any(n not in PROGRAM_ORDER + EXTRA_PROGRAMS for n in names) or not chosen or args.reps < 1:
        ap.error(f"programs from {PROGRAM_ORDER + EXTRA_PROGRAMS}, workloads from {[w.key for w in workloads.ALL]}, "
                 "reps >= 1")

    # Each workload: connect and settle, run, settle window, tail, pictures. The limit is generous:
    # only a hang trips it.
    estimate = args.reps * len(names) * (5 + sum(args.seconds + 7 + w.settle_window_s for w in chosen))
    install_signal_handlers(estimate * 3 + 300)
    work = tempfile.mkdtemp(prefix="brindle-compare-")
    procs = Procs(work)
    ok = False
    started = datetime.datetime.now(datetime.timezone.utc)
    try:
        info = machine_info()
        log(f"about {estimate / 60:.0f} min: {args.reps} rep(s) x {names} x {[w.key for w in chosen]}, "
            f"{args.seconds:.0f} s each; logs in {work}")
        desktop_ppm = os.path.join(work, "desktop.ppm")
        with open(desktop_ppm, "wb") as f:
            f.write(desktop.make())
        progs = {}
        for n in names:
            if n == "ours":
                progs[n] = programs.Ours(args.cli, procs, work)
            elif n == "ours_v1":
                progs[n] = programs.OursV1(args.cli, procs, work)
            else:
                progs[n] = programs.Vnc(n, procs, work)
        per_rep = {n: [] for n in names}
        for rep in range(1, args.reps + 1):
            # Rotate the order so slow drift of the machine does not favour one program.
            order = names[(rep - 1) % len(names):] + names[:(rep - 1) % len(names)]
            for n in order:
                log(f"rep {rep}/{args.reps}: {n}")
                per_rep[n].append(run_program(progs[n], rep, args, procs, work, desktop_ppm, chosen))
        results = {n: combine(per_rep[n]) for n in names}
        info["load_average_at_end"] = os.getloadavg()
        doc = {
            "date": started.isoformat(timespec="seconds"),
            "machine": info,
            "options": {"quick": args.quick, "reps": args.reps, "seconds_per_workload": args.seconds,
                        "key_rate_per_s": workloads.KEY_RATE, "scroll_lines_per_s": workloads.SCROLL_RATE,
                        "drag_steps_per_s": workloads.DRAG_RATE, "shaped_mbit": workloads.SHAPED_MBIT,
                        "shaped_rtt_ms": 2 * workloads.SHAPED_ONE_WAY_MS, "video_fps": workloads.VIDEO_FPS,
                        "video_size": list(workloads.VIDEO_SIZE), "settle_window_s": settle.WINDOW_S,
                        "shaped_settle_window_s": settle.SHAPED_WINDOW_S,
                        "settle_interval_s": settle.INTERVAL_S},
            "programs": {n: progs[n].version() for n in names},
            "ours_cli": {"path": args.cli, "listen": progs["ours"].has_listen,
                         "type_lines": progs["ours"].has_type_lines,
                         "snapshot_lines": progs["ours"].has_snapshot_lines} if "ours" in progs else None,
            "workloads": {w.key: w.title for w in chosen},
            "results": results,
            "per_rep": per_rep,
        }
        os.makedirs(args.out_dir, exist_ok=True)
        stem = os.path.join(args.out_dir, f"compare-{started.date().isoformat()}-{info['hostname']}")
        with open(stem + ".json", "w") as f:
            json.dump(doc, f, indent=1)
            f.write("\n")
        table = report.markdown(doc)
        with open(stem + ".md", "w") as f:
            f.write(table)
        print(table)
        charts = report.write_charts(doc, stem)
        log(f"wrote {stem}.json, {stem}.md and {len(charts)} charts ({os.path.basename(stem)}-WORKLOAD.svg)")
        ok = True
    except HarnessError as e:
        log(f"error: {e}")
    except Stopped as e:
        log(f"stopped ({e})")
    finally:
        signal_safe_cleanup(procs)
        if ok and not os.environ.get("BRINDLE_COMPARE_KEEP"):
            shutil.rmtree(work, ignore_errors=True)
        else:
            log(f"logs kept in {work}")
    return 0 if ok else 1


def signal_safe_cleanup(procs):
    import signal
    signal.alarm(0)
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, signal.SIG_IGN)  # a second Ctrl+C must not cut the cleanup short
    procs.stop_all()


if __name__ == "__main__":
    sys.exit(main())
