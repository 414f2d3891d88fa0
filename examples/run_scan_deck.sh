#!/bin/sh
# Runs vexa_scan_deck on simulated scanners and compares its output with the
# expected text: the built-in deck on every single-document model the
# identification knows (the QV640 with "KW", its own reader being switched
# off by its configuration), then a deck of staged faults on two models.
# Usage: run_scan_deck.sh PROGRAM EXPECTED DECK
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
for model in PK15 QV610 QV615 QV618 QV620 QV630 QV640 QV840; do
  method=SCANNER
  [ "$model" = QV640 ] && method=KW
  echo "== $model, built-in deck"
  VEXA_SIM_MODEL=$model "$program" "$method" || status=1
done >"$work/out.txt"
for model in QV630 QV840; do
  echo "== $model, staged faults"
  VEXA_SIM_MODEL=$model VEXA_SIM_DECK="$deck" "$program" SCANNER || status=1
done >>"$work/out.txt"
cat "$work/out.txt"
diff -u "$expected" "$work/out.txt"
exit "$status"
