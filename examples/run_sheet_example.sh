#!/bin/sh
# Runs vexa_sheet on each simulated sheet and card scanner (an LT150, an
# LT160 and an LT165M, each on a fake USB tree of its own, the simulated
# libraries found through $VEXA_DEVICE_PATH), compares its output with the
# expected text of the model, and on the LT150 checks that the simulated
# library received exactly the program's own SI calls.
# Usage: run_sheet_example.sh PROGRAM EXPECTED_FOLDER LIBRARY_FOLDER
set -eu
program=$1
expected=$2
libraries=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for model in 150 160 166; do
  case $model in
    150) product=0150; serial=OVX150000001 ;;
    160) product=0160; serial=OVX16000 ;;
    166) product=0166; serial= ;;
  esac
  rm -rf "$work/usb" "$work/tmp" "$work/trace.txt"
  mkdir -p "$work/usb/usb1" "$work/usb/1-1" "$work/tmp"
  printf '1d6b\n' >"$work/usb/usb1/idVendor"
  printf '0002\n' >"$work/usb/usb1/idProduct"
  printf '09\n' >"$work/usb/usb1/bDeviceClass"
  printf '2f4e\n' >"$work/usb/1-1/idVendor"
  printf '%s\n' "$product" >"$work/usb/1-1/idProduct"
  printf '00\n' >"$work/usb/1-1/bDeviceClass"
  printf '480\n' >"$work/usb/1-1/speed"
  [ -z "$serial" ] || printf '%s\n' "$serial" >"$work/usb/1-1/serial"
  status=0
  (cd "$work" && VEXA_USB_ROOT="$work/usb" TMPDIR="$work/tmp/" VEXA_WINDIR="$work" VEXA_SIM_MODEL= \
    VEXA_DEVICE_PATH="$libraries" VEXA_SIM_SI_TRACE="$work/trace.txt" "$program" >"$work/out.txt") || status=$?
  cat "$work/out.txt"
  diff -u "$expected/vexa_sheet.$model.expected" "$work/out.txt"
  [ "$status" -eq 0 ] || exit "$status"
  if [ "$model" = 150 ]; then
    sed -n '/^-- SI calls$/,/^-- end$/p' "$work/trace.txt" >"$work/calls.txt"
    diff -u "$expected/vexa_sheet.trace.expected" "$work/calls.txt"
  fi
done
