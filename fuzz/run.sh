#!/usr/bin/env bash
# Runs every fuzz target for a bounded number of runs over its seed corpus.
# New inputs go to a scratch folder, never into the repository. A crash,
# leak, overrun or timeout fails the run.
set -euo pipefail
build=${1:-build/fuzz}
runs=${ZELK_FUZZ_RUNS:-20000}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

status=0
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin"); name=${name#fuzz_}
  corpus="$here/corpus/$name"
  mkdir -p "$scratch/$name"
  echo "-- fuzz_$name: $runs runs over $(ls "$corpus" 2>/dev/null | wc -l) seeds"
  if ! "$bin" -runs="$runs" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
        -print_final_stats=1 "$scratch/$name" "$corpus" > "$scratch/$name.log" 2>&1; then
    tail -n 60 "$scratch/$name.log"
    status=1
  else
    grep -E 'stat::number_of_executed_units|Done' "$scratch/$name.log" | tail -n 2 || true
  fi
done
exit $status
