#!/usr/bin/env bash
# The headless demo, three times in a row and once interrupted with Ctrl+C: every run ends
# every program it started. Each run carries a marker in its environment, which the programs
# it starts inherit, so anything left over is found by that marker.
#   tests/cli/demo_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
cd "$(dirname "$0")/../.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# A thread checker on a loaded machine starts the programs slowly: the demo may wait longer.
export BRINDLE_DEMO_WAIT=120

# PIDs of live processes whose environment holds BRINDLE_DEMO_MARK=$1.
marked() {
  local f
  for f in /proc/[0-9]*/environ; do
    if grep -qzx "BRINDLE_DEMO_MARK=$1" "$f" 2>/dev/null; then
      f=${f#/proc/}; echo "${f%/environ}"
    fi
  done
}
fail() { echo "demo_test: $*" >&2; exit 1; }
check_none_left() {
  local left
  left=$(marked "$1")
  if [ -n "$left" ]; then
    ps -o pid,ppid,args -p $left >&2 || true
    kill -KILL $left 2>/dev/null || true
    fail "$2: these outlived the demo"
  fi
}

for run in 1 2 3; do
  mark="run$run-$$"
  if ! BRINDLE_DEMO_MARK=$mark timeout 120 bash scripts/demo.sh --build "$build" --out "$out/$run" >"$out/log" 2>&1; then
    cat "$out/log" >&2
    fail "run $run failed"
  fi
  for png in paired trusted relay; do
    [ -s "$out/$run/$png.png" ] || fail "run $run saved no $png.png"
  done
  grep -q "host: Ready on" "$out/log" || fail "run $run: the host never got ready"
  check_none_left "$mark" "run $run"
done

# Ctrl+C while the controller is in its first session, as a terminal sends it: to the demo's
# whole process group. A background job of this script would start with SIGINT ignored, so
# the demo gets a group of its own with the default disposition, as in a terminal.
mark="interrupted-$$"
BRINDLE_DEMO_MARK=$mark python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setpgid(0, 0)
os.execvp(sys.argv[1], sys.argv[1:])' bash scripts/demo.sh --build "$build" --out "$out/int" >"$out/log" 2>&1 &
demo=$!
# Generous: under a thread checker on a loaded machine the programs start slowly.
for _ in $(seq 1200); do
  grep -q "The controller pairs" "$out/log" && break
  sleep 0.1
done
grep -q "The controller pairs" "$out/log" || { kill $demo; cat "$out/log" >&2; fail "the demo never got to pairing"; }
kill -INT -- -$demo
status=0
wait $demo || status=$?
[ "$status" = 130 ] || { cat "$out/log" >&2; fail "an interrupted demo exited with $status, not 130"; }
check_none_left "$mark" "interrupted run"
echo "demo_test: 3 runs and an interrupted one left nothing running"
