# Sourced by the build scripts: where the compiler cache lives. It is kept between runs on one
# machine (every clone shares it; CMakeLists.txt makes paths relative to the clone).
# BRINDLE_CCACHE_DIR (or CCACHE_DIR) moves it.
if [ -z "${CCACHE_DIR:-}" ]; then
  CCACHE_DIR="${BRINDLE_CCACHE_DIR:-}"
  if [ -z "$CCACHE_DIR" ]; then
    if [ "$(id -u)" -eq 0 ]; then
      CCACHE_DIR=/var/cache/brindle/ccache
    else
      CCACHE_DIR="${XDG_CACHE_HOME:-$HOME/.cache}/brindle/ccache"
    fi
  fi
fi
export CCACHE_DIR
if command -v ccache >/dev/null && [ ! -f "$CCACHE_DIR/ccache.conf" ]; then
  mkdir -p "$CCACHE_DIR"
  # Five builds of the project (default, sanitizers, fuzz, Windows) with debug information.
  printf 'max_size = 12G\n' >"$CCACHE_DIR/ccache.conf"
fi
