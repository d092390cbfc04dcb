#!/usr/bin/env bash
# Side-by-side benchmark of brindle-cli against x0vncserver and x11vnc on a virtual desktop.
#   bash bench/compare/run.sh [--quick] [--reps N] [--programs ours,x0vncserver,x11vnc] [--workloads ...]
# Writes bench/results/compare-DATE-HOST.{json,md}. Set BRINDLE_CLI to measure a particular binary.
#   bash bench/compare/run.sh --encoder-choices
# instead builds encoder_choices (bench preset) and writes bench/results/encoder-choices-DATE-HOST.md:
# bytes against PSNR for the JPEG settings, on captures of the scrolling and window-drag workloads.
set -euo pipefail
cd "$(dirname "$0")/../.."

packages=(x11vnc tigervnc-scraping-server tigervnc-viewer xdotool xterm x11-apps x11-utils xvfb hsetroot python3 python3-tk)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "compare: missing packages: ${missing[*]} (run as root, or apt-get install them)" >&2
    exit 1
  fi
  echo "compare: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null \
    || { apt-get update >/dev/null && apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null; }
fi

if [ "${1:-}" = "--encoder-choices" ]; then
  shift
  bash scripts/setup-deps.sh
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target encoder_choices >/dev/null
  exec /usr/bin/python3 -B bench/compare/encoder_choices.py --tool "$(realpath build/bench/bench/encoder_choices)" "$@"
fi

cli="${BRINDLE_CLI:-}"
if [ -z "$cli" ]; then
  # The newer of the two optimised builds, so a stale one is not what gets measured.
  for c in build/bench/src/cli/brindle-cli build/default/src/cli/brindle-cli; do
    [ -x "$c" ] || continue
    if [ -z "$cli" ] || [ "$c" -nt "$cli" ]; then cli="$c"; fi
  done
fi
if [ -z "$cli" ]; then
  echo "compare: no brindle-cli built; building the default preset" >&2
  bash scripts/build.sh default
  cli=build/default/src/cli/brindle-cli
fi
echo "compare: measuring $cli" >&2

# Debian's interpreter: only the standard library is needed, and it is always there after the install.
exec /usr/bin/python3 -B bench/compare/run_compare.py --cli "$(realpath "$cli")" "$@"
