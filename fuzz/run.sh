#!/usr/bin/env bash
# Runs the fuzz targets over their seed corpora.
#
#   fuzz/run.sh [BUILD]                 bounded runs, as CI does: ZELK_FUZZ_RUNS
#                                       runs per target (20000), 4 GB memory limit
#   fuzz/run.sh --minutes N [options] [BUILD]
#                                       before a release: each target for N
#                                       minutes under a memory limit, with its
#                                       runs, time and peak memory reported
#     --rss-mb M     memory limit per target in MB (default 2048)
#     --parallel P   targets run at once (default 1)
#     --only NAME    just fuzz_NAME
#
# BUILD is the fuzz build folder (default build/fuzz). New inputs go to a
# scratch folder, never into the repository; what a long run finds (crash-,
# leak-, oom-, timeout- files) is kept in BUILD/fuzz-findings/NAME/. A crash,
# leak, overrun, timeout or the memory limit fails the run.
set -euo pipefail
minutes=""
rss=""
parallel=1
only=""
build=build/fuzz
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=${2:?--minutes needs a number}; shift 2 ;;
    --rss-mb) rss=${2:?--rss-mb needs a number}; shift 2 ;;
    --parallel) parallel=${2:?--parallel needs a number}; shift 2 ;;
    --only) only=${2:?--only needs a target name}; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if [ -n "$minutes" ]; then
  limits=(-max_total_time=$((minutes * 60)) -rss_limit_mb="${rss:-2048}")
else
  limits=(-runs="${ZELK_FUZZ_RUNS:-20000}" -rss_limit_mb="${rss:-4096}")
fi

# One target: its log in the scratch folder, its verdict on stdout.
run_one() {
  local bin=$1 name corpus findings status=0
  name=$(basename "$bin"); name=${name#fuzz_}
  corpus="$here/corpus/$name"
  mkdir -p "$scratch/$name"
  findings="$scratch/findings-$name"
  if [ -n "$minutes" ]; then
    findings="$build/fuzz-findings/$name"
  fi
  mkdir -p "$findings"
  local start=$SECONDS
  "$bin" "${limits[@]}" -timeout=10 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$scratch/$name" "$corpus" > "$scratch/$name.log" 2>&1 || status=$?
  local runs peak
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$scratch/$name.log" | grep -Eo '[0-9]+$' | tail -n 1)
  peak=$(grep -Eo 'stat::peak_rss_mb: *[0-9]+' "$scratch/$name.log" | grep -Eo '[0-9]+$' | tail -n 1)
  local verdict=clean
  [ "$status" -eq 0 ] || verdict="FAILED (exit $status)"
  echo "-- fuzz_$name: ${runs:-?} runs in $((SECONDS - start)) s over $(ls "$corpus" 2>/dev/null | wc -l) seeds," \
       "peak RSS ${peak:-?} MB: $verdict"
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$scratch/$name.log"
    return 1
  fi
}

bins=()
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  if [ -n "$only" ] && [ "$(basename "$bin")" != "fuzz_$only" ]; then continue; fi
  bins+=("$bin")
done
if [ ${#bins[@]} -eq 0 ]; then
  echo "run.sh: no fuzz targets in $build/fuzz" >&2
  exit 1
fi

for bin in "${bins[@]}"; do
  run_one "$bin" > "$scratch/$(basename "$bin").verdict" 2>&1 &
  # At most `parallel` at once.
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
done
wait
status=0
for bin in "${bins[@]}"; do
  cat "$scratch/$(basename "$bin").verdict"
  grep -q '^-- .*: clean$' "$scratch/$(basename "$bin").verdict" || status=1
done
exit $status
