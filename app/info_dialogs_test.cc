/*
 * Opens the help dialogs over the fake scanner API, clicks their real buttons, and checks texts,
 * check boxes, clipboard and message boxes. A modal dialog blocks its caller, so the work to be
 * done inside is queued with a single-shot timer before the dialog is opened; Dialogs::Open does
 * this for most tests and finds the dialog through State().openDialog. Other tests cover the
 * splitting of device text, the file name patterns, the walk over a temporary tree, and the dialog
 * dump. The clipboard override and the environment variables changed here are shared by the whole
 * process, so they are put back afterwards.
 */
#include "app/info_dialogs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QPushButton>
#include <QTimer>
#include <map>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "app/autoscan.h"
#include "app/file_walk.h"
#include "app/frame.h"
#include "app/templates.h"
#include "app/testing/fake_api.h"
#include "app/texts.h"

namespace vexa::app {
namespace {

using testing::F;

class RecordingClipboard : public Clipboard {
 public:
  bool SetText(const std::string& t) override {
    // A refusal leaves text as it was, so a test can clear it and see that nothing was copied.
    if (refuse) return false;
    text = t;
    ++copies;
    return true;
  }
  bool refuse = false;
  std::string text;
  int copies = 0;
};

class Dialogs : public testing::FakeApiTest {
 protected:
  void SetUp() override {
    testing::FakeApiTest::SetUp();
    SetClipboard(&clipboard_);
  }
  void TearDown() override {
    // State() holds a plain pointer to clipboard_, which dies with the fixture, so it must be
    // cleared here.
    SetClipboard(nullptr);
    testing::FakeApiTest::TearDown();
  }
  // Opens the dialog of a menu item; `inside` runs while it is open and
  // presses OK at its end. Returns the dialog's end code through the
  // frame's menu (1 expected).
  void Open(int menu, const std::function<void(ModalDialog*)>& inside) {
    bool ran = false;
    // The function queues itself again until the dialog is visible, because Run registers the
    // pointer before exec() shows the window. Capturing locals by reference works because
    // MenuCommand below does not return before the dialog has ended.
    std::function<void()> attempt = [&] {
      auto* d = dynamic_cast<ModalDialog*>(State().openDialog);
      if (d == nullptr || !d->isVisible()) {
        QTimer::singleShot(5, attempt);  // not up yet
        return;
      }
      inside(d);
      ran = true;
      // `inside` may already have pressed OK, as the sensor tests do. The dialog is then hidden
      // but still registered, since Run has not returned yet, and the visibility test prevents a
      // second click.
      if (State().openDialog == d && d->isVisible()) Ok(d);
    };
    QTimer::singleShot(0, attempt);
    frame_->MenuCommand(menu);
    // Catches a dialog that ended before `inside` had run.
    EXPECT_TRUE(ran);
    EXPECT_EQ(State().openDialog, nullptr);
  }
  // Uses a real mouse click, so the press passes through the button, the built body and
  // ModalDialog's id check instead of calling done() directly.
  static void Ok(ModalDialog* d) {
    auto* ok = qobject_cast<QAbstractButton*>(d->body()->Item(d->okId()));
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
  }
  static std::string T(ModalDialog* d, int id) { return d->body()->ItemText(id).toStdString(); }
  RecordingClipboard clipboard_;
};

TEST_F(Dialogs, OnlyOkEnds) {
  ASSERT_TRUE(Start());
  int code = -1;
  QTimer::singleShot(0, [&] {
    auto* d = dynamic_cast<ModalDialog*>(State().openDialog);
    ASSERT_NE(d, nullptr);
    // Escape and close() both end up in QDialog's reject(), which ModalDialog overrides to do
    // nothing. The direct call checks the override itself.
    QTest::keyClick(d, Qt::Key_Escape);
    d->close();
    d->reject();
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(State().openDialog, d);
    Ok(d);
  });
  // Called directly instead of through the menu, because only the Show function hands back the end
  // code.
  code = ShowAboutDialog(frame_.get());
  EXPECT_EQ(code, 1);
}

TEST_F(Dialogs, AboutByLanguage) {
  ASSERT_TRUE(Start());
  struct Case {
    int language;
    const char* name;
    const char* ok;
    const char* program;
    const char* supported;
  } const cases[] = {
      {kEnglish, "KELVANEABOUT", "OK", "Kelvane.exe", "Scanners Supported by Orvanta and this API"},
      {kFrench, "KELVANEABOUTFRENCH", "Satisfaisant", "KELVANE.exe", "Scanners pris en charge par Orvanta et cette API"},
      {kSpanish, "KELVANEABOUTSPANISH", "Bueno", "KELVANE.exe", "Escàneres soportados por Orvanta y esta API"},
      {kPortuguese, "KELVANEABOUTPORTUGUESE", "OK", "KELVANE.exe", "Scanners suportados por Orvanta e esta API"},
  };
  for (const Case& c : cases) {
    // The template and texts are chosen when the dialog opens, so one started frame serves all
    // four languages.
    State().iLanguage = c.language;
    Open(601, [&](ModalDialog* d) {
      EXPECT_STREQ(d->body()->TemplateName(), c.name);
      EXPECT_EQ(d->windowTitle().toStdString(), AboutTemplate(c.language).title);
      EXPECT_EQ(T(d, 522), c.ok);
      EXPECT_EQ(T(d, 517), c.program);
      EXPECT_EQ(T(d, 519), "    -------------------------------------");
      EXPECT_EQ(T(d, 520), c.supported);
      // Product names are not translated, so the list is the same in each language.
      EXPECT_EQ(T(d, 521), "QV620, QV630, QV840, PK15, QV640, LT150/LT160, HN3600, ");
    });
  }
}

TEST(SupportedScanners, OneRowPerBit) {
  const char* rows[] = {"Vexa 1300, ", "Vexa 1350, ", "QV810, ", "QV610, ", "QV710, ", "QV710R, ", "QV620, ",
                        "QV630, ",     "QV840, ",     "PK15, ",  "QV640, ", "LT150/LT160, ", "HN3600, "};
  for (int bit = 0; bit < 13; ++bit) EXPECT_EQ(SupportedScannerList(1 << bit), rows[bit]) << bit;
  // Shifted as unsigned because bit 31 does not fit a positive int. Bits 13 to 31 have no row and
  // must add nothing.
  for (int bit = 13; bit < 32; ++bit) EXPECT_EQ(SupportedScannerList(static_cast<int32_t>(1u << bit)), "") << bit;
  // 16320 is 0x3FC0, bits 6 to 13. Bits 6 to 12 give seven names and bit 13 none.
  EXPECT_EQ(SupportedScannerList(16320), "QV620, QV630, QV840, PK15, QV640, LT150/LT160, HN3600, ");
}

TEST_F(Dialogs, ScannerInformationInEachLanguage) {
  ASSERT_TRUE(Start());
  // Set after Start(), so it affects only what the dialog reads and not the choice of defaults at
  // start-up.
  F().product = "Scanner QV610";
  struct Case {
    int language;
    const char* l517;
    const char* l519;
    const char* l520;
    const char* l521;
  } const cases[] = {
      {kEnglish, "Vendor  ", "Firmware v, OVXAPI Version 1611, ScannerSupportedMask 3fc0",
       "SCSI ID: Adapter=0, Target=0", "Serial Number SN77, Doc# 1234, Time 56"},
      {kFrench, "Vendeur  ", "Firmware v, OVXAPI Version 1611, Scanner appuyé masque 3fc0",
       "SCSI ID: Adaptateur=0, Cible=0", "Numéro de série SN77, Document# 1234, Temps 56"},
      {kSpanish, "Vendedor  ", "Firmware v, OVXAPI Versión 1611, Scanner apoyado màscara 3fc0",
       "SCSI ID: Adaptator=0, Dispositivo=0", "Número de serie SN77, Documento# 1234, Tiempo 56"},
      {kPortuguese, "Vendedor  ", "Firmware v, OVXAPI Versao 1611, Scanner compatível màscara 3fc0",
       "SCSI ID: Adaptator=0, Dispositivo=0", "Número de série SN77, Documento# 1234, Tempo 56"},
  };
  for (const Case& c : cases) {
    State().iLanguage = c.language;
    Open(600, [&](ModalDialog* d) {
      // The template stays the English one in every language; only the rows filled in by the code
      // are translated.
      EXPECT_STREQ(d->body()->TemplateName(), "KELVANEABOUT");
      EXPECT_EQ(T(d, 517), c.l517);
      EXPECT_EQ(T(d, 519), c.l519);
      EXPECT_EQ(T(d, 520), c.l520);
      EXPECT_EQ(T(d, 521), c.l521);
    });
  }
  F().infoResult = -125;
  State().iLanguage = kSpanish;
  // Removes earlier boxes, so the count below covers this one opening.
  prompter_->boxes.clear();
  Open(600, [&](ModalDialog* d) {
    // On failure the dialog still opens, with all five rows blank, after one error box.
    for (int id = 517; id <= 521; ++id) EXPECT_EQ(T(d, id), "") << id;
  });
  ASSERT_EQ(prompter_->boxes.size(), 1u);
  EXPECT_EQ(prompter_->boxes[0].caption, "No se pudo obtener informaci¢n del escàner");
}

// The waits for the 250 ms timer's next read poll and end as soon as it
// comes; their limit is generous, since a loaded machine (or a sanitizer)
// delays a timer by whole periods.
constexpr int kShowsWithin = 30000;

// The position in kSensorKinds is also the kind number given to SensorBoxes, so the entries must
// stay in the order 0, 1, 2.
struct SensorKind {
  int32_t model;
  const char* name;
  std::vector<int> order;  // the template's boxes top to bottom
};
const SensorKind kSensorKinds[] = {
      {610, "KELVANESENSORS", {424, 414, 415, 416, 419, 420, 421, 422, 423}},
      {3600, "KELVANEHN3600SENSORS", {560, 563, 562, 570, 571, 568, 569, 566, 567, 572, 574}},
      {910, "KELVANEQV910SENSORS", {480, 481, 482, 483, 484, 485, 486, 487, 488, 489, 490, 491, 492, 493, 494, 495,
                                    496, 497}},
};

// One bit set at a time: exactly its box is checked, or none for a bit
// without a box; the menu item opens the model's dialog.
class SensorDialog : public Dialogs {
 protected:
  void RunTable(size_t k) {
    const SensorKind& kind = kSensorKinds[k];
    // Must be set before Start(), which derives the model from parameter 167; the menu item then
    // picks the dialog by that model.
    F().params[167] = kind.model;
    ASSERT_TRUE(Start());

    Open(576, [&](ModalDialog* d) {
      EXPECT_STREQ(d->body()->TemplateName(), kind.name);
      std::vector<int> boxes;
      for (int id : d->body()->ItemIds())
        if (d->body()->KindOf(id) == ItemKind::kCheck) boxes.push_back(id);
      // ItemIds gives the controls in template order, so this checks both which boxes exist and
      // how they are arranged.
      EXPECT_EQ(boxes, kind.order);
      std::map<uint32_t, int> boxOfBit;
      // Table entries whose control the template lacks are left out, and bit value 0 is entered as
      // the sign bit. For the first kind, box 411 does not exist, so word 0x2 must check nothing,
      // while 0x80000000 must check box 424.
      for (const SensorBox& b : SensorBoxes(static_cast<int>(k)))
        if (d->body()->Item(b.id) != nullptr) boxOfBit[b.bit == 0 ? 0x80000000u : b.bit] = b.id;
      for (int bit = 0; bit < 32; ++bit) {
        const uint32_t word = 1u << bit;
        // The first kind reads its word as parameter 224, the other two through their own sensor
        // calls, which the fake answers from sensorWord.
        if (k == 0) F().params[224] = static_cast<int32_t>(word);
        else F().sensorWord = word;
        // The next read of the 250 ms timer shows it (later in the slow
        // sanitizer builds).
        const int reads = F().sensorReads;
        ASSERT_TRUE(QTest::qWaitFor([&] { return F().sensorReads > reads; }, kShowsWithin)) << kind.name << " bit " << bit;
        // 0 is no box's id, so for a bit without a box every box is expected to be unchecked.
        const int want = boxOfBit.count(word) ? boxOfBit[word] : 0;
        for (int id : boxes) EXPECT_EQ(d->body()->IsChecked(id), id == want) << kind.name << " bit " << bit << " box " << id;
      }
      // The OK press stops the timer: no read after it.
      Ok(d);
      const int reads = F().sensorReads;
      // 600 ms spans more than two periods of the 250 ms timer, so one still running would be
      // noticed.
      QTest::qWait(600);
      EXPECT_EQ(F().sensorReads, reads);
    });
  }
};

TEST_F(SensorDialog, FirstGeneration) { RunTable(0); }
TEST_F(SensorDialog, HN3600) { RunTable(1); }
TEST_F(SensorDialog, QV910) { RunTable(2); }

TEST_F(Dialogs, NegativeStatusWordChecksConnectedAndItsBits) {
  ASSERT_TRUE(Start());
  F().params[224] = -125;  // 0xFFFFFF83
  Open(576, [&](ModalDialog* d) {
    // All boxes are set in the same tick, so once 424 is checked the others show the same word.
    ASSERT_TRUE(QTest::qWaitFor([&] { return d->body()->IsChecked(424); }, kShowsWithin));
    EXPECT_FALSE(d->body()->IsChecked(414));  // 0x10 clear in 0x...83
    EXPECT_FALSE(d->body()->IsChecked(415));  // 0x20 clear
    EXPECT_FALSE(d->body()->IsChecked(416));  // 0x40 clear
    EXPECT_TRUE(d->body()->IsChecked(419));   // 0x400
    EXPECT_TRUE(d->body()->IsChecked(423));   // 0x20000
  });
}

TEST_F(Dialogs, DiagnosticsLinesAndClipboard) {
  ASSERT_TRUE(Start());
  // The literal is divided because a hex escape takes every hex digit after it: without the break,
  // "\x01def" would be read as one escape.
  F().diagnostics = "abc\x01" "def\xE9ghi";
  struct Case {
    int language;
    const char* button;
    const char* refusal;
    const char* caption;
  } const cases[] = {{kEnglish, "Clipboard", "Could not Lock Clipboard", "Warning"},
                     {kFrench, "Presse-papier", "Impossible de verrouiller le Presse-papiers", "Warning"},
                     {kSpanish, "Portapapeles", "No se pudo bloquear el portapapeles", "Advertencia"},
                     {kPortuguese, "Clipboard", "Nao foi possível bloquear clipboard", "Aviso"}};
  for (const Case& c : cases) {
    State().iLanguage = c.language;
    // Assigned in place, so the pointer given to SetClipboard in SetUp stays valid while refuse
    // and text start fresh.
    clipboard_ = RecordingClipboard();
    prompter_->boxes.clear();
    Open(542, [&](ModalDialog* d) {
      EXPECT_EQ(T(d, 552), c.button);
      std::vector<std::string> lines;
      for (const QString& l : d->body()->ListLines(550)) lines.push_back(l.toStdString());
      // Both the control byte 0x01 and the high byte 0xE9 split the text, and neither appears in a
      // line.
      EXPECT_EQ(lines, (std::vector<std::string>{"abc", "def", "ghi"}));
      auto* ok = qobject_cast<QPushButton*>(d->body()->Item(551));
      ASSERT_NE(ok, nullptr);
      EXPECT_TRUE(ok->isDefault());
      QTest::mouseClick(qobject_cast<QAbstractButton*>(d->body()->Item(552)), Qt::LeftButton);
      // Every line ends in CR LF, the last one included.
      EXPECT_EQ(clipboard_.text, "abc\r\ndef\r\nghi\r\n");
      clipboard_.refuse = true;
      // Cleared so that the empty text after the second click proves the refused copy left nothing
      // behind.
      clipboard_.text.clear();
      QTest::mouseClick(qobject_cast<QAbstractButton*>(d->body()->Item(552)), Qt::LeftButton);
      EXPECT_EQ(clipboard_.text, "");
    });
    // Two clicks but one box: the successful copy is silent.
    ASSERT_EQ(prompter_->boxes.size(), 1u);
    EXPECT_EQ(prompter_->boxes[0].text, c.refusal);
    EXPECT_EQ(prompter_->boxes[0].caption, c.caption);
    EXPECT_TRUE(prompter_->boxes[0].owned);
  }
}

TEST(DeviceText, SplitsAtControlAndHighBytes) {
  std::string pieces;
  for (int i = 0; i < 2000; ++i) pieces += std::string(1, static_cast<char>('a' + i % 26)) + "\n";
  const std::vector<std::string> lines = SplitDeviceText(pieces.data(), pieces.size());
  ASSERT_EQ(lines.size(), 2000u);
  const std::string clip = ClipboardText(lines);
  // Each of the 2000 lines is one letter plus CR LF, so 6000 bytes.
  EXPECT_EQ(clip.size(), 2000u * 3);
  EXPECT_EQ(clip.substr(0, 6), "a\r\nb\r\n");
  // The length 8 is seven bytes plus the literal's NUL. 0x1F, 0x80 and 0xFF separate, 0x7F does
  // not, and the separator at the start yields no empty line.
  EXPECT_EQ(SplitDeviceText("\x1F" "a\x7F" "b\x80" "c\xFF", 8), (std::vector<std::string>{"a\x7F" "b", "c"}));
  // A NUL ends the text even though the given length goes on to "cd".
  EXPECT_EQ(SplitDeviceText("ab\0cd", 5), (std::vector<std::string>{"ab"}));
  EXPECT_TRUE(SplitDeviceText(nullptr, 5).empty());
}

TEST(MatchFilePattern, ByTable) {
  struct Case {
    const char* pattern;
    const char* name;
    int match;
  } const cases[] = {
      {"vexascan.ini", "vexascan.ini.bak", 1}, {"vexascan.ini", "VEXASCAN.INI", 1}, {"qv*.bin", "QV5.BIN", 1},
      {"qv*.bin", "qv.bin", 1},                {"qv*.bin", "q.bin", 0},             {"qv6dll.dll", "qv6", 0},
      {"qv*.bin", "qv5.bak", 0},               {"pk15*.bin", "PK15fw.Bin", 1},      {"qv*.bin", "xqv5.bin", 0},
      {"vexascan.ini", "vexascan.in", 0},
  };
  // A match needs the pattern to be used up, not the name: "vexascan.ini.bak" matches
  // "vexascan.ini", but "vexascan.in" does not. Case is ignored, `*` may stand for nothing, as in
  // "qv.bin", and matching starts at the first character, so "xqv5.bin" fails.
  for (const Case& c : cases) EXPECT_EQ(MatchFilePattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// A temporary tree in UTC.
class Walk : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    savedTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    // The file list prints local times, so a fixed zone makes the expected 14:07 hold on every
    // machine. tzset makes the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char pattern[] = "/tmp/kelvane-walk-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::filesystem::remove_all(root_);
    if (savedTz_) setenv("TZ", savedTz_->c_str(), 1);
    else unsetenv("TZ");
    // Needed again after TZ is restored; otherwise later tests could go on with UTC.
    tzset();
  }
  void File(const std::string& rel, size_t bytes, time_t when = 1457186820) {  // 2016-03-05 14:07 UTC
    const std::string path = root_ + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is closed at the end of this statement, so writing is finished before
    // utime sets the time. A later flush would replace it with the current time.
    std::ofstream(path) << std::string(bytes, 'x');
    struct utimbuf t{when, when};
    utime(path.c_str(), &t);
  }
  std::set<std::string> Lines(const FileList& list) {
    // A set, because the order in which directory entries are visited is not fixed. getline
    // removes the newline, so it is added again to match the buffer's form.
    std::set<std::string> lines;
    std::stringstream in(list.buffer());
    std::string line;
    while (std::getline(in, line)) lines.insert(line + "\n");
    return lines;
  }
  std::string root_;
  std::optional<std::string> savedTz_;
};

TEST_F(Walk, ListsTheInstalledFiles) {
  File("vexascan.ini", 1234);
  File("bin/QV5.BIN", 7);
  File("bin/qv.bin", 0);
  File("bin/q.bin", 3);
  File("lib/qv6dll.dll.so", 10);
  File("lib/other.so", 10);
  File(".hidden/vexascan.ini", 5);
  // A directory whose own name fits a pattern: it must not be listed itself, but the walk must
  // still go into it and find pk15a.bin.
  std::filesystem::create_directories(root_ + "/qv1.bin/deeper");
  File("qv1.bin/deeper/pk15a.bin", 2);
  // A loop of links and a link to a file: neither is followed.
  std::filesystem::create_directory_symlink(root_, root_ + "/bin/loop");
  std::filesystem::create_symlink(root_ + "/vexascan.ini", root_ + "/bin/vexascan.ini");
  FileList list;
  list.Walk(root_);
  // Sizes are padded to seven columns. "qv6dll.dll.so" is listed because the pattern may end
  // before the name does; q.bin, other.so, the hidden directory and both links are left out.
  EXPECT_EQ(Lines(list), (std::set<std::string>{
                             "   1234 03/05/2016  14:07 " + root_ + "/vexascan.ini\n",
                             "      7 03/05/2016  14:07 " + root_ + "/bin/QV5.BIN\n",
                             "      0 03/05/2016  14:07 " + root_ + "/bin/qv.bin\n",
                             "     10 03/05/2016  14:07 " + root_ + "/lib/qv6dll.dll.so\n",
                             "      2 03/05/2016  14:07 " + root_ + "/qv1.bin/deeper/pk15a.bin\n",
                         }));
  // The set above would hide a repeated line, so the list's own count is checked as well.
  EXPECT_EQ(list.lines(), 5);
}

TEST_F(Walk, AtMost513Lines) {
  // 600 matching files exceed the limit by 87. Their names differ, so 513 distinct lines also show
  // that none was written twice.
  for (int i = 0; i < 600; ++i) File("qv" + std::to_string(i) + ".bin", 1);
  FileList list;
  list.Walk(root_);
  EXPECT_EQ(list.lines(), 513);
  EXPECT_EQ(Lines(list).size(), 513u);
}

TEST_F(Walk, NoRootNoWalk) {
  FileList list;
  // Neither an empty root nor a missing directory is an error; both leave the list empty.
  list.Walk("");
  EXPECT_EQ(list.lines(), 0);
  list.Walk(root_ + "/missing");
  EXPECT_EQ(list.lines(), 0);
}

TEST_F(Walk, FileListDialogAndItsClipboard) {
  File("vexascan.ini", 1234);
  const char* v = getenv("VEXA_FILELIST_ROOT");
  const std::optional<std::string> saved = v ? std::optional<std::string>(v) : std::nullopt;
  setenv("VEXA_FILELIST_ROOT", root_.c_str(), 1);
  // This fixture only provides the file tree, so the fake, the clipboard and the frame are set up
  // and taken down by hand here.
  testing::RecordingPrompter& prompter = testing::InstallFake();
  RecordingClipboard clipboard;
  SetClipboard(&clipboard);
  std::unique_ptr<Frame> frame = StartKelvane();
  ASSERT_NE(frame, nullptr);
  State().iLanguage = kPortuguese;
  // Queued before MenuCommand, because that call blocks. The function runs inside the dialog's
  // event loop.
  QTimer::singleShot(0, [&] {
    auto* d = dynamic_cast<ModalDialog*>(State().openDialog);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->body()->ItemText(552).toStdString(), "ClipBoard");
    const std::string line = "   1234 03/05/2016  14:07 " + root_ + "/vexascan.ini";
    ASSERT_EQ(d->body()->ListLines(550).size(), 1u);
    EXPECT_EQ(d->body()->ListLines(550)[0].toStdString(), line);
    QTest::mouseClick(qobject_cast<QAbstractButton*>(d->body()->Item(552)), Qt::LeftButton);
    EXPECT_EQ(clipboard.text, line + "\r\n");
    clipboard.refuse = true;
    QTest::mouseClick(qobject_cast<QAbstractButton*>(d->body()->Item(552)), Qt::LeftButton);
    // OK must come last: nothing else ends the dialog, and MenuCommand would not return without
    // it.
    QTest::mouseClick(qobject_cast<QAbstractButton*>(d->body()->Item(551)), Qt::LeftButton);
  });
  frame->MenuCommand(543);
  ASSERT_EQ(prompter.boxes.size(), 1u);
  EXPECT_EQ(prompter.boxes[0].text, "Nao foi poss¡vel bloquear clipboard");
  // The frame goes first, while the fake it was started with is still installed. The clipboard
  // pointer is cleared before the local object it refers to is destroyed.
  frame.reset();
  SetClipboard(nullptr);
  testing::RemoveFake();
  if (saved) setenv("VEXA_FILELIST_ROOT", saved->c_str(), 1);
  else unsetenv("VEXA_FILELIST_ROOT");
}

TEST(DialogDump, OneLinePerControlAndListItem) {
  BuiltDialog d(SensorsTemplate(0), nullptr);
  d.CheckButton(414, true);
  const std::string dump = DialogDump(d);
  // Cuts the dump after its second newline, so only the first two controls are compared. The third
  // field is 1 or 0 for a check box, here 1 for the box 414 checked above.
  EXPECT_EQ(dump.substr(0, dump.find('\n', dump.find('\n') + 1) + 1), "424\tcheck\t0\tConnected\n414\tcheck\t1\tFeeder\n");
  BuiltDialog box(DlgBoxTemplate(), nullptr);
  box.AddListLine(550, "one");
  box.AddListLine(550, "two");
  // List items come one per line under the list's own id, and controls without a checked state
  // show "-" in the third field.
  EXPECT_EQ(DialogDump(box), "550\titem\t-\tone\n550\titem\t-\ttwo\n551\tbutton\t-\tOK\n552\tbutton\t-\tClipBoard\n");
}

}  // namespace
}  // namespace vexa::app
