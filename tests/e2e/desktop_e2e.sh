#!/usr/bin/env bash
# The desktop program driven as a user drives it, on the X display in $DISPLAY: cancel an
# attempt that hangs, pair with a CLI host through a relay by typing its ID and password, click and type in the session,
# full screen with F11 (holding the keyboard, Alt+Tab to the host even under openbox), "View
# only" from the toolbar, close and restart into automatic reconnection, lose the host and get it
# back, wait for a stopped host, dial a host known on the local network there first though a
# relay is set, pair again with a host that forgot this PC, then remove the host
# from the address book; then, as host, end a trusted laptop's session from the banner and take
# its trust back in Settings.
#
# Usage: desktop_e2e.sh BRINDLE BRINDLE_CLI BRINDLE_RELAY XSHOT [XGRABPROBE]
# With XGRABPROBE, full screen also checks that the session holds the keyboard and lets it go.
# Needs xdotool and python3. Lengths below are the layout's at 96 DPI, which Qt uses on X
# unless Xft.dpi says otherwise.
set -euo pipefail

[ $# -eq 4 ] || [ $# -eq 5 ] || { echo "usage: $0 BRINDLE BRINDLE_CLI BRINDLE_RELAY XSHOT [XGRABPROBE]" >&2; exit 2; }
brindle=$1 cli=$2 relay=$3 xshot=$4 grabprobe=${5:-}

work=$(mktemp -d /tmp/brindle-desktop-e2e.XXXXXX)
pids=()

say() { echo "desktop_e2e: $*"; }

fail() {
    echo "desktop_e2e: FAIL: $*" >&2
    for log in "$work"/*.log; do
        [ -f "$log" ] || continue
        echo "--- last lines of $(basename "$log")" >&2
        tail -n 15 "$log" >&2
    done
    echo "desktop_e2e: screenshots and logs kept in $work" >&2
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
    [ "$keep_work" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
. "$(dirname "${BASH_SOURCE[0]}")/desktop_lib.sh"

# --- waiting ---------------------------------------------------------------------------------

regex_quote() { printf '%s' "$1" | sed 's/[][\.*^$(){}?+|/]/\\&/g'; }

# --- the machines ------------------------------------------------------------------------------

config_of() { echo "$work/$1/config/Corvanel/Brindle Test/config.json"; }

start_host() {
    # Emptied here, not by the background job's own redirection, which may run after the waits
    # below have read a restarted host's old lines.
    : >"$work/host.log"
    host_port=$(free_port)
    env $(pc host) QEL_RELAY_URL="$relay_url" "$cli" host --source test-pattern --port "$host_port" \
        >>"$work/host.log" 2>&1 &
    host_pid=$!
    pids+=($host_pid)
    local line
    line=$(wait_line "$work/host.log" 0 '^Device ID: QEL-' 20) || fail "the host printed no device ID"
    host_id=${line#Device ID: }
    line=$(wait_line "$work/host.log" 0 '^One-time password: [0-9]{3}-[0-9]{3}$' 20) ||
        fail "the host printed no one-time password"
    host_code=${line#One-time password: }
    wait_line "$work/host.log" 0 "^host: Ready on the Internet • ID $host_id • waiting for a trusted device" 30 \
        >/dev/null || fail "the host did not get ready on the relay"
    line=$(env $(pc host) "$cli" id | grep '^Device name: ') || fail "brindle-cli id printed no device name for the host"
    host_name=${line#Device name: }
}

# Listens on a port of its own rather than the default 56321, which another program on this
# machine may hold: run once as this PC's host from the CLI, which keeps the port it used.
give_desk_its_own_port() {
    desk_port=$(free_port)
    env -u QEL_RELAY_URL $(pc desk) "$cli" host --source test-pattern --port "$desk_port" >"$work/desk-port.log" 2>&1 &
    local pid=$! port
    pids+=($pid)
    wait_line "$work/desk-port.log" 0 '^host: ' 20 >/dev/null || fail "brindle-cli host did not start for the desktop PC"
    kill -INT "$pid"
    wait_exit "$pid" 20 || fail "brindle-cli host did not stop on Ctrl+C"
    port=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["listenPort"])' "$(config_of desk)") ||
        fail "could not read the desktop PC's configuration"
    [ "$port" = "$desk_port" ] || fail "the desktop PC kept port $port, not $desk_port"
}

start_desk() {
    env $(pc desk) QEL_RELAY_URL="$relay_url" QT_QPA_PLATFORM=xcb "$brindle" >>"$work/desk.log" 2>&1 &
    desk_pid=$!
    pids+=($desk_pid)
    main=$(wait_window '^Corvanel Brindle' 30)
    [ -n "$main" ] || fail "the main window did not appear"
    read -r main_w main_h < <(window_size "$main")
}

# --- X helpers -------------------------------------------------------------------------------

window_rect() {
    local WIDTH HEIGHT X Y SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$1")"
    echo "$X $Y $WIDTH $HEIGHT"
}

click_at() { xdotool mousemove --window "$1" "$2" "$3" click 1; }

# The main window's right pane starts 40 pixels right of the sidebar, which takes 32 % of the
# width, at least 300 and at most 380 pixels.
pane_left() {
    local sidebar=$((main_w * 32 / 100))
    [ $sidebar -lt 300 ] && sidebar=300
    [ $sidebar -gt 380 ] && sidebar=380
    echo $((sidebar + 40))
}

# What the close box does: WM_DELETE_WINDOW to the window (there is no window manager).
close_window() {
    python3 - "$1" <<'PY' || fail "could not send WM_DELETE_WINDOW to window $1"
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]

class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

display = x.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
window = int(sys.argv[1], 0)
event = XEvent()
event.xclient.type = 33  # ClientMessage
event.xclient.window = window
event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
ok = x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
x.XCloseDisplay(display)  # flushes
sys.exit(0 if ok else "XSendEvent failed")
PY
}

# Prints "R G B" of each X,Y given on one line, read from a PNG that xshot wrote (8-bit RGB
# or RGBA).
png_pixels() {
    python3 - "$@" <<'PY'
import struct, sys, zlib
path, points = sys.argv[1], [tuple(map(int, p.split(","))) for p in sys.argv[2:]]
data = open(path, "rb").read()
pos, idat = 8, []
while pos < len(data):
    n, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    if kind == b"IHDR":
        width, height, depth, colour = struct.unpack(">IIBB", body[:10])
    elif kind == b"IDAT":
        idat.append(body)
    pos += 12 + n
if depth != 8 or colour not in (2, 6):
    sys.exit("unexpected PNG format")
step = 3 if colour == 2 else 4
stride = width * step
raw = zlib.decompress(b"".join(idat))
rows, prior = [], bytearray(stride)
# Rows are only undone as far down as the lowest point asked for.
for y in range(max(py for _, py in points) + 1):
    at = y * (stride + 1)
    kind, row = raw[at], bytearray(raw[at + 1:at + 1 + stride])
    if kind == 1:
        for i in range(step, stride):
            row[i] = (row[i] + row[i - step]) & 255
    elif kind == 2:
        row = bytearray((a + b) & 255 for a, b in zip(row, prior))
    elif kind == 3:
        for i in range(stride):
            row[i] = (row[i] + (((row[i - step] if i >= step else 0) + prior[i]) >> 1)) & 255
    elif kind == 4:
        for i in range(stride):
            a = row[i - step] if i >= step else 0
            c = prior[i - step] if i >= step else 0
            b = prior[i]
            pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
            row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(row)
    prior = row
print(*(v for px, py in points for v in rows[py][px * step:px * step + 3]))
PY
}

# --- the session window ---------------------------------------------------------------------

# The test pattern is 1920 × 1080. In the windowed session window the view sits below the
# 40-pixel toolbar and shows the picture aspect-fitted and centred, as the engine draws it.
# Prints the window pixel that shows remote pixel X,Y.
remote_to_window() {
    local x=$1 y=$2 w h rw rh dw dh
    read -r w h < <(window_size "$session")
    rw=$w rh=$((h - 40))
    dw=$rw dh=$((1080 * rw / 1920))
    if [ "$dh" -gt "$rh" ]; then dw=$((1920 * rh / 1080)) dh=$rh; fi
    echo "$(((rw - dw) / 2 + x * dw / 1920)),$((40 + (rh - dh) / 2 + y * dh / 1080))"
}

shot_session() {
    "$xshot" "$work/$1.png" "$session" 2>/dev/null || fail "xshot could not grab the session window"
    python3 -c 'import sys; sys.exit(open(sys.argv[1], "rb").read(8) != b"\x89PNG\r\n\x1a\n")' "$work/$1.png" ||
        fail "xshot wrote no PNG"
}

is_red() { [ "$1" -gt 170 ] && [ "$2" -lt 90 ] && [ "$3" -lt 70 ]; }
is_black() { [ "$1" -lt 70 ] && [ "$2" -lt 70 ] && [ "$3" -lt 70 ]; }
# The pattern's blue is 96 everywhere; the window's own dark background is not.
is_pattern() { [ "$3" -gt 60 ] && [ "$3" -lt 140 ]; }

# The picture shows when the left of the gradient is dark and its right red. Frames arrive as
# tiles with nothing to wait on in between, so screenshots are polled up to a deadline.
wait_for_picture() {
    local deadline=$((SECONDS + 30)) left right
    left=$(remote_to_window 192 540) right=$(remote_to_window 1728 540)
    while [ $SECONDS -lt $deadline ]; do
        shot_session picture
        read -r lr lg lb rr rg rb <<<"$(png_pixels "$work/picture.png" "$left" "$right")"
        if is_pattern "$lr" "$lg" "$lb" && is_pattern "$rr" "$rg" "$rb" && [ "$lr" -lt 80 ] && [ "$rr" -gt 180 ]; then
            return 0
        fi
        sleep 0.5
    done
    fail "the session window never showed the host's gradient (left $lr,$lg,$lb right $rr,$rg,$rb; see picture.png)"
}

# The host marks a click with a red block and each key pressed with a black one along the
# bottom left, all drawn into the next frames; polled like the picture.
wait_for_marks() {
    local deadline=$((SECONDS + 20)) click=$1 key2=$2
    while [ $SECONDS -lt $deadline ]; do
        shot_session marks
        read -r cr cg cb kr kg kb <<<"$(png_pixels "$work/marks.png" "$click" "$key2")"
        if is_red "$cr" "$cg" "$cb" && is_black "$kr" "$kg" "$kb"; then return 0; fi
        sleep 0.5
    done
    fail "the host's picture did not show the click and the two keys (click $cr,$cg,$cb; second key $kr,$kg,$kb; see marks.png)"
}

# Full screen has no event of its own to wait on: the geometry is polled up to a deadline.
wait_geometry() {
    local want=$1 what=$2 deadline=$((SECONDS + 10)) now
    while [ $SECONDS -lt $deadline ]; do
        now=$(window_rect "$session")
        [ "$now" = "$want" ] && return 0
        sleep 0.2
    done
    fail "$what: the session window is at $now, not $want"
}

trusted_hosts() {
    python3 -c 'import json, sys
print(" ".join(d["id"] for d in json.load(open(sys.argv[1])).get("trustedDevices", []) if d.get("role") == "host"))' \
        "$(config_of desk)"
}

trusted_controllers() {
    python3 -c 'import json, sys
print(" ".join(d["id"] for d in json.load(open(sys.argv[1])).get("trustedDevices", []) if d.get("role") == "controller"))' \
        "$(config_of desk)"
}

# A laptop that this PC trusts as a controller, and that trusts this PC as its host at its LAN
# port, written into both configurations while this PC's program is not running.
trust_a_laptop() {
    env -u QEL_RELAY_URL $(pc laptop) "$cli" id >"$work/laptop-id.log" 2>&1 || fail "brindle-cli id failed for the laptop"
    laptop_id=$(python3 - "$(config_of desk)" "$(config_of laptop)" "$desk_port" <<'PY'
import json, sys
desk_path, laptop_path, port = sys.argv[1], sys.argv[2], sys.argv[3]
desk, laptop = json.load(open(desk_path)), json.load(open(laptop_path))
def record(cfg, role, address):
    return {"id": cfg["deviceId"], "name": cfg["deviceName"], "role": role, "publicKey": cfg["publicKey"],
            "lastAddress": address, "addedAt": "2025-01-01T00:00:00Z", "enabled": True}
desk.setdefault("trustedDevices", []).append(record(laptop, "controller", "127.0.0.1"))
laptop.setdefault("trustedDevices", []).append(record(desk, "host", "127.0.0.1:" + port))
for path, cfg in ((desk_path, desk), (laptop_path, laptop)):
    with open(path, "w") as f:
        json.dump(cfg, f, indent=2)
print(laptop["deviceId"])
PY
) || fail "could not write the trust between the laptop and the desktop PC"
}

# The laptop connects to this PC directly and stays until the session ends; LOG gets its lines.
laptop_connects() {
    env -u QEL_RELAY_URL $(pc laptop) "$cli" connect "127.0.0.1:$desk_port" --seconds 120 >"$work/$1" 2>&1 &
    laptop_pid=$!
    pids+=($laptop_pid)
}

# --- the steps -------------------------------------------------------------------------------

cancel_while_connecting() {
    say "connecting to a PC that takes the connection and never answers, then Cancel"
    local hole_port mark m
    hole_port=$(free_port)
    python3 -u -c 'import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(8)
print("listening")
held = []
while True:
    held.append(s.accept()[0])' "$hole_port" >"$work/hole.log" 2>&1 &
    pids+=($!)
    wait_line "$work/hole.log" 0 '^listening$' 10 >/dev/null || fail "the silent listener did not start"
    mark=$(lines_in "$work/desk.log")
    click_at "$main" $(($(pane_left) + 100)) 98
    xdotool type --delay 30 "127.0.0.1:$hole_port"
    xdotool key Tab
    xdotool type --delay 30 123456
    xdotool key Return
    wait_line "$work/desk.log" "$mark" "^client: Connecting directly to 127\.0\.0\.1:$hole_port" 20 >/dev/null ||
        fail "the desktop program did not start connecting"
    # Cancel: 96 wide at the pane's right edge, on the client line under the password row.
    m=28
    [ "$main_h" -lt 640 ] && m=22
    click_at "$main" $((main_w - 40 - 48)) $((m + 177))
    # Had Cancel not ended it, the attempt would end by itself, as a failure instead.
    wait_line "$work/desk.log" "$mark" '^client: Connection (cancelled|failed)' 30 | grep -q 'cancelled$' ||
        fail "Cancel did not end the attempt"
    # Empty fields for the next step: the password row first, then the address.
    click_at "$main" $(($(pane_left) + 100)) $((m + 131))
    xdotool key ctrl+a BackSpace
    click_at "$main" $(($(pane_left) + 100)) 98
    xdotool key ctrl+a BackSpace
    say "Cancel ended the attempt"
}

pair_by_typing() {
    say "typing the host's ID and one-time password into the main window"
    local mark
    mark=$(lines_in "$work/host.log")
    # The address field: from the right pane's left edge, 72 to 124 pixels down.
    click_at "$main" $(($(pane_left) + 100)) 98
    xdotool type --delay 30 "$host_id"
    # A device ID that is not trusted yet brings up the password field, next in the tab order.
    xdotool key Tab
    xdotool type --delay 30 "$host_code"
    xdotool key Return

    session=$(wait_window "^$(regex_quote "$host_name") — Corvanel\$" 40)
    [ -n "$session" ] || fail "no session window titled '$host_name — Corvanel' appeared after pairing"
    wait_line "$work/host.log" "$mark" '^host: Connected: ' 20 >/dev/null ||
        fail "the host did not report the session"
    [[ " $(trusted_hosts) " == *" $host_id "* ]] || fail "the paired host is not in the address book"
    wait_for_picture
    say "the session window shows the host's picture"
}

click_and_type() {
    say "clicking and typing into the session"
    local target probe key2 x y
    target=$(remote_to_window 1150 650)
    probe=$(remote_to_window 1158 658)  # inside the block, clear of the pointer's cross-hair
    key2=$(remote_to_window 24 1064)    # the second key's block
    read -r pr pg pb <<<"$(png_pixels "$work/picture.png" "$probe")"
    is_red "$pr" "$pg" "$pb" && fail "the picture was red at $probe before any click"
    x=${target%,*} y=${target#*,}
    xdotool mousemove --window "$session" "$x" "$y"
    xdotool click 1
    xdotool type --delay 40 hi
    wait_for_marks "$probe" "$key2"
    say "the host drew the click and both keys"
}

# Whether the keyboard is held by a client (the session window) or free; no event tells, so it
# is polled up to a deadline.
wait_grab() {
    local want=$1 what=$2 deadline=$((SECONDS + 10)) now
    while [ $SECONDS -lt $deadline ]; do
        now=$("$grabprobe")
        [ "$now" = "$want" ] && return 0
        sleep 0.2
    done
    fail "$what: the keyboard is $now, not $want"
}

# A black key mark of the host's pattern at the window point given; polled like the picture.
wait_for_key_mark() {
    local deadline=$((SECONDS + 20)) at=$1 what=$2 r g b
    while [ $SECONDS -lt $deadline ]; do
        shot_session keys
        read -r r g b <<<"$(png_pixels "$work/keys.png" "$at")"
        is_black "$r" "$g" "$b" && return 0
        sleep 0.5
    done
    fail "$what (the mark is $r,$g,$b; see keys.png)"
}

full_screen_and_back() {
    say "F11 into full screen and back"
    local before
    before=$(window_rect "$session")
    xdotool key F11
    wait_geometry "0 0 $(xdotool getdisplaygeometry)" "after F11"
    if [ -n "$grabprobe" ]; then
        wait_grab grabbed "in full screen"
        # Grabbed, Alt+Tab is the host's: its pattern marks the third and fourth keys.
        xdotool key alt+Tab
    fi
    xdotool key F11
    wait_geometry "$before" "after the second F11"
    if [ -n "$grabprobe" ]; then
        wait_grab free "after leaving full screen"
        wait_for_key_mark "$(remote_to_window 48 1064)" "Alt+Tab in full screen did not reach the host"
        say "full screen held the keyboard, Alt+Tab reached the host, and leaving let the keyboard go"
    fi
}

# Under a window manager that switches windows on Alt+Tab (openbox, when installed): in full
# screen the session holds the keyboard, so Alt+Tab goes to the host and the window manager never
# sees it; in a window without the grab the window manager takes it as usual. The window manager
# goes again afterwards, and the windows are back on the bare display.
alt_tab_past_the_window_manager() {
    if [ -z "$grabprobe" ] || ! command -v openbox >/dev/null; then
        say "no openbox: Alt+Tab under a window manager not tried"
        return 0
    fi
    say "Alt+Tab in full screen under a window manager"
    local wm deadline active
    openbox --sm-disable --config-file /etc/xdg/openbox/rc.xml >"$work/openbox.log" 2>&1 &
    wm=$!
    pids+=("$wm")
    # Up once it can activate the session window; no event says so.
    deadline=$((SECONDS + 10))
    until timeout 5 xdotool windowactivate --sync "$session" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || fail "openbox did not start (see openbox.log)"
        sleep 0.2
    done
    xdotool key F11
    wait_grab grabbed "in full screen under openbox"
    xdotool key alt+Tab
    active=$(xdotool getactivewindow)
    [ "$active" = "$session" ] || fail "Alt+Tab in full screen switched the window manager to window $active"
    xdotool key F11
    wait_grab free "after leaving full screen under openbox"
    wait_for_key_mark "$(remote_to_window 72 1064)" "Alt+Tab under openbox did not reach the host"
    # Without the grab the window manager does take it: the other window comes forward.
    xdotool key alt+Tab
    deadline=$((SECONDS + 10))
    until [ "$(xdotool getactivewindow)" != "$session" ]; do
        [ $SECONDS -lt $deadline ] || fail "openbox never took Alt+Tab in a window (is it binding it?)"
        sleep 0.2
    done
    kill "$wm"
    timeout 10 tail --pid="$wm" -f /dev/null || fail "openbox did not exit"
    xdotool windowactivate --sync "$session" 2>/dev/null || xdotool windowfocus --sync "$session"
    say "Alt+Tab in full screen went to the host past openbox; in a window openbox took it"
}

# How many key marks the host's pattern shows now, along the bottom left from the first.
key_marks() {
    local points=() k n=0 r g b
    shot_session keys
    for k in $(seq 0 29); do points+=("$(remote_to_window $((12 + 12 * k)) 1064)"); done
    set -- $(png_pixels "$work/keys.png" "${points[@]}")
    while [ $# -ge 3 ]; do
        r=$1 g=$2 b=$3
        shift 3
        is_black "$r" "$g" "$b" || break
        n=$((n + 1))
    done
    echo "$n"
}

# "View only" on the toolbar, 508 to 620 pixels left of the bar's right edge: a key typed
# meanwhile never reaches the host; switched off, the next one does, as the one mark more.
view_only_from_the_toolbar() {
    say "View only from the session toolbar"
    local w h x before now deadline
    read -r w h < <(window_size "$session")
    x=$((w - 684))  # "View only", left of Keys, "Send shortcuts" and "Connection"
    xdotool windowfocus --sync "$session" 2>/dev/null || true
    before=$(key_marks)
    xdotool mousemove --window "$session" "$x" 20 click 1
    xdotool type --delay 40 x
    xdotool mousemove --window "$session" "$x" 20 click 1
    xdotool type --delay 40 y
    deadline=$((SECONDS + 20))
    now=$(key_marks)
    while [ "$now" -le "$before" ] && [ $SECONDS -lt $deadline ]; do
        sleep 0.5
        now=$(key_marks)
    done
    [ "$now" -gt "$before" ] || fail "the key typed after View only went off did not reach the host (see keys.png)"
    [ "$now" -eq $((before + 1)) ] || fail "the key typed while viewing only reached the host ($before marks, then $now)"
    say "nothing went to the host while viewing only, and the next key did"
}

close_session() {
    say "closing the session window"
    local mark
    mark=$(lines_in "$work/host.log")
    close_window "$session"
    wait_line "$work/host.log" "$mark" '^host: .*remote session ended' 20 >/dev/null ||
        fail "the host did not report the end of the session after the session window closed"
}

# A key's value in the desktop PC's configuration file.
config_value() {
    python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get(sys.argv[2], ""))' \
        "$(config_of desk)" "$1" || fail "could not read the desktop PC's configuration"
}

quit_desk() {
    close_window "$main"
    wait_exit "$desk_pid" 30 || fail "brindle did not quit when its main window was closed"
}

restart_into_reconnect() {
    say "closing the main window during the session, which quits, and starting again"
    local pinned mark
    quit_desk
    # A successful pairing pins the host; a session the user did not end is taken up again.
    pinned=$(config_value pinnedHostId)
    [ "$pinned" = "$host_id" ] || fail "the paired host is not the pinned host (pinnedHostId '$pinned')"
    mark=$(lines_in "$work/host.log")
    start_desk
    session=$(wait_window "^$(regex_quote "$host_name") — Corvanel\$" 40)
    [ -n "$session" ] || fail "brindle did not reconnect to the pinned host on its own after the restart"
    wait_line "$work/host.log" "$mark" '^host: Connected: ' 20 >/dev/null ||
        fail "the host did not report the reconnected session"
    say "brindle reconnected on its own"
}

host_killed_and_back() {
    say "killing the host mid-session and starting it again"
    local again
    kill -KILL "$host_pid"
    wait_exit "$host_pid" 10 || fail "the host did not end on SIGKILL"
    start_host
    # The session comes back by itself, in the window that stayed open over the loss.
    wait_line "$work/host.log" 0 '^host: Connected: ' 60 >/dev/null ||
        fail "brindle did not reconnect by itself after the host came back"
    again=$(wait_window "^$(regex_quote "$host_name") — Corvanel\$" 10)
    [ "$again" = "$session" ] || fail "the session window did not stay open over the lost session"
    say "the session came back by itself"
}

host_stalled_and_back() {
    say "stopping the host mid-session (SIGSTOP), then letting it go on"
    local mark
    mark=$(lines_in "$work/desk.log")
    kill -STOP "$host_pid"
    # Nothing arrives from a stopped host, pings included: the view dims after 5 s of silence.
    if ! wait_line "$work/desk.log" "$mark" "^client: Waiting for $(regex_quote "$host_name")…\$" 30 >/dev/null; then
        kill -CONT "$host_pid"
        fail "the desktop program did not say it was waiting for the stopped host"
    fi
    kill -CONT "$host_pid"
    wait_line "$work/desk.log" "$mark" '^client: Connected securely over the Internet to ' 30 >/dev/null ||
        fail "the desktop program did not notice the host going on"
    say "the stopped host was waited for, and the session went on"
}

restart_after_disconnect() {
    say "quitting after closing the session, and starting again"
    quit_desk
    # The session window was closed on purpose: the next start leaves the host alone.
    [ "$(config_value pinnedHostDisconnected)" = "True" ] ||
        fail "the configuration does not remember that the session was ended on purpose"
    start_desk
}

# The first card's centre, with the password row hidden.
first_card_centre() {
    local left width columns card_w
    left=$(pane_left)
    width=$((main_w - 40 - left))
    [ "$main_h" -ge 640 ] || fail "the main window is compact ($main_h pixels high); the card positions assume it is not"
    columns=$(((width + 14) / (14 + 260)))
    [ $columns -lt 1 ] && columns=1
    card_w=$(((width - (columns - 1) * 14) / columns))
    echo "$((left + card_w / 2)) 280"
}

lan_first_with_a_relay() {
    say "a host this PC has reached on the local network is dialled there first, though a relay is set"
    local mark x y
    quit_desk
    # As after a session on the local network: the host's record keeps its address there.
    python3 -c 'import json, sys
path, host, address = sys.argv[1:]
c = json.load(open(path))
for d in c["trustedDevices"]:
    if d["id"] == host and d["role"] == "host":
        d["lanAddress"] = address
json.dump(c, open(path, "w"))' "$(config_of desk)" "$host_id" "127.0.0.1:$host_port" ||
        fail "could not write the host's local address into the desktop PC's configuration"
    start_desk
    mark=$(lines_in "$work/desk.log")
    read -r x y <<<"$(first_card_centre)"
    xdotool mousemove --window "$main" "$x" "$y"
    xdotool click 1
    wait_line "$work/desk.log" "$mark" "^client: Connecting directly to 127\.0\.0\.1:$host_port…\$" 20 >/dev/null ||
        fail "clicking the card did not dial the host's local address"
    wait_line "$work/desk.log" "$mark" "^client: Connected securely to $(regex_quote "$host_name")\$" 30 >/dev/null ||
        fail "the session on the local network did not start"
    session=$(wait_window "^$(regex_quote "$host_name") — Corvanel\$" 20)
    [ -n "$session" ] || fail "no session window appeared for the session on the local network"
    say "the card went directly to the host"
}

pair_again_after_the_host_forgot() {
    say "the host forgets this PC; its new one-time password, typed under the notice, pairs them again"
    local mark desk_id line
    line=$(env $(pc desk) "$cli" id | grep '^Device ID: ') || fail "brindle-cli id printed no device ID for the desktop PC"
    desk_id=${line#Device ID: }
    kill -INT "$host_pid"
    wait_exit "$host_pid" 20 || fail "the host did not stop on Ctrl+C"
    python3 -c 'import json, sys
path, forgotten = sys.argv[1:]
c = json.load(open(path))
c["trustedDevices"] = [d for d in c.get("trustedDevices", []) if not (d["id"] == forgotten and d["role"] == "controller")]
json.dump(c, open(path, "w"))' "$(config_of host)" "$desk_id" || fail "could not take the desktop PC out of the host's trusted PCs"
    start_host
    mark=$(lines_in "$work/desk.log")
    xdotool mousemove --window "$main" $(first_card_centre)
    xdotool click 1
    wait_line "$work/desk.log" "$mark" '^client: Connection rejected: ' 40 >/dev/null ||
        fail "the host that forgot this PC did not refuse it"
    # The address bar now names the host and asks for its password: the field after the address.
    click_at "$main" $(($(pane_left) + 100)) 98
    xdotool key Tab
    xdotool type --delay 30 "$host_code"
    xdotool key Return
    wait_line "$work/desk.log" "$mark" "^client: Connected securely (over the Internet )?to $(regex_quote "$host_name")\$" 40 \
        >/dev/null || fail "pairing again with the host's new one-time password did not connect"
    session=$(wait_window "^$(regex_quote "$host_name") — Corvanel\$" 20)
    [ -n "$session" ] || fail "no session window appeared after pairing again"
    say "paired again in place"
}

remove_from_address_book() {
    say "removing the host's card from the address book"
    # The first card sits at the top left of the address book, 228 pixels down with the
    # password row hidden; its remove box is 10 to 36 pixels in from its top right corner.
    local left width columns card_w box
    left=$(pane_left)
    width=$((main_w - 40 - left))
    columns=$(((width + 14) / (14 + 260)))
    [ $columns -lt 1 ] && columns=1
    card_w=$(((width - (columns - 1) * 14) / columns))
    # Hovering the card first shows its remove box.
    xdotool mousemove --window "$main" $(first_card_centre)
    xdotool mousemove --window "$main" $((left + card_w - 23)) 251
    xdotool click 1
    box=$(wait_window '^Remove PC$' 10)
    [ -n "$box" ] || fail "no confirmation appeared after clicking the card's remove button"
    timeout 5 xdotool windowfocus --sync "$box" || true
    xdotool key y
    local deadline=$((SECONDS + 10))
    # The answer is saved by the program on its own time; the file is polled up to a deadline.
    while [[ " $(trusted_hosts) " == *" $host_id "* ]]; do
        [ $SECONDS -lt $deadline ] || fail "the host is still in the address book after answering Yes"
        sleep 0.2
    done
    say "the host is gone from the address book"
}

disconnect_from_the_banner() {
    say "the laptop takes control; Disconnect in the main window's banner ends it"
    laptop_connects laptop-1.log
    wait_line "$work/laptop-1.log" 0 '^client: Connected securely to ' 30 >/dev/null ||
        fail "the trusted laptop could not connect to the desktop PC"
    # The banner spans the right pane's foot, 56 pixels high, 28 above the bottom; Disconnect is
    # 104 pixels wide, 12 in from its right end. It shows once the UI heard of the session,
    # which nothing outside tells: the click is repeated until the session ends.
    local deadline=$((SECONDS + 20))
    until wait_line "$work/laptop-1.log" 0 '^client: Disconnected$' 2 >/dev/null; do
        [ $SECONDS -lt $deadline ] || fail "Disconnect in the banner did not end the laptop's session"
        click_at "$main" $((main_w - 40 - 12 - 52)) $((main_h - 28 - 28))
    done
    wait_exit "$laptop_pid" 20 || fail "brindle-cli connect did not end with its session"
    [[ " $(trusted_controllers) " == *" $laptop_id "* ]] || fail "ending the session took the laptop's trust away"
    say "the banner's Disconnect ended the session"
}

remove_trusted_laptop() {
    say "removing the laptop from Settings' trusted PCs while its session runs"
    laptop_connects laptop-2.log
    wait_line "$work/laptop-2.log" 0 '^client: Connected securely to ' 30 >/dev/null ||
        fail "the trusted laptop could not connect again"
    # Settings: 112 × 34 at the sidebar's left margin, 92 pixels above the bottom.
    click_at "$main" 84 $((main_h - 92 + 17))
    local settings box
    settings=$(wait_window '^Settings — Corvanel$' 10)
    [ -n "$settings" ] || fail "the settings window did not open"
    # The first trusted PC's Remove: in the list from (28, 514), 80 × 24 at 12 from its right.
    click_at "$settings" $((472 - 12 - 40)) $((514 + 8 + 12))
    box=$(wait_window '^Remove PC$' 10)
    [ -n "$box" ] || fail "no confirmation appeared after clicking Remove in the trusted PCs"
    timeout 5 xdotool windowfocus --sync "$box" || true
    xdotool key y
    wait_line "$work/laptop-2.log" 0 '^client: Disconnected$' 20 >/dev/null ||
        fail "removing the laptop did not end its session"
    [[ " $(trusted_controllers) " != *" $laptop_id "* ]] || fail "the laptop is still trusted after Remove"
    wait_exit "$laptop_pid" 20 || fail "brindle-cli connect did not end with its session"
    laptop_connects laptop-3.log
    wait_line "$work/laptop-3.log" 0 \
        '^client: Connection rejected: This device is not trusted. Use the current pairing code.$' 30 >/dev/null ||
        fail "the removed laptop was not refused as not trusted"
    say "the removed laptop is refused"
}

# --- main ------------------------------------------------------------------------------------

[ -n "${DISPLAY:-}" ] || fail "DISPLAY is not set"
for tool in xdotool python3; do command -v "$tool" >/dev/null || fail "$tool is not installed"; done
xdotool getdisplaygeometry >/dev/null 2>&1 || fail "cannot reach the X display $DISPLAY"

start_relay
start_host
give_desk_its_own_port
trust_a_laptop
start_desk
cancel_while_connecting
pair_by_typing
click_and_type
full_screen_and_back
alt_tab_past_the_window_manager
view_only_from_the_toolbar
restart_into_reconnect
host_killed_and_back
host_stalled_and_back
close_session
restart_after_disconnect
lan_first_with_a_relay
close_session
pair_again_after_the_host_forgot
close_session
remove_from_address_book
disconnect_from_the_banner
remove_trusted_laptop
say "PASS"
