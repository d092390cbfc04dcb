"""Child processes, each in its own process group, all ended when the harness exits
(normally, on an error, on Ctrl+C or SIGTERM/SIGHUP, or when the overall time limit hits).
"""
import atexit
import os
import shutil
import signal
import subprocess
import sys
import time


class HarnessError(RuntimeError):
    """A failure worth a one-line message rather than a traceback."""


class Stopped(BaseException):
    """Raised from a signal handler so every `finally` runs on the way out."""


def need_tool(name):
    path = shutil.which(name)
    if not path:
        raise HarnessError(f"'{name}' is not installed (bench/compare/run.sh installs it; run that as root)")
    return path


class Procs:
    def __init__(self, log_dir):
        self.log_dir = log_dir
        self.live = []  # Popen objects, oldest first
        self.names = {}
        atexit.register(self.stop_all)

    def spawn(self, name, argv, env=None, stdin=subprocess.DEVNULL, cwd=None, pass_fds=()):
        """Start argv in a new session; stdout and stderr go to LOG_DIR/NAME.log."""
        n = self.names[name] = self.names.get(name, 0) + 1
        log_path = os.path.join(self.log_dir, f"{name}.log" if n == 1 else f"{name}-{n}.log")
        log = open(log_path, "ab")
        full_env = dict(os.environ)
        if env:
            full_env.update(env)
        try:
            p = subprocess.Popen(argv, stdin=stdin, stdout=log, stderr=subprocess.STDOUT, env=full_env,
                                 cwd=cwd, start_new_session=True, pass_fds=pass_fds)
        except OSError as e:
            raise HarnessError(f"cannot start {argv[0]}: {e}") from e
        finally:
            log.close()
        p.name, p.log_path = name, log_path
        self.live.append(p)
        return p

    def stop(self, p, sig=signal.SIGTERM, grace=5.0):
        """Signal p's whole group, wait up to `grace` seconds, then SIGKILL the group."""
        if p not in self.live:
            return p.returncode
        self.live.remove(p)
        for s, wait in ((sig, grace), (signal.SIGKILL, 3.0)):
            try:
                os.killpg(p.pid, s)
            except ProcessLookupError:
                pass
            try:
                p.wait(timeout=wait)
                break
            except subprocess.TimeoutExpired:
                continue
        # The leader may be gone while others of its group live on.
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        if p.stdin:
            try:
                p.stdin.close()
            except OSError:
                pass
        return p.returncode

    def stop_all(self):
        for p in reversed(list(self.live)):
            self.stop(p, grace=2.0)

    @staticmethod
    def log_tail(p, lines=15):
        try:
            with open(p.log_path, "rb") as f:
                return b"\n".join(f.read().splitlines()[-lines:]).decode(errors="replace")
        except OSError:
            return ""


def install_signal_handlers(overall_limit_s):
    def handler(signum, _frame):
        raise Stopped(signal.Signals(signum).name)

    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGALRM):
        signal.signal(s, handler)
    # A last resort against anything that hangs in a way no deadline caught.
    signal.alarm(int(overall_limit_s))


def wait_for(predicate, timeout, what, interval=0.05, proc=None):
    """Poll predicate() until it returns something truthy; HarnessError after `timeout` s
    or as soon as `proc` (if given) has exited."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if proc is not None and proc.poll() is not None:
            raise HarnessError(f"{what}: {proc.name} exited with {proc.returncode}\n{Procs.log_tail(proc)}")
        if time.monotonic() > deadline:
            tail = f"\n{Procs.log_tail(proc)}" if proc is not None else ""
            raise HarnessError(f"timed out after {timeout:.0f} s waiting for {what}{tail}")
        time.sleep(interval)


def run(argv, timeout=10.0, env=None, check=True):
    """A short command with a deadline; returns stdout as bytes."""
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    try:
        r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full_env, timeout=timeout,
                           start_new_session=True)
    except subprocess.TimeoutExpired as e:
        raise HarnessError(f"{' '.join(argv[:3])}... took over {timeout} s") from e
    if check and r.returncode != 0:
        raise HarnessError(f"{' '.join(argv)} failed ({r.returncode}): {r.stderr.decode(errors='replace')[-400:]}")
    return r.stdout


def log(msg):
    print(f"compare: {msg}", file=sys.stderr, flush=True)
