/*
 * Holds the layouts of the application's dialogs as tables of items, each with its kind, id, text,
 * position, size and radio group. The template functions build their tables on the first call and
 * return references that stay valid until the program ends. The ids tie an item to the commands
 * and texts that use it elsewhere, so a changed id has to change there too. A language or sensor
 * kind out of range gets the first table.
 */
#include "app/templates.h"

namespace vexa::app {
namespace {

using K = ItemKind;

// One column 4 units from the left, 90 wide; the y positions are the
// system's own.
std::vector<DialogItem> MainItems(bool ultraviolet) {
  // The image type frame grows with the fifth radio button: from 44 it reaches 112 instead of 100,
  // enclosing the button at 100 to 110 and still ending above the next frame at 118.
  std::vector<DialogItem> items = {
      {K::kStatic, 502, "Scan Number", 4, 2, 90, 9, 0},
      {K::kEdit, 503, "", 4, 12, 90, 12, 0},
      {K::kButton, 504, "Scan", 4, 28, 90, 14, 0},
      {K::kGroupBox, 512, "Image Type", 2, 44, 94, ultraviolet ? 68 : 56, 0},
      {K::kRadio, 508, "Grayscale", 6, 52, 86, 10, kImageTypeGroup},
      {K::kRadio, 509, "Color", 6, 64, 86, 10, kImageTypeGroup},
      {K::kRadio, 510, "Gray-B/W", 6, 76, 86, 10, kImageTypeGroup},
      {K::kRadio, 511, "Color-B/W", 6, 86, 86, 10, kImageTypeGroup},
  };
  // Added here rather than at the end so that it follows the other radio buttons of its group in
  // the item order.
  if (ultraviolet) items.push_back({K::kRadio, 545, "UV-B/W", 6, 100, 86, 10, kImageTypeGroup});
  // These positions are the same in both variants, since the room for the extra button is left
  // free in the plain one. ID Track and Rev share the row at 176, so the first is only 46 wide and
  // ends at 52, before the second starts at 54. 524 and 525 begin with the same text, which the
  // running dialog replaces with a label and the rate.
  const std::vector<DialogItem> rest = {
      {K::kGroupBox, 516, "Options", 2, 118, 94, 82, 0},
      {K::kCheck, 513, "Endorse", 6, 128, 86, 10, 0},
      {K::kCheck, 514, "Sort", 6, 140, 86, 10, 0},
      {K::kCheck, 539, "ScanBatch", 6, 152, 86, 10, 0},
      {K::kCheck, 531, "Frank", 6, 164, 86, 10, 0},
      {K::kCheck, 546, "ID Track", 6, 176, 46, 10, 0},
      {K::kCheck, 548, "Rev", 54, 176, 38, 10, 0},
      {K::kCheck, 547, "AutoAlign", 6, 188, 86, 10, 0},
      {K::kGroupBox, 532, "DoubleFeed", 2, 202, 94, 42, 0},
      {K::kRadio, 533, "Off", 6, 212, 86, 10, kDoubleFeedGroup},
      {K::kRadio, 534, "Stop", 6, 222, 86, 10, kDoubleFeedGroup},
      {K::kRadio, 535, "No Stop", 6, 232, 86, 10, kDoubleFeedGroup},
      {K::kButton, 506, "Eject", 4, 250, 90, 14, 0},
      {K::kButton, 541, "Clean", 4, 266, 90, 14, 0},
      {K::kButton, 505, "Exit", 4, 282, 90, 14, 0},
      {K::kButton, 713, "English", 4, 307, 90, 14, 0},
      {K::kButton, 712, "Français", 4, 323, 90, 14, 0},
      {K::kButton, 714, "Español", 4, 339, 90, 14, 0},
      {K::kButton, 715, "Português", 4, 355, 90, 14, 0},
      {K::kStatic, 524, "DocPerMinute", 4, 375, 90, 9, 0},
      {K::kStatic, 525, "DocPerMinute", 4, 385, 90, 9, 0},
  };
  items.insert(items.end(), rest.begin(), rest.end());
  return items;
}

// Five empty lines with ids 517 to 521 at y 8, 22, 36, 50 and 64; the last ends at 72, above the
// button at 80. Only the button's text differs between languages.
std::vector<DialogItem> AboutItems(const char* ok) {
  std::vector<DialogItem> items;
  int y = 8;
  for (int id = 517; id <= 521; ++id, y += 14) items.push_back({K::kStatic, id, "", 5, y, 240, 8, 0});
  items.push_back({K::kButton, 522, ok, 100, 80, 50, 14, 0});
  return items;
}

// A column of check boxes, 12 units apart, then the OK button.
std::vector<DialogItem> SensorItems(const std::vector<std::pair<int, const char*>>& boxes, int ok, int okY) {
  // okY is not worked out from the list, so the caller has to keep it below the last box. Nine
  // boxes end at 4 + 8 x 12 + 10 = 110, just above an OK button at 112; a tenth would lie on top
  // of it unless okY and the dialog's height grow as well.
  std::vector<DialogItem> items;
  int y = 4;
  for (const auto& [id, text] : boxes) {
    items.push_back({K::kCheck, id, text, 8, y, 86, 10, 0});
    y += 12;
  }
  items.push_back({K::kButton, ok, "OK", 25, okY, 50, 14, 0});
  return items;
}

}  // namespace

// The order of the entries is the language number: English, French, Spanish, Portuguese.
const DialogTemplate& AboutTemplate(int language) {
  static const DialogTemplate t[4] = {
      {"KELVANEABOUT", "About Orvanta Corp. Check Scanner Demonstration", 250, 100, "Arial", 8, AboutItems("OK")},
      {"KELVANEABOUTFRENCH", "Orvanta Corp. à propos scanner contrôle Démonstration", 250, 100, "Arial", 8,
       AboutItems("Satisfaisant")},
      {"KELVANEABOUTSPANISH", "Acerca Orvanta Crop. escàner de cheques demonstartion", 250, 100, "Arial", 8,
       AboutItems("Bueno")},
      {"KELVANEABOUTPORTUGUESE", "Sobre Orvanta Corp. scanner de cheques demonstartion", 250, 100, "Arial", 8,
       AboutItems("OK")},
  };
  return t[language >= 0 && language < 4 ? language : 0];
}

// Kind 0 is the general table, 1 the one for the 3600 and 2 the one for the 910. The ids do not
// run in order everywhere; the order in the list decides the place on the screen.
const DialogTemplate& SensorsTemplate(int kind) {
  static const DialogTemplate t[3] = {
      {"KELVANESENSORS", "Sensors", 100, 130, "Arial", 8,
       SensorItems({{424, "Connected"}, {414, "Feeder"}, {415, "PhotoSync"}, {416, "PrintCartridge"},
                    {419, "DoubleFeed"}, {420, "PhotoJam"}, {421, "Interlock"}, {422, "PK15 Door"},
                    {423, "PK15 InTrack"}},
                   425, 112)},
      {"KELVANEHN3600SENSORS", "HN3600 Sensors", 100, 168, "Arial", 8,
       SensorItems({{560, "Feed"}, {563, "Pre-Sync"}, {562, "Sync"}, {570, "Mid"}, {571, "Sort"}, {568, "Exit 1"},
                    {569, "Exit 2"}, {566, "Pocket 1 Not Full"}, {567, "Pocket 2 Not Full"}, {572, "Cover Closed"},
                    {574, "IJ Present"}},
                   575, 150)},
      {"KELVANEQV910SENSORS", "QV910 Sensors", 100, 240, "Arial", 8,
       SensorItems({{480, "Feeder"},    {481, "SYNC0"},      {482, "SYNC1"},       {483, "IRDF0"},
                    {484, "IRDF1"},     {485, "Pocket"},     {486, "PRESYNC"},     {487, "AAHome"},
                    {488, "Cartridge"}, {489, "EXIT"},       {490, "MIDTRACK"},    {491, "IDCard"},
                    {492, "USDF"},      {493, "POCKETOPEN"}, {494, "POCKETCLOSE"}, {495, "AAOPER"},
                    {496, "Interlock"}, {497, "Clean Req"}},
                   498, 222)},
  };
  return t[kind >= 0 && kind < 3 ? kind : 0];
}

// The list takes up nearly the whole box, down to 252, with the two buttons in a row beneath it at
// 256.
const DialogTemplate& DlgBoxTemplate() {
  static const DialogTemplate t{"KELVANEDLGBOX", "Status", 472, 276, "Courier", 12,
                                {{K::kListBox, 550, "", 2, 2, 468, 250, 0},
                                 {K::kButton, 551, "OK", 150, 256, 60, 14, 0},
                                 {K::kButton, 552, "ClipBoard", 262, 256, 60, 14, 0}}};
  return t;
}

// Both variants are built on the first call, whichever is asked for. They have no caption, as the
// dialog sits inside the frame's panel.
const DialogTemplate& MainDialogTemplate(bool ultraviolet) {
  static const DialogTemplate plain{"KELVANE2MAIN", nullptr, 100, 1200, "Arial", 8, MainItems(false)};
  static const DialogTemplate uv{"KELVANE2MAINUV", nullptr, 100, 1200, "Arial", 8, MainItems(true)};
  return ultraviolet ? uv : plain;
}

// The message stands in all four languages at once, so no language has to be known yet. Each takes
// 34 units, starting at 8, 42, 76 and 110, and the last line ends at 135 of 139.
const DialogTemplate& InitWaitTemplate() {
  static const DialogTemplate t{
      "INITWAIT",
      "Kelvane Finding and Initializing OVX Scanner",
      260,
      139,
      "Arial",
      8,
      {
          {K::kStatic, 101, "Kelvane is attempting to find and initialize the OVX Check Scanner", 10, 8, 240, 18, 0},
          {K::kStatic, 102, "Please Wait up to a minute", 10, 26, 240, 9, 0},
          {K::kStatic, 103, "Kelvane essaie de trouver et d'initialiser le scanner de chèques OVX", 10, 42, 240, 18, 0},
          {K::kStatic, 104, "Veuillez patienter jusqu'à une minute", 10, 60, 240, 9, 0},
          {K::kStatic, 105, "Kelvane está intentando encontrar e inicializar el escáner de cheques OVX", 10, 76, 240, 18, 0},
          {K::kStatic, 106, "Por favor, espere hasta un minuto", 10, 94, 240, 9, 0},
          {K::kStatic, 107, "Kelvane está tentando encontrar e inicializar o scanner de cheques OVX", 10, 110, 240, 18, 0},
          {K::kStatic, 108, "Por favor, aguarde até um minuto", 10, 126, 240, 9, 0},
      },
  };
  return t;
}

}  // namespace vexa::app
