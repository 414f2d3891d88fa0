// The twenty entry points of an SI library, in the order the binding
// resolves them (the last one apart, for a library built without it):
// SI_ENTRY(index, name, parameters, arguments). The library,
// the binding's table and the exported forwarders are all generated from
// this one list, so their signatures cannot drift apart.
#pragma once

#include "vexa/si.h"

#define SI_ENTRY_POINTS_BUT_LAST(SI_ENTRY)                                                                 \
  SI_ENTRY(0, SI_OpenInterface, (const char* device_name), (device_name))                          \
  SI_ENTRY(1, SI_CloseInterface, (void), ())                                                        \
  SI_ENTRY(2, SI_IsCalibrated, (int32_t * calibrated), (calibrated))                                \
  SI_ENTRY(3, SI_Calibrate, (int32_t a, int32_t b), (a, b))                                         \
  SI_ENTRY(4, SI_GetScannerStatus, (int32_t * state), (state))                                      \
  SI_ENTRY(5, SI_GetPaperStatus, (int32_t * paper), (paper))                                        \
  SI_ENTRY(6, SI_GetButtonStatus, (int32_t a, int32_t b), (a, b))                                   \
  SI_ENTRY(7, SI_GetProperty, (SIProperty * property), (property))                                  \
  SI_ENTRY(8, SI_SetProperty, (SIProperty * property), (property))                                  \
  SI_ENTRY(9, SI_StartScan, (void), ())                                                             \
  SI_ENTRY(10, SI_ReadImageData, (void* destination, int32_t mode, int32_t side, int32_t* rows),    \
           (destination, mode, side, rows))                                                         \
  SI_ENTRY(11, SI_EndScan, (void), ())                                                              \
  SI_ENTRY(12, SI_Feed, (void), ())                                                                 \
  SI_ENTRY(13, SI_FeedPaperOut, (void), ())                                                         \
  SI_ENTRY(14, SI_Clean, (int32_t a), (a))                                                          \
  SI_ENTRY(15, SI_Reset, (void), ())                                                                \
  SI_ENTRY(16, SI_Diagnostic, (int32_t a, int32_t b), (a, b))                                       \
  SI_ENTRY(17, SI_GetLastError, (void), ())                                                         \
  SI_ENTRY(18, SI_GetLastErrorText, (int32_t a), (a))
#define SI_ENTRY_POINT_LAST(SI_ENTRY) SI_ENTRY(19, SI_GetEvent, (int32_t a), (a))
#define SI_ENTRY_POINTS(SI_ENTRY) SI_ENTRY_POINTS_BUT_LAST(SI_ENTRY) SI_ENTRY_POINT_LAST(SI_ENTRY)

namespace vexa {
inline constexpr int kSiEntryPointCount = 20;
}  // namespace vexa
