#!/usr/bin/env bash
# Builds every fuzz target (clang, libc++, libFuzzer, AddressSanitizer + UndefinedBehavior-
# Sanitizer) in build/fuzz, writes seeds from real traffic, and runs each target for a bounded
# time. The corpus grows in build/fuzz/corpus across runs; findings land in
# build/fuzz/findings/TARGET and fail the run. A line per target goes to build/fuzz/summary.txt.
#   scripts/fuzz.sh [seconds per target, default 30] [target...]
# The long run: scripts/fuzz.sh 3600
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache_env.sh
seconds="${1:-30}"
shift || true
build="${BRINDLE_FUZZ_BUILD:-build/fuzz}"

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRINDLE_BUILD_APP=OFF -DBRINDLE_BUILD_TESTS=OFF -DBRINDLE_FUZZ=ON -DBRINDLE_SANITIZE=address,undefined >/dev/null
cmake --build "$build" --target fuzz_all -j"${BRINDLE_FUZZ_JOBS:-2}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$build"/fuzz/*_fuzz; do targets+=("$(basename "${t%_fuzz}")"); done
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
rm -rf "$build/seeds"
"$build/fuzz/make_seeds" "$build/seeds"

summary="$build/summary.txt"
: >"$summary"
# As many targets at a time as there are jobs (one core each), so the stage takes the time of
# its share, not of every target in a row.
parallel="${BRINDLE_FUZZ_JOBS:-2}"
run_target() {
  local t=$1 corpus="$build/corpus/$1" findings="$build/findings/$1" log="$build/$1.log"
  mkdir -p "$corpus" "$findings"
  cp -f "$build/seeds/$t/"* "$corpus/" 2>/dev/null || true
  cp -f "fuzz/corpus/$t/"* "$corpus/" 2>/dev/null || true
  echo "fuzz: $t for ${seconds}s"
  if "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1; then
    echo ok >"$build/$t.status"
  else
    echo failed >"$build/$t.status"
  fi
}
for t in "${targets[@]}"; do
  rm -f "$build/$t.status"
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_target "$t" &
done
wait

failed=()
for t in "${targets[@]}"; do
  log="$build/$t.log"
  findings="$build/findings/$t"
  if [ "$(cat "$build/$t.status" 2>/dev/null)" != ok ]; then
    failed+=("$t")
    tail -n 60 "$log" >&2
  fi
  # The last status line holds the coverage; the final stats the executions.
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$log" | tail -n 1 || true)
  runs=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+$' || echo '?')
  printf '%-22s %6ss  %10s runs  %s  findings: %s\n' "$t" "$seconds" "$runs" "$cov" \
    "$(find "$findings" -type f | wc -l)" | tee -a "$summary"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in: ${failed[*]} (inputs in $build/findings)" >&2
  exit 1
fi
