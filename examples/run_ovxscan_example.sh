#!/bin/sh
# Runs vexa_ovxscan on the simulated QV630, scanning document by document
# through a deck with a double feed, then in batch mode through a second
# deck, and compares its output with the expected text.
# Usage: run_ovxscan_example.sh PROGRAM EXPECTED SINGLE-DECK BATCH-DECK
set -eu
program=$1
expected=$2
single_deck=$3
batch_deck=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/sim_env.sh"
vexa_sim_env "$work"
cd "$work"
status=0
for mode in single batch; do
  echo "== QV630, $mode"
  arg=
  deck=$single_deck
  if [ "$mode" = batch ]; then
    arg=batch
    deck=$batch_deck
  fi
  VEXA_SIM_MODEL=QV630 VEXA_SIM_DECK="$deck" "$program" $arg || status=1
done >"$work/out.txt"
cat "$work/out.txt"
diff -u "$expected" "$work/out.txt"
exit "$status"
