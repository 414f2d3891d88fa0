#!/bin/sh
# Runs vexa_scan_deck on the simulated QV910 (a fake USB tree with its ids,
# the simulated device library in LIBRARY-FOLDER, found through
# $VEXA_DEVICE_PATH) and compares its output with the expected text: the
# built-in deck with the scanner's own code-line reader and with the
# decoded samples ("KW"), then a deck of staged faults.
# Usage: run_qv910_scan_deck.sh PROGRAM EXPECTED LIBRARY-FOLDER DECK
set -eu
program=$1
expected=$2
library=$3
deck=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/sim_env.sh"
vexa_sim_env "$work"
printf '0910\n' >"$work/usb/1-1/idProduct"
export VEXA_DEVICE_PATH="$library"
cd "$work"
status=0
for method in SCANNER KW; do
  echo "== QV910, built-in deck, $method"
  "$program" "$method" || status=1
done >"$work/out.txt"
echo "== QV910, staged faults" >>"$work/out.txt"
VEXA_SIM_DECK="$deck" "$program" SCANNER >>"$work/out.txt" || status=1
cat "$work/out.txt"
diff -u "$expected" "$work/out.txt"
exit "$status"
