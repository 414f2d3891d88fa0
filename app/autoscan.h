// The review driver: `kelvane --autoscan N --dump DIR [--shot]` presses the
// Scan button N times as a user would, and after each press writes what the
// frame shows into DIR:
//   docNN.txt         lines "title=" (the frame's title), "scan=" (the scan
//                     number field), "slot1=X Y W H" and "slot2=X Y W H" (the
//                     image windows in the frame's coordinates, those of the
//                     screenshot)
//   docNN-slot1.ppm,  what the image windows show (their grab())
//   docNN-slot2.ppm
//   docNN-1.EXT,      the file images in the two image buffers (EXT tif, jpg
//   docNN-2.EXT       or bmp by their header), when the press showed a
//                     document
//   docNN-screen.ppm  with --shot: the screen's pixels of the frame
// NN counts from 01. Then it closes the frame.
//
// `kelvane --dialog ID --dump DIR` opens the dialog of menu item ID, and
// 400 ms later writes DIR/dialog.txt, one line per control in template
// order, "ID<TAB>KIND<TAB>CHECKED<TAB>TEXT" (KIND static, edit, button,
// group, radio, check or list; CHECKED 0 or 1 for radio buttons and check
// boxes, else "-"; a list box gives one line "ID<TAB>item<TAB>-<TAB>TEXT"
// per item), and DIR/dialog.ppm (its grab()); then it presses OK and closes
// the frame.
#pragma once

#include <string>

class QWidget;

namespace vexa::app {

class Frame;

struct DriverOptions {
  int autoscan = -1;  // presses; -1 no driver
  std::string dump;
  bool shot = false;
  int dialog = -1;  // menu item; -1 none
};

// Writes the open dialog's controls as the --dialog driver does.
class BuiltDialog;
std::string DialogDump(const BuiltDialog& dialog);

// Reads the driver's options; false with a message for a bad command line.
bool ParseDriverOptions(int argc, char** argv, DriverOptions* options, std::string* error);

// Starts the driver once the message loop runs.
void StartDriver(Frame* frame, const DriverOptions& options);

// The image window widget of a pane's slot; nullptr when it has none.
class Pane;
QWidget* ImageWindowOf(Pane* pane);

}  // namespace vexa::app
