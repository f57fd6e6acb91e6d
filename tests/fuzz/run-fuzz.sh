#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time on its seed corpus.
#   run-fuzz.sh <fuzzer> <seed corpus> <work dir> <seconds> [dictionary]
# New interesting inputs go to <work dir>/corpus, never into the seeds. A crash fails the
# test and its input is copied into the seed corpus, so that every crash ever found stays a
# corpus file once fixed.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=$4 dict=${5:-}
name=$(basename "$fuzzer")
[ -x "$fuzzer" ] || { echo "$name: not built ($fuzzer)" >&2; exit 1; }
rm -rf "$work/crashes" "$work/summary.txt"
mkdir -p "$work/corpus" "$work/crashes"
log="$work/fuzz.log"
args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=65536
      -artifact_prefix="$work/crashes/" -print_final_stats=1)
[ -n "$dict" ] && args+=(-dict="$dict")
status=0
"$fuzzer" "${args[@]}" "$work/corpus" "$seeds" >"$log" 2>&1 || status=$?
runs=$(grep -oE '^stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' | tail -1 || true)
crashes=("$work"/crashes/*)
[ -e "${crashes[0]}" ] || crashes=()
summary="$name: ${runs:-0} inputs tried in ${seconds} s, ${#crashes[@]} crashes, $(ls "$work/corpus" | wc -l) new corpus entries"
echo "$summary" | tee "$work/summary.txt"
if ((${#crashes[@]} || status)); then
  for f in "${crashes[@]}"; do
    cp "$f" "$seeds/"
    echo "kept $(basename "$f") in $seeds: fix the crash, then commit the file"
  done
  tail -n 80 "$log"
  exit 1
fi
