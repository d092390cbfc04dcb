#!/usr/bin/env bash
# Builds the benchmarks and runs them all, writing every figure with the date, the machine
# and the commit to a JSON file (default bench/results/latest.json), then compares it with the
# stored baseline as ratios. Starts its own 1920×1080 Xvfb when there is no display.
#   bench/run.sh [--out FILE] [--baseline FILE] [--quick]
# --quick runs fewer samples (for a look, not for a baseline).
set -euo pipefail
cd "$(dirname "$0")/.."
out=bench/results/latest.json
baseline=bench/results/baseline.json
samples=300
mintime=1.0
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out="$2"; shift 2 ;;
    --baseline) baseline="$2"; shift 2 ;;
    --quick) samples=60; mintime=0.2; shift ;;
    *) echo "usage: bench/run.sh [--out FILE] [--baseline FILE] [--quick]" >&2; exit 2 ;;
  esac
done

bash scripts/setup-deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
build=build/bench

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  display=":$((500 + RANDOM % 400))"
  Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  export DISPLAY="$display"
fi

echo "bench: transport" >&2
"$build/bench/transport_bench" --benchmark_format=json --benchmark_out="$work/transport.json" \
  --benchmark_out_format=json >/dev/null
echo "bench: codec" >&2
"$build/bench/codec_bench" --benchmark_min_time="$mintime" --benchmark_out="$work/codec.json" \
  --benchmark_out_format=json >/dev/null
echo "bench: capture" >&2
"$build/bench/capture_bench" --benchmark_min_time="$mintime" --benchmark_out="$work/capture.json" \
  --benchmark_out_format=json >/dev/null
echo "bench: motion" >&2
"$build/bench/motion_bench" --benchmark_min_time="$mintime" --benchmark_out="$work/motion.json" \
  --benchmark_out_format=json >/dev/null
echo "bench: latency (test pattern, then X11)" >&2
"$build/bench/latency_bench" --source test-pattern --samples "$samples" >"$work/latency-test-pattern.txt"
"$build/bench/latency_bench" --source x11 --samples "$((samples * 2 / 3))" >"$work/latency-x11.txt"
echo "bench: host memory" >&2
bash bench/host_memory.sh "$build" test-pattern 15 >"$work/memory-test-pattern.txt"
bash bench/host_memory.sh "$build" screen 15 >"$work/memory-screen.txt"

echo "bench: relay tunnel beside a direct connection" >&2
"$build/bench/tunnel_bench" >"$work/tunnel.txt"
echo "bench: a 1 GiB file beside raw TLS, and typing meanwhile" >&2
"$build/bench/file_bench" >"$work/files.txt"
echo "bench: relay with 10,000 idle registrations and 100 busy tunnels" >&2
"$build/bench/relay_bench" >"$work/relay.txt"

mkdir -p "$(dirname "$out")"
python3 bench/results.py collect "$work" >"$out"
echo "bench: figures written to $out" >&2
if [ -f "$baseline" ] && [ "$baseline" != "$out" ]; then
  python3 bench/results.py compare "$baseline" "$out"
fi
