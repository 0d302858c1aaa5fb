#!/usr/bin/env bash
# run_bounded.sh TARGET SECONDS SCRATCH SEEDS: one bounded libFuzzer run of TARGET from the seeds in SEEDS (read
# only; new inputs go to SCRATCH) with the leak check on. Fails on a crash, a leak, a time-out, or when libFuzzer
# turned the leak check off because memory grew from one input to the next.
set -uo pipefail
target=$1 seconds=$2 scratch=$3 seeds=$4
log=$(mktemp)
trap 'rm -f "$log"' EXIT
mkdir -p "$scratch"
"$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -detect_leaks=1 -print_final_stats=1 -artifact_prefix="$scratch/" \
  "$scratch" "$seeds" >"$log" 2>&1
rc=$?
tail -n 40 "$log"
if grep -q "disabled leak detection" "$log"; then
  echo "run_bounded: $(basename "$target"): libFuzzer turned its leak check off (state grows from input to input)"
  exit 1
fi
exit $rc
