/*
 * Runs the application from the command line: it parses the options, presses the real controls and
 * writes what they show to files. StartDriver queues the work on the message loop and takes one of
 * two paths. The scan path clicks the button, waits for idle and dumps, once per press; the dialog
 * path sets a timer that dumps and closes the dialog while it is open. Both paths end by closing
 * the frame, and both read the shared state record to learn how far the application has got.
 */
#include "app/autoscan.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "app/app_state.h"
#include "app/file_image.h"
#include "app/frame.h"
#include "app/info_dialogs.h"
#include "app/main_dialog.h"
#include "display/qt/image_window_widget.h"

namespace vexa::app {
namespace {

// Returns once no scan is posted, running or still owed documents, or once the API has exited. The
// first pass lets the events queued by the click run before the flags are tested.
void WaitUntilIdle() {
  AppState& s = State();
  QCoreApplication::processEvents();
  while (!s.bApiExited && (s.bScanPending || s.lDocsLeft > 0 || s.bInScanOne)) {
    // The scan advances through messages on this same thread, so the loop must keep processing
    // events; sleeping alone would never let the flags change. The 1 ms pause keeps it from using
    // a whole core.
    QCoreApplication::processEvents();
    QThread::msleep(1);
  }
  // One more pass delivers what the last step queued, such as repaints, before the caller takes
  // its pictures.
  QCoreApplication::processEvents();
}

// mapTo needs the frame to be an ancestor of the widget. A missing window gives four zeros, so the
// line keeps its shape.
std::string Rect(QWidget* w, QWidget* frame) {
  if (w == nullptr) return "0 0 0 0";
  const QPoint p = w->mapTo(frame, QPoint(0, 0));
  char text[64];
  std::snprintf(text, sizeof text, "%d %d %d %d", p.x(), p.y(), w->width(), w->height());
  return text;
}

void WriteBuffer(const uint8_t* buffer, const std::string& base) {
  if (buffer == nullptr) return;
  // The buffer carries no length of its own, so the size is worked out from the image's headers,
  // with the buffer's capacity as the limit. An image that is cut short or of unknown kind writes
  // no file.
  const int64_t size = FileImageSize(buffer, kImageBufferBytes);
  if (size <= 0) return;
  const char* ext = "bin";
  switch (FileImageKindOf(buffer, kImageBufferBytes)) {
    case FileImageKind::kTiff: ext = "tif"; break;
    case FileImageKind::kJpeg: ext = "jpg"; break;
    case FileImageKind::kBmp: ext = "bmp"; break;
    case FileImageKind::kUnknown: return;
  }
  std::ofstream out(base + "." + ext, std::ios::binary);
  out.write(reinterpret_cast<const char*>(buffer), size);
}

void Dump(Frame* frame, const DriverOptions& o, int press) {
  char nn[16];
  // Press 7 gives doc07 and press 100 gives doc100; the largest accepted press, doc10000, still
  // fits the array.
  std::snprintf(nn, sizeof nn, "doc%02d", press);
  const std::string base = o.dump + "/" + nn;
  MainDialog* dialog = frame->mainDialog();
  QWidget* slot1 = ImageWindowOf(frame->pane(1));
  QWidget* slot2 = ImageWindowOf(frame->pane(2));
  {
    std::ofstream txt(base + ".txt");
    txt << "title=" << frame->windowTitle().toStdString() << "\n";
    txt << "scan=" << (dialog ? dialog->ItemText(503).toStdString() : "") << "\n";
    txt << "slot1=" << Rect(slot1, frame) << "\n";
    txt << "slot2=" << Rect(slot2, frame) << "\n";
  }
  if (slot1 != nullptr) slot1->grab().toImage().convertToFormat(QImage::Format_RGB888).save(QString::fromStdString(base + "-slot1.ppm"), "PPM");
  if (slot2 != nullptr) slot2->grab().toImage().convertToFormat(QImage::Format_RGB888).save(QString::fromStdString(base + "-slot2.ppm"), "PPM");
  // The buffers outlive a press, so without this test a press that showed nothing could write
  // older images again.
  if (dialog != nullptr && dialog->shownSinceStart() > 0) {
    WriteBuffer(State().ImageBuffer1, base + "-1");
    WriteBuffer(State().ImageBuffer2, base + "-2");
  }
  if (o.shot) {
    QScreen* screen = frame->screen();
    if (screen != nullptr) {
      // grab() has a widget paint itself, while this reads the pixels from the screen.
      const QImage shot = screen->grabWindow(frame->winId()).toImage().convertToFormat(QImage::Format_RGB888);
      shot.save(QString::fromStdString(base + "-screen.ppm"), "PPM");
    }
  }
}

const char* KindName(ItemKind kind) {
  switch (kind) {
    case ItemKind::kStatic: return "static";
    case ItemKind::kEdit: return "edit";
    case ItemKind::kButton: return "button";
    case ItemKind::kGroupBox: return "group";
    case ItemKind::kRadio: return "radio";
    case ItemKind::kCheck: return "check";
    case ItemKind::kListBox: return "list";
  }
  return "static";
}

// Does nothing when no dialog is open or the open one is not a ModalDialog. The OK click comes
// last because it ends the dialog that the two files describe.
void DumpOpenDialog(const std::string& dir) {
  auto* dialog = dynamic_cast<ModalDialog*>(State().openDialog);
  if (dialog == nullptr) return;
  std::ofstream(dir + "/dialog.txt") << DialogDump(*dialog->body());
  dialog->grab().toImage().convertToFormat(QImage::Format_RGB888).save(QString::fromStdString(dir + "/dialog.ppm"), "PPM");
  if (auto* ok = qobject_cast<QAbstractButton*>(dialog->body()->Item(dialog->okId()))) ok->click();
}

}  // namespace

std::string DialogDump(const BuiltDialog& d) {
  std::string out;
  for (int id : d.ItemIds()) {
    const ItemKind kind = d.KindOf(id);
    const std::string number = std::to_string(id);
    if (kind == ItemKind::kListBox) {
      // A list box gives one line per item, so an empty one leaves no trace in the dump.
      for (const QString& line : d.ListLines(id)) out += number + "\titem\t-\t" + line.toStdString() + "\n";
      continue;
    }
    // A checked radio button with id 7 and text Stop becomes the tab-separated fields 7, radio, 1,
    // Stop.
    const char* checked = kind == ItemKind::kRadio || kind == ItemKind::kCheck ? (d.IsChecked(id) ? "1" : "0") : "-";
    out += number + "\t" + KindName(kind) + "\t" + checked + "\t" + d.ItemText(id).toStdString() + "\n";
  }
  return out;
}

QWidget* ImageWindowOf(Pane* pane) {
  if (pane == nullptr) return nullptr;
  return pane->findChild<qt::ImageWindowWidget*>(QString(), Qt::FindDirectChildrenOnly);
}

// Options are stored as they are read, so after a false return the structure may be partly filled.
// An option that needs a value but stands last fails the i + 1 test and is reported as an unknown
// argument.
bool ParseDriverOptions(int argc, char** argv, DriverOptions* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--autoscan" && i + 1 < argc) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      // An empty value leaves end at the start, and 12x leaves it at the x, so both are refused. A
      // number too large for long comes back as the largest long and fails the range test.
      if (end == argv[i] || *end != '\0' || n < 0 || n > 10000) {
        *error = "--autoscan takes a number of presses from 0 to 10000";
        return false;
      }
      o->autoscan = static_cast<int>(n);
    } else if (a == "--dump" && i + 1 < argc) {
      o->dump = argv[++i];
    } else if (a == "--dialog" && i + 1 < argc) {
      char* end = nullptr;
      const long id = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || (id != 600 && id != 601 && id != 576 && id != 542 && id != 543)) {
        *error = "--dialog takes a Help menu item: 600, 601, 576, 542 or 543";
        return false;
      }
      o->dialog = static_cast<int>(id);
    } else if (a == "--shot") {
      o->shot = true;
    } else {
      *error = "unknown argument: " + a + " (use --autoscan N --dump DIR [--shot])";
      return false;
    }
  }
  // The defaults are -1, so --autoscan 0 counts as given and needs a directory too.
  if ((o->autoscan >= 0 || o->dialog >= 0) && o->dump.empty()) {
    *error = "--autoscan and --dialog need --dump DIR";
    return false;
  }
  if (o->autoscan >= 0 && o->dialog >= 0) {
    *error = "--autoscan and --dialog do not go together";
    return false;
  }
  if (o->autoscan < 0 && o->dialog < 0 && !o->dump.empty()) {
    *error = "--dump goes with --autoscan N or --dialog ID";
    return false;
  }
  if (o->autoscan < 0 && o->shot) {
    *error = "--shot goes with --autoscan N";
    return false;
  }
  return true;
}

void StartDriver(Frame* frame, const DriverOptions& options) {
  if (options.dialog >= 0) {
    QTimer::singleShot(0, frame, [frame, options] {
      // This timer must be set before MenuCommand, which does not return until the modal dialog
      // closes. It fires inside the dialog's own event loop, and its OK click is what lets the
      // next lines run.
      QTimer::singleShot(400, [dir = options.dump] { DumpOpenDialog(dir); });
      frame->MenuCommand(options.dialog);
      frame->close();
    });
    return;
  }
  if (options.autoscan < 0) return;
  QTimer::singleShot(0, frame, [frame, options] {
    for (int press = 1; press <= options.autoscan && !State().bApiExited; ++press) {
      // Looked up again for each press, since the events handled while waiting may have changed
      // the dialog.
      MainDialog* dialog = frame->mainDialog();
      auto* scan = dialog ? qobject_cast<QAbstractButton*>(dialog->Item(504)) : nullptr;
      if (scan == nullptr) break;
      scan->click();
      WaitUntilIdle();
      if (State().bApiExited) break;
      Dump(frame, options, press);
    }
    frame->close();
  });
}

}  // namespace vexa::app
