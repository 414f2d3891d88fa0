#!/bin/sh
# Runs vexa_script_scan on the simulated QV630 through a deck of eight checks
# with a jam and a carried double feed, once per data file form, compares
# its output with the expected text, and reads every image it wrote back
# with libtiff's and libjpeg-turbo's own tools (each TIFF a Group 4 page,
# each JPEG decoding); the XML data files are read by xmllint.
# Usage: run_script_example.sh PROGRAM EXPECTED DECK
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
for xml in 0 1; do
  echo "== QV630, data file form $xml"
  mkdir -p "$work/out$xml"
  VEXA_SIM_MODEL=QV630 VEXA_SIM_DECK="$deck" "$program" "$work/out$xml" $xml || status=1
done >"$work/out.txt"
cat "$work/out.txt"
diff -u "$expected" "$work/out.txt" || status=1
for xml in 0 1; do
  dir="$work/out$xml"
  for f in "$dir"/*.tif; do
    tiffinfo "$f" 2>/dev/null | grep -q 'Compression Scheme: CCITT Group 4' || { echo "$f: not Group 4"; status=1; }
    tiffinfo -D "$f" >/dev/null 2>"$work/tiff.err" || { echo "$f: does not decode"; status=1; }
  done
  for f in "$dir"/*.jpg; do
    djpeg -outfile /dev/null "$f" || { echo "$f: djpeg failed"; status=1; }
  done
  if [ "$xml" = 1 ]; then
    for f in "$dir"/m*.xml; do
      xmllint --noout "$f" || { echo "$f: not well-formed"; status=1; }
    done
  fi
  echo "form $xml: $(ls "$dir" | grep -c '\.tif$') TIFF, $(ls "$dir" | grep -c '\.jpg$') JPEG, $(ls "$dir" | grep -c '^m') data files"
done
exit "$status"
