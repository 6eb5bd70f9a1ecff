#!/usr/bin/env bash
# Runs the fuzz targets for longer than CI does: each for SECONDS (default 600), one after the
# other, keeping what they learn in build-sanitize/fuzz-corpus/ between runs. Inputs that
# break a target are written to build-sanitize/fuzz-findings/NAME/.
#   scripts/fuzz.sh [SECONDS] [NAME...]      NAME: dropfiles, dib, image, ... (fuzz/fuzz_NAME.cpp)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
export ASAN_OPTIONS="abort_on_error=1:detect_stack_use_after_return=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in fuzz/fuzz_*.cpp; do names+=("$(basename "$f" .cpp | sed 's/^fuzz_//')"); done
fi
scripts/sanitize.sh --build-only "${names[@]/#/fuzz_}"
extra_seeds() { [ "$1" = image ] && echo tests/common/images; true; }
status=0
for name in "${names[@]}"; do
  corpus=build-sanitize/fuzz-corpus/$name
  findings=build-sanitize/fuzz-findings/$name
  log=build-sanitize/fuzz-findings/$name.log
  mkdir -p "$corpus" "$findings"
  echo "=== fuzz_$name for ${seconds}s (log: $log)"
  # shellcheck disable=SC2046
  build-sanitize/fuzz/fuzz_"$name" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" fuzz/corpus/"$name" \
    $(extra_seeds "$name") >"$log" 2>&1 || true
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units|^stat::peak_rss_mb|^Done|SUMMARY|invariant broken' "$log" || true
  if [ -n "$(ls -A "$findings")" ]; then
    echo "fuzz_$name found inputs that break it: $findings"
    status=1
  fi
done
exit $status
