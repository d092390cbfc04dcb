#!/usr/bin/env bash
# The Windows stage: builds the Windows libraries once (cached), cross-builds the core, the
# Windows backend, brindle-cli.exe and the test programs, runs every test program under Wine,
# then runs Linux and Windows programs against each other on loopback (tests/windows).
# Needs $DISPLAY (an X server for Wine's desktop) and the default Linux build.
#   scripts/windows/test.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
export DEBIAN_FRONTEND=noninteractive
if ! command -v wine >/dev/null || ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends wine64 wine \
    g++-mingw-w64-x86-64-posix >/dev/null
fi
bash scripts/windows/deps.sh
bash scripts/build.sh windows

# A private Wine prefix, made once per run so no earlier state (a stale Run value, a mutex
# holder) leaks in.
export WINEPREFIX="$(mktemp -d /tmp/brindle-wine.XXXXXX)"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
timeout 300 wineboot -i >/dev/null 2>&1
# A program that crashes ends at once with a failure, rather than waiting for Wine's debugger
# until the run's timeout.
aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
wine reg add "$aedebug" /v Debugger /t REG_SZ /d "cmd /c exit 1" /f >/dev/null 2>&1
wine reg add "$aedebug" /v Auto /t REG_SZ /d 1 /f >/dev/null 2>&1
wineserver -w

failed=()
for exe in build/windows/tests/*_test.exe; do
  name="$(basename "$exe" .exe)"
  echo "windows: $name"
  if ! timeout 900 wine "$exe" --gtest_brief=1 >"build/windows/$name.log" 2>&1; then
    failed+=("$name")
    tail -n 60 "build/windows/$name.log"
  fi
  grep -E '^\[  (PASSED|FAILED|SKIPPED) ' "build/windows/$name.log" || true
done

# Interop: the Linux programs against brindle-cli.exe under Wine.
echo "windows: interop"
if ! BRINDLE_WINDOWS_CLI="$PWD/build/windows/src/cli/brindle-cli.exe" timeout 900 \
  build/default/tests/windows/interop_test --gtest_brief=1; then
  failed+=(interop_test)
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "windows: failed: ${failed[*]}" >&2
  exit 1
fi
echo "windows: all passed"
