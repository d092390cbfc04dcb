#!/usr/bin/env bash
# The whole product in a minute, without a display: two identities on this machine, a host
# showing the test pattern, a controller that pairs with the one-time password, clicks and
# types, then reconnects as a trusted PC, by address and by device ID through a relay. Saves
# what the controller saw as PNGs and prints each step.
# With --gui, on a display, the same story runs in the desktop program instead, driven as a
# user would drive it: its main window and session window stay in view while it pairs by ID,
# clicks and types, goes full screen, reconnects after a restart and removes the card.
#   scripts/demo.sh [--gui] [--out DIR] [--build DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=demo-output
build=build/default
gui=0
while [ $# -gt 0 ]; do
  case "$1" in
    --gui) gui=1; shift ;;
    --out) out="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    *) echo "usage: scripts/demo.sh [--gui] [--out DIR] [--build DIR]" >&2; exit 2 ;;
  esac
done
if [ "$gui" = 1 ]; then
  [ -n "${DISPLAY:-}" ] || { echo "demo: --gui needs an X display" >&2; exit 1; }
  exec bash tests/e2e/desktop_e2e.sh "$build/src/app/brindle" "$build/src/cli/brindle-cli" \
    "$build/src/relay_server/brindle-relay" "$build/tests/tools/xshot"
fi
cli="$build/src/cli/brindle-cli"
relay_bin="$build/src/relay_server/brindle-relay"
for p in "$cli" "$relay_bin"; do
  [ -x "$p" ] || { echo "demo: $p is missing; build first (bash scripts/build.sh default)" >&2; exit 1; }
done
mkdir -p "$out"

work=$(mktemp -d)
pids=()  # the programs themselves, never a subshell that started one
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  # A program that has not gone within 5 s is killed: nothing the demo started outlives it.
  for _ in $(seq 50); do
    local alive=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

step() { printf '\n== %s\n' "$*"; }
# A user of its own for each identity: no display, its own folders.
user_env() {
  local who=$1
  printf '%s\n' HOME="$work/$who" XDG_CONFIG_HOME="$work/$who/config" XDG_DATA_HOME="$work/$who/data" \
    APPDATA= DISPLAY= QEL_RELAY_URL="${relay_url:-}"
}
as_user() {
  local who=$1; shift
  local vars; mapfile -t vars < <(user_env "$who")
  env "${vars[@]}" "$@"
}
# Starts a program in the background as one of the users, output to file $2; its own PID
# goes to the clean-up list (env execs it, so $! is the program, not a subshell).
start_as_user() {
  local who=$1 log=$2; shift 2
  local vars; mapfile -t vars < <(user_env "$who")
  env "${vars[@]}" "$@" >"$log" 2>&1 &
  pids+=($!)
}
# Waits (up to 30 s, or BRINDLE_DEMO_WAIT seconds) until file $1 has $3 (default 1) lines
# containing $2, and prints the last of them. The programs write their logs as they go; a
# short poll of the file is all a shell has to watch them with.
wait_line() {
  local file=$1 needle=$2 count=${3:-1}
  for _ in $(seq $(( ${BRINDLE_DEMO_WAIT:-30} * 10 ))); do
    if [ "$(grep -c -F -- "$needle" "$file" 2>/dev/null)" -ge "$count" ]; then
      grep -F -- "$needle" "$file" | tail -n 1
      return 0
    fi
    sleep 0.1
  done
  echo "demo: gave up waiting for \"$needle\"; the log so far:" >&2
  cat "$file" >&2
  exit 1
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

step "A relay on 127.0.0.1, for PCs that cannot reach each other directly"
token=$(head -c 30 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=\n')
relay_port=$(free_port)
"$relay_bin" --listen "127.0.0.1:$relay_port" --token "$token" >"$work/relay.log" 2>&1 &
pids+=($!)
wait_line "$work/relay.log" "relay: listening on"
relay_url="ws://127.0.0.1:$relay_port/relay#$token"

step "The host: its own identity, the test pattern as its screen"
port=$(free_port)
# Only on 127.0.0.1: the demonstration stays on this machine.
start_as_user host "$work/host.log" "$cli" host --source test-pattern --listen 127.0.0.1 --port "$port"
id_line=$(wait_line "$work/host.log" "Device ID: ")
code_line=$(wait_line "$work/host.log" "One-time password: ")
wait_line "$work/host.log" "host: Ready on the Internet • ID"
host_id=${id_line#Device ID: }
code=${code_line#One-time password: }
echo "the host shows: $id_line, $code_line"

step "The controller pairs by address with the one-time password, clicks and types"
as_user controller "$cli" connect "127.0.0.1:$port" --code "$code" --click 5000,5000 --type "hello" \
  --seconds 3 --snapshot "$out/paired.png"
echo "saved what it saw: $out/paired.png"

step "Later: trusted now, it connects without the password"
as_user controller "$cli" connect "127.0.0.1:$port" --seconds 2 --snapshot "$out/trusted.png"
echo "saved what it saw: $out/trusted.png"

step "From another network: the same host by its device ID, through the relay"
as_user controller "$cli" connect "$host_id" --seconds 2 --snapshot "$out/relay.png"
echo "saved what it saw: $out/relay.png"

step "Which trusted PCs the relay has online (once the host has registered again)"
wait_line "$work/host.log" "host: Ready on the Internet • ID" 2 >/dev/null
as_user controller "$cli" online

step "What the host printed"
cat "$work/host.log"
step "Done: pictures in $out/"
