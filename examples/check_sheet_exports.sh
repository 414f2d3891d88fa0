#!/bin/sh
# Checks the dynamic symbols of libvexa.so: exactly the twenty SI_
# functions, and no name of the card scanner's ZQN library.
# Usage: check_sheet_exports.sh LIBRARY
set -eu
names=$(nm -D --defined-only "$1" | awk '{print $3}')
si=$(printf '%s\n' "$names" | grep '^SI_' | sort | tr '\n' ' ')
want="SI_Calibrate SI_Clean SI_CloseInterface SI_Diagnostic SI_EndScan SI_Feed SI_FeedPaperOut \
SI_GetButtonStatus SI_GetEvent SI_GetLastError SI_GetLastErrorText SI_GetPaperStatus SI_GetProperty \
SI_GetScannerStatus SI_IsCalibrated SI_OpenInterface SI_ReadImageData SI_Reset SI_SetProperty SI_StartScan "
[ "$si" = "$want" ] || { echo "SI_ exports: $si"; exit 1; }
if printf '%s\n' "$names" | grep -qi 'zqn'; then
  echo "ZQN names exported:"; printf '%s\n' "$names" | grep -i zqn; exit 1
fi
echo "20 SI_ exports, no ZQN name"
