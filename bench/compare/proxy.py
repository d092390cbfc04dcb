"""A byte-counting TCP proxy on 127.0.0.1, optionally shaped like a slow link.

    proxy.py --target 127.0.0.1:PORT --log FILE [--mbit M] [--delay-ms D] [--max-seconds S]

Prints "port N" once listening. Every chunk forwarded becomes one log line
    CONN DIR T_IN T_OUT BYTES
with DIR h2c (host to controller) or c2h, T_IN when the proxy read it and T_OUT when it handed
it on, both time.monotonic() (CLOCK_MONOTONIC, the same clock the harness reads).

Shaping applies per direction: a FIFO link of M Mbit/s (serialised in 4 KiB pieces) plus a fixed
one-way delay of D ms. At most one queue's worth of bytes waits inside the proxy, so a sender
that outruns the link meets back-pressure as it would on a real bottleneck.
"""
import argparse
import collections
import os
import signal
import socket
import sys
import threading
import time

PIECE = 4096
QUEUE_BYTES = 64 * 1024  # the bottleneck's buffer, about 50 ms at 10 Mbit/s


class Log:
    def __init__(self, path):
        self.f = open(path, "w", buffering=1 << 16)
        self.lock = threading.Lock()

    def line(self, text):
        with self.lock:
            self.f.write(text + "\n")

    def flush(self):
        with self.lock:
            self.f.flush()


def forward_plain(src, dst, conn, direction, log):
    while True:
        try:
            data = src.recv(65536)
        except OSError:
            data = b""
        t_in = time.monotonic()
        if not data:
            break
        try:
            dst.sendall(data)
        except OSError:
            break
        log.line(f"{conn} {direction} {t_in:.6f} {time.monotonic():.6f} {len(data)}")
    _half_close(src, dst)


class ShapedLink:
    """One direction of a slow link: a reader fills the queue, a writer empties it on schedule."""

    def __init__(self, src, dst, conn, direction, log, mbit, delay_s):
        self.src, self.dst, self.conn, self.direction, self.log = src, dst, conn, direction, log
        self.byte_time = 8.0 / (mbit * 1e6) if mbit else 0.0
        self.delay_s = delay_s
        self.queue = collections.deque()  # (t_in, deliver_at, piece)
        self.queued = 0
        self.closed = False
        self.cv = threading.Condition()
        self.link_free = 0.0

    def read_loop(self):
        while True:
            with self.cv:
                while self.queued >= QUEUE_BYTES and not self.closed:
                    self.cv.wait(0.5)
                room = max(PIECE, QUEUE_BYTES - self.queued)
            try:
                data = self.src.recv(min(room, 65536))
            except OSError:
                data = b""
            t_in = time.monotonic()
            with self.cv:
                if not data:
                    self.closed = True
                    self.cv.notify_all()
                    return
                for i in range(0, len(data), PIECE):
                    piece = data[i:i + PIECE]
                    self.link_free = max(self.link_free, t_in) + len(piece) * self.byte_time
                    self.queue.append((t_in, self.link_free + self.delay_s, piece))
                    self.queued += len(piece)
                self.cv.notify_all()

    def write_loop(self):
        while True:
            with self.cv:
                while not self.queue and not self.closed:
                    self.cv.wait(0.5)
                if not self.queue:
                    break
                t_in, deliver_at, piece = self.queue[0]
            wait = deliver_at - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            try:
                self.dst.sendall(piece)
            except OSError:
                break
            self.log.line(f"{self.conn} {self.direction} {t_in:.6f} {time.monotonic():.6f} {len(piece)}")
            with self.cv:
                self.queue.popleft()
                self.queued -= len(piece)
                self.cv.notify_all()
        with self.cv:
            self.closed = True
            self.cv.notify_all()
        _half_close(self.src, self.dst)


def _half_close(src, dst):
    for s, how in ((dst, socket.SHUT_WR), (src, socket.SHUT_RD)):
        try:
            s.shutdown(how)
        except OSError:
            pass


def _tune(sock, shaped):
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if shaped:
        # Small kernel buffers keep the queue in the proxy, where the link model can see it.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32 * 1024)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 32 * 1024)


def serve(args, log):
    host, port = args.target.rsplit(":", 1)
    lst = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lst.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lst.bind(("127.0.0.1", args.port))
    lst.listen(8)
    print(f"port {lst.getsockname()[1]}", flush=True)
    shaped = bool(args.mbit or args.delay_ms)
    conn_id = 0
    while True:
        client, _ = lst.accept()
        conn_id += 1
        t_open = time.monotonic()
        upstream = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        _tune(client, shaped)
        _tune(upstream, shaped)
        try:
            upstream.settimeout(5)
            upstream.connect((host, int(port)))
            upstream.settimeout(None)
        except OSError as e:
            print(f"proxy: cannot reach {args.target}: {e}", file=sys.stderr, flush=True)
            client.close()
            upstream.close()
            continue
        log.line(f"{conn_id} open {t_open:.6f} {t_open:.6f} 0")
        pairs = ((upstream, client, "h2c"), (client, upstream, "c2h"))
        for src, dst, direction in pairs:
            if shaped:
                link = ShapedLink(src, dst, conn_id, direction, log, args.mbit, args.delay_ms / 1000.0)
                threading.Thread(target=link.read_loop, daemon=True).start()
                threading.Thread(target=link.write_loop, daemon=True).start()
            else:
                threading.Thread(target=forward_plain, args=(src, dst, conn_id, direction, log),
                                 daemon=True).start()


def read_log(path):
    """Chunks as (conn, direction, t_in, t_out, nbytes); opens as direction 'open'."""
    out = []
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 5:
                    out.append((int(parts[0]), parts[1], float(parts[2]), float(parts[3]), int(parts[4])))
    except FileNotFoundError:
        pass
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--target", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--log", required=True)
    ap.add_argument("--mbit", type=float, default=0.0)
    ap.add_argument("--delay-ms", type=float, default=0.0)
    ap.add_argument("--max-seconds", type=float, default=900.0)
    args = ap.parse_args()
    log = Log(args.log)
    stopping = []
    # The handler only sets a flag: flushing from it could deadlock on the log's lock.
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(1))
    threading.Thread(target=serve, args=(args, log), daemon=True).start()
    deadline = time.monotonic() + args.max_seconds
    while not stopping and time.monotonic() < deadline:
        time.sleep(0.1)
        log.flush()
    log.flush()
    os._exit(0)


if __name__ == "__main__":
    main()

