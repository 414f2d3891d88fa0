#!/bin/sh
# Shows a G4 TIFF page, a BMP and a JPEG with vexa_view on an X server of
# its own (Xvfb, the xcb platform) and checks that the X server's pixels of
# the image window (--shot) are what the window draws (--grab), and that the
# page is on them.
# Usage: run_view_xvfb.sh VEXA_VIEW
set -eu
view=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The three images, made by ImageMagick: a one-strip G4 page, a 24-bit BMP
# and a colour JPEG.
convert -size 900x500 xc:white -fill black -draw 'rectangle 20,20 880,40' -draw 'circle 300,250 300,400' \
  -monochrome -define tiff:rows-per-strip=500 -compress Group4 page.tif
convert -size 500x300 gradient:red-blue -fill yellow -draw 'rectangle 50,50 200,120' -type TrueColor BMP3:colour.bmp
convert -size 500x300 gradient:green-white -quality 90 colour.jpg
status=0
for image in page.tif colour.bmp colour.jpg; do
  rm -f grab.ppm shot.ppm
  xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb \
    "$view" --size 640x480 --grab grab.ppm --shot shot.ppm "$image"
  if ! cmp -s grab.ppm shot.ppm; then
    echo "run_view_xvfb: $image: the X server's pixels differ from the window's drawing"
    status=1
  fi
  # Something of the page is shown: not all white.
  if [ "$(convert grab.ppm -format '%[fx:minima]' info:)" = "1" ]; then
    echo "run_view_xvfb: $image: the window is empty"
    status=1
  fi
done
# A page that cannot be read: the status, and a failing exit.
if xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb "$view" --grab grab.ppm missing.tif 2>err.txt; then
  echo "run_view_xvfb: a missing image did not fail"
  status=1
fi
grep -q -- '=> -112' err.txt || { echo "run_view_xvfb: no status printed"; cat err.txt; status=1; }
exit $status
