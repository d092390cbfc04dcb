# Sourced by the run and test commands: `stage NAME command…` runs one stage with a line
# before it and one with its time after it; `stage_summary` prints every stage's time.
stage_started=$(date +%s)
stage_times=()
stage() {
  local name=$1; shift
  local t0; t0=$(date +%s)
  printf '== %s: %s…\n' "${stage_prefix:-stage}" "$name"
  "$@"
  local took=$(( $(date +%s) - t0 ))
  stage_times+=("$(printf '%-34s %4d:%02d' "$name" $((took / 60)) $((took % 60)))")
  printf '== %s: %s done in %d:%02d\n' "${stage_prefix:-stage}" "$name" $((took / 60)) $((took % 60))
}
stage_summary() {
  local all=$(( $(date +%s) - stage_started ))
  printf '== %s: every stage\n' "${stage_prefix:-stage}"
  printf '   %s\n' "${stage_times[@]}"
  printf '   %-34s %4d:%02d\n' "in all" $((all / 60)) $((all % 60))
}
