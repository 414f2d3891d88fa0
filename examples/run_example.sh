#!/bin/sh
# Runs an example program on the default simulated scanner (a QV610 on a
# fake USB tree) and compares its output with the expected text.
# Usage: run_example.sh PROGRAM EXPECTED
set -eu
program=$1
expected=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/usb/usb1" "$work/usb/1-1" "$work/tmp"
printf '1d6b\n' >"$work/usb/usb1/idVendor"
printf '0002\n' >"$work/usb/usb1/idProduct"
printf '09\n' >"$work/usb/usb1/bDeviceClass"
printf '2f4e\n' >"$work/usb/1-1/idVendor"
printf '0610\n' >"$work/usb/1-1/idProduct"
printf '00\n' >"$work/usb/1-1/bDeviceClass"
printf '480\n' >"$work/usb/1-1/speed"
cd "$work"
VEXA_USB_ROOT="$work/usb" TMPDIR="$work/tmp/" VEXA_WINDIR="$work" VEXA_SIM_MODEL= VEXA_SIM_DECK= \
  "$program" >"$work/out.txt"
cat "$work/out.txt"
diff -u "$expected" "$work/out.txt"
