/*
 * Loads scanner settings from ini files into the parameter store. The main reader walks one
 * ordered table in which a row gives a parameter id, up to three alternative keys and a rule that
 * adjusts the value or replaces the whole step. A second pass over the same table picks up the
 * rows held back for first-generation scanners, and an overlay file, when one is found, is read
 * last so that its values win. The readers share one mutex-guarded state with the current file
 * name and the two device configuration names, so what an empty file argument means depends on
 * earlier calls.
 */
#include "core/settings.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "core/param_rules.h"
#include "core/param_tables.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/settings_handoff.h"
#include "core/settings_ini.h"
#include "core/settings_search.h"
#include "core/special_docs.h"
#include "platform/folders.h"
#include "vexa/params.h"
#include "vexa/status.h"

namespace vexa {
namespace {

// Longest name, without the terminator, that ResolveIniFile takes from a caller. A name that comes
// from string parameter 135 is not cut there.
constexpr size_t kNameMax = 255;

// What the main reader does with a row beyond reading its keys and setting
// the parameter through VEXASetParam.
enum class RowRule : uint8_t {
  // The value goes to VEXASetParam just as the key chain gave it, because Clamp passes it through
  // in its default branch.
  kPlain,
  kPresence,          // 43 and 6: a present key makes the reader return 1
  kAlwaysOne,         // 45: set to 1, no key
  kDoubleFeedDelay,   // 133: below 30 becomes 30, above 50 or negative 50
  kJpegQuality,       // 110: outside 5 to 95 becomes 75
  kRearThreshold,     // 200: outside 200 to 900 becomes 0
  kImageTooLong,      // 244: outside 80 to 900 becomes 241
  kImageTooShort,     // 246: outside 66 to 166 becomes 74
  kLogLevel,          // 165: the default is the current log level
  kLogSwitch,         // 166: the default is the current file-logging switch
  kTavikPath,         // text 177: stored only when not empty
  kSpecialDocuments,  // the records of [OVXSCAN EXCEPTION]
  kImageFormat,       // 92: set to 4 when it differs; a refusal ends the reader
  kFirstGeneration,   // read in the first-generation step only
  kPrintString,       // text 34: read last, handed to the printer set-up
  kMicrStart,         // 14: held until 71 is read (the code-line window)
  kMicrEnd,           // 71
};

// Both pointers refer to string literals in kRows, so nothing here is owned or freed.
struct SettingsKey {
  const char* section;
  const char* key;  // nullptr: the row reads no key
};

// One row of the main reader: keys tried in order (A > B > C: A and B are
// read with the sentinel as default, and a value equal to the sentinel
// counts as missing; the last key is read with the row's default).
struct SettingsRow {
  // Goes to VEXASetParam, or to funcQV810SetString for the text row 177. The special-documents row
  // carries 0, which is not used because its rule hands over to ReadSpecialDocuments.
  int32_t id;
  // Slots left out of an initialiser are zeroed, so their key is null and KeyCount stops there.
  // The keys in use must therefore come first, without a gap.
  SettingsKey keys[3];
  // Must be a number that is not wanted as a real setting, because an earlier key holding exactly
  // this value is passed over. For row 36, an "Image: Crop" of 4095 in "ACQ. SETUP" is ignored and
  // "Setup" is tried. In a plain row with one key it has no effect.
  int32_t sentinel;
  // Still passes through Clamp when no key is found, so a default has to survive its own rule: 30
  // for row 133, 75 for 110, 241 for 244 and 74 for 246 are in range, and 0 for row 200 maps to 0.
  // The two logging rules replace it at run time, and for kImageFormat it is the value to set.
  int32_t def;
  RowRule rule;
};

// The keys of the main settings file in reading order. Keys without a
// section of their own are in "ACQ. SETUP".
const SettingsRow kRows[] = {
    {51, {{"ACQ. SETUP", "Manual Feed"}, {"Setup", "Manual Feed"}}, 65535, 0, RowRule::kPlain},
    {61, {{"DOUBLE LIGHT SOURCE", "Front: RIDO en."}}, 65535, 0, RowRule::kPlain},
    {62, {{"DOUBLE LIGHT SOURCE", "Front: out format"}}, 65535, 1, RowRule::kPlain},
    {63, {{"DOUBLE LIGHT SOURCE", "Front: intensity share"}}, 65535, 50, RowRule::kPlain},
    {64, {{"DOUBLE LIGHT SOURCE", "Front: clip threshold"}}, 65535, 60, RowRule::kPlain},
    {65, {{"DOUBLE LIGHT SOURCE", "Front: B/W threshold"}}, 65535, 8, RowRule::kPlain},
    {66, {{"DOUBLE LIGHT SOURCE", "Rear: RIDO en."}}, 65535, 0, RowRule::kPlain},
    {67, {{"DOUBLE LIGHT SOURCE", "Rear: out format"}}, 65535, 1, RowRule::kPlain},
    {68, {{"DOUBLE LIGHT SOURCE", "Rear: intensity share"}}, 65535, 50, RowRule::kPlain},
    {69, {{"DOUBLE LIGHT SOURCE", "Rear: clip threshold"}}, 65535, 60, RowRule::kPlain},
    {70, {{"DOUBLE LIGHT SOURCE", "Rear: B/W threshold"}}, 65535, 8, RowRule::kPlain},
    {55, {{"ACQ. SETUP", "Devices: DSP"}, {"Setup", "DSP"}}, 65535, 0, RowRule::kPlain},
    {47, {{"ACQ. SETUP", "Devices: external reader"}, {"ACQ. SETUP", "Devices: External reader"}}, 65535, 0, RowRule::kPlain},
    {3, {{"ACQ. SETUP", "Devices: Badge reader"}, {"Setup", "Badge"}}, 65535, 0, RowRule::kPlain},
    {4, {{"ACQ. SETUP", "Devices: Endorser"}, {"Setup", "Endorser"}}, 65535, 0, RowRule::kPlain},
    {31, {{"ACQ. SETUP", "Devices: Ink-Jet printer"}, {"Setup", "Printer"}}, 65535, 0, RowRule::kPlain},
    {32, {{"ACQ. SETUP", "Devices: Sorter"}, {"Setup", "Sorter"}}, 65535, 0, RowRule::kPlain},
    {7, {{"ACQ. SETUP", "Acq: Doc.thickness"}, {"ACQ. SETUP", "Devices: Double feed detect"}, {"Setup", "Acq: Doc.thickness"}}, 65535, 0, RowRule::kPlain},
    {1, {{"ACQ. SETUP", "MICR: Enable"}, {"Setup", "MICR: Enable"}}, 65535, 1, RowRule::kPlain},
    {2, {{"ACQ. SETUP", "MICR: font"}, {"ACQ. SETUP", "MICR: Font"}, {"Setup", "MICR: Font"}}, 65535, 1, RowRule::kPlain},
    {107, {{"ACQ. SETUP", "MICR: Format"}}, 65535, 0, RowRule::kPlain},
    {14, {{"ACQ. SETUP", "MICR: initial pos."}, {"ACQ. SETUP", "MICR: Initial pos."}, {"Setup", "MICR: initial pos."}}, 65535, 0, RowRule::kMicrStart},
    {71, {{"ACQ. SETUP", "MICR: end pos."}, {"ACQ. SETUP", "MICR: End pos."}, {"Setup", "MICR: end pos."}}, 65535, 1000, RowRule::kMicrEnd},
    {72, {{"ACQ. SETUP", "Ext.reader: type"}, {"ACQ. SETUP", "Ext.reader: Type"}, {"Setup", "Ext.reader: type"}}, 65535, 1, RowRule::kPlain},
    {73, {{"ACQ. SETUP", "Ext.reader: font"}, {"ACQ. SETUP", "Ext.reader: Font"}, {"Setup", "MagnType"}}, 65535, 1, RowRule::kPlain},
    {74, {{"ACQ. SETUP", "Ext.reader: initial pos."}, {"ACQ. SETUP", "Ext.reader: Initial pos."}, {"Setup", "Ext.reader: initial pos."}}, 65535, 0, RowRule::kPlain},
    {75, {{"ACQ. SETUP", "Ext.reader: end pos."}, {"ACQ. SETUP", "Ext.reader: End pos."}, {"Setup", "Ext.reader: end pos."}}, 65535, 1000, RowRule::kPlain},
    {76, {{"ACQ. SETUP", "Ext.reader: baud-rate"}, {"ACQ. SETUP", "Ext.reader: Baud-rate"}, {"Setup", "Ext.reader: baud-rate"}}, 65535, 3, RowRule::kPlain},
    {77, {{"ACQ. SETUP", "Ext.reader: parity"}, {"ACQ. SETUP", "Ext.reader: Parity"}, {"Setup", "Ext.reader: parity"}}, 65535, 0, RowRule::kPlain},
    {78, {{"ACQ. SETUP", "Ext.reader: char length"}, {"ACQ. SETUP", "Ext.reader: Char length"}, {"Setup", "Ext.reader: char length"}}, 65535, 1, RowRule::kPlain},
    {79, {{"ACQ. SETUP", "Ext.reader: stop-bit"}, {"ACQ. SETUP", "Ext.reader: Stop-bit"}, {"Setup", "Ext.reader: stop-bit"}}, 65535, 0, RowRule::kPlain},
    {49, {{"ACQ. SETUP", "Sorter: Input"}, {"Setup", "Sorter: Input"}}, 65535, 0, RowRule::kPlain},
    {39, {{"ACQ. SETUP", "Sorter: Algorithm"}, {"Setup", "Algorithm"}}, 65535, 0, RowRule::kPlain},
    {80, {{"ACQ. SETUP", "Sorter: Init.string pos."}, {"Setup", "Sorter: Init.string pos."}}, 65535, 0, RowRule::kPlain},
    {81, {{"ACQ. SETUP", "Sorter: End string pos."}, {"Setup", "Sorter: End string pos."}}, 65535, 300, RowRule::kPlain},
    {82, {{"ACQ. SETUP", "Sorter: Eject Pocket"}}, 65535, 1, RowRule::kPlain},
    {84, {{"ACQ. SETUP", "Printer: Initial pos."}, {"Setup", "Printer: Initial pos."}}, 65535, 0, RowRule::kPlain},
    {85, {{"ACQ. SETUP", "Printer: Selection"}, {"Setup", "Printer: Selection"}}, 65535, 0, RowRule::kPlain},
    {86, {{"ACQ. SETUP", "Printer: Intensity"}, {"Setup", "Printer: Intensity"}}, 65535, 8, RowRule::kPlain},
    {140, {{"ACQ. SETUP", "Printer: Intensity12"}, {"Setup", "Printer: Intensity12"}}, 65535, 185, RowRule::kPlain},
    {87, {{"ACQ. SETUP", "Printer: Xpixeld"}, {"Setup", "Printer: Xpixeld"}}, 65535, 6, RowRule::kPlain},
    {141, {{"ACQ. SETUP", "Printer: Xpixeld12"}, {"Setup", "Printer: Xpixeld12"}}, 65535, 3, RowRule::kPlain},
    {88, {{"ACQ. SETUP", "Printer: Clean 44"}}, 65535, 1500, RowRule::kPlain},
    {89, {{"ACQ. SETUP", "Printer: Clean 18"}}, 65535, 480, RowRule::kPlain},
    {90, {{"ACQ. SETUP", "Printer: Clean 6"}}, 65535, 60, RowRule::kPlain},
    {91, {{"ACQ. SETUP", "Printer: Clean 2"}}, 65535, 5, RowRule::kPlain},
    {33, {{"ACQ. SETUP", "Print file:"}, {"Setup", "Print file:"}}, 65535, 0, RowRule::kPlain},
    {54, {{"ACQ. SETUP", "IMG_Format"}, {"Setup", "IMG_Format"}}, 65535, 2, RowRule::kPlain},
    {42, {{"ACQ. SETUP", "Acq: Front only"}, {"Setup", "Front"}}, 65535, 0, RowRule::kPlain},
    {43, {{"ACQ. SETUP", "Acq: Front + Rear"}, {"Setup", "Back"}}, 65535, 1, RowRule::kPresence},
    {23, {{"ACQ. SETUP", "Acq: Gray"}}, 65535, 0, RowRule::kPlain},
    {45, {{"ACQ. SETUP", nullptr}}, 65535, 1, RowRule::kAlwaysOne},
    {6, {{"ACQ. SETUP", "Acq: Resolution"}, {"Setup", "Resolution"}}, 65535, 1, RowRule::kPresence},
    {11, {{"ACQ. SETUP", "Acq: Front B/W threshold"}, {"Setup", "FrontThreshold"}}, 65535, 8, RowRule::kPlain},
    {12, {{"ACQ. SETUP", "Acq: Rear B/W threshold"}, {"Setup", "RearThreshold"}}, 65535, 8, RowRule::kPlain},
    {36, {{"ACQ. SETUP", "Image: Crop"}, {"Setup", "Image: Crop"}}, 4095, 1, RowRule::kPlain},
    {37, {{"ACQ. SETUP", "Image: Rotate"}, {"Setup", "Image: Rotate"}}, 4095, 1, RowRule::kPlain},
    {19, {{"ACQ. SETUP", "Acq: Img Right"}, {"Setup", "WindowX1"}}, 65535, 0, RowRule::kPlain},
    {21, {{"ACQ. SETUP", "Acq: Img Left"}, {"Setup", "WindowX2"}}, 65535, 4000, RowRule::kPlain},
    {20, {{"ACQ. SETUP", "Acq: Img Bottom"}, {"Setup", "WindowY1"}}, 65535, 0, RowRule::kPlain},
    {22, {{"ACQ. SETUP", "Acq: Img Top"}, {"Setup", "WindowY2"}}, 65535, 863, RowRule::kPlain},
    {93, {{"ACQ. SETUP", "RS232: Mode"}, {"Setup", "RS232: Mode"}}, 65535, 1, RowRule::kPlain},
    {94, {{"ACQ. SETUP", "RS232: Baud-rate"}, {"Setup", "RS232: Baud-rate"}}, 65535, 3, RowRule::kPlain},
    {96, {{"ACQ. SETUP", "RS232: Char length"}, {"Setup", "RS232: Char length"}}, 65535, 1, RowRule::kPlain},
    {95, {{"ACQ. SETUP", "RS232: Parity"}, {"Setup", "RS232: Parity"}}, 65535, 0, RowRule::kPlain},
    {97, {{"ACQ. SETUP", "RS232: Stop bit"}, {"Setup", "RS232: Stop bit"}}, 65535, 0, RowRule::kPlain},
    {104, {{"ACQ. SETUP", "FileNamesTerminated"}, {"Setup", "FileNamesTerminated"}}, 4096, 1, RowRule::kPlain},
    {115, {{"ACQ. SETUP", "EdgeMicrSetting"}}, 65535, -1, RowRule::kPlain},
    {134, {{"ACQ. SETUP", "Statistics"}}, 65535, 0, RowRule::kPlain},
    {139, {{"ACQ. SETUP", "Reconnect Delay"}}, 65535, 8000, RowRule::kPlain},
    {105, {{"ACQ. SETUP", "TIFF Micr Tag"}, {"Setup", "TIFF Micr Tag"}}, 4096, 0, RowRule::kPlain},
    {106, {{"ACQ. SETUP", "Printer BMP Load Once"}, {"Setup", "Printer BMP Load Once"}}, 65535, 0, RowRule::kPlain},
    {98, {{"ACQ. SETUP", "Double feed: length"}, {"Setup", "Double feed: length"}, {"ACQ. SETUP", "Photo_delay"}}, 65535, 40, RowRule::kPlain},
    {133, {{"ACQ. SETUP", "Double feed: delay"}, {"Setup", "Double feed: delay"}}, 65535, 30, RowRule::kDoubleFeedDelay},
    {108, {{"ACQ. SETUP", "Crop Threshold"}}, 65535, 80, RowRule::kPlain},
    {109, {{"ACQ. SETUP", "Image Wait"}}, 65535, 10000, RowRule::kPlain},
    {110, {{"ACQ. SETUP", "JPEG Quality"}}, 65535, 75, RowRule::kJpegQuality},
    {111, {{"ACQ. SETUP", "Enable Scan"}}, 65535, 0, RowRule::kPlain},
    {116, {{"ACQ. SETUP", "OCR MICR Verify"}}, 65535, 3, RowRule::kPlain},
    {117, {{"ACQ. SETUP", "OCR MICR Verify Log"}}, 65535, 0, RowRule::kPlain},
    {142, {{"ACQ. SETUP", "MICR HongKong Rules"}}, 65535, 0, RowRule::kPlain},
    {118, {{"ACQ. SETUP", "MICR Gray Threshold"}}, 65535, 96, RowRule::kPlain},
    {143, {{"ACQ. SETUP", "PHOTO OUT White Threshold"}}, 65535, 40, RowRule::kPlain},
    {144, {{"ACQ. SETUP", "PHOTO OUT White Tolerance"}}, 65535, 15, RowRule::kPlain},
    {145, {{"ACQ. SETUP", "PHOTO OUT Enable"}}, 65535, 1, RowRule::kPlain},
    {146, {{"OVXSCAN", "IQATests"}}, 65535, 8395493, RowRule::kPlain},
    {147, {{"OVXSCAN", "StartContrast"}}, 65535, 450, RowRule::kPlain},
    {148, {{"OVXSCAN", "EndContrast"}}, 65535, 750, RowRule::kPlain},
    {149, {{"OVXSCAN", "IncrementContrast"}}, 65535, 150, RowRule::kPlain},
    {150, {{"OVXSCAN", "JPEGEndResolution"}}, 65535, 200, RowRule::kPlain},
    {151, {{"OVXSCAN", "MaxSpeckles"}}, 65535, 1200, RowRule::kPlain},
    {152, {{"OVXSCAN", "MinMICRQuality"}}, 65535, 5, RowRule::kPlain},
    {153, {{"OVXSCAN", "MaxBentCorner"}}, 65535, 60, RowRule::kPlain},
    {154, {{"OVXSCAN", "MaxRawDensity"}}, 65535, 26, RowRule::kPlain},
    {155, {{"OVXSCAN", "MaxTiffImageSize"}}, 65535, 85, RowRule::kPlain},
    {156, {{"OVXSCAN", "Options"}}, 65535, 1, RowRule::kPlain},
    {192, {{"OVXSCAN", "Min Length"}}, 65535, 40, RowRule::kPlain},
    {200, {{"OVXSCAN", "Rear Threshold"}}, 65535, 0, RowRule::kRearThreshold},
    {212, {{"OVXSCAN", "Dirty Image Size"}}, 65535, 0, RowRule::kPlain},
    {177, {{"OVXSCAN", "Tavik Path"}}, 65535, 0, RowRule::kTavikPath},
    {0, {{"OVXSCAN EXCEPTION", nullptr}}, 65535, 0, RowRule::kSpecialDocuments},
    {157, {{"ACQ. SETUP", "MICR Low Confidence"}}, 65535, 0, RowRule::kPlain},
    {165, {{"ACQ. SETUP", "Delay QV610"}}, 65535, 0, RowRule::kLogLevel},
    {162, {{"ACQ. SETUP", "Low Level Debug"}}, 65535, 0, RowRule::kPlain},
    {166, {{"ACQ. SETUP", "Log Messages"}}, 65535, 0, RowRule::kLogSwitch},
    {163, {{"ACQ. SETUP", "QV630_65"}}, 65535, 100, RowRule::kPlain},
    {164, {{"ACQ. SETUP", "Check Print Cartridge"}}, 65535, 1, RowRule::kPlain},
    {168, {{"ACQ. SETUP", "USB1"}}, 65535, 0, RowRule::kPlain},
    {171, {{"ACQ. SETUP", "Threshold Red Filter"}}, 65535, 0, RowRule::kPlain},
    {179, {{"ACQ. SETUP", "American MICR Rules"}}, 65535, 0, RowRule::kPlain},
    {180, {{"ACQ. SETUP", "MICR Parse Error Test"}}, 65535, 0, RowRule::kPlain},
    {181, {{"ACQ. SETUP", "Additional Blink Time"}}, 65535, 0, RowRule::kPlain},
    {183, {{"ACQ. SETUP", "Input Feeder Beep"}}, 65535, 0, RowRule::kPlain},
    {191, {{"ACQ. SETUP", "SCAN Mode"}}, 65535, 0, RowRule::kPlain},
    {193, {{"ACQ. SETUP", "MICR Gain"}}, 65535, 100, RowRule::kPlain},
    {194, {{"ACQ. SETUP", "MICR AGC"}}, 65535, 0, RowRule::kPlain},
    {196, {{"ACQ. SETUP", "FrankerMode"}}, 65535, 0, RowRule::kPlain},
    {197, {{"ACQ. SETUP", "FrankerSmartModeBadQtyAllowed"}}, 65535, 0, RowRule::kPlain},
    {198, {{"ACQ. SETUP", "Franker Right Margin"}}, 65535, 0, RowRule::kPlain},
    {199, {{"ACQ. SETUP", "Franker Length"}}, 65535, 0, RowRule::kPlain},
    {186, {{"ACQ. SETUP", "Remote Monitor Log"}}, 65535, 0, RowRule::kPlain},
    {188, {{"ACQ. SETUP", "Remote Monitor Log Size"}}, 65535, 0, RowRule::kPlain},
    {187, {{"ACQ. SETUP", "Skip MICR Drop Out Test"}}, 65535, 0, RowRule::kPlain},
    {184, {{"ACQ. SETUP", "Force Eject"}}, 65535, 0, RowRule::kPlain},
    {185, {{"ACQ. SETUP", "Late Jam Test"}}, 65535, 0, RowRule::kPlain},
    {195, {{"ACQ. SETUP", "Disable Late PK15 Jam Test"}}, 65535, 0, RowRule::kPlain},
    {189, {{"ACQ. SETUP", "Pad Bottom"}}, 65535, 0, RowRule::kPlain},
    {190, {{"ACQ. SETUP", "Pad Top"}}, 65535, 0, RowRule::kPlain},
    {182, {{"OVXSCAN", "Tavik Enable"}}, 65535, 0, RowRule::kPlain},
    {160, {{"ACQ. SETUP", "SCANBATCH Enable"}}, 65535, 0, RowRule::kPlain},
    {201, {{"ACQ. SETUP", "FIRMW_LOAD_MODE"}}, 65535, 2, RowRule::kPlain},
    {217, {{"ACQ. SETUP", "US Double Feed Enable"}}, 65535, 1, RowRule::kPlain},
    {218, {{"ACQ. SETUP", "Sort Mode"}}, 65535, 0, RowRule::kPlain},
    {216, {{"ACQ. SETUP", "CMC7 OCR Black"}}, 65535, 96, RowRule::kPlain},
    {220, {{"ACQ. SETUP", "PRINTER Economy Mode"}}, 65535, 0, RowRule::kPlain},
    {219, {{"ACQ. SETUP", "MICR Resample"}}, 65535, 1, RowRule::kPlain},
    {221, {{"ACQ. SETUP", "Front: UV threshold"}}, 65535, 13, RowRule::kPlain},
    {225, {{"ACQ. SETUP", "Software Image too Long"}}, 65535, 1, RowRule::kPlain},
    {226, {{"ACQ. SETUP", "Skip 4L Delay"}}, 65535, 0, RowRule::kPlain},
    {227, {{"ACQ. SETUP", "DF_Endorse"}}, 65535, 0, RowRule::kPlain},
    {231, {{"ACQ. SETUP", "Double Feed No Stop Only"}}, 65535, 0, RowRule::kPlain},
    {233, {{"ACQ. SETUP", "AltStringFont"}}, 65535, 0, RowRule::kPlain},
    {234, {{"ACQ. SETUP", "GrayFactor"}}, 65535, 1, RowRule::kPlain},
    {235, {{"ACQ. SETUP", "GrayUVBlack"}}, 65535, 0, RowRule::kPlain},
    {232, {{"ACQ. SETUP", "AutoJamEject"}}, 65535, 0, RowRule::kPlain},
    {238, {{"ACQ. SETUP", "HN3600 Min Env Length"}}, 65535, 210, RowRule::kPlain},
    {239, {{"ACQ. SETUP", "HN3600 Max Env Length"}}, 65535, 245, RowRule::kPlain},
    {240, {{"ACQ. SETUP", "HN3600 Envelope Mode"}}, 65535, 0, RowRule::kPlain},
    {241, {{"ACQ. SETUP", "HN3600 Envelope Sort"}}, 65535, 0, RowRule::kPlain},
    {223, {{"ACQ. SETUP", "HN3600 DF No Images"}}, 65535, 0, RowRule::kPlain},
    {243, {{"ACQ. SETUP", "UpsideDownOverride"}}, 65535, 9500, RowRule::kPlain},
    {244, {{"ACQ. SETUP", "Image Too Long Size"}}, 65535, 241, RowRule::kImageTooLong},
    {246, {{"ACQ. SETUP", "Image Too Short Size"}}, 65535, 74, RowRule::kImageTooShort},
    {316, {{"ACQ. SETUP", "Clean Cycle in Documents"}}, 65535, 0, RowRule::kPlain},
    {317, {{"ACQ. SETUP", "Clean Cycle in Hours"}}, 65535, 0, RowRule::kPlain},
    {310, {{"ACQ. SETUP", "jamCheckEnable"}}, 65535, 1, RowRule::kPlain},
    {311, {{"ACQ. SETUP", "PlungerParkTicks"}}, 65535, 16, RowRule::kPlain},
    {203, {{"ACQ. SETUP", "DIAG_DIALOG_MODE"}}, 65535, 6, RowRule::kPlain},
    {161, {{"ACQ. SETUP", "Feed Solenoid Mode"}}, 65535, 0, RowRule::kPlain},
    {314, {{"ACQ. SETUP", "Transport Mode"}}, 65535, 0, RowRule::kPlain},
    {315, {{"ACQ. SETUP", "Auto Align Mode"}}, 65535, 0, RowRule::kPlain},
    {92, {{"ACQ. SETUP", nullptr}}, 65535, 4, RowRule::kImageFormat},
    {119, {{"QV610 CONFIG", "FRONT_IMG Color"}}, 65535, 0, RowRule::kFirstGeneration},
    {120, {{"QV610 CONFIG", "FRONT_IMG RED Intensity"}}, 65535, 100, RowRule::kFirstGeneration},
    {121, {{"QV610 CONFIG", "FRONT_IMG GREEN Intensity"}}, 65535, 100, RowRule::kFirstGeneration},
    {122, {{"QV610 CONFIG", "FRONT_IMG BLU Intensity"}}, 65535, 100, RowRule::kFirstGeneration},
    {123, {{"QV610 CONFIG", "FRONT_IMG Bottom"}}, 65535, 0, RowRule::kFirstGeneration},
    {124, {{"QV610 CONFIG", "FRONT_IMG Top"}}, 65535, 1100, RowRule::kFirstGeneration},
    {126, {{"QV610 CONFIG", "REAR_IMG Color"}}, 65535, 0, RowRule::kFirstGeneration},
    {127, {{"QV610 CONFIG", "REAR_IMG RED Intensity"}}, 65535, 100, RowRule::kFirstGeneration},
    {128, {{"QV610 CONFIG", "REAR_IMG GREEN Intensity"}}, 65535, 100, RowRule::kFirstGeneration},
    {129, {{"QV610 CONFIG", "REAR_IMG BLU Intensity"}}, 65535, 100, RowRule::kFirstGeneration},
    {130, {{"QV610 CONFIG", "REAR_IMG Bottom"}}, 65535, 0, RowRule::kFirstGeneration},
    {131, {{"QV610 CONFIG", "REAR_IMG Top"}}, 65535, 1100, RowRule::kFirstGeneration},
    {132, {{"QV610 CONFIG", "REAR_IMG Contrast"}}, 65535, 100, RowRule::kFirstGeneration},
    {34, {{"ACQ. SETUP", "Print string:"}, {"Setup", "Print string:"}}, 65535, 0, RowRule::kPrintString},
};
// Adding or removing a row has to be matched here or the build stops. The count includes the rows
// that the first pass skips.
static_assert(sizeof kRows / sizeof kRows[0] == 176, "the main reader reads 176 rows");

// Holds what must outlive a single reader call. The mutex covers all three strings and is not
// recursive, so code that holds it must not call ResolveIniFile or the two DeviceConfig functions,
// which lock it themselves.
struct SettingsState {
  std::mutex mu;
  std::string ini_file;  // the working copy of the settings-file name
  std::string cfg_tmp = ".\\QV8CFG.TMP";
  std::string cfg_cfg = ".\\QV8CFG.CFG";
};

// The object is built on the first call, and the language makes that initialisation thread-safe,
// so it works whatever the order in which other static objects are set up.
SettingsState& State() {
  static SettingsState state;
  return state;
}

// Resolves the file argument of a reader (see settings.h).
std::string ResolveIniFile(const char* file) {
  SettingsState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  // The name from string parameter 135 replaces the remembered one, so a later empty argument
  // yields it too. The lookup runs with the mutex held, so nothing it reaches may lock this state
  // again.
  if (!file) {
    const char* name = funcQV810GetString(135);
    s.ini_file = name ? name : "";
  } else if (*file) {
    // strnlen stops at the terminator or at 255, whichever comes first, so a 300-character
    // argument is stored as its first 255 characters.
    s.ini_file.assign(file, strnlen(file, kNameMax));
  }
  // An empty argument arrives here with the stored name untouched, which is an empty string if no
  // earlier call set one. The result is a copy made under the lock, so the c_str() a reader takes
  // from it stays valid even if another thread changes the name.
  return s.ini_file;
}

// Counts up to the first null key. It gives 0 for rows such as 45 and 92, whose rules are dealt
// with before ReadChain is reached.
int KeyCount(const SettingsRow& row) {
  int n = 0;
  while (n < 3 && row.keys[n].key) ++n;
  return n;
}

// Reads a row's key chain. *present is set when some key gave a value other
// than the sentinel.
int32_t ReadChain(const SettingsRow& row, int32_t def, const char* file, bool* present) {
  // For a row without the presence rule, the last key is read with def and returned directly,
  // without touching *present. A false flag there does not mean that the key is missing; the main
  // reader uses the flag for the presence rule alone.
  const int n = KeyCount(row);
  *present = false;
  for (int i = 0; i < n; ++i) {
    const bool last = i == n - 1;
    // The presence rows read their last key with the sentinel too, to know.
    const int32_t d = (!last || row.rule == RowRule::kPresence) ? row.sentinel : def;
    // Row 7 shows the order: 65535 from "Acq: Doc.thickness" moves on to "Devices: Double feed
    // detect", and a 1 found there is returned without reading the third key. If both are missing,
    // the read in "Setup" decides, with 0 as its default.
    const int32_t v = ReadIniInt(row.keys[i].section, row.keys[i].key, d, file);
    if (!last || row.rule == RowRule::kPresence) {
      if (v != row.sentinel) {
        *present = true;
        return v;
      }
      continue;
    }
    return v;
  }
  // Reached by a presence row with all its keys missing. The sentinel must not leak out as a
  // setting, so the row's real default, 1 for both 43 and 6, is returned with *present still
  // false.
  return def;
}

// Depending on the rule, an out-of-range value moves to a limit or to a fixed fallback. The limits
// themselves are accepted.
int32_t Clamp(RowRule rule, int32_t v) {
  switch (rule) {
    case RowRule::kDoubleFeedDelay:
      // A negative delay goes to the upper limit, so this test must come before the one for values
      // below 30, which would otherwise catch it. -1 gives 50, 10 gives 30, 40 stays 40 and 60
      // gives 50.
      if (v < 0 || v > 50) return 50;
      return v < 30 ? 30 : v;
    case RowRule::kJpegQuality:
      // The fallback is the default, not the nearest limit: 4 and 96 both become 75, while 5 and
      // 95 are kept.
      return (v < 5 || v > 95) ? 75 : v;
    case RowRule::kRearThreshold:
      // A value that is too small is not raised to the lower limit: 199 gives 0, while 200 stays
      // 200.
      return (v < 200 || v > 900) ? 0 : v;
    case RowRule::kImageTooLong:
      return (v < 80 || v > 900) ? 241 : v;
    case RowRule::kImageTooShort:
      return (v < 66 || v > 166) ? 74 : v;
    default:
      return v;
  }
}

// Sets the code-line window (14 start, 71 end) as read. The store moves a
// start not below the current end to 1 and an end not above the current
// start to that start plus 1000; setting 14 first against the end value of
// the previous read (0 at start) would lose a configured start. So the rule
// is applied once to the pair as read, and the two are set in an order in
// which the store keeps both.
void SetMicrWindow(int32_t start, int32_t end) {
  // Settles the pair before anything is stored: 200 and 100 become 1 and 100, while 0 and 0 become
  // 1 and 1001. The addition on the next line cannot overflow, because it is reached only when the
  // start has just been replaced by 1.
  const int32_t a = start >= end ? 1 : start;
  const int32_t b = end <= a ? a + 1000 : end;
  const int32_t cur_start = VEXAGetParam(14);
  // The new end lies above the start still stored, so the store keeps it, and the new start then
  // lies below that end. With a stored start of 0, a window of 300 to 1000 sets 71 to 1000 and
  // then 14 to 300.
  if (b > cur_start) {
    VEXASetParam(71, b);
    VEXASetParam(14, a);
  } else if (a < VEXAGetParam(71)) {
    // The new end is not above the stored start, so setting it first would get it moved. The new
    // start is below the stored end and can go first: from 500 to 900 down to 100 to 300, 14
    // becomes 100 and then 71 becomes 300.
    VEXASetParam(14, a);
    VEXASetParam(71, b);
  } else {
    // Neither value can go first here, because the stored end is not above the new start and the
    // stored start is not below the new end. Lifting the end just past the stored start makes
    // room: with 500 and 0 stored and 100 to 300 wanted, the end becomes 501, the start 100 and
    // the end 300. The INT32_MAX test keeps the addition from overflowing.
    if (cur_start < INT32_MAX) VEXASetParam(71, cur_start + 1);
    VEXASetParam(14, a);
    VEXASetParam(71, b);
  }
}

// Writes nothing when the log level is below 1. The caller passes the device call's own result
// before mapping it to a status, so the log keeps the original number.
void LogConfigFailure(int32_t result, const std::string& cfg) {
  if (LogLevel() < 1) return;
  LogMessage("Disk Write Error 1 in funcKRMWriteIniFileQV610");
  LogMessage(cfg.c_str());
  LogPrintf("iReturn1 = %d", result);
  LogMessage("Disk Write Error 1 in funcKRMWriteIniFileQV610");
  LogMessage(cfg.c_str());
}

}  // namespace

// The stored name is converted at each call and returned as a separate string, so a caller sees
// the folder chosen up to that moment and does not follow later changes.
std::string DeviceConfigTempName() {
  std::lock_guard<std::mutex> lock(State().mu);
  return platform::SystemName(State().cfg_tmp);
}

std::string DeviceConfigFileName() {
  std::lock_guard<std::mutex> lock(State().mu);
  return platform::SystemName(State().cfg_cfg);
}

namespace internal {
// Parameters that the readers have set are left alone. Afterwards an empty file argument has no
// remembered name to fall back on.
void ResetSettingsState() {
  std::lock_guard<std::mutex> lock(State().mu);
  State().ini_file.clear();
  State().cfg_tmp = ".\\QV8CFG.TMP";
  State().cfg_cfg = ".\\QV8CFG.CFG";
}
}  // namespace internal

int32_t funcReadSCSIConfig(const char* file, const char* config_folder, int32_t* family,
                           uint8_t* adapter, uint8_t* target) {
  // This call has to finish before the block below, since both lock the same mutex.
  const std::string ini = ResolveIniFile(file);
  const char* f = ini.c_str();
  // The 11 stands for a separator plus the ten characters of the file name, which keeps the full
  // name within 255. A folder of 244 characters is accepted; one of 245 leaves both names as they
  // were. The scanner type is asked for here, so the family hint worked out below plays no part in
  // the test.
  if (config_folder && *config_folder && !IsFirstGenerationFamily(CurrentScannerType()) &&
      std::strlen(config_folder) + 11 < 256) {
    std::string folder = config_folder;
    // back() needs a non-empty string, which the condition above ensures. A folder that already
    // ends in either kind of separator gets no second one.
    if (folder.back() != '/' && folder.back() != '\\') folder += '/';
    std::lock_guard<std::mutex> lock(State().mu);
    State().cfg_tmp = folder + "qv8cfg.tmp";
    State().cfg_cfg = folder + "qv8cfg.cfg";
  }
  const int32_t adapter_id = ReadIniInt("SCSI", "Adapter ID", 0, f);
  const int32_t target_id = ReadIniInt("SCSI", "Target ID", 2, f);
  const int32_t adapters = ReadIniInt("SCSI", "Adapters", 4, f);
  const char* hint_text = funcQV810GetString(158);
  // strtol gives 0 for text without a leading number, so a null or unusable string falls through
  // to the "SCANNER" key. "610 x" counts as 610. A type taken from the file is not compared with
  // the four numbers and goes out as read.
  int32_t hint = hint_text ? static_cast<int32_t>(std::strtol(hint_text, nullptr, 10)) : 0;
  if (hint != 610 && hint != 810 && hint != 150 && hint != 160) {
    hint = ReadIniInt("SCANNER", "Type", 610, f);
  }
  if (family) *family = hint;
  // The parameters are given the full integers, while the bytes below keep only the low eight
  // bits: a target id of 258 is passed on as 258 for parameter 102 but leaves through target as 2.
  // Null output pointers are allowed.
  VEXASetParam(101, adapters);
  VEXASetParam(103, adapter_id);
  VEXASetParam(102, target_id);
  if (target) *target = static_cast<uint8_t>(target_id);
  if (adapter) *adapter = static_cast<uint8_t>(adapter_id);
  return adapters;
}

int32_t funcKRMWriteIniFileQV610(const char* file, const char*, uint8_t* adapter,
                                 uint8_t* target) {
  ParamStoreFlags& flags = GetParamStoreFlags();
  // Cleared before the first parameter is set. This function turns it on again only for kQV910, or
  // for a first-generation scanner once the configuration call has succeeded or answered -622, so
  // an early return leaves it at 0.
  flags.iCfgAutoWrite.store(0);
  int32_t result = 2;
  const std::string ini = ResolveIniFile(file);
  const char* f = ini.c_str();
  // Carries the start from row 14 to row 71. Row 14 must stay ahead of row 71 in kRows, or the
  // window would be set with a start of 0.
  int32_t micr_start = 0;

  // Rules with their own handling finish inside the switch with continue, and the others break out
  // to the shared read, clamp and set below. Only row 92 looks at the result of VEXASetParam, so a
  // refusal of another value does not end the pass.
  for (const SettingsRow& row : kRows) {
    bool present = false;
    switch (row.rule) {
      case RowRule::kFirstGeneration:
      // The keys in this row are not used for reading. The code at the end of the function spells
      // out the same sections and key, so a change of name has to be made there.
      case RowRule::kPrintString:
        continue;
      case RowRule::kSpecialDocuments:
        ReadSpecialDocuments(f);
        continue;
      case RowRule::kTavikPath: {
        char text[256];
        ReadIniString(row.keys[0].section, row.keys[0].key, "", text, sizeof text, f);
        // A missing or blank path leaves string parameter 177 as it was.
        if (text[0]) funcQV810SetString(row.id, text);
        continue;
      }
      case RowRule::kAlwaysOne:
        VEXASetParam(row.id, 1);
        continue;
      case RowRule::kImageFormat:
        // The parameter is written only when it differs. A refusal returns at once, with the
        // earlier rows already set and the adapter and target outputs untouched.
        if (VEXAGetParam(row.id) != row.def) {
          const int32_t r = VEXASetParam(row.id, row.def);
          if (r < 0) return r;
        }
        // No row in the table sets 103 or 102, so these bytes come from what the parameters
        // already held, not from this file.
        if (adapter) *adapter = static_cast<uint8_t>(VEXAGetParam(103));
        if (target) *target = static_cast<uint8_t>(VEXAGetParam(102));
        continue;
      case RowRule::kMicrStart:
        micr_start = ReadChain(row, row.def, f, &present);
        continue;
      case RowRule::kMicrEnd:
        SetMicrWindow(micr_start, ReadChain(row, row.def, f, &present));
        continue;
      default:
        break;
    }
    int32_t def = row.def;
    // A missing key must leave logging as it is, so the current level or switch takes the place of
    // the row's own 0.
    if (row.rule == RowRule::kLogLevel) def = static_cast<int32_t>(LogLevel());
    if (row.rule == RowRule::kLogSwitch) def = LogFileSwitch();
    const int32_t v = Clamp(row.rule, ReadChain(row, def, f, &present));
    // Finding the key is what counts, not its value: "Resolution" given as 1, the same as the
    // default, still changes the result from 2 to 1.
    if (row.rule == RowRule::kPresence && present) result = 1;
    VEXASetParam(row.id, v);
  }

  const int32_t family = CurrentScannerType();
  // These families leave with 1 whether or not a presence key was found, and they skip both the
  // device configuration and the print string.
  if (IsSheetFamily(family)) return 1;
  if (family == kQV910) {
    flags.iCfgAutoWrite.store(1);
    flags.iUpdateCfg.store(1);
  } else if (IsFirstGenerationFamily(family)) {
    // This second pass reads the held-back rows before the configuration call below. Their values
    // are set without Clamp, and present is only there to satisfy ReadChain.
    for (const SettingsRow& row : kRows) {
      if (row.rule != RowRule::kFirstGeneration) continue;
      bool present = false;
      VEXASetParam(row.id, ReadChain(row, row.def, f, &present));
    }
    // The fixed name is used here instead of the one in State(). funcReadSCSIConfig likewise does
    // not move the names while the scanner type is a first-generation one.
    const std::string cfg = platform::SystemName(".\\QV8CFG.TMP");
    const int32_t r = GetParamDeviceCalls().funcQV610SetCONFIG(cfg.c_str());
    if (r < 0) {
      LogConfigFailure(r, cfg);
      // Two results are singled out. -619 gets its own status, while -622 is logged and then
      // treated like success, so the flag is set and the print string is still read. Other
      // negative results end the reader with VEXA_ERR_DISK_WRITE.
      if (r == -619) return VEXA_ERR_OLD_FIRMWARE;
      if (r != -622) return VEXA_ERR_DISK_WRITE;
    }
    flags.iCfgAutoWrite.store(1);
  }

  // The print string comes last: the second key only when the first is empty.
  // During VEXAInit the API is not yet marked initialised at this point, so
  // the printer set-up takes the text into effect only on a later re-read of
  // the settings (VEXAReadConfig); the system works that way.
  char text[256];
  ReadIniString("ACQ. SETUP", "Print string:", "", text, sizeof text, f);
  // A blank value under the first section counts as missing. If this read gives nothing either,
  // the empty text is still handed on.
  if (!text[0]) ReadIniString("Setup", "Print string:", "", text, sizeof text, f);
  SettingsHandOnPrintString(34, 0, text);
  return result;
}

int32_t funcReadOVXAltIni(const char* file) {
  // The name does not go through ResolveIniFile, so the remembered main file stays the one that an
  // empty argument refers to. Null becomes an empty string because the log line and the readers
  // below need valid text.
  const char* f = file ? file : "";
  if (LogLevel() >= 1) LogPrintf("OVXAlt File [%s]", f);
  // The current value serves as the default, so a key missing from the overlay sets the parameter
  // to what it already was: with 212 at 50 and no "Dirty Image Size", 50 is set again. The log
  // level below works the same way.
  VEXASetParam(117, ReadIniInt("ACQ. SETUP", "OCR MICR Verify Log", VEXAGetParam(117), f));
  VEXASetParam(212, ReadIniInt("OVXSCAN", "Dirty Image Size", VEXAGetParam(212), f));
  ReadSpecialDocuments(f);
  VEXASetParam(165, ReadIniInt("ACQ. SETUP", "Delay QV610", static_cast<int32_t>(LogLevel()), f));
  return 0;
}

int32_t funcQV810GetIniFile(const char* file, const char* config_folder, uint8_t* adapter,
                            uint8_t* target) {
  // The order matters: run the other way round, the main file would overwrite the overlay's
  // values. Both 1 and 2 go on to the overlay, so the families that leave the main reader early
  // get it too. The main reader takes config_folder but does not use it.
  const int32_t result = funcKRMWriteIniFileQV610(file, config_folder, adapter, target);
  if (result < 0) return result;
  const std::string overlay = FindOverlaySettingsFile();
  if (!overlay.empty()) funcReadOVXAltIni(overlay.c_str());
  return result;
}

int32_t funcKRMGetIniFile(const char* file, uint8_t* adapter, uint8_t* target) {
  const std::string ini = ResolveIniFile(file);
  const char* f = ini.c_str();
  // This check stops the reader before any table entry changes, although the remembered file name
  // has already been updated above.
  if (DeviceConfigTempName().empty()) {
    if (LogLevel() >= 1) LogMessage("Disk Write Error 1 in funcKRMGetIniFile");
    return VEXA_ERR_DISK_WRITE;
  }
  // The walk ends at an id of -1 or at the table size, whichever comes first, so a completely
  // filled table needs no end marker.
  for (int i = 0; i < kParamTableSize && stParamTable[i].id != -1; ++i) {
    ParamEntry& e = stParamTable[i];
    if (!e.section || !*e.section || !e.key || !*e.key) continue;
    const int32_t v = ReadIniInt(e.section, e.key, e.iDefault.load(), f);
    // Writing straight into the table bypasses VEXASetParam and Clamp, so the row rules above do
    // not apply. The value also becomes the next default: reading 60 over a default of 75 leaves
    // 60 in both, and if the key later disappears a second read gives 60, not 75.
    e.iValue.store(v);
    e.iDefault.store(v);
  }
  for (int i = 0; i < kStringParamTableSize && stStringParamTable[i].id != -1; ++i) {
    const StringParamEntry& e = stStringParamTable[i];
    if (!e.section || !*e.section || !e.key || !*e.key) continue;
    char text[256];
    // Unlike the numeric entries, a text entry keeps its default, so a missing key brings back
    // szDefault on each read. The text is stored even when it is empty, whereas the main reader
    // skips an empty path for 177.
    ReadIniString(e.section, e.key, e.szDefault, text, sizeof text, f);
    funcQV810SetString(e.id, text);
  }
  if (adapter) *adapter = static_cast<uint8_t>(funcQV810GetParam(103));
  if (target) *target = static_cast<uint8_t>(funcQV810GetParam(102));
  return 1;
}

}  // namespace vexa
