#!/bin/sh
# Runs vexa_hn3600 on the simulated HN3600 feeding back to back (a pick
# every 40 ticks) with a deck of staged faults, and compares its output with
# the expected text.
# Usage: run_hn3600_example.sh PROGRAM EXPECTED DECK
set -eu
program=$1
expected=$2
deck=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/sim_env.sh"
vexa_sim_env "$work"
# The HN3600's product id on the fake USB tree: the back end opens it as an
# HN3600 from the start (its document events, not the single-document ones).
printf '3600\n' >"$work/usb/1-1/idProduct"
cd "$work"
status=0
VEXA_SIM_MODEL=HN3600 VEXA_SIM_HN_PITCH=40 VEXA_SIM_DECK="$deck" "$program" >"$work/out.txt" || status=1
cat "$work/out.txt"
diff -u "$expected" "$work/out.txt"
exit "$status"
