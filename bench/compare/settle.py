"""After an activity stops: how soon, and how fully, the controller's picture becomes the host's.

The host's screen (xwd -root) and the controller's picture are read one after the other every
INTERVAL_S for the settle window; each pair is compared pixel for pixel (RGB), which only means
something when both have the same size.
"""
import math
import os
import time

import images

INTERVAL_S = 0.15
WINDOW_S = 3.0
SHAPED_WINDOW_S = 6.0


def _sleep_until(t):
    left = t - time.monotonic()
    if left > 0:
        time.sleep(left)


def watch(stage, ctrl, since, window_s, pictures=None):
    """Samples from `since` (the end of the activity) to `since + window_s`.

    Returns (figures, samples). figures: settle_width/settle_height (the controller picture's
    size at the last sample) and, when that is the host's size, exact_pct (pixels equal at the
    last sample) and exact_after_s (seconds from `since` to the sample from which every sample
    was exact; None: never within the window). samples: [seconds since `since`, differing
    pixels or None when the sizes differ], one per sample. `pictures`: (dir, stem) to save the
    last pair as PNG."""
    deadline = since + window_s
    samples = []
    exact_from = None
    host = pic = None
    i = 0
    while True:
        target = min(since + i * INTERVAL_S, deadline)
        _sleep_until(target)
        host = stage.capture_host()
        pic = ctrl.sample(stage)
        # When the controller's picture was in hand: an exact one was exact by then at the latest.
        t = time.monotonic() - since
        if (pic.width, pic.height) == (host.width, host.height):
            differing = host.width * host.height - images.equal_pixels(host, pic)
            if differing == 0:
                exact_from = t if exact_from is None else exact_from
            else:
                exact_from = None
        else:
            differing, exact_from = None, None
        samples.append([round(t, 3), differing])
        if target >= deadline:
            break
        # A slow sample skips the slots it overran rather than bunching up the next ones.
        i = max(i + 1, math.ceil((time.monotonic() - since) / INTERVAL_S))
    figures = {"settle_width": pic.width, "settle_height": pic.height, "settle_samples": len(samples)}
    if samples[-1][1] is not None:
        figures["exact_pct"] = 100.0 * (1 - samples[-1][1] / (host.width * host.height))
        figures["exact_after_s"] = exact_from
    if pictures:
        folder, stem = pictures
        for who, p in (("host", host), ("controller", pic)):
            with open(os.path.join(folder, f"{stem}-settled-{who}.png"), "wb") as f:
                f.write(p.to_png())
    return figures, samples
