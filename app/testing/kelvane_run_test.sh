#!/bin/sh
# Runs the kelvane program on the default simulated scanner (a QV610 with
# its built-in deck of twelve checks) and checks what it leaves.
# Usage: kelvane_run_test.sh KELVANE SIM_ENV MODE
#   nodisplay  without a display: one line on standard error, status 1
#   autoscan   offscreen, 13 presses: twelve documents, then the empty feeder
#   dialogs    offscreen, each Help menu item's dialog through --dialog
#   xvfb       under xvfb-run (xcb), 2 presses with --shot: the screen's
#              pixels in each slot rectangle are that slot's own grab()
set -eu
kelvane=$1
sim_env=$2
mode=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$sim_env"
vexa_sim_env "$work"
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

case "$mode" in
nodisplay)
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$kelvane" 2>"$work/err" >"$work/out" || status=$?
  [ "$status" -eq 1 ] || fail "status $status, not 1"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "not one line: $(cat "$work/err")"
  grep -q "QT_QPA_PLATFORM=offscreen" "$work/err" || fail "no offscreen hint"
  grep -q "xvfb-run" "$work/err" || fail "no xvfb-run hint"
  [ ! -s "$work/out" ] || fail "output on standard output"
  ;;
autoscan)
  QT_QPA_PLATFORM=offscreen "$kelvane" --autoscan 13 --dump "$work/out" 2>/dev/null || fail "status $?"
  # The ninth check of the deck is a 12-inch long document: wider at 200 dpi
  # than the front binariser takes (2048 pixels), so its press shows the
  # refusal, no image, and is not counted.
  for n in 01 02 03 04 05 06 07 08 10 11 12; do
    grep -q "^title=MICR Code Line -> ." "$work/out/doc$n.txt" || fail "doc$n: $(head -1 "$work/out/doc$n.txt")"
    counted=$((1${n} - 100 + 1))
    [ "$n" -lt 10 ] || counted=$((counted - 1))
    [ "$(grep '^scan=' "$work/out/doc$n.txt")" = "scan=$counted" ] || fail "doc$n scan number"
    tiffinfo "$work/out/doc$n-1.tif" 2>/dev/null | grep -q "CCITT Group 4" || fail "doc$n-1.tif is no G4 TIFF"
    identify "$work/out/doc$n-2.jpg" | grep -q " JPEG " || fail "doc$n-2.jpg is no JPEG"
  done
  grep -qx "title=(-552)  Error Bad Parameter" "$work/out/doc09.txt" || fail "doc09: $(head -1 "$work/out/doc09.txt")"
  grep -qx "scan=9" "$work/out/doc09.txt" || fail "doc09 counted"
  [ ! -e "$work/out/doc09-1.tif" ] || fail "images after the refused long document"
  grep -qx "title=(-212)  Please Load More Documents -- Input Feeder is Empty" "$work/out/doc13.txt" ||
    fail "doc13: $(head -1 "$work/out/doc13.txt")"
  [ ! -e "$work/out/doc13-1.tif" ] || fail "images after the failed press"
  grep -q "^ItemNumber=12" "$work/win.ini" || fail "win.ini: $(cat "$work/win.ini")"
  ;;
xvfb)
  xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb "$kelvane" --autoscan 2 --dump "$work/out" --shot \
    2>/dev/null || fail "status $?"
  for n in 01 02; do
    python3 "$here/compare_shot.py" "$work/out/doc$n" || fail "doc$n"
  done
  ;;
dialogs)
  # Each Help item from outside: the texts of its dialog, then OK.
  mkdir -p "$work/files/bin"
  head -c 1234 /dev/zero >"$work/files/vexascan.ini"
  TZ=UTC touch -t 201603051407 "$work/files/vexascan.ini"
  tab=$(printf '\t')
  for id in 600 601 576 542 543; do
    rm -rf "$work/d"
    TZ=UTC VEXA_FILELIST_ROOT="$work/files" QT_QPA_PLATFORM=offscreen "$kelvane" --dialog $id --dump "$work/d" \
      2>/dev/null || fail "dialog $id: status $?"
    [ -s "$work/d/dialog.ppm" ] || fail "dialog $id: no picture"
    case $id in
    600) want="518${tab}static${tab}-${tab}Product Scanner QV610" ;;
    601) want="521${tab}static${tab}-${tab}QV620, QV630, QV840, PK15, QV640, LT150/LT160, HN3600, " ;;
    576) want="424${tab}check${tab}1${tab}Connected" ;;
    542) want="550${tab}item${tab}-${tab}Product: Scanner QV610" ;;
    543) want="550${tab}item${tab}-${tab}   1234 03/05/2016  14:07 $work/files/vexascan.ini" ;;
    esac
    grep -qxF "$want" "$work/d/dialog.txt" || fail "dialog $id: no line '$want' in $(cat "$work/d/dialog.txt")"
  done
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
echo "ok $mode"
