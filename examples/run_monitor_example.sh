#!/bin/sh
# Runs vexa_monitor on the default simulated scanner (a QV610 on a fake USB
# tree) with monitoring mode 1 and the simulated agent enabled, and checks
# what reached the record log and the agent.
# Usage: run_monitor_example.sh PROGRAM EXPECTED AGENT_LIBRARY DEVICE_LIBRARY EXPECTED_TRACE
set -eu
program=$1
expected=$2
agent=$3
device=$4
expected_trace=$5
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
printf '[ACQ. SETUP]\r\nRemote Monitor Log=1\r\n[OVXSCAN]\r\nTavik Enable=1\r\n' >"$work/vexascan.ini"
# The device library's version is read from its file in the current folder.
cp "$device" "$work/libQv6Dll.so"
cd "$work"
VEXA_USB_ROOT="$work/usb" TMPDIR="$work/tmp/" VEXA_WINDIR="$work" VEXA_SIM_MODEL= VEXA_SIM_DECK= \
  VEXA_DEVICE_PATH="$(dirname "$agent")" VEXA_SIM_AGENT_TRACE="$work/trace.txt" \
  "$program" >"$work/out.txt" || status=$?
cat "$work/out.txt"
diff -u "$expected" "$work/out.txt"
# One serial-first I record, ended with CR LF.
records=$(wc -l <"$work/tmp/vexaapi.txt")
[ "$records" -eq 1 ] || { echo "vexaapi.txt holds $records records"; cat "$work/tmp/vexaapi.txt"; exit 1; }
cr=$(printf '\r')
grep -Eq "^ISN1000042\|[0-9]{4}\|[0-9]{2}\|[0-9]{2}\|[0-9]{2}\|[0-9]{2}\|[0-9]{2}\|610\|1611\|49201\|1\.07\|1000\|${cr}\$" \
  "$work/tmp/vexaapi.txt" || { echo "unexpected I record:"; cat -A "$work/tmp/vexaapi.txt"; exit 1; }
diff -u "$expected_trace" "$work/trace.txt"
exit "${status:-0}"
