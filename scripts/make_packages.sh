#!/usr/bin/env bash
# Makes the .deb packages of the programs built in build/default (scripts/build.sh default
# brindle brindle-cli brindle-relay) and prints where each one is.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/default
rm -rf "$build/packages"
cpack --config "$build/CPackConfig.cmake" >"$build/cpack.log" 2>&1 || { cat "$build/cpack.log" >&2; exit 1; }
ls "$build"/packages/*.deb
