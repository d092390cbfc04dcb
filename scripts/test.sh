#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the normal build, then everything but
# the desktop program again under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer, then every fuzz target for a bounded time. Starts its own virtual
# display.
# The Windows stage cross-builds the Windows programs and runs them under Wine.
# BRINDLE_SANITIZERS=0 skips the sanitizer builds, BRINDLE_WINDOWS=0 the Windows stage,
# BRINDLE_PACKAGES=0 the package stage (quicker local runs).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage.sh
stage_prefix=test
stage "packages" bash scripts/setup-deps.sh

# A private X server for the display tests; never the user's own.
display=":$((90 + RANDOM % 400))"
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.1
done
export DISPLAY="$display"
export QT_QPA_PLATFORM=offscreen

stage "build" bash scripts/build.sh default
stage "tests" ctest --preset default -j2
# The .deb packages, installed with dpkg and removed again (it needs root).
if [ "${BRINDLE_PACKAGES:-1}" != "0" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    stage "packages: build, install, remove" bash scripts/package_test.sh
  else
    echo "test: the package stage installs with dpkg and needs root: skipped"
  fi
fi

# The Windows programs under Wine, and against the Linux ones.
if [ "${BRINDLE_WINDOWS:-1}" != "0" ]; then
  stage "Windows" bash scripts/windows/test.sh
fi

if [ "${BRINDLE_SANITIZERS:-1}" != "0" ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  stage "build, AddressSanitizer" bash scripts/build.sh asan
  stage "tests, AddressSanitizer" ctest --preset asan -j2

  # Some kernels randomise addresses beyond what ThreadSanitizer maps; run it without ASLR.
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"
  stage "build, ThreadSanitizer" bash scripts/build.sh tsan
  stage "tests, ThreadSanitizer" setarch "$(uname -m)" -R ctest --preset tsan -j2

  stage "fuzzing" bash scripts/fuzz.sh "${BRINDLE_FUZZ_SECONDS:-20}"
fi
stage_summary
