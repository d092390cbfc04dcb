"""Captures the side-by-side desktop while an xterm scrolls and while a window is dragged, then
runs encoder_choices on the captures: bytes against PSNR for each chroma subsampling and Huffman
setting at the qualities the host uses. Writes bench/results/encoder-choices-DATE-HOST.md.
    encoder_choices.py --tool PATH [--captures N] [--out-dir DIR]
"""
import argparse
import datetime
import os
import shutil
import subprocess
import sys
import tempfile
import time

import desktop
import workloads
from proc import HarnessError, Procs, install_signal_handlers, log
from run_compare import REPO, machine_info, signal_safe_cleanup
from xenv import HOST_SIZE, Stage


def grab(stage, folder, count):
    os.makedirs(folder)
    for i in range(count):
        with open(os.path.join(folder, f"{i:03d}.rgb"), "wb") as f:
            f.write(stage.capture_host().rgb)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--captures", type=int, default=30)
    ap.add_argument("--out-dir", default=os.path.join(REPO, "bench", "results"))
    args = ap.parse_args()
    install_signal_handlers(900)
    work = tempfile.mkdtemp(prefix="brindle-encoder-")
    procs = Procs(work)
    ok = False
    try:
        info = machine_info()
        ppm = os.path.join(work, "desktop.ppm")
        with open(ppm, "wb") as f:
            f.write(desktop.make())
        stage = Stage(procs, os.path.join(work, "stage"), ppm)
        try:
            log("capturing while the xterm scrolls")
            stage.start_scroll(workloads.SCROLL_RATE, 60)
            time.sleep(1.0)
            grab(stage, os.path.join(work, "scrolling"), args.captures)
            log("capturing while a window is dragged")
            mover = procs.spawn("drag", stage.drag_argv(workloads.DRAG_RATE, 60), env={"DISPLAY": stage.host})
            time.sleep(1.0)
            grab(stage, os.path.join(work, "window_drag"), args.captures)
            procs.stop(mover)
        finally:
            stage.teardown()
        out = subprocess.run([args.tool, f"{HOST_SIZE[0]}x{HOST_SIZE[1]}", f"scrolling={work}/scrolling",
                              f"window_drag={work}/window_drag"], capture_output=True, text=True, timeout=600)
        if out.returncode != 0:
            raise HarnessError(f"encoder_choices failed: {out.stderr.strip()}")
        started = datetime.datetime.now(datetime.timezone.utc)
        head = (f"# Encoder settings: bytes against PSNR\n\n{started.isoformat(timespec='seconds')} · "
                f"{info['machine']} ({info['cores']} cores) · commit {info['commit']} · "
                f"{args.captures} captures per workload, each update the tiles changed since the capture before\n")
        os.makedirs(args.out_dir, exist_ok=True)
        path = os.path.join(args.out_dir, f"encoder-choices-{started.date().isoformat()}-{info['hostname']}.md")
        with open(path, "w") as f:
            f.write(head + out.stdout)
        print(head + out.stdout)
        log(f"wrote {path}")
        ok = True
    except HarnessError as e:
        log(f"error: {e}")
    finally:
        signal_safe_cleanup(procs)
        if ok:
            shutil.rmtree(work, ignore_errors=True)
        else:
            log(f"logs kept in {work}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
