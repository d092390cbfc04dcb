#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop program on this display. Where
# there is no display (a server, a container, CI) it runs the headless demo instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
bash scripts/build.sh default
app=build/default/src/app/brindle
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display here, so this runs the headless demo instead (scripts/demo.sh):"
  echo "run: two PCs on this machine pair, click, type and reconnect; pictures go to demo-output/."
  exec bash scripts/demo.sh
fi
exec "$app" "$@"
