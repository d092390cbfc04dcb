#!/usr/bin/env bash
# Two clipboards kept apart: the desktop program on the X display in $DISPLAY controls a host that
# has an X server of its own (a CLI host, or with "desktop" a second desktop program), and text
# copied on either display with xclip pastes the same on the other: a non-ASCII line and a 5 MiB
# text, both ways.
#
# Usage: desktop_clipboard_e2e.sh BRINDLE BRINDLE_CLI XCLIPWAIT [cli|desktop]
# Needs Xvfb, xclip and python3.
set -euo pipefail
brindle=$1
cli=$2
clipwait=$3
host_kind=${4:-cli}
work=$(mktemp -d /tmp/brindle-clip-e2e.XXXXXX)
pids=()

say() { echo "desktop_clipboard_e2e: $*"; }
fail() {
    echo "desktop_clipboard_e2e: FAIL: $*" >&2
    for log in host desk; do
        echo "--- last lines of $log.log" >&2
        tail -n 20 "$work/$log.log" >&2 2>/dev/null || true
    done
    exit 1
}
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/desktop_lib.sh"

[ -n "${DISPLAY:-}" ] || fail "DISPLAY is not set"
for tool in Xvfb xclip python3; do command -v "$tool" >/dev/null || fail "$tool is not installed"; done
desk_x=$DISPLAY

# The host's own X server.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset 3>"$work/xvfb.fd" 2>/dev/null &
pids+=($!)
line=$(wait_line "$work/xvfb.fd" 0 '^[0-9]+$' 30) || fail "Xvfb did not start for the host"
host_x=":$line"

# Each trusts the other, and the desktop PC's last host is this one: it dials it when it starts.
config_of() { echo "$work/$1/config/Corvanel/Brindle Test/config.json"; }
env -u QEL_RELAY_URL $(pc host) "$cli" id >/dev/null || fail "brindle-cli id failed for the host"
env -u QEL_RELAY_URL $(pc desk) "$cli" id >/dev/null || fail "brindle-cli id failed for the desktop PC"
port=$(free_port)
python3 - "$(config_of desk)" "$(config_of host)" "$port" <<'PY' || fail "could not write the trust between the two PCs"
import json, sys
desk_path, host_path, port = sys.argv[1], sys.argv[2], sys.argv[3]
desk, host = json.load(open(desk_path)), json.load(open(host_path))
def record(cfg, role, address):
    return {"id": cfg["deviceId"], "name": cfg["deviceName"], "role": role, "publicKey": cfg["publicKey"],
            "lastAddress": address, "lanAddress": address, "addedAt": "2025-01-01T00:00:00Z", "enabled": True}
desk.setdefault("trustedDevices", []).append(record(host, "host", "127.0.0.1:" + port))
desk["pinnedHostId"] = host["deviceId"]
host.setdefault("trustedDevices", []).append(record(desk, "controller", "127.0.0.1"))
# A desktop host takes connections from its start, on the port its controller knows.
host["startListeningOnOpen"] = True
host["listenPort"] = int(port)
for path, cfg in ((desk_path, desk), (host_path, host)):
    with open(path, "w") as f:
        json.dump(cfg, f, indent=2)
PY

if [ "$host_kind" = desktop ]; then
    say "starting a desktop program as the host, on its own display"
    env -u QEL_RELAY_URL $(pc host) DISPLAY="$host_x" QT_QPA_PLATFORM=xcb "$brindle" >"$work/host.log" 2>&1 &
    pids+=($!)
    ready='host: Ready on this network'
else
    env -u QEL_RELAY_URL $(pc host) DISPLAY="$host_x" "$cli" host --source test-pattern --listen 127.0.0.1 \
        --port "$port" >"$work/host.log" 2>&1 &
    pids+=($!)
    ready='^host: Ready on this network'
fi
wait_line "$work/host.log" 0 "$ready" 30 >/dev/null || fail "the host did not get ready"
say "starting the desktop program, which dials its last host"
env -u QEL_RELAY_URL $(pc desk) QT_QPA_PLATFORM=xcb "$brindle" >"$work/desk.log" 2>&1 &
pids+=($!)
wait_line "$work/host.log" 0 'host: Connected: ' 30 >/dev/null || fail "the desktop program did not connect"
wait_line "$work/desk.log" 0 'Connected securely to ' 30 >/dev/null || fail "the desktop program's session did not start"

n=0
# copy FROM_DISPLAY TO_DISPLAY FILE RECEIVER_LOG LINE: xclip copies FILE on one display; once the
# receiving program told LINE and took its display's clipboard, xclip there pastes FILE again.
copy() {
    local from=$1 to=$2 file=$3 log=$4 wanted=$5 mark
    n=$((n + 1))
    mark=$(lines_in "$log")
    DISPLAY=$to "$clipwait" 60 >"$work/wait.$n" &
    local waiter=$!
    wait_line "$work/wait.$n" 0 '^watching$' 10 >/dev/null || fail "xclipwait did not start on $to"
    DISPLAY=$from xclip -quiet -selection clipboard -i "$file" >/dev/null 2>&1 &
    pids+=($!)
    wait_line "$log" "$mark" "$wanted" 60 >/dev/null || fail "no \"$wanted\" line after the copy of $file"
    wait "$waiter" || fail "the clipboard of $to did not change hands"
    DISPLAY=$to xclip -selection clipboard -o >"$work/pasted.$n" || fail "xclip could not paste on $to"
    cmp -s "$file" "$work/pasted.$n" || fail "what $to pastes is not $file"
}

printf 'gr\xc3\xbc\xc3\x9f dich \xe2\x9c\x93 \xe6\x97\xa5\xe6\x9c\xac' >"$work/line.txt"
printf '\xce\xb1\xcf\x80\xcf\x8c \xcf\x84\xce\xbf host' >"$work/back.txt"
python3 - "$work/big.txt" "$work/big-back.txt" <<'PY'
import sys
unit = "line \u00e9\u20ac\U0001F600 of text\n".encode()
big = (unit * (5 * 1024 * 1024 // len(unit) + 1))[:5 * 1024 * 1024]
open(sys.argv[1], "wb").write(big)
open(sys.argv[2], "wb").write(big[::-1].replace(b"\x80", b"!").replace(b"\x98", b"?").decode("ascii", "replace").encode())
PY

say "a line copied in the desktop program's display pastes on the host's"
copy "$desk_x" "$host_x" "$work/line.txt" "$work/host.log" 'host: Clipboard from '
say "a line copied on the host pastes in the desktop program's display"
copy "$host_x" "$desk_x" "$work/back.txt" "$work/desk.log" 'Clipboard from '
say "5 MiB both ways"
copy "$desk_x" "$host_x" "$work/big.txt" "$work/host.log" 'host: Clipboard from '
copy "$host_x" "$desk_x" "$work/big-back.txt" "$work/desk.log" 'Clipboard from '
say "done"
