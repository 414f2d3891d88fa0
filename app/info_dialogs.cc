/*
 * Builds the help dialogs from templates, fills their controls by id with texts in the current
 * language and data from the scanner API, and runs them modally. ModalDialog receives the button
 * ids from its built body: the OK id calls onOk and ends the dialog with code 1, other ids go to
 * onCommand. Every Show function sets its handlers first and then calls Run, which blocks until OK
 * and keeps State().openDialog set meanwhile. Language, clipboard override and open dialog are
 * shared through State().
 */
#include "app/info_dialogs.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/app_api.h"
#include "app/app_state.h"
#include "app/file_walk.h"
#include "app/frame.h"
#include "app/prompter.h"
#include "app/templates.h"
#include "app/texts.h"
#include "platform/file_list.h"

namespace vexa::app {
namespace {

class QtClipboard : public Clipboard {
 public:
  bool SetText(const std::string& text) override {
    QClipboard* c = QGuiApplication::clipboard();
    if (c == nullptr) return false;
    // c_str() makes the copy end at the first NUL byte.
    c->setText(QString::fromUtf8(text.c_str()));
    return true;
  }
};

int Lang() { return State().iLanguage; }

const char* L(const Texts& t) { return InLanguage(t, Lang()); }

// Runs the dialog modally with the open-dialog pointer set for the driver.
int Run(ModalDialog& dialog) {
  // The earlier pointer is put back rather than null, so a dialog opened from within another
  // leaves the outer one registered when it ends.
  QWidget* before = State().openDialog;
  State().openDialog = &dialog;
  const int code = dialog.exec();
  State().openDialog = before;
  return code;
}

const Texts kNoClipboardText = {"Could not Lock Clipboard", "Impossible de verrouiller le Presse-papiers",
                                "No se pudo bloquear el portapapeles", "Nao foi possível bloquear clipboard"};
const Texts kNoClipboardFileList = {"Could not Lock Clipboard", "Impossible de verrouiller le Presse-papiers",
                                    "No se pudo bloquear el portapapeles", "Nao foi poss¡vel bloquear clipboard"};
const Texts kClipboardCaption = {"Warning", "Warning", "Advertencia", "Aviso"};

void CopyLines(ModalDialog* dialog, const std::vector<std::string>& lines, const Texts& refusal) {
  // The lines are joined by ClipboardText. The refusal box is owned by the dialog, and the dialog
  // stays open after it.
  if (!TheClipboard().SetText(ClipboardText(lines)))
    Prompt().MessageBox(dialog, L(refusal), L(kClipboardCaption), 0);
}

std::vector<std::string> DiagnosticsLines() {
  // The driver is told 4096 bytes while the buffer has 4100, all zero. Even a text filling all
  // 4096 is then followed by a NUL, where SplitDeviceText stops.
  std::vector<char> text(4100, 0);
  Api().GetScannerDiagnostics(text.data(), 4096);
  return SplitDeviceText(text.data(), text.size());
}

// Walks the tree anew on each call, so a clipboard copy can differ from the rows on screen if
// files changed while the dialog was open.
std::vector<std::string> FileListLines() {
  FileList list;
  list.Walk(platform::FileListRoot());
  return SplitDeviceText(list.buffer().data(), list.buffer().size());
}

}  // namespace

Clipboard& TheClipboard() {
  static QtClipboard qt;
  // Looked up at each use, so SetClipboard also takes effect while a dialog is open.
  return State().clipboard != nullptr ? *State().clipboard : qt;
}
// State() keeps only the pointer. The caller remains the owner and must set null before its object
// is destroyed.
void SetClipboard(Clipboard* clipboard) { State().clipboard = clipboard; }

// The body is created as a child of the dialog, so Qt deletes it along with the dialog and no
// delete is needed here.
ModalDialog::ModalDialog(const DialogTemplate& t, int okId, QWidget* owner)
    : QDialog(owner), body_(new BuiltDialog(t, this)), okId_(okId) {
  setModal(true);
  if (t.title != nullptr) setWindowTitle(QString::fromUtf8(t.title));
  setFixedSize(body_->size());
  // The handlers are looked up at the moment of the click, so callers can assign onOk and
  // onCommand after construction. An id without a handler is ignored.
  body_->onCommand = [this](int id) {
    if (id == okId_) {
      // Runs before done(1), while the dialog and the caller's locals are still in use; the sensor
      // dialog stops its timer here.
      if (onOk) onOk();
      done(1);
    } else if (onCommand) {
      onCommand(id);
    }
  };
}

ModalDialog::~ModalDialog() {
  // After Run the pointer has already been restored. This covers a dialog destroyed while still
  // registered, and the comparison leaves another dialog's entry alone.
  if (State().openDialog == this) State().openDialog = nullptr;
}

std::string SupportedScannerList(int32_t mask) {
  static const struct {
    uint32_t bit;
    const char* text;
  } kRows[] = {{0x1, "Vexa 1300, "}, {0x2, "Vexa 1350, "}, {0x4, "QV810, "},  {0x8, "QV610, "},    {0x10, "QV710, "},
               {0x20, "QV710R, "},   {0x40, "QV620, "},     {0x80, "QV630, "}, {0x100, "QV840, "}, {0x200, "PK15, "},
               {0x400, "QV640, "},   {0x800, "LT150/LT160, "}, {0x1000, "HN3600, "}};
  std::string list;
  // Rows are added in bit order and each keeps its trailing ", ". Mask 16320 is 0x3FC0, bits 6 to
  // 13: it gives the seven names from "QV620, " to "HN3600, ", and 0x2000 adds nothing because it
  // has no row.
  for (const auto& row : kRows)
    if (static_cast<uint32_t>(mask) & row.bit) list += row.text;
  return list;
}

int ShowAboutDialog(QWidget* owner) {
  ModalDialog dialog(AboutTemplate(Lang()), 522, owner);
  BuiltDialog* d = dialog.body();
  d->SetItemText(517, Lang() == kEnglish ? "Kelvane.exe" : "KELVANE.exe");
  d->SetItemText(518, "Orvanta Corp. check scanner programming interface demonstration");
  d->SetItemText(519, "    -------------------------------------");
  static const Texts k520 = {"Scanners Supported by Orvanta and this API",
                             "Scanners pris en charge par Orvanta et cette API",
                             "Escàneres soportados por Orvanta y esta API", "Scanners suportados por Orvanta e esta API"};
  d->SetItemText(520, L(k520));
  d->SetItemText(521, SupportedScannerList(Api().GetScannerSupportedMask()).c_str());
  return Run(dialog);
}

int ShowScannerInfoDialog(QWidget* owner) {
  // The English template is used for every language; the five text rows are replaced below with
  // translated ones.
  ModalDialog dialog(AboutTemplate(kEnglish), 522, owner);
  BuiltDialog* d = dialog.body();
  // Emptied first so that a failed GetScannerInfo leaves blank rows instead of the template's
  // texts.
  for (int id = 517; id <= 521; ++id) d->SetItemText(id, "");
  uint8_t adapter = 0, target = 0;
  char vendor[VEXA_SCANNER_TEXT_SIZE] = {}, product[VEXA_SCANNER_TEXT_SIZE] = {}, release[VEXA_SCANNER_TEXT_SIZE] = {};
  const int32_t r = Api().GetScannerInfo(&adapter, &target, vendor, product, release, 0);
  if (r < 0) {
    // The error is reported before the dialog runs, and the dialog then still opens with its blank
    // rows.
    ShowStatusError(r, L(text::kNoScannerInfo));
  } else {
    // Ends each text within its array even if the driver filled it completely, since %s reads up
    // to a NUL.
    vendor[sizeof vendor - 1] = product[sizeof product - 1] = release[sizeof release - 1] = '\0';
    // One byte longer than the serial number, so a full-length one keeps all its characters and
    // still gets a terminator.
    char serial[VEXA_SERIAL_SIZE + 1] = {};
    int32_t documents = 0, runTime = 0;
    Api().GetScannerSerialNumber(serial, &documents, &runTime);
    serial[VEXA_SERIAL_SIZE] = '\0';
    // All four translations of a row must keep the same conversions in the same order, because
    // they share one argument list and the compiler's check is switched off below.
    static const Texts k517 = {"Vendor  %s", "Vendeur  %s", "Vendedor  %s", "Vendedor  %s"};
    static const Texts k518 = {"Product %s", "Produit %s", "Producto %s", "Produto %s"};
    static const Texts k519 = {"Firmware v%s, OVXAPI Version %d, ScannerSupportedMask %x",
                               "Firmware v%s, OVXAPI Version %d, Scanner appuyé masque %x",
                               "Firmware v%s, OVXAPI Versión %d, Scanner apoyado màscara %x",
                               "Firmware v%s, OVXAPI Versao %d, Scanner compatível màscara %x"};
    static const Texts k520 = {"SCSI ID: Adapter=%d, Target=%d", "SCSI ID: Adaptateur=%d, Cible=%d",
                               "SCSI ID: Adaptator=%d, Dispositivo=%d", "SCSI ID: Adaptator=%d, Dispositivo=%d"};
    static const Texts k521 = {"Serial Number %s, Doc# %d, Time %d", "Numéro de série %s, Document# %d, Temps %d",
                               "Número de serie %s, Documento# %d, Tiempo %d",
                               "Número de série %s, Documento# %d, Tempo %d"};
    // The formats are this program's own; the texts from the device are
    // only arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    char line[700];
    std::snprintf(line, sizeof line, L(k517), vendor);
    d->SetItemText(517, line);
    std::snprintf(line, sizeof line, L(k518), product);
    d->SetItemText(518, line);
    // The mask is cast because %x takes an unsigned value; 16320 is shown as 3fc0.
    std::snprintf(line, sizeof line, L(k519), release, Api().GetApiVersion(),
                  static_cast<unsigned>(Api().GetScannerSupportedMask()));
    d->SetItemText(519, line);
    std::snprintf(line, sizeof line, L(k520), static_cast<int>(adapter), static_cast<int>(target));
    d->SetItemText(520, line);
    std::snprintf(line, sizeof line, L(k521), serial, documents, runTime);
    d->SetItemText(521, line);
#pragma GCC diagnostic pop
  }
  return Run(dialog);
}

const std::vector<SensorBox>& SensorBoxes(int kind) {
  // Bits whose boxes the templates lack (411, 412, 413, 417, 418; 564,
  // 565) are set too: the id helpers do nothing for them.
  static const std::vector<SensorBox> kFirst = {{411, 0x2},    {412, 0x4},    {413, 0x8},     {414, 0x10},
                                                {415, 0x20},   {416, 0x40},   {417, 0x80},    {418, 0x200},
                                                {419, 0x400},  {420, 0x800},  {421, 0x1000},  {422, 0x2000},
                                                {423, 0x20000}, {424, 0}};
  static const std::vector<SensorBox> kHN3600 = {{560, 0x1},   {562, 0x4},   {563, 0x8},   {564, 0x10},
                                                 {565, 0x20},  {566, 0x40},  {567, 0x80},  {568, 0x100},
                                                 {569, 0x200}, {570, 0x400}, {571, 0x800}, {572, 0x1000},
                                                 {574, 0x4000}};
  // Built once, on first use: box 480 gets 0x1, 481 gets 0x2, and so on up to 497 with 0x20000.
  static const std::vector<SensorBox> kQV910 = [] {
    std::vector<SensorBox> boxes;
    for (int i = 0; i < 18; ++i) boxes.push_back({480 + i, 1u << i});
    return boxes;
  }();
  return kind == 1 ? kHN3600 : kind == 2 ? kQV910 : kFirst;
}

int ShowSensorsDialog(QWidget* owner, int kind) {
  static constexpr int kOk[] = {425, 575, 498};
  // Must come before kOk is indexed. A kind outside 0 to 2 shows the first-generation view.
  kind = kind >= 0 && kind < 3 ? kind : 0;
  ModalDialog dialog(SensorsTemplate(kind), kOk[kind], owner);
  BuiltDialog* d = dialog.body();
  QTimer timer;
  timer.setInterval(250);
  // Each tick reads one status word and sets every box from it. The first tick comes 250 ms after
  // the start, so until then the boxes stay as the template built them.
  QObject::connect(&timer, &QTimer::timeout, &dialog, [d, kind] {
    // Zero at first, so a sensor call that writes nothing clears the boxes instead of showing a
    // random value.
    uint32_t word = 0;
    if (kind == 0) word = static_cast<uint32_t>(Api().GetParam(224));
    else if (kind == 1) Api().HN3600GetSensors(&word);
    else Api().QV910Sensors(&word);
    for (const SensorBox& box : SensorBoxes(kind))
      d->CheckButton(box.id, box.bit == 0 ? (word & 0x80000000u) != 0 : (word & box.bit) != 0);
  });
  // Stopped before the dialog closes, so the scanner is not read again after OK.
  dialog.onOk = [&timer] { timer.stop(); };
  timer.start();
  return Run(dialog);
}

int ShowDiagnosticsDialog(QWidget* owner) {
  ModalDialog dialog(DlgBoxTemplate(), 551, owner);
  BuiltDialog* d = dialog.body();
  // As the default button, OK also answers the Enter key.
  if (auto* ok = qobject_cast<QPushButton*>(d->Item(551))) ok->setDefault(true);
  static const Texts k552 = {"Clipboard", "Presse-papier", "Portapapeles", "Clipboard"};
  d->SetItemText(552, L(k552));
  for (const std::string& line : DiagnosticsLines()) d->AddListLine(550, QString::fromLatin1(line.c_str()));
  dialog.onCommand = [&dialog](int id) {
    // Asks the scanner again, so the copy holds the diagnostics at the time of the click, not
    // those listed at opening.
    if (id == 552) CopyLines(&dialog, DiagnosticsLines(), kNoClipboardText);
  };
  return Run(dialog);
}

int ShowFileListDialog(QWidget* owner) {
  ModalDialog dialog(DlgBoxTemplate(), 551, owner);
  // Button 552 keeps the template's caption in every language here, unlike in the diagnostics
  // dialog.
  BuiltDialog* d = dialog.body();
  if (auto* ok = qobject_cast<QPushButton*>(d->Item(551))) ok->setDefault(true);
  for (const std::string& line : FileListLines()) d->AddListLine(550, QString::fromUtf8(line.c_str()));
  dialog.onCommand = [&dialog](int id) {
    if (id == 552) CopyLines(&dialog, FileListLines(), kNoClipboardFileList);
  };
  return Run(dialog);
}

}  // namespace vexa::app
