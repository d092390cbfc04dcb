#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the virtual display need.
# Idempotent and quiet when everything is present. Run as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git python3 adduser
  libssl-dev openssl
  qt6-base-dev libgl-dev
  libturbojpeg0-dev libyuv-dev
  nlohmann-json3-dev libcurl4-openssl-dev
  libboost1.81-dev libboost-url1.81-dev
  libx11-dev libxext-dev libxtst-dev libxfixes-dev libxrandr-dev libxdamage-dev
  zlib1g-dev libzstd-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libc++-16-dev libc++abi-16-dev libfuzzer-16-dev libclang-rt-16-dev
  xvfb xauth x11-apps x11-xserver-utils xdotool xclip openbox fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
echo "setup-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=300 update -qq
apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
