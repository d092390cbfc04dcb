#!/usr/bin/env bash
# Builds the C libraries the Windows programs link (OpenSSL 3, libjpeg-turbo, zstd, curl,
# libsodium) from Debian's source packages with MinGW-w64, static, into one folder, and puts the
# header-only C++ libraries (nlohmann-json, Boost) and zlib beside them. A folder that is already
# complete for this script's version is reused as it is.
#   scripts/windows/deps.sh [folder, default $BRINDLE_WIN_DEPS or /var/cache/brindle/mingw-deps]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-${BRINDLE_WIN_DEPS:-/var/cache/brindle/mingw-deps}}"
stamp="$(sha256sum "$here/deps.sh" | cut -c1-16)"
if [ -f "$out/.complete" ] && [ "$(cat "$out/.complete")" = "$stamp" ]; then
  echo "windows deps: reusing $out"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
need=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev cmake ninja-build
  nlohmann-json3-dev libboost1.81-dev autoconf automake libtool)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Source packages come from the same archive as the binaries.
if [ ! -f /etc/apt/sources.list.d/brindle-src.sources ]; then
  sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
    >/etc/apt/sources.list.d/brindle-src.sources
  apt-get -o DPkg::Lock::Timeout=300 update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

jobs="$(nproc)"
work="$(mktemp -d /tmp/brindle-win-deps.XXXXXX)"
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out/include" "$out/lib/pkgconfig"
export CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar RANLIB=x86_64-w64-mingw32-ranlib

fetch() {  # fetch SOURCE-PACKAGE -> prints the unpacked folder
  # The newest version the index names first; a mirror may lack its files, then the next.
  local v
  for v in $(apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -rV | uniq); do
    mkdir -p "$work/src-$1"
    if (cd "$work/src-$1" && apt-get source -qq "$1=$v" >/dev/null 2>&1); then
      find "$work/src-$1" -maxdepth 1 -mindepth 1 -type d | head -n1
      return
    fi
    rm -rf "$work/src-$1"
  done
  echo "windows deps: no source of $1 could be fetched" >&2
  return 1
}

echo "windows deps: OpenSSL"
src="$(fetch openssl)"
(cd "$src" && ./Configure mingw64 no-shared no-tests --prefix="$out" --libdir=lib \
  --cross-compile-prefix= >/dev/null &&
  make -j"$jobs" build_libs >/dev/null && make install_dev >/dev/null)

echo "windows deps: libjpeg-turbo"
src="$(fetch libjpeg-turbo)"
cmake -S "$src" -B "$work/jpeg" -G Ninja -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=AMD64 \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$out" -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=ON -DWITH_SIMD=OFF >/dev/null
cmake --build "$work/jpeg" -j"$jobs" >/dev/null
cmake --install "$work/jpeg" >/dev/null

echo "windows deps: zstd"
src="$(fetch libzstd)"
cmake -S "$src/build/cmake" -B "$work/zstd" -G Ninja -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=AMD64 \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix \
  -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" \
  -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF \
  -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=OFF >/dev/null
cmake --build "$work/zstd" -j"$jobs" >/dev/null
cmake --install "$work/zstd" >/dev/null

echo "windows deps: libsodium"
# Debian's source has no configure script (its build runs autoreconf too). No stack protector:
# MinGW would need libssp for it, and nothing else here links that.
src="$(fetch libsodium)"
(cd "$src" && autoreconf -fi >/dev/null 2>&1 &&
  ./configure --host=x86_64-w64-mingw32 --prefix="$out" --libdir="$out/lib" --disable-shared --enable-static \
    --disable-ssp >/dev/null && make -j"$jobs" >/dev/null && make install >/dev/null)

echo "windows deps: zlib"
cp /usr/x86_64-w64-mingw32/include/zlib.h /usr/x86_64-w64-mingw32/include/zconf.h "$out/include/"
cp /usr/x86_64-w64-mingw32/lib/libz.a "$out/lib/"

echo "windows deps: curl"
src="$(fetch curl)"
cmake -S "$src" -B "$work/curl" -G Ninja -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$CC" \
  -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" \
  -DCMAKE_FIND_ROOT_PATH="$out" -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
  -DOPENSSL_ROOT_DIR="$out" -DOPENSSL_USE_STATIC_LIBS=ON -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF \
  -DBUILD_TESTING=OFF -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF \
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DENABLE_UNICODE=ON >/dev/null
cmake --build "$work/curl" -j"$jobs" >/dev/null
cmake --install "$work/curl" >/dev/null

echo "windows deps: header-only libraries"
cp -r /usr/include/nlohmann "$out/include/"
mkdir -p "$out/share/cmake"
cp -r /usr/share/cmake/nlohmann_json "$out/share/cmake/"
ln -s /usr/include/boost "$out/include/boost"

echo "$stamp" >"$out/.complete"
echo "windows deps: ready in $out"
