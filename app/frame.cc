/*
 * Brings the application up, turns menu choices and device events into API calls or dialog
 * commands, and shuts it down again. StartKelvane sets the language and the platform hooks, then
 * builds a Frame, whose Create allocates the image buffers and starts the API before ShowWindows
 * adds the panel, the main dialog and the panes. The callbacks and the frame meet in State(): a
 * callback finds the dialog there and posts a command id to it. Destroy ends the session once,
 * whether it is reached from a failed Create or from closing the window.
 */
#include "app/frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QScreen>
#include <QThread>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "app/app_api.h"
#include "app/app_state.h"
#include "app/info_dialogs.h"
#include "app/main_dialog.h"
#include "app/prompter.h"
#include "app/templates.h"
#include "app/texts.h"
#include "display/qt/vexa_qt.h"
#include "platform/dialogs.h"
#include "platform/folders.h"
#include "platform/language.h"
#include "platform/messages.h"

namespace vexa::app {
namespace {

constexpr const char* kFrameTitle = "Vadoduzi's Stravolin Demonstration";

// Reads iLanguage at each call, so a changed language shows in the next text that is looked up.
const char* Lang(const Texts& t) { return InLanguage(t, State().iLanguage); }

// Loads the pointer once, so the test and the call see the same value. With no dialog set, before
// it exists or after Destroy has cleared it, the command is dropped.
void PostToDialog(int id) {
  if (MainDialog* dialog = State().mainDialog.load()) dialog->Post(id);
}

// The "INITWAIT" dialog while the API starts; shown at once.
std::unique_ptr<BuiltDialog> ShowInitWait(QWidget* owner) {
  auto dialog = std::make_unique<BuiltDialog>(InitWaitTemplate(), owner);
  dialog->setWindowFlags(Qt::Dialog);
  // A command only hides the dialog. The unique_ptr still owns it, so the caller's reset() stays
  // valid after the user has dismissed it.
  dialog->onCommand = [d = dialog.get()](int) { d->hide(); };
  dialog->show();
  // The API start that follows blocks this thread, so pending events are handled here to give the
  // dialog a chance to be drawn first.
  QCoreApplication::processEvents();
  return dialog;
}

// Falls back to "." when the folder cannot be read or its path does not fit the array, so the
// firmware path built from it is then relative.
std::string CurrentFolder() {
  char folder[4096];
  if (getcwd(folder, sizeof folder) == nullptr) return ".";
  return folder;
}

}  // namespace

// ---- panes -------------------------------------------------------------

Pane::Pane(QWidget* parent, int slot) : QFrame(parent), slot_(slot) {
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);
}

// After Destroy has closed the slot, open_ is false and this does nothing.
Pane::~Pane() { CloseSlot(); }

void Pane::CloseSlot() {
  if (!open_) return;
  // Cleared before the API call, so a resize or a second close that arrives during it finds the
  // slot already closed.
  open_ = false;
  Api().CloseImageWindow(static_cast<int16_t>(slot_));
}

void Pane::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // Resizes also arrive while the pane is being placed and shown, before StartImageWindow has
  // succeeded. The open_ test keeps those from reaching a slot that does not exist yet.
  if (open_) Api().SizeImageWindow(static_cast<int16_t>(slot_));
}

// ---- frame -------------------------------------------------------------

Frame::Frame() : client_(new QWidget(this)) {
  setWindowTitle(QString::fromUtf8(kFrameTitle));
  setCentralWidget(client_);
  client_->setAutoFillBackground(true);
  QPalette p = client_->palette();
  p.setColor(QPalette::Window, QColor(192, 192, 192));  // light gray
  client_->setPalette(p);
  // The panes depend on the size of the client, not of the frame, so the client's own resize
  // events are watched in eventFilter.
  client_->installEventFilter(this);
  BuildMenu();
  State().frameWindow = this;
}

Frame::~Frame() {
  // The dialog goes first, while State().frameWindow is still set and the child widgets still
  // exist; Qt deletes those later, in the base destructor.
  dialog_.reset();
  // Cleared only if it still names this frame, so a frame created later keeps its entry.
  if (State().frameWindow == this) State().frameWindow = nullptr;
}

// Labels carry the languages side by side, so the menu is built once and does not depend on
// iLanguage. Every action ends in MenuCommand with its id.
void Frame::BuildMenu() {
  struct Item {
    int id;
    const char* text;
  };
  static const Item kHelp[] = {
      {600, "&Scanner Info Informations sur le scanneur Información del Escáner Informações do Scanner"},
      {540, "AutoScanMicr Numérisation automatique des caractères magnétiques Búsqueda Automática de MICR "
            "Captura  automática de CMC7"},
      {601, "&About Informations Acerca de Sobre"},
      {576, "Sensors Capteurs Sensores Sensores"},
      {542, "&DiagnosticDialog Dialogue de diagnostic Dialogo de Diagnóstico Relatório diagnóstico"},
      {543, "&FileList Liste des fichiers Lista de archivos Lista de arquivos"},
  };
  QMenu* help = menuBar()->addMenu(QString::fromUtf8("&Help--Aide--Ayuda--Ajuda"));
  for (size_t i = 0; i < std::size(kHelp); ++i) {
    if (i > 0) help->addSeparator();
    QAction* a = help->addAction(QString::fromUtf8(kHelp[i].text));
    a->setData(kHelp[i].id);
    const int id = kHelp[i].id;
    connect(a, &QAction::triggered, this, [this, id] { MenuCommand(id); });
  }
  QMenu* micr = menuBar()->addMenu(QStringLiteral("&MICR"));
  QAction* e13b = micr->addAction(QStringLiteral("E13B"));
  e13b->setData(607);
  connect(e13b, &QAction::triggered, this, [this] { MenuCommand(607); });
  micr->addSeparator();
  QAction* cmc7 = micr->addAction(QStringLiteral("CMC7"));
  cmc7->setData(608);
  connect(cmc7, &QAction::triggered, this, [this] { MenuCommand(608); });
}

// Also callable without the menu, as the id is all it needs. An unknown id does nothing.
void Frame::MenuCommand(int id) {
  AppState& s = State();
  switch (id) {
    case 540:
      // The range is over the index set by SetupScannerDefaults. A product starting with "LT150"
      // gives 10 and gets the callback; a scanner with code 3600 gives 11 and gets the box
      // instead.
      if (s.iGuiModel >= 5 && s.iGuiModel <= 10) {
        Api().SetParam(111, 1);
        Api().SetParam(109, 5000);
        Api().SetCallBack(0x100000, cbMicrReady);
      } else {
        Prompt().MessageBox(this, Lang(text::kNoCallbacks), Lang(text::kWarning), 0);
      }
      break;
    case 607:
      // The same value SetupScannerDefaults sets, so E13B is in force until CMC7 is chosen.
      Api().SetParam(2, 1);
      break;
    case 608:
      Api().SetParam(2, 0);
      break;
    case 600:
      ShowScannerInfoDialog(this);
      update();
      break;
    case 601:
      ShowAboutDialog(this);
      update();
      break;
    case 576: {
      const int32_t model = Api().GetParam(167);
      ShowSensorsDialog(this, model == 3600 ? 1 : model == 910 ? 2 : 0);
      update();
      break;
    }
    case 542:
      ShowDiagnosticsDialog(this);
      break;
    case 543:
      ShowFileListDialog(this);
      break;
    default:
      break;
  }
}

// The event is passed on after the layout, so the client still handles its own resize.
bool Frame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == client_ && event->type() == QEvent::Resize) Layout();
  return QMainWindow::eventFilter(watched, event);
}

// The client can be resized before ShowWindows has made the children, hence the null tests. Halves
// are rounded down: a client 701 high gives two panes of 350 and leaves its last row uncovered.
void Frame::Layout() {
  const QRect r = client_->rect();
  const int half = r.height() / 2;
  if (pane1_ != nullptr) pane1_->setGeometry(r.left() + kPanelWidth, r.top(), r.width() - kPanelWidth, half);
  if (pane2_ != nullptr) pane2_->setGeometry(r.left() + kPanelWidth, half, r.width() - kPanelWidth, half);
  if (panel_ != nullptr) panel_->setGeometry(0, 0, kPanelWidth, r.height());
}

// The order matters: buffers, the parameters set ahead of Init, Init itself, then the settings
// that need a started API. Each failure shows its box, calls Destroy and returns false.
bool Frame::Create() {
  AppState& s = State();
  AppApi& api = Api();
  s.ImageBuffer1 = static_cast<uint8_t*>(api.AllocateBuffer(kImageBufferBytes));
  s.ImageBuffer2 = static_cast<uint8_t*>(api.AllocateBuffer(kImageBufferBytes));
  // Both buffers or neither: the one that was allocated is freed, and both pointers are cleared so
  // that the shared state never keeps a freed address.
  if (s.ImageBuffer1 == nullptr || s.ImageBuffer2 == nullptr) {
    if (s.ImageBuffer1 != nullptr) api.FreeBuffer(s.ImageBuffer1);
    if (s.ImageBuffer2 != nullptr) api.FreeBuffer(s.ImageBuffer2);
    s.ImageBuffer1 = s.ImageBuffer2 = nullptr;
    Prompt().MessageBox(this,
                        "Memory Allocation Error\nErreur d'allocation de mémoire\nError de asignación de memoria\n"
                        "Erro de alocaçao de memória",
                        "Init Buffers\tInitialiser tampons\nInicialice buffers\ninicializar buffers", 0);
    Destroy();  // closed during its creation
    return false;
  }
  api.SetParam(201, 0);
  api.SetParam(165, 2);
  auto wait = ShowInitWait(this);
  api.SetParamString(135, "NOINI");
  api.SetParamString(158, "610");
  int32_t r = api.Init();
  // Takes the waiting dialog away before a question or an error box can appear.
  wait.reset();
  if (r < 0) {
    const int32_t answer = Prompt().MessageBox(
        this,
        "Try Initializing scanner with local firmware?\nEssayez Initialisation scanner avec le firmware local?\n"
        "Pruebe inicializar el escáner con el firmware local?\nQuer inicializar Scanner con firmware local?",
        "Quit Kelvane?\tQuitter la KELVANE?\tDejar Kelvane?\tSair do kelvane?",
        platform::kMbYesNo | platform::kMbIconQuestion);
    if (answer == platform::kIdYes) {
      std::string firmware = CurrentFolder();
      // The slash is added only when missing: "/opt/x" gives "/opt/x/QV620Firmware.bin", while "/"
      // gives "/QV620Firmware.bin".
      if (firmware.empty() || firmware.back() != '/') firmware += '/';
      firmware += "QV620Firmware.bin";
      api.SetParamString(138, firmware.c_str());
      wait = ShowInitWait(this);
      r = api.Init();
      wait.reset();
    }
  }
  // Reached with a negative r when the user declined the second try or when that try failed too; r
  // then holds the result of the last Init.
  if (r < 0) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "VEXAInit => %d.  Is the scanner on and connected?\nVEXAInit => %d.  Est-Scanner et connecté?\n"
                  "VEXAInit => %d El escáner está en ON y conectado?\nVEXAInit=> %d O scanner está ligado e conectado?",
                  r, r, r, r);
    Prompt().MessageBox(nullptr, text, "START", 0);
    Destroy();
    return false;
  }
  api.SetParam(31, 0);
  api.SetParam(32, 0);
  api.SetParam(160, 1);
  // Read back rather than assumed, so iScanBatch holds what the API reports after the request for
  // 1.
  s.iScanBatch = api.GetParam(160);
  SetupScannerDefaults();
  static const struct {
    int32_t id, value;
  } kFixed[] = {{157, 1},   {212, 15},  {146, 0xA01AC4}, {147, 450}, {148, 750}, {149, 150}, {150, 200},
                {151, 1200}, {152, 5},  {153, 60},       {154, 20},  {155, 24},  {156, 3}};
  for (const auto& p : kFixed) api.SetParam(p.id, p.value);
  if (api.GetParam(167) == 3600) {
    api.SetCallBack(0x20000000, cbStartButton);
    api.SetParam(218, 6);
  }
  return true;
}

// The frame is shown first so that the client has its real size when the children are placed. A
// false return leaves the children made so far to the frame's destructor.
bool Frame::ShowWindows() {
  AppApi& api = Api();
  show();
  const QRect r = client_->rect();
  panel_ = new QWidget(client_);
  panel_->setAutoFillBackground(true);
  QPalette p = panel_->palette();
  p.setColor(QPalette::Window, QColor(128, 128, 128));  // gray
  panel_->setPalette(p);
  panel_->setGeometry(0, 0, kPanelWidth, r.height());
  panel_->show();
  dialog_ = std::make_unique<MainDialog>(MainDialogTemplate(api.GetParam(230) != 0), panel_, this);
  dialog_->Initialise();
  dialog_->move(0, 0);
  dialog_->show();
  pane1_ = new Pane(client_, 1);
  pane1_->setGeometry(r.left() + kPanelWidth, r.top(), r.width() - kPanelWidth, r.height() / 2);
  pane1_->show();
  if (api.StartImageWindow(qt::WindowHandle(pane1_), 1) != 0) {
    Prompt().MessageBox(nullptr, "Unable to create display windows\nImpossible de créer affichage windows",
                        "ERROR: Display", 0);
    return false;
  }
  // Set only after the API has accepted the window; from here on resizing and closing the pane
  // reach the slot.
  pane1_->open_ = true;
  pane2_ = new Pane(client_, 2);
  pane2_->setGeometry(r.left() + kPanelWidth, r.height() / 2, r.width() - kPanelWidth, r.height() / 2);
  pane2_->show();
  if (api.StartImageWindow(qt::WindowHandle(pane2_), 2) != 0) {
    Prompt().MessageBox(nullptr,
                        "Unable to create display windows\nImpossible de créer affichage windows\n"
                        "No se puede crear ventanas de visualización\nNo se puede crear ventanas de visualización",
                        "ERROR: Display", 0);
    return false;
  }
  pane2_->open_ = true;
  if (api.GetParam(167) == 910) {
    api.SetParam(319, 3);
    api.SetCallBack(2, cbSmartButton2);
  }
  return true;
}

void Frame::closeEvent(QCloseEvent* event) {
  AppState& s = State();
  if (s.lDocsLeft > 0 || s.bInScanOne || s.bScanPending) {
    // The window procedures are re-entered from inside the scan: the API
    // stays up until the current document is done, then the loop closes
    // the frame again.
    s.bClosePending = true;
    // Removes one of the three reasons to wait. A further close is still put off while bInScanOne
    // or bScanPending is set.
    s.lDocsLeft = 0;
    event->ignore();
    return;
  }
  Destroy();
  event->accept();
}

void Frame::Destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  AppState& s = State();
  // Cleared before Exit, so a device callback that arrives during the shutdown finds no dialog to
  // post to.
  s.mainDialog = nullptr;
  Api().Exit();
  s.bApiExited = true;
  if (pane1_ != nullptr) pane1_->CloseSlot();
  if (pane2_ != nullptr) pane2_->CloseSlot();
  // The quit message, for the message loop that runs; with none running (a
  // start that failed) there is nothing to end, and a quit left pending
  // would end the next loop at once.
  if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(0);
}

// ---- the frame's services ------------------------------------------------

void SetFrameTitle(const std::string& text) {
  if (QWidget* frame = State().frameWindow) frame->setWindowTitle(QString::fromUtf8(text.c_str()));
}

void ShowStatusError(int32_t status, const char* caption) {
  if (status >= 0) return;
  const int language = State().iLanguage;
  char text[600];
  if (const char* message = StatusMessageText(status, language))
    std::snprintf(text, sizeof text, "(%4d)  %s", status, message);
  else
    std::snprintf(text, sizeof text, InLanguage(text::kUnknownStatusBox, language), status);
  const char* shown = caption != nullptr && caption[0] != '\0' ? caption : InLanguage(text::kDefaultErrorCaption, language);
  Prompt().MessageBox(nullptr, text, shown, 0);
}

// Needs a started API, as it asks for the scanner's texts and code. A failed query is reported but
// does not stop the setup: an empty product text matches no name, and the model then comes from
// ScannerType, parameter 167 or the default 0.
int SetupScannerDefaults() {
  AppState& s = State();
  AppApi& api = Api();
  uint8_t adapter = 0, target = 0;
  char vendor[VEXA_SCANNER_TEXT_SIZE] = {}, product[VEXA_SCANNER_TEXT_SIZE] = {}, release[VEXA_SCANNER_TEXT_SIZE] = {};
  const int32_t info = api.GetScannerInfo(&adapter, &target, vendor, product, release, 0);
  if (info < 0) ShowStatusError(info, Lang(text::kNoScannerInfo));
  product[sizeof product - 1] = '\0';
  const size_t length = std::strlen(product);
  // Reads the text at a position only as far as it goes.
  auto at = [&](size_t pos, const char* what) {
    const size_t n = std::strlen(what);
    return pos + n <= length && std::memcmp(product + pos, what, n) == 0;
  };
  // Lets one letter stand for several: 'Q' accepts Q, V or v, and any other value accepts P, K or
  // k. The digits must follow at once.
  auto family = [&](size_t pos, char first, const char* digits) {
    if (pos >= length) return false;
    const char c = product[pos];
    const bool lead = first == 'Q' ? (c == 'Q' || c == 'V' || c == 'v') : (c == 'P' || c == 'K' || c == 'k');
    return lead && at(pos + 1, digits);
  };
  s.iGuiModel = -1;
  // The first position with a match ends the search; within one position a later test overrides an
  // earlier one. For "QV620", position 0 fails because "620" does not follow the Q, and position 1
  // matches V plus "620", giving 5. ScannerType 724 overrides any name at position 0.
  for (size_t pos = 0; pos < 20 && s.iGuiModel == -1; ++pos) {
    int model = -1;
    if (at(pos, "V1300")) model = 0;
    if (at(pos, "V1350")) model = 1;
    if (at(pos, "QV810") || at(pos, "QV811") || at(pos, "QV710")) model = 2;
    if (family(pos, 'Q', "610") || family(pos, 'Q', "615")) model = 3;
    if (family(pos, 'Q', "620")) model = 5;
    if (family(pos, 'Q', "630")) model = 6;
    if (family(pos, 'Q', "840")) model = 7;
    if (family(pos, 'P', " 15")) model = 8;
    if (family(pos, 'Q', "640")) model = 9;
    if (at(0, "LT150") || at(0, "LT160")) model = 10;
    if (api.ScannerType() == 724) model = 4;
    s.iGuiModel = model;
  }
  const int32_t code = api.GetParam(167);
  // These two codes win over whatever the product text gave. An unrecognised scanner ends as 0, so
  // iGuiModel is never left at -1.
  if (code == 3600) s.iGuiModel = 11;
  else if (code == 910) s.iGuiModel = 12;
  else if (s.iGuiModel == -1) s.iGuiModel = 0;

  s.iMicrFont = 1;
  s.iResolutionDpi = 200;
  api.SetParam(111, 0);
  api.SetParam(116, 0);
  api.SetParam(107, 2);
  s.iFrontThreshold = 9;
  s.iDoubleFeedMode = 2;
  api.SetParam(109, 500);
  // For these codes both values change together: code 610 ends with mode 0 and parameter 109 at
  // 4000 instead of 2 and 500. Parameter 7 is sent afterwards so that it carries the final mode.
  if (code == 610 || code == 618 || code == 15 || code == 150 || code == 160) {
    s.iDoubleFeedMode = 0;
    api.SetParam(109, 4000);
  }
  api.SetParam(7, s.iDoubleFeedMode);
  s.iImageType = 4;
  s.lScanNumber = 1;
  s.iEndorse = 0;
  s.iSortOn = 0;
  api.SetParam(116, 0);
  // Index 4 gives 0, while 5 and above, including 11 and 12, give 1.
  api.SetParam(45, s.iGuiModel > 4 ? 1 : 0);
  ShowStatusError(api.SetParam(2, 1), Lang(text::kMicrTypeCaption));
  ShowStatusError(api.SetParam(6, 1), Lang(text::kDpiCaption));
  ShowStatusError(api.SetParam(11, s.iFrontThreshold), Lang(text::kFrontThresholdCaption));
  ShowStatusError(api.SetParam(12, 8), Lang(text::kRearThresholdCaption));
  api.SetParam(108, 64);
  return s.iGuiModel;
}

// ---- callbacks -----------------------------------------------------------

int32_t cbSmartButton2(uintptr_t) {
  platform::OutputDebugString("Kelvane QV910 Button Pressed AA");
  PostToDialog(499);
  return 0;
}

int32_t cbStartButton(uintptr_t) {
  // A press while documents are still to be scanned is ignored, so it cannot post a second start.
  if (State().lDocsLeft != 0) return 0;
  platform::OutputDebugString(Lang(text::kStartButtonDebug));
  PostToDialog(504);
  return 0;
}

int32_t cbMicrReady(uintptr_t) {
  char line[100];
  Api().GetMICR(line, sizeof line);
  platform::OutputDebugString("QV610_MICRCallBack");
  PostToDialog(536);
  return 0;
}

int32_t cbSortPocket(uintptr_t) {
  char line[100];
  const int32_t docId = Api().GetMICR(line, sizeof line);
  // Acts at once instead of posting to the dialog. Create leaves parameter 32 at 0, so nothing
  // happens until it is set to 1, and the API may lack this entry. Ids 1, 5 and 9 go to pocket 1;
  // 2, 3, 4 and negative results go to 0.
  if (Api().GetParam(32) == 1 && Api().HN3600SetPocket != nullptr)
    Api().HN3600SetPocket(docId, docId % 4 == 1 ? 1 : 0);
  return 0;
}

// ---- start-up ------------------------------------------------------------

void InstallPlatformHooks() {
  platform::SetPumpMessagesHook([] {
    // Only the window thread dispatches the window's messages.
    if (QCoreApplication::instance() != nullptr && QThread::currentThread() == QCoreApplication::instance()->thread())
      QCoreApplication::processEvents();
  });
  platform::SetMessageBoxHook([](const char* text, const char* caption, uint32_t kind) {
    // Null texts become empty ones before they reach the prompter, and the box has no owner
    // window.
    return Prompt().MessageBox(nullptr, text ? text : "", caption ? caption : "", kind);
  });
  platform::SetMessageBeepHook([](uint32_t) { Prompt().Beep(); });
}

// StartKelvane does not call this, even when it returns nullptr, so removing the hooks is left to
// its caller.
void RemovePlatformHooks() {
  platform::SetPumpMessagesHook(nullptr);
  platform::SetMessageBoxHook(nullptr);
  platform::SetMessageBeepHook(nullptr);
}

std::unique_ptr<Frame> StartKelvane() {
  AppState& s = State();
  const uint16_t languageId = platform::SystemLanguageId();
  // Set before the frame exists, because the boxes shown during its creation already look up their
  // texts by language.
  s.iLanguage = LanguageOfId(languageId);
  char line[64];
  std::snprintf(line, sizeof line, "iLanguage %d  (iLang %x)", s.iLanguage.load(), languageId);
  platform::OutputDebugString(line);
  InstallPlatformHooks();
  qt::InstallImageWindowHost();
  auto frame = std::make_unique<Frame>();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect g = screen->geometry();
    frame->setGeometry(0, 0, static_cast<int16_t>(g.width()), static_cast<int16_t>(g.height()));
  }
  // On either failure the unique_ptr deletes the frame on return, and the user has already seen
  // the box.
  if (!frame->Create()) return nullptr;
  if (!frame->ShowWindows()) return nullptr;
  return frame;
}

}  // namespace vexa::app
