#!/bin/sh
# Runs vexa_verify on the simulated QV610 and QV630 with a deck of one
# document whose code line lacks magnetic ink in two places, and compares
# its output with the expected text.
# Usage: run_verify.sh PROGRAM EXPECTED DECK
set -eu
program=$1
expected=$2
deck=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/sim_env.sh"
vexa_sim_env "$work"
cd "$work"
status=0
for model in QV610 QV630; do
  echo "== $model"
  VEXA_SIM_MODEL=$model VEXA_SIM_DECK="$deck" "$program" || status=1
done >"$work/out.txt"
cat "$work/out.txt"
diff -u "$expected" "$work/out.txt"
exit "$status"
