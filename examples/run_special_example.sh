#!/bin/sh
# Runs vexa_special on the simulated QV630 through a deck of special,
# refused and ordinary documents, and compares its output with the
# expected text.
# Usage: run_special_example.sh PROGRAM EXPECTED DECK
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
VEXA_SIM_MODEL=QV630 VEXA_SIM_DECK="$deck" "$program" >"$work/out.txt" || status=1
cat "$work/out.txt"
diff -u "$expected" "$work/out.txt"
exit "$status"
