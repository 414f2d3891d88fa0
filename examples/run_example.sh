#!/bin/sh
# Runs an example program on the default simulated scanner (a QV610 on a
# fake USB tree) and compares its output with the expected text.
# Usage: run_example.sh PROGRAM EXPECTED [CHECK]
# With CHECK, the program is given an output folder as its argument, and
# CHECK runs afterwards with that folder and the program's output.
set -eu
program=$1
expected=$2
check=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/sim_env.sh"
vexa_sim_env "$work"
cd "$work"
if [ -n "$check" ]; then
  mkdir -p "$work/out"
  "$program" "$work/out" >"$work/out.txt" || status=$?
else
  "$program" >"$work/out.txt" || status=$?
fi
cat "$work/out.txt"
diff -u "$expected" "$work/out.txt"
if [ -n "$check" ]; then "$check" "$work/out" "$work/out.txt"; fi
exit "${status:-0}"
