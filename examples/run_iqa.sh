#!/bin/sh
# Runs vexa_iqa on the simulated QV610 with a deck of documents, some with
# staged defects, and compares its output with the expected text.
# Usage: run_iqa.sh PROGRAM EXPECTED DECK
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
VEXA_SIM_MODEL=QV610 VEXA_SIM_DECK="$deck" "$program" >"$work/out.txt" || status=$?
cat "$work/out.txt"
diff -u "$expected" "$work/out.txt"
exit "$status"
