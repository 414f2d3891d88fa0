#!/bin/sh
# Runs vexa_scan_deck on each simulated sheet and card scanner (an LT150, an
# LT160 and an LT165M, each on a fake USB tree of its own, the simulated
# libraries found through $VEXA_DEVICE_PATH) with the same deck in the
# feeder, and compares what came back with the expected text: one result a
# sheet, then the empty feeder.
# Usage: run_sheet_deck.sh PROGRAM EXPECTED LIBRARY_FOLDER DECK
set -eu
program=$1
expected=$2
libraries=$3
deck=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for model in 150 160 166; do
  rm -rf "$work/usb" "$work/tmp"
  mkdir -p "$work/usb/usb1" "$work/usb/1-1" "$work/tmp"
  printf '1d6b\n' >"$work/usb/usb1/idVendor"
  printf '0002\n' >"$work/usb/usb1/idProduct"
  printf '09\n' >"$work/usb/usb1/bDeviceClass"
  printf '2f4e\n' >"$work/usb/1-1/idVendor"
  printf '0%s\n' "$model" >"$work/usb/1-1/idProduct"
  printf '00\n' >"$work/usb/1-1/bDeviceClass"
  printf '480\n' >"$work/usb/1-1/speed"
  echo "== $model"
  (cd "$work" && VEXA_USB_ROOT="$work/usb" TMPDIR="$work/tmp/" VEXA_WINDIR="$work" VEXA_SIM_MODEL= \
    VEXA_DEVICE_PATH="$libraries" VEXA_SIM_DECK="$deck" "$program") || status=1
done >"$work/out.txt"
cat "$work/out.txt"
diff -u "$expected" "$work/out.txt"
exit "$status"
