"""Runs inside the scrolling xterm: waits for "RATE SECONDS" lines on a FIFO and prints
log-like lines at RATE lines/s for SECONDS, then waits again. Exits at EOF or after an hour.
"""
import os
import random
import sys
import time

WORDS = ("request accepted queue worker cache miss hit flush sync upload session token retry "
         "timeout render frame encode decode socket bytes buffer commit index shard replica").split()


def line(rng, n):
    stamp = time.strftime("%H:%M:%S")
    words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 12)))
    return (f"{stamp}.{n % 1000:03d} svc[{rng.randint(1000, 9999)}] {rng.choice(('INFO', 'WARN', 'DEBUG'))} "
            f"{words} id={rng.getrandbits(32):08x} took={rng.randint(1, 999)}ms")


def burst(rate, seconds, rng):
    start = time.monotonic()
    n = 0
    out = sys.stdout
    while True:
        now = time.monotonic()
        if now - start >= seconds:
            break
        due = int((now - start) * rate)
        while n < due:
            out.write(line(rng, n) + "\n")
            n += 1
        out.flush()
        time.sleep(0.005)


def main():
    fifo = sys.argv[1]
    rng = random.Random(200)
    give_up = time.monotonic() + 3600
    print("scroller ready", flush=True)
    with open(fifo) as commands:
        for cmd in commands:
            if time.monotonic() > give_up:
                break
            try:
                rate, seconds = (float(x) for x in cmd.split())
            except ValueError:
                continue
            burst(rate, min(seconds, 600.0), rng)
    os._exit(0)


if __name__ == "__main__":
    main()
