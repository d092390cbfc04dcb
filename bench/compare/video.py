"""A video-like window: a colourful, grainy photograph panned a few pixels a frame at FPS.

    video.py --x X --y Y [--width 640] [--height 360] [--fps 30] --seconds S [--limit-s 300]

Prints "ready" once the window shows its first frame, starts playing when it reads "go" on
standard input, plays for S seconds, prints "done FIRST LAST FRAMES" (the time.monotonic() of
the first and the last frame, and how many were drawn) and keeps showing the last frame until standard input closes.
It exits by itself after --limit-s seconds whatever happens. Needs Tk (python3-tk).
"""
import argparse
import math
import os
import random
import shutil
import sys
import tempfile
import time
import tkinter as tk

PAN = 96  # the photograph is this much larger than the window each way
STEP = (3, 2)  # pixels a frame
GRAINS = 4  # the photograph with this many different grains, taken in turn as a camera's noise


def photograph(w, h, seed=360):
    """A plasma of colour with soft discs over it: smooth areas and edges, like a photo."""
    rng = random.Random(seed)
    waves = [[int(127 + 127 * math.sin(x / (23 + 9 * c) + c)) for x in range(w + h)] for c in range(3)]
    rows = []
    for y in range(h):
        row = bytearray(w * 3)
        for c in range(3):
            a = waves[c]
            b = waves[(c + 1) % 3]
            # One channel plane at a time: two waves, one across and one diagonal.
            row[c::3] = bytes((2 * a[x] + b[x + y]) // 3 for x in range(w))
        rows.append(row)
    for _ in range(40):
        cx, cy, r = rng.randrange(w), rng.randrange(h), rng.randint(8, 60)
        colour = bytes((rng.randrange(256), rng.randrange(256), rng.randrange(256)))
        for y in range(max(0, cy - r), min(h, cy + r + 1)):
            half = int((r * r - (y - cy) ** 2) ** 0.5)
            x0, x1 = max(0, cx - half), min(w, cx + half + 1)
            if x0 < x1:
                rows[y][x0 * 3:x1 * 3] = colour * (x1 - x0)
    return b"".join(rows)


def grains(base, count, seed=30):
    """The photograph with fresh noise in the three low bits of every byte, `count` times."""
    rng = random.Random(seed)
    low = bytes(b & 7 for b in range(256))
    n = len(base)
    value = int.from_bytes(base, "little")
    return [(value ^ int.from_bytes(rng.randbytes(n).translate(low), "little")).to_bytes(n, "little")
            for _ in range(count)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--x", type=int, required=True)
    ap.add_argument("--y", type=int, required=True)
    ap.add_argument("--width", type=int, default=640)
    ap.add_argument("--height", type=int, default=360)
    ap.add_argument("--fps", type=float, default=30.0)
    ap.add_argument("--seconds", type=float, required=True)
    ap.add_argument("--limit-s", type=float, default=300.0)
    args = ap.parse_args()
    give_up = time.monotonic() + args.limit_s
    w, h = args.width + PAN, args.height + PAN
    work = tempfile.mkdtemp(prefix="brindle-video-")
    try:
        root = tk.Tk()
        root.title("bench-video")
        root.geometry(f"{args.width}x{args.height}+{args.x}+{args.y}")
        canvas = tk.Canvas(root, width=args.width, height=args.height, highlightthickness=0, borderwidth=0)
        canvas.pack()
        photos = []
        for i, rgb in enumerate(grains(photograph(w, h), GRAINS)):
            path = os.path.join(work, f"frame-{i}.ppm")
            with open(path, "wb") as f:
                f.write(b"P6\n%d %d\n255\n" % (w, h) + rgb)
            photos.append(tk.PhotoImage(file=path))
        item = canvas.create_image(0, 0, anchor="nw", image=photos[0])
        state = {"pos": [0, 0], "dir": [1, 1], "frames": 0, "start": None, "last": None}

        def frame():
            n = state["frames"]
            for k in (0, 1):
                p = state["pos"][k] + state["dir"][k] * STEP[k]
                if not 0 <= p <= PAN:
                    state["dir"][k] = -state["dir"][k]
                    p = state["pos"][k] + state["dir"][k] * STEP[k]
                state["pos"][k] = p
            canvas.itemconfigure(item, image=photos[n % GRAINS])
            canvas.coords(item, -state["pos"][0], -state["pos"][1])
            root.update_idletasks()  # draw it now rather than whenever Tk is next idle
            state["last"] = time.monotonic()
            state.setdefault("first", state["last"])
            state["frames"] = n + 1
            due = state["start"] + state["frames"] / args.fps
            if due - state["start"] >= args.seconds:
                print(f"done {state['first']:.6f} {state['last']:.6f} {state['frames']}", flush=True)
                return
            root.after(max(0, int((due - time.monotonic()) * 1000)), frame)

        def command(_fd, _mask):
            line = sys.stdin.readline()
            if not line:
                root.destroy()  # the harness is done with the window
            elif line.strip() == "go" and state["start"] is None:
                state["start"] = time.monotonic()
                frame()

        def watchdog():
            if time.monotonic() > give_up:
                root.destroy()
            else:
                root.after(1000, watchdog)

        root.tk.createfilehandler(sys.stdin, tk.READABLE, command)
        root.after(1000, watchdog)
        root.wait_visibility(canvas)
        root.update()
        print("ready", flush=True)
        root.mainloop()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
