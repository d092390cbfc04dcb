# Shell helpers of the scripts that drive the desktop program on an X display
# (tests/e2e/desktop_e2e.sh, scripts/screenshots.sh). The caller defines `work` (its temporary
# folder), `pids` (programs to stop at the end), `relay` (the brindle-relay program) and
# `fail MESSAGE`.

lines_in() { wc -l <"$1"; }

# The first line of FILE after line FROM matching REGEX, waiting up to SECONDS for it.
wait_line() {
    local file=$1 from=$2 regex=$3 seconds=$4 line
    line=$(timeout "$seconds" tail -n "+$((from + 1))" -F "$file" 2>/dev/null | grep -m1 -E -- "$regex") || true
    [ -n "$line" ] && printf '%s\n' "$line"
}

# The ID of a visible window whose title matches REGEX, waiting up to SECONDS for it.
wait_window() {
    timeout "$2" xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true
}

wait_exit() { timeout "$2" tail --pid="$1" -f /dev/null; }

# The environment of the PC named NAME: its own home, configuration, key and runtime folders.
# Used as `env $(pc NAME) program …`, so that $! is the program itself.
pc() {
    local home="$work/$1"
    mkdir -p "$home/config" "$home/data" "$home/runtime"
    chmod 700 "$home/runtime"
    echo "HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/runtime APPDATA="
}

window_size() {
    local WIDTH HEIGHT X Y SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$1")"
    echo "$WIDTH $HEIGHT"
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start_relay() {
    token=$(head -c 30 /dev/urandom | base64 | tr '+/' '-_')
    "$relay" --listen 127.0.0.1:0 --token "$token" >"$work/relay.log" 2>&1 &
    pids+=($!)
    local line
    line=$(wait_line "$work/relay.log" 0 '^relay: listening on ' 20) || fail "brindle-relay did not start listening"
    line=${line##*listening on }  # "HOST:PORT (ws, token required, path /relay)"
    relay_url="ws://${line%% *}/relay#$token"
}
