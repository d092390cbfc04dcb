#!/usr/bin/env bash
# Builds the .deb packages from build/default (the three programs must be built), installs
# them on this machine with dpkg, runs the programs from PATH, checks what the relay package
# set up, and removes them again. Run as root.
#
# The machine is left as it was: what the test installed it purges, and the user and folder
# the relay package made it takes away. A package that was installed before is upgraded to
# this build and left installed, with its configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/default
packages=(brindle brindle-cli brindle-relay)
say() { echo "package test: $*"; }
fail() { echo "package test: FAILED: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (it installs the packages with dpkg)"
bash scripts/make_packages.sh >/dev/null || fail "cpack"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
debs=()
for p in "${packages[@]}"; do
  deb="$build/packages/${p}_${version}_${arch}.deb"
  [ -f "$deb" ] || fail "cpack made no $deb"
  debs+=("$deb")
done
say "built ${debs[*]##*/}"

installed_before=()
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    installed_before+=("$p")
  fi
done
user_before=0; getent passwd brindle-relay >/dev/null && user_before=1
etc_before=0; [ -e /etc/brindle-relay ] && etc_before=1
work=$(mktemp -d)

# The packages this test installed (not those that were here before it).
fresh=()
for p in "${packages[@]}"; do
  [[ " ${installed_before[*]} " == *" $p "* ]] || fresh+=("$p")
done
relay_fresh=0; [[ " ${fresh[*]} " == *" brindle-relay "* ]] && relay_fresh=1

remove_fresh() {
  [ ${#fresh[@]} -gt 0 ] || return 0
  dpkg --purge "${fresh[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; return 1; }
  if [ "$relay_fresh" = 1 ]; then
    if [ "$user_before" = 0 ] && getent passwd brindle-relay >/dev/null; then
      userdel brindle-relay
      ! getent group brindle-relay >/dev/null || groupdel brindle-relay
    fi
    [ "$etc_before" = 1 ] || rm -rf /etc/brindle-relay
  fi
}
cleanup() {
  local status=$?
  remove_fresh || status=1
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

if [ ${#installed_before[@]} -gt 0 ]; then
  say "already installed here: ${installed_before[*]}; upgraded to these, and they stay installed"
fi
dpkg -i "${debs[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }

# From PATH, as a user would call them; the CLI with a home of its own, so nothing is left.
for p in "${packages[@]}"; do
  [ "$(command -v "$p")" = "/usr/bin/$p" ] || fail "$p is not /usr/bin/$p on PATH"
done
id_out=$(env -u APPDATA -u QEL_RELAY_URL -u DISPLAY HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
  XDG_DATA_HOME="$work/data" brindle-cli id) || fail "brindle-cli id"
grep -q '^Device ID: QEL-' <<<"$id_out" || fail "brindle-cli id printed: $id_out"
[ "$(brindle-relay --version)" = "brindle-relay $version" ] || fail "brindle-relay --version: $(brindle-relay --version)"
[ "$(brindle-cli --version)" = "brindle-cli $version" ] || fail "brindle-cli --version"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY brindle --version)" = "brindle $version" ] || fail "brindle --version"

# The desktop entry and its icon.
[ -f /usr/share/applications/brindle.desktop ] || fail "no desktop entry"
grep -qx 'Exec=brindle' /usr/share/applications/brindle.desktop || fail "the desktop entry does not start brindle"
[ -f /usr/share/icons/hicolor/scalable/apps/brindle.svg ] || fail "no icon"

# The relay's user, its folder and token: readable by that user, by nobody else.
getent passwd brindle-relay >/dev/null || fail "no brindle-relay user"
[ "$(stat -c '%U:%G %a' /etc/brindle-relay)" = "root:brindle-relay 750" ] ||
  fail "/etc/brindle-relay is $(stat -c '%U:%G %a' /etc/brindle-relay)"
if [ "$etc_before" = 0 ]; then
  [ "$(stat -c '%U:%G %a' /etc/brindle-relay/token)" = "root:brindle-relay 640" ] ||
    fail "the token is $(stat -c '%U:%G %a' /etc/brindle-relay/token)"
fi
[ "$etc_before" = 1 ] || [ -z "$(find /etc/brindle-relay -perm /o=rwx)" ] ||
  fail "something in /etc/brindle-relay is open to others"
[ -f /lib/systemd/system/brindle-relay.service ] || fail "no systemd unit"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify /lib/systemd/system/brindle-relay.service >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log" >&2; fail "systemd-analyze verify"; }
fi
# As the service's user, the relay reads the package's token and starts.
exec 3< <(exec setpriv --reuid=brindle-relay --regid=brindle-relay --init-groups \
  brindle-relay --listen 127.0.0.1:0 --token-file /etc/brindle-relay/token --threads 1 2>"$work/relay.err")
relay_pid=$!
line=""
read -r -t 20 -u 3 line || true
kill "$relay_pid" 2>/dev/null || true
exec 3<&-
[[ "$line" == "relay: listening on 127.0.0.1:"*" (ws, token required, path /relay)" ]] ||
  fail "brindle-relay as its user said: $line $(cat "$work/relay.err")"

say "installed, ran from PATH (brindle-cli id, brindle-relay --version, the relay as its own user)"
remove_fresh || fail "dpkg --purge"
for p in "${fresh[@]}"; do
  [ ! -e "/usr/bin/$p" ] || fail "/usr/bin/$p is still there after purging"
done
[ "$relay_fresh" = 0 ] || [ "$etc_before" = 1 ] || [ ! -e /etc/brindle-relay ] ||
  fail "/etc/brindle-relay is still there after purging"
fresh=()
[ ${#installed_before[@]} -eq ${#packages[@]} ] || say "purged what it installed"
