#!/usr/bin/env bash
# Runs one libFuzzer target over its committed seeds without writing into them: new inputs go
# to WORK_DIR, crashes to WORK_DIR/crash-*.
#   run_fuzzer.sh BINARY WORK_DIR [libFuzzer options] SEED_DIR...
set -euo pipefail
binary=$1
work=$2
shift 2
mkdir -p "$work"
options=()
seeds=()
for arg in "$@"; do
  if [[ $arg == -* ]]; then options+=("$arg"); else seeds+=("$arg"); fi
done
# Limits a parser of ours must keep well inside; a longer unit or a larger footprint is a finding.
exec "$binary" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
  -artifact_prefix="$work/" "${options[@]}" "$work" "${seeds[@]}"
