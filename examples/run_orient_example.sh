#!/bin/sh
# Runs vexa_orient on the simulated QV630 through a deck of documents fed
# upright, upside down and with their sides swapped, and a special one, at
# 200 and 300 dpi; reads every front TIFF it wrote back with libtiff's own
# tool (a one-page bilevel Group 4 image whose strip decodes cleanly, no
# file the output does not name), and compares the output with the expected
# text.
# Usage: run_orient_example.sh PROGRAM EXPECTED DECK
set -eu
program=$1
expected=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
deck=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/sim_env.sh"
vexa_sim_env "$work"
mkdir "$work/scan"
cd "$work/scan"
status=0
for resolution in 1 4; do
  echo "== QV630, parameter 6 = $resolution"
  VEXA_SIM_MODEL=QV630 VEXA_SIM_DECK="$deck" "$program" "$resolution" >"$work/run.txt" || status=1
  cat "$work/run.txt"
  named=0
  for f in $(grep -E '^ *[0-9]+ .* tiff yes ' "$work/run.txt" | awk '{ printf "front%02d.tif\n", $1 }'); do
    named=$((named + 1))
    [ -f "$f" ] || { echo "$f: missing"; status=1; continue; }
    # The header template's own three warnings (T4Options under Group 4,
    # the private code-line tag, the Software text without its zero) are
    # expected; anything else, a decoding error above all, is not.
    info=$(tiffinfo -D "$f" 2>&1 >/dev/null) || { echo "$f: tiffinfo failed: $info"; status=1; continue; }
    other=$(printf '%s\n' "$info" | grep -v -e 'tag 292 ' -e 'tag 34604 ' -e '"Software" does not end in null' \
      | grep . || true)
    [ -z "$other" ] || { echo "$f: $other"; status=1; continue; }
    header=$(tiffinfo "$f" 2>/dev/null)
    size=$(printf '%s\n' "$header" | sed -n 's/^ *Image Width: \([0-9]*\) Image Length: \([0-9]*\).*/\1 x \2/p')
    bits=$(printf '%s\n' "$header" | sed -n 's/^ *Bits\/Sample: \([0-9]*\).*/\1/p')
    scheme=$(printf '%s\n' "$header" | sed -n 's/^ *Compression Scheme: //p')
    pages=$(printf '%s\n' "$header" | grep -c '^TIFF Directory' || true)
    echo "$f: $size, $bits bit, $scheme, $pages page"
  done
  present=$(ls | wc -l)
  [ "$present" -eq "$named" ] || { echo "$present files, $named named"; status=1; }
  rm -f ./*
done >"$work/out.txt"
cat "$work/out.txt"
diff -u "$expected" "$work/out.txt"
exit "$status"
