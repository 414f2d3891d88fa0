// Kelvane on the simulated scanners, end to end through the real API:
// QTest presses the widgets, the library scans from the simulated feeder,
// the panes show what the display core draws.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <stdlib.h>
#include <tiffio.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/app_api.h"
#include "app/app_state.h"
#include "app/autoscan.h"
#include "app/file_image.h"
#include "app/frame.h"
#include "app/info_dialogs.h"
#include "app/main_dialog.h"
#include "api/api_init.h"
#include "app/testing/fake_api.h"
#include "core/testing/test_support.h"
#include "device/qv6/qv610_ident.h"
#include "device/qv6/qv610_init.h"
#include "device/qv6/qv6_state.h"
#include "display/qt/vexa_qt.h"
#include "services/statistics.h"
#include "sim/qv6/qv6sim.h"

namespace vexa::app {
namespace {

namespace fs = std::filesystem;

// A sensor change shows at the dialog's next read of its 250 ms timer. The
// waits poll for it and end as soon as it shows; their limit is generous,
// since a loaded machine (or a sanitizer) delays a timer by whole periods.
constexpr int kShowsWithin = 30000;
namespace sim = vexa::sim::qv6;

class OnSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvane-sim-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    work_ = pattern;
    fs::create_directories(work_ + "/tmp");
    for (const char* name : {"VEXA_USB_ROOT", "TMPDIR", "VEXA_WINDIR", "VEXA_SIM_MODEL", "VEXA_SIM_DECK", "LC_ALL"}) {
      const char* v = getenv(name);
      saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    setenv("VEXA_USB_ROOT", (work_ + "/usb").c_str(), 1);
    setenv("TMPDIR", (work_ + "/tmp/").c_str(), 1);
    setenv("VEXA_WINDIR", work_.c_str(), 1);
    unsetenv("VEXA_SIM_MODEL");
    unsetenv("VEXA_SIM_DECK");
    setenv("LC_ALL", "en_US.UTF-8", 1);
    // The library as a fresh process has it: each test is one run of the
    // program.
    { testing_support::ParamStateReset reset; }
    vexa::internal::ResetApiInit();
    vexa::internal::ResetStatistics();
    ResetIdentification();
    GetQv6IdentState().iDualMICR.store(0);
    GetQv6InitState().iInitStatus.store(0);
    GetQv6InitState().iConnectedOnce.store(0);
    sim::Reset();
    ResetStateForTest();
    Api() = RealApi();
    SetPrompter(&prompter_);
  }
  void TearDown() override {
    if (frame_) frame_->close();
    frame_.reset();
    RemovePlatformHooks();
    SetPrompter(nullptr);
    AppState& s = State();
    std::free(s.ImageBuffer1);
    std::free(s.ImageBuffer2);
    s.ImageBuffer1 = s.ImageBuffer2 = nullptr;
    ResetStateForTest();
    sim::Reset();
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    fs::remove_all(work_);
  }
  bool Start(int32_t model) {
    if (!sim::WriteUsbTree(work_ + "/usb", model)) return false;
    sim::SetModel(model);
    frame_ = StartKelvane();
    if (!frame_) return false;
    frame_->resize(900, 700);
    QApplication::processEvents();
    return true;
  }
  MainDialog* D() { return frame_->mainDialog(); }
  void Press(int id) {
    auto* button = qobject_cast<QAbstractButton*>(D()->Item(id));
    ASSERT_NE(button, nullptr) << id;
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(6, button->height() / 2));
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    while (State().bScanPending || State().lDocsLeft > 0) QApplication::processEvents();
    QApplication::processEvents();
  }
  std::string Title() { return frame_->windowTitle().toStdString(); }
  // The file image of a buffer, written to a file of the work folder.
  std::string SaveBuffer(const uint8_t* buffer, const char* name) {
    const int64_t size = FileImageSize(buffer, kImageBufferBytes);
    if (size <= 0) return "";
    const std::string path = work_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(buffer), size);
    return path;
  }
  std::string WinIni() {
    std::ifstream in(work_ + "/win.ini");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void WriteDeck(const std::string& text) {
    const std::string path = work_ + "/deck.txt";
    std::ofstream(path) << text;
    ASSERT_TRUE(sim::LoadDeck(path));
  }

  std::string work_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  testing::RecordingPrompter prompter_;
  std::unique_ptr<Frame> frame_;
};

struct TiffFacts {
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, compression = 0;
};
TiffFacts ReadTiff(const std::string& path) {
  TiffFacts f;
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (t == nullptr) return f;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &f.width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &f.height);
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &f.bits);
  TIFFGetField(t, TIFFTAG_COMPRESSION, &f.compression);
  TIFFClose(t);
  return f;
}

struct JpegFacts {
  int width = 0, height = 0, components = 0;
  std::vector<uint8_t> pixels;
};
JpegFacts ReadJpeg(const std::string& path) {
  JpegFacts f;
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return f;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, in);
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  f.width = cinfo.output_width;
  f.height = cinfo.output_height;
  f.components = cinfo.output_components;
  f.pixels.resize(static_cast<size_t>(f.width) * f.height * f.components);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = f.pixels.data() + static_cast<size_t>(cinfo.output_scanline) * f.width * f.components;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(in);
  return f;
}

// What the display core draws for a file image in a window of the size:
// the same file in a window of its own.
QImage DrawnByTheCore(const std::string& file, QSize paneSize) {
  QWidget parent;
  parent.resize(paneSize);
  parent.show();
  EXPECT_EQ(VEXAStartImageWindow(qt::WindowHandle(&parent), 3), 0);
  EXPECT_EQ(VEXASetImageMultPage(file.c_str(), 1, 3), 0);
  VEXAForceImageDisplay(3);
  QApplication::processEvents();
  QWidget* window = parent.findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  QImage image = window ? window->grab().toImage().convertToFormat(QImage::Format_RGB32) : QImage();
  VEXAlose(3);
  QApplication::processEvents();
  return image;
}

TEST_F(OnSimulator, QV610ScansOneDocumentAPressAndShowsBothImages) {
  WriteDeck("routing=021000021 account=123456789 serial=1001\nrouting=011000015 account=55512 serial=4521 amount=125000\n");
  ASSERT_TRUE(Start(610));
  ASSERT_TRUE(prompter_.boxes.empty()) << prompter_.boxes[0].text;
  EXPECT_EQ(State().iScanBatch, 0);  // the QV610 refuses batch scanning
  for (int press = 1; press <= 2; ++press) {
    Press(504);
    ASSERT_EQ(Title().rfind("MICR Code Line -> ", 0), 0u) << Title();
    EXPECT_EQ(D()->ItemText(503).toStdString(), std::to_string(press + 1));
  }
  EXPECT_EQ(Title(), "MICR Code Line -> :011000015: 55512<4521 ;0000125000;");
  // Slot 1 the front G4 TIFF, slot 2 the front JPEG, of the same document.
  const std::string tiff = SaveBuffer(State().ImageBuffer1, "front.tif");
  const std::string jpeg = SaveBuffer(State().ImageBuffer2, "front.jpg");
  ASSERT_FALSE(tiff.empty());
  ASSERT_FALSE(jpeg.empty());
  const TiffFacts t = ReadTiff(tiff);
  EXPECT_EQ(t.compression, COMPRESSION_CCITTFAX4);
  EXPECT_EQ(t.bits, 1);
  const JpegFacts j = ReadJpeg(jpeg);
  EXPECT_EQ(j.components, 1);
  // The front TIFF is the binarised capture, which loses up to four rows
  // at its edges; the JPEG is the capture itself.
  EXPECT_EQ(static_cast<uint32_t>(j.width), t.width);
  EXPECT_LE(t.height, static_cast<uint32_t>(j.height));
  EXPECT_GE(t.height + 4, static_cast<uint32_t>(j.height));
  // Each pane shows what the display core draws for its file.
  for (int slot = 1; slot <= 2; ++slot) {
    QWidget* window = ImageWindowOf(frame_->pane(slot));
    ASSERT_NE(window, nullptr);
    const QImage shown = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage drawn = DrawnByTheCore(slot == 1 ? tiff : jpeg, frame_->pane(slot)->contentsRect().size());
    ASSERT_EQ(shown.size(), drawn.size()) << slot;
    EXPECT_TRUE(shown == drawn) << "slot " << slot;
  }
}

TEST_F(OnSimulator, GrayscaleShowsTheFrontAndTheRear) {
  ASSERT_TRUE(Start(630));
  Press(508);
  Press(504);
  ASSERT_EQ(Title().rfind("MICR Code Line -> ", 0), 0u) << Title();
  const JpegFacts front = ReadJpeg(SaveBuffer(State().ImageBuffer1, "1.jpg"));
  const JpegFacts rear = ReadJpeg(SaveBuffer(State().ImageBuffer2, "2.jpg"));
  ASSERT_GT(front.width, 0);
  ASSERT_GT(rear.width, 0);
  EXPECT_NE(front.pixels, rear.pixels);
}

TEST_F(OnSimulator, EmptyFeederShowsTheStatusRow) {
  WriteDeck("codeline=\"<123456789<\"\n");
  ASSERT_TRUE(Start(610));
  Press(504);
  EXPECT_EQ(Title(), "MICR Code Line -> <123456789<");
  Press(504);
  EXPECT_EQ(Title(), "(-212)  Please Load More Documents -- Input Feeder is Empty");
  EXPECT_EQ(D()->ItemText(503).toStdString(), "2");
}

TEST_F(OnSimulator, QV630BatchInFrenchScansTheDeckAndEndsSilently) {
  setenv("LC_ALL", "fr_FR.UTF-8", 1);
  WriteDeck("codeline=\"<111<\"\ncodeline=\"<222<\"\ncodeline=\"<333<\"\n");
  ASSERT_TRUE(Start(630));
  EXPECT_EQ(VEXAGetParam(167), 630);
  EXPECT_EQ(State().iScanBatch, 1);
  Press(504);
  const std::string number = D()->ItemText(503).toStdString();
#ifndef VEXA_SANITIZE_BUILD
  EXPECT_EQ(Title(), "MICR Code de ligne -> <333<");
  EXPECT_EQ(number, "4");
#else
  // Slowed down, the simulated feeder may run dry between two documents
  // of the batch; the batch still ends silently on a document's line.
  EXPECT_EQ(Title().rfind("MICR Code de ligne -> <", 0), 0u) << Title();
#endif
  EXPECT_EQ(D()->ItemText(504).toStdString(), "Numérisation");
  const std::string ini = WinIni();
  EXPECT_NE(ini.find("[Orvanta KELVANE]"), std::string::npos) << ini;
  EXPECT_NE(ini.find("ItemNumber=1"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Numéro de l'article=" + number), std::string::npos) << ini;
}

// The frame closed in the middle of a batch, inside the message loop: the
// loop ends after the document being scanned, the API exits, exec() ends
// with 0.
TEST_F(OnSimulator, ClosingTheFrameDuringABatchEndsTheProgram) {
  WriteDeck("serial=1\nserial=2\nserial=3\nserial=4\nserial=5\nserial=6\n");
  ASSERT_TRUE(Start(630));
  ASSERT_EQ(State().iScanBatch, 1);
  QTimer::singleShot(0, [&] { qobject_cast<QAbstractButton*>(D()->Item(504))->click(); });
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (State().lScanNumber >= 2) {
      watch.stop();
      frame_->close();
    }
  });
  watch.start(1);
  const int code = QApplication::exec();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(State().bApiExited);
  EXPECT_EQ(State().lDocsLeft, 0);
  EXPECT_LE(State().lScanNumber, 3);  // the document under way, no more
  EXPECT_FALSE(frame_->isVisible());
}

// Opens a Help menu item; inside runs while its dialog is open, then OK.
void OpenDialog(Frame* frame, int menu, const std::function<void(ModalDialog*)>& inside) {
  bool ran = false;
  // The API calls of a dialog's start pump messages: wait until the dialog
  // is up and showing.
  std::function<void()> attempt = [&] {
    auto* d = dynamic_cast<ModalDialog*>(State().openDialog);
    if (d == nullptr || !d->isVisible()) {
      QTimer::singleShot(5, attempt);
      return;
    }
    inside(d);
    ran = true;
    auto* ok = qobject_cast<QAbstractButton*>(d->body()->Item(d->okId()));
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
  };
  QTimer::singleShot(0, attempt);
  frame->MenuCommand(menu);
  EXPECT_TRUE(ran) << menu;
}

TEST_F(OnSimulator, EveryHelpItemOpensItsDialogOnTheQV610) {
  ASSERT_TRUE(Start(610));
  OpenDialog(frame_.get(), 600, [](ModalDialog* d) {
    char vendor[VEXA_SCANNER_TEXT_SIZE], product[VEXA_SCANNER_TEXT_SIZE], release[VEXA_SCANNER_TEXT_SIZE];
    uint8_t adapter = 0, target = 0;
    ASSERT_GE(VEXAGetScannerInfo(&adapter, &target, vendor, product, release, 0), 0);
    EXPECT_EQ(d->body()->ItemText(517).toStdString(), std::string("Vendor  ") + vendor);
    EXPECT_EQ(d->body()->ItemText(518).toStdString(), std::string("Product ") + product);
    char serial[VEXA_SERIAL_SIZE + 1] = {};
    int32_t documents = 0, runTime = 0;
    VEXAGetScannerSerialNumber(serial, &documents, &runTime);
    EXPECT_EQ(d->body()->ItemText(521).toStdString(), "Serial Number " + std::string(serial) + ", Doc# " +
                                                          std::to_string(documents) + ", Time " + std::to_string(runTime));
  });
  OpenDialog(frame_.get(), 601, [](ModalDialog* d) {
    EXPECT_EQ(d->body()->ItemText(521).toStdString(), SupportedScannerList(GetScannerSupportedMask()));
  });
  OpenDialog(frame_.get(), 576, [](ModalDialog* d) {
    EXPECT_STREQ(d->body()->TemplateName(), "KELVANESENSORS");
    // The QV610 has no status word: the refusal (-102) is negative, so
    // "Connected" shows checked.
    EXPECT_TRUE(QTest::qWaitFor([&] { return d->body()->IsChecked(424); }, kShowsWithin));
  });
  OpenDialog(frame_.get(), 542, [](ModalDialog* d) {
    const auto lines = d->body()->ListLines(550);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[1].toStdString(), "Product: Scanner QV610");
  });
  OpenDialog(frame_.get(), 543, [](ModalDialog* d) { EXPECT_STREQ(d->body()->TemplateName(), "KELVANEDLGBOX"); });
}

TEST_F(OnSimulator, QV630StatusBitsShow) {
  ASSERT_TRUE(Start(630));
  OpenDialog(frame_.get(), 576, [](ModalDialog* d) {
    EXPECT_STREQ(d->body()->TemplateName(), "KELVANESENSORS");
    QTest::qWait(300);
    const bool door = d->body()->IsChecked(422);
    sim::SetStatusBits(door ? 0 : 0x2000, door ? 0x2000 : 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return d->body()->IsChecked(422) != door; }, kShowsWithin));
  });
}

TEST_F(OnSimulator, HN3600SensorBytesShow) {
  ASSERT_TRUE(Start(3600));
  sim::SetHN3600Sensors(0x1001);
  OpenDialog(frame_.get(), 576, [](ModalDialog* d) {
    EXPECT_STREQ(d->body()->TemplateName(), "KELVANEHN3600SENSORS");
    ASSERT_TRUE(QTest::qWaitFor([&] { return d->body()->IsChecked(560); }, kShowsWithin));
    EXPECT_TRUE(d->body()->IsChecked(572));
    EXPECT_FALSE(d->body()->IsChecked(574));
    sim::SetHN3600Sensors(0x4000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return d->body()->IsChecked(574); }, kShowsWithin));
    EXPECT_FALSE(d->body()->IsChecked(560));
  });
}

}  // namespace
}  // namespace vexa::app
