#!/usr/bin/env bash
# Installs what is missing, builds the programs (not the tests: scripts/test.sh builds those),
# and starts the desktop program on this display. Where there is no display (a server, a
# container, CI) it runs the headless demo instead.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage.sh
stage_prefix=run
stage "packages" bash scripts/setup-deps.sh
stage "build the programs" bash scripts/build.sh default brindle brindle-cli brindle-relay
stage "the .deb packages" bash scripts/make_packages.sh
echo "run: the programs are in build/default/src/app/brindle, build/default/src/cli/brindle-cli and"
echo "run: build/default/src/relay_server/brindle-relay"
echo "run: their packages are in build/default/packages/ (to install them: apt install ./build/default/packages/*.deb)"
app=build/default/src/app/brindle
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display here, so this runs the headless demo instead (scripts/demo.sh):"
  echo "run: two PCs on this machine pair, click, type and reconnect; pictures go to demo-output/."
  exec bash scripts/demo.sh
fi
exec "$app" "$@"
