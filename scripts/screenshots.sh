#!/usr/bin/env bash
# Takes the pictures in docs/screenshots/ of the desktop program on a private 1920×1080 virtual
# display at 96 DPI. Everything on screen comes from the program itself: its address book is
# filled by pairing it, by address and one-time password typed into the main window, with
# `brindle-cli host --source test-pattern` hosts that meet it through a private relay.
# Uses the binaries of build/default (BRINDLE_BUILD_DIR to use another build); needs Xvfb,
# xdotool, xwd and python3.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BRINDLE_BUILD_DIR:-build/default}
brindle=$build/src/app/brindle
cli=$build/src/cli/brindle-cli
relay=$build/src/relay_server/brindle-relay
xshot=$build/tests/tools/xshot
out=docs/screenshots

for program in "$brindle" "$cli" "$relay" "$xshot"; do
    [ -x "$program" ] || { echo "screenshots: $program is missing; build first (bash scripts/build.sh default)" >&2; exit 1; }
done
for tool in Xvfb xdotool xwd python3; do
    command -v "$tool" >/dev/null || { echo "screenshots: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d /tmp/brindle-screenshots.XXXXXX)
pids=()
xvfb_pid=
host_xvfb_pid=

fail() {
    echo "screenshots: FAIL: $*" >&2
    echo "screenshots: logs kept in $work" >&2
    keep_work=1
    exit 1
}

keep_work=0
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do
        timeout 10 tail --pid="$pid" -f /dev/null 2>/dev/null || kill -9 "$pid" 2>/dev/null || true
    done
    # The displays go last: the programs above must not lose them while they stop.
    if [ -n "$host_xvfb_pid" ]; then
        kill "$host_xvfb_pid" 2>/dev/null || true
        timeout 10 tail --pid="$host_xvfb_pid" -f /dev/null 2>/dev/null || kill -9 "$host_xvfb_pid" 2>/dev/null || true
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        timeout 10 tail --pid="$xvfb_pid" -f /dev/null 2>/dev/null || kill -9 "$xvfb_pid" 2>/dev/null || true
    fi
    [ "$keep_work" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
. tests/e2e/desktop_lib.sh

# --- waiting ---------------------------------------------------------------------------------

# Painting follows an event by a frame or two, with nothing to wait on.
settle() { sleep 0.7; }

# --- the display and the PCs -----------------------------------------------------------------

# A free display number, then Xvfb on it at SIZE (and any further arguments) as `new_pid`,
# its name as `display_name`.
new_display() {
    local n
    for _ in $(seq 20); do
        n=$((300 + RANDOM % 100))
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
    done
    # -displayfd: Xvfb writes the display number once it accepts clients.
    Xvfb ":$n" -screen 0 "$1" "${@:2}" -dpi 96 -nolisten tcp -displayfd 3 3>"$work/display-$n" >"$work/xvfb-$n.log" 2>&1 &
    new_pid=$!
    wait_line "$work/display-$n" 0 '^[0-9]+$' 20 >/dev/null || fail "Xvfb did not start on :$n"
    display_name=":$n"
}

start_display() {
    new_display 1920x1080x24
    xvfb_pid=$new_pid
    export DISPLAY=$display_name
}

# Each host is a PC of its own, so it gets a computer name of its own where a private UTS
# namespace can be had (as root); elsewhere all of them carry this machine's name.
can_rename=0
unshare --uts true 2>/dev/null && can_rename=1

# Starts a test-pattern host named NAME; sets host_pid, host_port, host_code, host_log and
# host_name (what the host calls itself).
start_host() {
    local name=$1 line run
    host_port=$(free_port)
    host_log="$work/$name.log"
    run=("$cli" host --source "${host_source:-test-pattern}" --port "$host_port")
    [ $can_rename = 0 ] || run=(unshare --uts sh -c 'hostname "$1" && shift && exec "$@"' sh "$name" "${run[@]}")
    env $(pc "$name") ${host_display:+DISPLAY=$host_display} QEL_RELAY_URL="$relay_url" "${run[@]}" >"$host_log" 2>&1 &
    host_pid=$!
    pids+=($host_pid)
    line=$(wait_line "$host_log" 0 '^One-time password: ' 20) || fail "host $name printed no one-time password"
    host_code=${line#One-time password: }
    wait_line "$host_log" 0 '^host: Ready on the Internet • ID .* waiting for a trusted device' 30 >/dev/null ||
        fail "host $name did not get ready on the relay"
    line=$(env $(pc "$name") "$cli" id | grep '^Device name: ') || fail "brindle-cli id printed no name for $name"
    host_name=${line#Device name: }
}

# The desktop program listens on a port of its own, not 56321, which another program may
# hold: run once as this PC's host from the CLI, which keeps the port it used.
start_desk() {
    local port pid line
    port=$(free_port)
    env -u QEL_RELAY_URL $(pc desk) "$cli" host --source test-pattern --port "$port" >"$work/desk-port.log" 2>&1 &
    pid=$!
    pids+=($pid)
    wait_line "$work/desk-port.log" 0 '^host: ' 20 >/dev/null || fail "brindle-cli host did not start for the desktop PC"
    kill -INT "$pid"
    wait_exit "$pid" 20 || fail "brindle-cli host did not stop on Ctrl+C"
    line=$(env $(pc desk) "$cli" id | grep '^Device ID: ') || fail "brindle-cli id printed no device ID"
    desk_id=${line#Device ID: }

    env $(pc desk) QEL_RELAY_URL="$relay_url" QT_QPA_PLATFORM=xcb "$brindle" >"$work/desk.log" 2>&1 &
    pids+=($!)
    main=$(wait_window '^Corvanel Brindle' 30)
    [ -n "$main" ] || fail "the main window did not appear"
    # Ready once it is registered at the relay.
    wait_line "$work/relay.log" 0 "^relay: register $desk_id\$" 30 >/dev/null ||
        fail "the desktop program did not register at the relay"
}

# --- acting on the windows ----------------------------------------------------------------------

# Saves the window given, or the whole screen.
save() {
    "$xshot" "$out/$1" ${2:+"$2"} 2>/dev/null || fail "xshot could not save $1"
    echo "screenshots: saved $out/$1"
}

# Window pixel X,Y as "R G B", read from an xwd dump (ZPixmap, 32 bits a pixel).
window_pixel() {
    xwd -silent -id "$1" | python3 -c '
import struct, sys
data, x, y = sys.stdin.buffer.read(), int(sys.argv[1]), int(sys.argv[2])
h = struct.unpack(">25I", data[:100])
size, order, bpp, line, masks, ncolors = h[0], h[7], h[11], h[12], h[14:17], h[19]
at = size + 12 * ncolors + y * line + x * bpp // 8
v = int.from_bytes(data[at:at + 4], "little" if order == 0 else "big")
print(*((v & m) >> (m & -m).bit_length() - 1 for m in masks))' "$2" "$3"
}

# Types TEXT into the main window's address field, replacing what it held. The field is in
# the right pane, 40 pixels right of the sidebar (32 % of the width, 300 to 380 pixels), 72 to
# 124 pixels down.
type_address() {
    local w h sidebar
    read -r w h < <(window_size "$main")
    sidebar=$((w * 32 / 100))
    [ $sidebar -lt 300 ] && sidebar=300
    [ $sidebar -gt 380 ] && sidebar=380
    timeout 5 xdotool windowfocus --sync "$main" || true
    xdotool mousemove --window "$main" $((sidebar + 140)) 98 click 1
    xdotool key ctrl+a BackSpace
    [ -z "$1" ] || xdotool type --delay 20 "$1"
}

# The remote picture is there once the left of the gradient shows dark and its right red.
# Frames arrive with nothing to wait on, so the window is polled up to a deadline.
wait_for_picture() {
    local w h deadline=$((SECONDS + 30)) lr lg lb rr rg rb
    read -r w h < <(window_size "$session")
    while [ $SECONDS -lt $deadline ]; do
        read -r lr lg lb <<<"$(window_pixel "$session" $((w / 10)) $((h / 2)))"
        read -r rr rg rb <<<"$(window_pixel "$session" $((w * 9 / 10)) $((h / 2)))"
        [ "$lr" -lt 80 ] && [ "$rr" -gt 180 ] && [ "$rb" -gt 60 ] && return 0
        sleep 0.5
    done
    fail "the session window did not show the host's picture"
}

# Pairs with the host started last by typing its address and one-time password, and waits
# for its session window.
pair_with_host() {
    local mark
    mark=$(lines_in "$host_log")
    type_address "127.0.0.1:$host_port"
    # An untrusted address brings up the password field, next in the tab order.
    xdotool key Tab
    xdotool type --delay 20 "$host_code"
    xdotool key Return
    session=$(wait_window "^$host_name — Corvanel\$" 30)
    [ -n "$session" ] || fail "no session window for $host_name appeared after pairing"
    wait_line "$host_log" "$mark" '^host: Connected: ' 20 >/dev/null || fail "$host_name did not report the session"
}

# The toolbar's Disconnect button: 108 pixels wide, 12 from the right edge, 6 to 34 down.
disconnect() {
    local w h mark
    mark=$(lines_in "$host_log")
    read -r w h < <(window_size "$session")
    xdotool mousemove --window "$session" $((w - 66)) 20 click 1
    wait_line "$host_log" "$mark" 'remote session ended' 20 >/dev/null || fail "the session did not end on Disconnect"
}

# --- the pictures ----------------------------------------------------------------------------

mkdir -p "$out"
start_display
start_relay
start_desk
settle
save main-empty.png "$main"

hosts=(office-pc lab-server den-laptop reception render-box)
start_host "${hosts[0]}"
type_address "127.0.0.1:$host_port"
settle
save main-password-row-shown.png "$main"

pair_with_host
wait_for_picture
# A click, which the test pattern marks in red under the pointer's cross-hair.
read -r session_w session_h < <(window_size "$session")
xdotool mousemove --window "$session" $((session_w * 62 / 100)) $((session_h * 45 / 100)) click 1
settle
save session.png "$session"

xdotool key F11
xdotool mousemove 960 400
settle
# At the top edge the hidden toolbar comes down over the picture.
xdotool mousemove 960 0
deadline=$((SECONDS + 10))
until read -r _ _ b <<<"$(window_pixel "$session" 960 20)" && [ "$b" -lt 50 ]; do
    [ $SECONDS -lt $deadline ] || fail "the toolbar did not appear at the top edge in full screen"
    sleep 0.2
done
settle
save session-fullscreen-toolbar.png
xdotool key F11
settle
disconnect
first_port=$host_port

for name in "${hosts[@]:1}"; do
    start_host "$name"
    pair_with_host
    disconnect
done
# The last one goes offline.
kill -INT "$host_pid"
wait_exit "$host_pid" 20 || fail "the last host did not stop"

type_address "127.0.0.1:$first_port"
settle
save main-password-row-hidden.png "$main"

type_address ""
# Presence is asked for every 4 seconds; the cards show the last answer.
sleep 5
save main-address-book.png "$main"

# The narrowest the window goes, and short enough for the compact spacing.
read -r main_w main_h < <(window_size "$main")
xdotool windowsize "$main" 820 560
settle
save main-compact.png "$main"
xdotool windowsize "$main" "$main_w" "$main_h"
settle

# The host's own pointer: a host streaming a display of its own, whose xterm (and root) wear
# the text beam, and whose user moves the pointer over the xterm; the session draws the beam
# where it went.
# -noreset: the root's colour and cursor outlive xsetroot's connection.
new_display 1280x800x24 -noreset
host_xvfb_pid=$new_pid
host_display=$display_name
DISPLAY=$host_display xsetroot -solid '#3a6ea5' -cursor_name xterm
DISPLAY=$host_display xterm -geometry 60x16+160+120 -bg '#fdf6e3' -fg '#333333' -e sh -c 'echo "~ $ make test"; exec sleep 600' \
    >"$work/xterm.log" 2>&1 &
pids+=($!)
host_source=screen start_host studio-pc
# Off the session window, so the local mouse does not take the pointer back.
xdotool mousemove 4 1076
pair_with_host
read -r session_w session_h < <(window_size "$session")
deadline=$((SECONDS + 30))
until read -r r _ b <<<"$(window_pixel "$session" $((session_w / 2)) $((session_h * 85 / 100)))" &&
    [ "$b" -gt 130 ] && [ "$r" -lt 100 ]; do
    [ $SECONDS -lt $deadline ] || fail "the session window did not show the host's screen"
    sleep 0.5
done
DISPLAY=$host_display xdotool mousemove 420 250
sleep 1
settle
save session-host-pointer.png "$session"
disconnect

# The Settings button: 112 × 34 pixels at the sidebar's left margin, 46 pixels above the
# footer, whose top is 46 pixels above the bottom edge.
xdotool mousemove --window "$main" 84 $((main_h - 46 - 46 + 17)) click 1
settings=$(wait_window '^Settings — Corvanel$' 10)
[ -n "$settings" ] || fail "the settings window did not open"
settle
save settings.png "$settings"

