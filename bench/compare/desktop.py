"""A deterministic 1920x1080 desktop picture: gradients, panels, circles and text-like rows.

Written as binary PPM, which hsetroot (imlib2) can put on the root window.
"""
import random
import sys

W, H = 1920, 1080


def _glyphs(rng, count=64, gw=6, gh=10):
    # Random 6x10 masks stand in for a proportional-free bitmap font.
    out = []
    for _ in range(count):
        rows = []
        for y in range(gh):
            if y < 2 or y >= gh - 1:
                rows.append([False] * gw)
            else:
                rows.append([rng.random() < 0.45 and x < gw - 1 for x in range(gw)])
        out.append(rows)
    return out


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.rows = [bytearray(w * 3) for _ in range(h)]

    def fill_rect(self, x0, y0, x1, y1, rgb):
        x0, y0 = max(0, x0), max(0, y0)
        x1, y1 = min(self.w, x1), min(self.h, y1)
        if x0 >= x1 or y0 >= y1:
            return
        span = bytes(rgb) * (x1 - x0)
        for y in range(y0, y1):
            self.rows[y][x0 * 3:x1 * 3] = span

    def fill_circle(self, cx, cy, r, rgb):
        for y in range(max(0, cy - r), min(self.h, cy + r + 1)):
            dy = y - cy
            half = int((r * r - dy * dy) ** 0.5)
            self.fill_rect(cx - half, y, cx + half + 1, y + 1, rgb)

    def ppm(self):
        return b"P6\n%d %d\n255\n" % (self.w, self.h) + b"".join(self.rows)


def make(seed=1920):
    rng = random.Random(seed)
    c = Canvas(W, H)
    # Diagonal-ish gradient: red across, green down, blue a slow wave.
    red = bytes(int(40 + 150 * x / W) for x in range(W))
    for y in range(H):
        row = c.rows[y]
        row[0::3] = red
        row[1::3] = bytes([int(60 + 120 * y / H)]) * W
        row[2::3] = bytes(int(110 + 90 * ((x + 2 * y) % 480) / 480) for x in range(0, W))
    for _ in range(14):
        r = rng.randint(40, 220)
        c.fill_circle(rng.randint(0, W), rng.randint(0, H), r,
                      (rng.randint(0, 255), rng.randint(0, 255), rng.randint(0, 255)))
    glyphs = _glyphs(rng)
    # Light "windows" with a title bar and rows of text.
    for _ in range(6):
        pw, ph = rng.randint(360, 760), rng.randint(220, 460)
        px, py = rng.randint(0, W - pw), rng.randint(0, H - ph)
        c.fill_rect(px + 6, py + 6, px + pw + 6, py + ph + 6, (30, 30, 40))
        c.fill_rect(px, py, px + pw, py + ph, (236, 236, 232))
        c.fill_rect(px, py, px + pw, py + 24, (58, 92, 150))
        ink = (20, 20, 24)
        for ty in range(py + 34, py + ph - 14, 14):
            tx = px + 10
            while tx < px + pw - 16:
                word = rng.randint(2, 9)
                for _ in range(word):
                    if tx + 6 > px + pw - 10:
                        break
                    g = glyphs[rng.randrange(len(glyphs))]
                    for gy, line in enumerate(g):
                        row = c.rows[ty + gy]
                        for gx, on in enumerate(line):
                            if on:
                                row[(tx + gx) * 3:(tx + gx) * 3 + 3] = bytes(ink)
                    tx += 6
                tx += 6
                if rng.random() < 0.08:
                    break
    # A taskbar with icons along the bottom.
    c.fill_rect(0, H - 40, W, H, (32, 34, 40))
    for i in range(12):
        c.fill_rect(12 + i * 48, H - 34, 12 + i * 48 + 28, H - 6,
                    (rng.randint(60, 255), rng.randint(60, 255), rng.randint(60, 255)))
    return c.ppm()


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(make())
