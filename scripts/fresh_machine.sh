#!/usr/bin/env bash
# Runs a command of this repository (default: the test command) on a fresh Debian 12 in a
# chroot: `debootstrap --variant=minbase` plus the base tools a new machine of ours comes with
# (g++, cmake, git, python3, GoogleTest, Google Benchmark), a clean clone of HEAD, and nothing
# of ours installed or cached. How the README's "fresh machine" timing was taken.
#   scripts/fresh_machine.sh [DIR [COMMAND…]]     (as root; DIR defaults to /srv/brindle-fresh)
# Pin it to cores with taskset to time it as on a small machine:
#   taskset -c 0,1 bash scripts/fresh_machine.sh
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "fresh_machine: run as root" >&2; exit 1; }
root=${1:-/srv/brindle-fresh}
shift || true
[ $# -gt 0 ] || set -- bash scripts/test.sh
[ ! -e "$root" ] || { echo "fresh_machine: $root exists; give another folder or remove it" >&2; exit 1; }

command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >/dev/null

mounted=()
cleanup() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[$i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
for m in proc sys dev dev/pts; do
    mount --bind "/$m" "$root/$m"
    mounted+=("$root/$m")
done
mount -t tmpfs tmpfs "$root/tmp"
mounted+=("$root/tmp")
cp /etc/resolv.conf "$root/etc/"
rm -f "$root/etc/apt/sources.list"
cat >"$root/etc/apt/sources.list.d/debian.sources" <<'EOF'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
chroot "$root" bash -c 'export DEBIAN_FRONTEND=noninteractive
apt-get update -qq && apt-get install -y -qq --no-install-recommends g++ cmake make git python3 \
    libgtest-dev libgmock-dev googletest libbenchmark-dev ca-certificates >/dev/null'

git clone -q "$PWD" "$root/root/brindle"
echo "fresh_machine: running '$*' in $root/root/brindle" >&2
chroot "$root" bash -c 'cd /root/brindle && time "$@"' bash "$@"
