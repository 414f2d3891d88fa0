#!/bin/sh
# Reads back every file vexa_scan wrote, with libtiff's and libjpeg-turbo's
# own tools: each front a one-page bilevel Group 4 TIFF whose strip decodes
# cleanly, each rear a gray JPEG that decodes without a warning; and no file
# in the folder that the output does not name.
# Usage: check_vexa_scan.sh OUTDIR OUTPUT
set -eu
dir=$1
output=$2
named=0
for f in $(grep -oE 'doc[0-9]+_(front\.tif|rear\.jpg)' "$output"); do
  named=$((named + 1))
  case "$f" in
    *.tif)
      info=$(tiffinfo -D "$dir/$f" 2>&1 >/dev/null) || { echo "$f: tiffinfo failed: $info"; exit 1; }
      # The header template's own three warnings (T4Options under Group 4,
      # the private code-line tag, the Software text without its zero) are
      # expected; anything else, a decoding error above all, is not.
      other=$(printf '%s\n' "$info" | grep -v -e 'tag 292 ' -e 'tag 34604 ' -e '"Software" does not end in null' \
        | grep . || true)
      [ -z "$other" ] || { echo "$f: $other"; exit 1; }
      tiffinfo "$dir/$f" 2>/dev/null | grep -q 'Compression Scheme: CCITT Group 4' || { echo "$f: not Group 4"; exit 1; }
      tiffinfo "$dir/$f" 2>/dev/null | grep -q 'Bits/Sample: 1' || { echo "$f: not bilevel"; exit 1; }
      ;;
    *.jpg)
      djpeg -pnm -outfile "$dir/check.pgm" "$dir/$f" || { echo "$f: djpeg failed"; exit 1; }
      [ "$(head -c 2 "$dir/check.pgm")" = "P5" ] || { echo "$f: not gray"; exit 1; }
      rm -f "$dir/check.pgm"
      ;;
  esac
done
present=$(ls "$dir" | wc -l)
[ "$named" -gt 0 ] || { echo "no files named"; exit 1; }
[ "$present" -eq "$named" ] || { echo "$present files, $named named"; exit 1; }
echo "read back: $named files"
