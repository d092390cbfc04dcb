#!/usr/bin/env python3
"""Benchmark figures as one JSON document, and two documents compared as ratios.

  results.py collect DIR          figures from the raw outputs that bench/run.sh left in DIR
  results.py compare BASE FRESH   each figure of FRESH over BASE, with what counts as better
"""
import datetime
import json
import os
import platform
import re
import subprocess
import sys


def machine():
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{model or platform.processor()} ({os.cpu_count()} cores), {platform.system()} {platform.release()}"


def commit():
    try:
        return subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                              check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return ""


def figure(value, unit, better):
    return {"value": round(float(value), 4), "unit": unit, "better": better}


def google(path, prefix, figures):
    with open(path) as f:
        doc = json.load(f)
    for b in doc.get("benchmarks", []):
        if b.get("run_type") == "aggregate" or b.get("error_occurred"):
            continue
        name = f"{prefix}/{b['name']}"
        figures[f"{name}/real_time"] = figure(b["real_time"], b.get("time_unit", "ns"), "lower")
        for key in ("bytes_per_second",):
            if key in b:
                figures[f"{name}/{key}"] = figure(b[key], "B/s", "higher")
        for key in ("allocs_per_frame", "bytes_per_frame", "jpeg_bytes", "parts_before_control"):
            if key in b:
                figures[f"{name}/{key}"] = figure(b[key], "", "lower")
        # Benchmarks that time single calls themselves.
        for key in ("median_us", "p90_us"):
            if key in b:
                figures[f"{name}/{key}"] = figure(b[key], "us", "lower")
        if "explained" in b:
            figures[f"{name}/explained"] = figure(b["explained"], "", "higher")


def keyvalues(path):
    with open(path) as f:
        text = f.read()
    return dict(re.findall(r"(\w+)=([\w.\-]+)", text))


def collect(folder):
    figures = {}
    for name, prefix in (("transport.json", "transport"), ("codec.json", "codec"), ("capture.json", "capture"),
                         ("motion.json", "motion")):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            google(path, prefix, figures)
    # The project's own targets, as ratios of work done on the same machine in the same run,
    # which hold where absolute times move with the machine's load.
    for scene in ("text", "code", "wallpaper"):
        pairs = (("dirtyTiles_over_memcmp", f"codec/dirtyTiles_equal/{scene}/real_time",
                  f"codec/memcmp_equal/{scene}/real_time"),
                 ("encodeJPEG_over_bare", f"codec/encodeJPEG/{scene}/real_time",
                  f"codec/tjCompress2_bare/{scene}/real_time"))
        for name, num, den in pairs:
            if num in figures and den in figures and figures[den]["value"]:
                figures[f"ratio/{name}/{scene}"] = figure(figures[num]["value"] / figures[den]["value"], "x",
                                                          "lower")
    for source in ("test-pattern", "x11"):
        path = os.path.join(folder, f"latency-{source}.txt")
        if os.path.exists(path):
            kv = keyvalues(path)
            for key in ("median_ms", "p90_ms", "p99_ms"):
                if key in kv:
                    figures[f"latency/{source}/{key}"] = figure(kv[key], "ms", "lower")
            if "missed" in kv:
                figures[f"latency/{source}/missed"] = figure(kv["missed"], "", "lower")
    for source in ("test-pattern", "screen"):
        path = os.path.join(folder, f"memory-{source}.txt")
        if os.path.exists(path):
            kv = keyvalues(path)
            if "host_peak_rss_kb" in kv:
                figures[f"host_memory/{source}/peak_rss"] = figure(int(kv["host_peak_rss_kb"]) / 1024, "MB", "lower")
    path = os.path.join(folder, "tunnel.txt")
    if os.path.exists(path):
        kv = keyvalues(path)
        units = {"mbps": ("MB/s", "higher"), "ratio": ("x", "higher"), "per_mb": ("ms", "lower"), "_us": ("us", "lower")}
        for key, value in kv.items():
            for suffix, (unit, better) in units.items():
                if key.endswith(suffix):
                    figures[f"tunnel/{key}"] = figure(value, unit, better)
    path = os.path.join(folder, "files.txt")
    if os.path.exists(path):
        kv = keyvalues(path)
        for key, unit, better in (("raw_tls_mb_per_s", "MB/s", "higher"), ("bulk_lane_mb_per_s", "MB/s", "higher"),
                                  ("bulk_ratio", "x", "higher"), ("engine_file_mb_per_s", "MB/s", "higher"),
                                  ("file_ratio", "x", "higher"), ("typing_rtt_median_ms", "ms", "lower"),
                                  ("typing_rtt_p99_ms", "ms", "lower")):
            if key in kv:
                figures[f"files/{key}"] = figure(kv[key], unit, better)
    path = os.path.join(folder, "relay.txt")
    if os.path.exists(path):
        kv = keyvalues(path)
        for key, unit, better in (("idle_rss_kb", "kB", "lower"), ("bytes_per_registration", "B", "lower"),
                                  ("relay_cpu_percent", "%", "lower"), ("bytes_per_s", "B/s", "higher"),
                                  ("cpu_seconds_per_gib", "s", "lower"), ("busy_rss_kb", "kB", "lower")):
            if key in kv:
                figures[f"relay/{key}"] = figure(kv[key], unit, better)
    return {
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "machine": machine(),
        "commit": commit(),
        "figures": figures,
    }


def compare(base_path, fresh_path):
    with open(base_path) as f:
        base = json.load(f)
    with open(fresh_path) as f:
        fresh = json.load(f)
    print(f"baseline {base['date']} {base.get('commit', '')} on {base['machine']}")
    print(f"fresh    {fresh['date']} {fresh.get('commit', '')} on {fresh['machine']}")
    print(f"{'figure':70} {'baseline':>12} {'fresh':>12} {'ratio':>7}")
    worse = 0
    for name in sorted(set(base["figures"]) | set(fresh["figures"])):
        b = base["figures"].get(name)
        n = fresh["figures"].get(name)
        if not b or not n:
            print(f"{name:70} {'-' if not b else b['value']:>12} {'-' if not n else n['value']:>12}")
            continue
        ratio = n["value"] / b["value"] if b["value"] else float("inf") if n["value"] else 1.0
        # More than a quarter worse is beyond this machine's noise.
        flag = ""
        if (b["better"] == "lower" and ratio > 1.25) or (b["better"] == "higher" and ratio < 0.8):
            flag = "  worse"
            worse += 1
        print(f"{name:70} {b['value']:>12} {n['value']:>12} {ratio:>7.2f}{flag}")
    print(f"{worse} figure(s) more than 25 % worse than the baseline")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "collect":
        json.dump(collect(sys.argv[2]), sys.stdout, indent=2, sort_keys=True)
        print()
    elif len(sys.argv) == 4 and sys.argv[1] == "compare":
        compare(sys.argv[2], sys.argv[3])
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
