// The 36 entry points of the card scanner's ZQN library, in the order the
// binding resolves them (the last one apart, for a library built without it):
// ZQN_ENTRY(index, result type, name, parameters,
// arguments). The library, the binding's table and the forwarders are all
// generated from this one list. Arguments and results of 16 bits are passed
// in that width.
#pragma once

#include <cstdint>

// Holds the single list from which the name table, the declarations and the forwarders are
// generated. A user passes the name of a five-argument macro, and the list invokes it once per
// row, so each expansion has the same rows in the same order. Parameters and arguments are each
// wrapped in parentheses, which makes their commas part of one macro argument and lets them be
// pasted straight after a function name. The index must equal the row's position, counted from 0,
// and must be a plain number, since the forwarders paste it onto a macro name.
#define ZQN_ENTRY_POINTS_BUT_LAST(ZQN_ENTRY)                                                                   \
  ZQN_ENTRY(0, int32_t, ZQNDeviceInit, (const char* folder, const char* serial), (folder, serial))      \
  ZQN_ENTRY(1, int32_t, ZQNDeviceClose, (int32_t device), (device))                                     \
  ZQN_ENTRY(2, int16_t, ZQNVersion, (int32_t a, int32_t b, int16_t c), (a, b, c))                       \
  ZQN_ENTRY(3, int32_t, ZQNDeviceInfo, (int32_t a, int32_t b, int32_t c, int32_t d), (a, b, c, d))      \
  ZQN_ENTRY(4, int16_t, ZQNDeviceSN, (int32_t device, char* text, int16_t size), (device, text, size))  \
  ZQN_ENTRY(5, int32_t, ZQNDeviceStatus, (int32_t device), (device))                                    \
  ZQN_ENTRY(6, int32_t, ZQNLastResultGet, (), ())                                                       \
  ZQN_ENTRY(7, int16_t, ZQNLastResultMsg, (int32_t a, int16_t b), (a, b))                               \
  ZQN_ENTRY(8, int32_t, ZQNCalibrate, (int32_t device), (device))                                       \
  ZQN_ENTRY(9, int32_t, ZQNCalibrationCheck, (int32_t device), (device))                                \
  ZQN_ENTRY(10, int16_t, ZQNConfigDirGet, (int32_t a, int32_t b, int16_t c), (a, b, c))                 \
  ZQN_ENTRY(11, int16_t, ZQNLogFNameGet, (int32_t a, int32_t b, int16_t c), (a, b, c))                  \
  ZQN_ENTRY(12, int32_t, ZQNParameterSet, (int16_t number, int16_t value), (number, value))             \
  ZQN_ENTRY(13, int32_t, ZQNParameterGet, (int16_t number, int16_t * value), (number, value))           \
  ZQN_ENTRY(14, int32_t, ZQNImgFree, (int32_t device), (device))                                        \
  ZQN_ENTRY(15, int32_t, ZQNImgScan, (int32_t device, int16_t x_dpi, int16_t y_dpi, int16_t mode),      \
            (device, x_dpi, y_dpi, mode))                                                               \
  ZQN_ENTRY(16, int32_t, ZQNImgSave, (int32_t a, int16_t b, int16_t c, int16_t d, int32_t e),           \
            (a, b, c, d, e))                                                                            \
  ZQN_ENTRY(17, int32_t, ZQNImgSaveFR, (int32_t a, int16_t b, int16_t c, int16_t d, int16_t e, int32_t f), \
            (a, b, c, d, e, f))                                                                         \
  ZQN_ENTRY(18, int32_t, ZQNImgGet,                                                                     \
            (int32_t device, int16_t side, int16_t bits, int16_t four, uint8_t* buffer, int32_t size),  \
            (device, side, bits, four, buffer, size))                                                   \
  ZQN_ENTRY(19, int32_t, ZQNImgGetFR,                                                                   \
            (int32_t a, int16_t b, int16_t c, int16_t d, int16_t e, int32_t f, int32_t g),              \
            (a, b, c, d, e, f, g))                                                                      \
  ZQN_ENTRY(20, int32_t, ZQNImgBright, (int16_t a, int16_t b), (a, b))                                  \
  ZQN_ENTRY(21, int32_t, ZQNImgContr, (int16_t a, int16_t b), (a, b))                                   \
  ZQN_ENTRY(22, int32_t, ZQNClean, (int32_t a), (a))                                                    \
  ZQN_ENTRY(23, int32_t, ZQNMultiPageInit, (int32_t a, int32_t b, int16_t c, int16_t d), (a, b, c, d))  \
  ZQN_ENTRY(24, int32_t, ZQNMultiPageAdd, (int32_t a, int32_t b), (a, b))                               \
  ZQN_ENTRY(25, int32_t, ZQNMultiPageClose, (int32_t a), (a))                                           \
  ZQN_ENTRY(26, int32_t, ZQNPagNumTot, (int32_t a), (a))                                                \
  ZQN_ENTRY(27, int32_t, ZQNPagNumCur, (int32_t a, int32_t b), (a, b))                                  \
  ZQN_ENTRY(28, int32_t, ZQNIsPageBlank, (int32_t a, int16_t b, uint8_t c, uint8_t d), (a, b, c, d))    \
  ZQN_ENTRY(29, int32_t, ZQNMoveScannerLines, (int32_t device, int16_t a, int16_t b, int16_t c),        \
            (device, a, b, c))                                                                          \
  ZQN_ENTRY(30, int32_t, ZQNOCRZoneInit, (int32_t device), (device))                                    \
  ZQN_ENTRY(31, int32_t, ZQNOCRRotateDoc, (int32_t a, int16_t b), (a, b))                               \
  ZQN_ENTRY(32, int16_t, ZQNOCRMICRAdd, (int32_t device, int16_t font, int16_t one), (device, font, one)) \
  ZQN_ENTRY(33, int16_t, ZQNOCRZoneAdd,                                                                 \
            (int32_t a, int16_t b, int16_t c, int16_t d, int16_t e, int16_t f, int16_t g, int16_t h,    \
             int16_t i),                                                                                \
            (a, b, c, d, e, f, g, h, i))                                                                \
  ZQN_ENTRY(34, int16_t, ZQNOCRZoneCdl, (int32_t device, int16_t zone, char* text, int16_t size),       \
            (device, zone, text, size))
// The last row has a macro of its own so that a library can be generated from the first 35 rows
// alone. Loading such a library fails with -645, because the binding wants all the rows: entries 0
// to 34 resolve, 35 does not, and everything is released again. A row added to the list should
// therefore keep the indexes unbroken across both macros.
#define ZQN_ENTRY_POINT_LAST(ZQN_ENTRY) \
  ZQN_ENTRY(35, int16_t, ZQNOCRZoneCnf, (int32_t a, int16_t b, int32_t c, int16_t d), (a, b, c, d))
// Joins the two parts, with row 35 directly after row 34, so that position and index stay equal.
// ZQN_ENTRY is handed on by name only; it expands once it meets the parenthesis of a row. The
// binding uses this full list for its names, its declarations and its forwarders, and a change to
// a signature here changes the declaration and the call through the table together.
#define ZQN_ENTRY_POINTS(ZQN_ENTRY) ZQN_ENTRY_POINTS_BUT_LAST(ZQN_ENTRY) ZQN_ENTRY_POINT_LAST(ZQN_ENTRY)

namespace vexa {
// Must be the number of rows above: 35 in the first part and 1 in the second. It sizes the name
// array and bounds the binding loop. Too small a count fails to compile, as the array gets too
// many initialisers; too large a count leaves null names at the end, which the loop would then try
// to resolve.
inline constexpr int kZqnEntryPointCount = 36;
}  // namespace vexa
