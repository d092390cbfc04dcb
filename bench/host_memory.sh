#!/usr/bin/env bash
# Peak memory of `brindle-cli host` while it streams 1080p to a controller for a while.
#   bench/host_memory.sh [build dir, default build/bench] [screen|test-pattern] [seconds]
# The screen source needs DISPLAY (an X server at 1920×1080).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/bench}"
source="${2:-test-pattern}"
seconds="${3:-15}"
cli="$build/src/cli/brindle-cli"
work=$(mktemp -d)
trap 'kill $host_pid 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"

port=$((40000 + RANDOM % 20000))
"$cli" host --config-dir "$work/host" --port "$port" --source "$source" >"$work/host.log" &
host_pid=$!
for _ in $(seq 100); do grep -q 'One-time password' "$work/host.log" 2>/dev/null && break; sleep 0.1; done
code=$(grep 'One-time password' "$work/host.log" | tail -1 | sed 's/.*: //')
"$cli" connect "127.0.0.1:$port" --code "$code" --config-dir "$work/ctrl" --seconds "$seconds" >/dev/null
peak=$(awk '/VmHWM/ {print $2}' "/proc/$host_pid/status")
echo "source=$source seconds=$seconds host_peak_rss_kb=$peak"
