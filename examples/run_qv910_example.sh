#!/bin/sh
# Runs an example program on a simulated QV910 (a fake USB tree with the
# QV910's ids, the simulated device library in LIBRARY-FOLDER, found through
# $VEXA_DEVICE_PATH) and compares its output with the expected text.
# Usage: run_qv910_example.sh PROGRAM EXPECTED LIBRARY-FOLDER VENDOR PRODUCT [ARGS...]
set -eu
program=$1
expected=$2
library=$3
vendor=$4
product=$5
shift 5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/usb/usb1" "$work/usb/1-1" "$work/tmp"
printf '1d6b\n' >"$work/usb/usb1/idVendor"
printf '0002\n' >"$work/usb/usb1/idProduct"
printf '09\n' >"$work/usb/usb1/bDeviceClass"
printf '%s\n' "$vendor" >"$work/usb/1-1/idVendor"
printf '%s\n' "$product" >"$work/usb/1-1/idProduct"
printf '00\n' >"$work/usb/1-1/bDeviceClass"
printf '480\n' >"$work/usb/1-1/speed"
cd "$work"
VEXA_USB_ROOT="$work/usb" TMPDIR="$work/tmp/" VEXA_WINDIR="$work" VEXA_SIM_MODEL= VEXA_SIM_DECK= \
  VEXA_DEVICE_PATH="$library" "$program" "$@" >"$work/out.txt" || status=$?
cat "$work/out.txt"
diff -u "$expected" "$work/out.txt"
exit "${status:-0}"
