/*
 * Exercises the data-file writer from the caller's side: the bytes each form leaves under the
 * name, the caller's buffers afterwards, and what remains when a write is refused or cut short.
 * The fixture's Write hands the writer mutable copies of the code lines and keeps what came back
 * in micr_ and ocr_, so a test can check file and buffers after one call. The local time is fixed
 * around each fixture test, which lets whole files be compared as text. The XML tests also run
 * python3 and xmllint and fail where these cannot be started. The closing tests call the XML parts
 * directly, on a bare descriptor or a plain buffer.
 */
#include "services/data_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/local_time.h"
#include "platform/testing/test_env.h"
#include "vexa/script.h"
#include "vexa/status.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using testing_env::ReadText;
using testing_env::TempDir;
using testing_env::WriteText;

// Figures that differ from slot to slot, so that a slot read for another
// shows in the file.
DocStatus SampleStatus(int32_t size_slot) {
  DocStatus st{};
  // Slot i holds 1000 + i, so a 1024 in the file can only have come from slot 24. Slot 23 is set
  // apart because it packs two values into one number.
  for (int i = 0; i < VEXA_DOC_STATUS_SLOTS; ++i) st.slot[i] = 1000 + i;
  st.slot[23] = size_slot;
  return st;
}

// Gives every test a folder of its own, so counting hidden files in it finds leftovers of that
// test alone.
class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    platform::SetFixedLocalTime(platform::LocalDateTime{2016, 3, 4, 5, 6, 7});
  }
  // The fixed time is held outside the fixture; without this it would reach tests run later in the
  // same process.
  void TearDown() override { platform::ClearFixedLocalTime(); }

  // Answers the writer's own result. The default size slot, 62 * 256 + 28, gives width 62 and
  // height 28; the image size 4321, double feed 1 and sensor 0 are fixed in the call below.
  int32_t Write(const std::string& file, int32_t form, std::string micr = ":123456789: 0012345<",
                std::string ocr = ":123456789: 0012345<", int32_t size_slot = 62 * 256 + 28,
                const std::string& front = "f0000007.tif", const std::string& rear = "b0000007.tif") {
    const DocStatus st = SampleStatus(size_slot);
    micr_ = micr;
    ocr_ = ocr;
    // The XML form changes the code lines in place, so the writer needs writable memory. The
    // copied ranges leave the terminator out, hence the two push_back calls.
    std::vector<char> m(micr.begin(), micr.end()), o(ocr.begin(), ocr.end());
    m.push_back('\0');
    o.push_back('\0');
    const int32_t r = WriteDocumentDataFile(file.c_str(), form, m.data(), o.data(), front.c_str(), rear.c_str(),
                                            &st, 4321, 1, 0);
    // Read back up to the terminator, whatever the result was, so a test can also show that a
    // refused write left the lines alone.
    micr_ = m.data();
    ocr_ = o.data();
    return r;
  }

  // The files of the folder that are not hidden, and the hidden ones.
  std::vector<std::string> Names(bool hidden) const {
    // The writer's temporary names begin with a dot, so an empty Names(true) shows that none was
    // left. The order of the names is whatever the folder gives.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      const std::string n = e.path().filename().string();
      if ((n[0] == '.') == hidden) out.push_back(n);
    }
    return out;
  }

  TempDir dir_{"vexa-datafile"};
  std::string micr_, ocr_;  // the caller's buffers after the write
};

TEST_F(DataFileTest, TextFormIsNineteenCrLfLinesInOrder) {
  const std::string file = dir_.File("m0000007.txt");
  ASSERT_EQ(Write(file, 0), 0);
  EXPECT_EQ(ReadText(file),
            ":123456789: 0012345<\r\n:123456789: 0012345<\r\nf0000007.tif\r\nb0000007.tif\r\n"
            "2016:03:04 05:06:07\r\n62\r\n28\r\n1024\r\n1001\r\n1004\r\n1005\r\n1006\r\n1007\r\n1025\r\n"
            "1020\r\n1010\r\n4321\r\n1\r\n0\r\n");
  // The text form leaves the caller's code lines as they were.
  EXPECT_EQ(micr_, ":123456789: 0012345<");
  EXPECT_EQ(Names(true), std::vector<std::string>{});
}

// Lines 6 and 7 from slot 23 = width * 256 + height, with C division.
TEST_F(DataFileTest, WidthAndHeightFromTheSizeSlot) {
  // 255 is the largest height before the width goes up by one: 255 gives 0 and 255, 256 gives 1
  // and 0. Division truncates toward zero, so -1 gives 0 and -1, not -1 and 255.
  struct Case {
    int32_t slot;
    const char* width;
    const char* height;
  } cases[] = {
      {62 * 256 + 28, "62", "28"}, {0, "0", "0"}, {255, "0", "255"}, {256, "1", "0"},
      {-(62 * 256 + 28), "-62", "-28"}, {-1, "0", "-1"},
  };
  for (const Case& c : cases) {
    const std::string file = dir_.File("size.txt");
    ASSERT_EQ(Write(file, 0, "a", "b", c.slot), 0);
    const std::string text = ReadText(file);
    std::vector<std::string> lines;
    // The condition sets end and the step skips both bytes of the line end. Text after the last CR
    // LF is not collected, so a last line without its ending would make the count 18.
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines.push_back(text.substr(at, end - at));
    ASSERT_EQ(lines.size(), 19u) << c.slot;
    EXPECT_EQ(lines[5], c.width) << c.slot;
    EXPECT_EQ(lines[6], c.height) << c.slot;
  }
}

// The leaf elements of an XML file as read by Python's own parser, one
// "TAG=text" line each, text stripped; "" when the parser refused it.
std::string ParsedByPython(const std::string& file) {
  // The path goes to the script as an argument inside single quotes, so it must not hold a single
  // quote itself. Elements with children are passed over; only the root's tag is printed
  // regardless.
  const std::string cmd =
      "python3 -c \"import sys, xml.etree.ElementTree as E\n"
      "r = E.parse(sys.argv[1]).getroot()\n"
      "print(r.tag)\n"
      "for e in r.iter():\n"
      "    if len(e) == 0: print(e.tag + '=' + (e.text or '').strip())\" '" + file + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // A parse error ends python3 with a nonzero status, and then even partial output is dropped.
  return pclose(p) == 0 ? out : "";
}

bool WellFormed(const std::string& file) {
  return std::system(("xmllint --noout '" + file + "' 2>/dev/null").c_str()) == 0;
}

TEST_F(DataFileTest, XmlFormCarriesTheTextFormsValues) {
  const std::string file = dir_.File("m0000007.xml");
  // The second line holds all four symbols. The negative size slot is -2563, which divides into
  // -10 and -3, so both signs must survive into the XML.
  ASSERT_EQ(Write(file, 1, ":123456789: 0012345<", ";1-2<:", -(10 * 256 + 3)), 0);
  EXPECT_EQ(micr_, "T123456789T 0012345O");
  EXPECT_EQ(ocr_, "A1D2OT");
  ASSERT_TRUE(WellFormed(file));
  EXPECT_EQ(ParsedByPython(file),
            "BlackBoxInformation\nMICRLINE=T123456789T 0012345O\nOCRMICRLINE=A1D2OT\n"
            "FRONTIMAGENAME=f0000007.tif\nBACKIMAGENAME=b0000007.tif\nSCANDATETIME=2016:03:04 05:06:07\n"
            "IMAGEWIDTHTenthOfINCH=-10\nIMAGEHEIGHTTenthOfINCH=-3\nDPI=1024\nSPECKLES=1001\n"
            "LEFTTOPCORNER=1004\nRIGHTTOPCORNER=1005\nLEFTBOTTOMCORNER=1006\nRIGHTBOTTOMCORNER=1007\n"
            "SKEWANGLETenthOFDEGREE=1025\nSTREAKSPRESENT=1020\nRAWDENSITY=1010\nIMAGESIZE=4321\n"
            "DOUBLEFEED=1\nDOUBLEFEEDSENSOR=0\n");
  const std::string text = ReadText(file);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"ISO8859-1\" ?>\r\n<BlackBoxInformation>\r\n\t<MICRLINE>"
                       "\r\n\t\tT123456789T 0012345O\r\n\t</MICRLINE>",
                       0),
            0u);
  // Figures inside IQAInformation keep their tags at two tabs and their values at three. IMAGESIZE
  // below has the same depth although IQAInformation is already closed, so indentation does not
  // follow the nesting.
  EXPECT_NE(text.find("\r\n\t\t<DPI>\r\n\t\t\t1024\r\n\t\t</DPI>"), std::string::npos);
  EXPECT_NE(text.find("\r\n\t</IQAInformation>\r\n\t\t<IMAGESIZE>\r\n\t\t\t4321\r\n\t\t</IMAGESIZE>"),
            std::string::npos);
  for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at) ASSERT_EQ(text[at - 1], '\r');
  // Two bytes of line end and 22 of closing tag make 24; no line end follows the root.
  EXPECT_EQ(text.substr(text.size() - 24), "\r\n</BlackBoxInformation>");
}

// Names and code lines that carry markup characters stay text.
TEST_F(DataFileTest, XmlEscapesMarkupInNamesAndLines) {
  const std::string file = dir_.File("m.xml");
  // '>' and '&' are not code-line symbols and must come through by escaping alone. A '<' in a code
  // line would already have become 'O', so it is tried in a file name.
  ASSERT_EQ(Write(file, 1, "1>2&3", "x", 0, "a&b<c>.tif", "r&d.tif"), 0);
  ASSERT_TRUE(WellFormed(file));
  const std::string parsed = ParsedByPython(file);
  EXPECT_NE(parsed.find("MICRLINE=1>2&3\n"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("FRONTIMAGENAME=a&b<c>.tif\n"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("BACKIMAGENAME=r&d.tif\n"), std::string::npos) << parsed;
}

TEST_F(DataFileTest, SecondFileUnderTheSameNameReplacesTheFirst) {
  const std::string file = dir_.File("same.txt");
  // The first file is much the longer, so writing over it in place without cutting it would leave
  // a tail of XML, which the size check below would find.
  ASSERT_EQ(Write(file, 1, std::string(300, '1'), std::string(300, '2')), 0);
  ASSERT_EQ(Write(file, 0, "short", "s"), 0);
  const std::string text = ReadText(file);
  EXPECT_EQ(text.rfind("short\r\ns\r\n", 0), 0u);
  EXPECT_EQ(text.find("BlackBox"), std::string::npos);
  EXPECT_EQ(text.size(), std::string("short\r\ns\r\nf0000007.tif\r\nb0000007.tif\r\n2016:03:04 05:06:07\r\n").size() +
                             std::string("62\r\n28\r\n1024\r\n1001\r\n1004\r\n1005\r\n1006\r\n1007\r\n1025\r\n"
                                         "1020\r\n1010\r\n4321\r\n1\r\n0\r\n")
                                 .size());
}

TEST_F(DataFileTest, OtherFormsWriteNothing) {
  const std::string file = dir_.File("kept.txt");
  ASSERT_TRUE(WriteText(file, "old"));
  // Each form is tried on an existing name and on a new one: the first must keep its content, the
  // second must not appear.
  for (int32_t form : {2, -1, 100}) {
    EXPECT_EQ(Write(file, form), VEXA_ERR_DATA_FILE) << form;
    EXPECT_EQ(ReadText(file), "old");
    EXPECT_EQ(Write(dir_.File("new.txt"), form), VEXA_ERR_DATA_FILE) << form;
    EXPECT_FALSE(fs::exists(dir_.File("new.txt")));
  }
  // The code lines are left alone too.
  EXPECT_EQ(micr_, ":123456789: 0012345<");
}

TEST_F(DataFileTest, FileThatCannotBeMadeGives120) {
  EXPECT_EQ(Write(dir_.File("no-such-folder/m.txt"), 0), VEXA_ERR_DATA_FILE);
  // With a trailing slash no file name is left after the last separator.
  EXPECT_EQ(Write(dir_.File("m.txt") + "/", 0), VEXA_ERR_DATA_FILE);
  const DocStatus st{};
  // A null name or status is a caller's mistake and has its own code, apart from the one for files
  // that cannot be made.
  EXPECT_EQ(WriteDocumentDataFile(nullptr, 0, nullptr, nullptr, nullptr, nullptr, &st, 0, 0, 0),
            VEXA_ERR_BAD_PARAMETER);
  EXPECT_EQ(WriteDocumentDataFile(dir_.File("m.txt").c_str(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0,
                                  0),
            VEXA_ERR_BAD_PARAMETER);
  // Null texts are empty lines.
  ASSERT_EQ(WriteDocumentDataFile(dir_.File("m.txt").c_str(), 0, nullptr, nullptr, nullptr, nullptr, &st, 0, 0, 0),
            0);
  EXPECT_EQ(ReadText(dir_.File("m.txt")).rfind("\r\n\r\n\r\n\r\n2016", 0), 0u);
}

// A disk that fills at any byte of either form: -120, the old file kept
// whole, no temporary file left behind.
TEST_F(DataFileTest, ShortWriteAtAnyByteKeepsTheOldFile) {
  for (int32_t form : {0, 1}) {
    const std::string file = dir_.File(form == 0 ? "m.txt" : "m.xml");
    ASSERT_TRUE(WriteText(file, "old content"));
    {
      const DocStatus st = SampleStatus(0);
      char m[] = ":1:", o[] = "2";
      // An unlimited write of the same values gives the reference content, and its size tells
      // where the limits below must stop.
      ASSERT_EQ(WriteDocumentDataFile(dir_.File("full").c_str(), form, m, o, "f", "b", &st, 1, 0, 0), 0);
    }
    const int64_t full = static_cast<int64_t>(ReadText(dir_.File("full")).size());
    ASSERT_GT(full, 100);
    // Limits run one by one up to 40 and then in steps of 37 (77, 114 and so on), which keeps the
    // number of writes small while still cutting in many places.
    for (int64_t limit = 0; limit < full; limit += (limit < 40 ? 1 : 37)) {
      const DocStatus st = SampleStatus(0);
      // Fresh buffers each turn: the XML form turns ":1:" into "T1T", and a reused buffer would no
      // longer be the same input.
      char m[] = ":1:", o[] = "2";
      EXPECT_EQ(internal::WriteDocumentDataFileLimited(file.c_str(), form, m, o, "f", "b", &st, 1, 0, 0, limit),
                VEXA_ERR_DATA_FILE)
          << form << " " << limit;
      EXPECT_EQ(ReadText(file), "old content");
    }
    const DocStatus st = SampleStatus(0);
    char m[] = ":1:", o[] = "2";
    // The boundary case: a limit of exactly the file's size cuts nothing, so the write must
    // succeed and replace the old content.
    EXPECT_EQ(internal::WriteDocumentDataFileLimited(file.c_str(), form, m, o, "f", "b", &st, 1, 0, 0, full), 0);
    EXPECT_EQ(ReadText(file), ReadText(dir_.File("full")));
    ASSERT_EQ(std::remove(dir_.File("full").c_str()), 0);
  }
  EXPECT_EQ(Names(true), std::vector<std::string>{});
}

TEST(DataFileXml, PartsOnAFullDeviceGive120) {
  // Linux lets /dev/full be opened for writing but fails each write with "no space left", so the
  // parts meet an error at their first write.
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const DocStatus st{};
  EXPECT_EQ(DataFileXmlBegin(fd), VEXA_ERR_DATA_FILE);
  EXPECT_EQ(DataFileXmlBody(fd, "1", "2", "f", "b", st, 0, 0, 0), VEXA_ERR_DATA_FILE);
  EXPECT_EQ(DataFileXmlEnd(fd), VEXA_ERR_DATA_FILE);
  close(fd);
}

// Only the last text counts: Begin answers 23 without the XML declaration written before it.
// Body's 51 is 4 + 18 + 5 + 1 + 4 + 19 bytes for one sensor digit; a two-digit value would give
// 52.
TEST(DataFileXml, PartsAnswerTheLengthOfTheirLastText) {
  TempDir dir("vexa-datafile");
  const int fd = open(dir.File("x").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const DocStatus st{};
  EXPECT_EQ(DataFileXmlBegin(fd), 23);  // "\r\n<BlackBoxInformation>"
  // "\r\n\t\t<DOUBLEFEEDSENSOR>\r\n\t\t\t7\r\n\t\t</DOUBLEFEEDSENSOR>"
  EXPECT_EQ(DataFileXmlBody(fd, "1", "2", "f", "b", st, 0, 0, 7), 51);
  EXPECT_EQ(DataFileXmlEnd(fd), 24);
  close(fd);
}

TEST(DataFileXml, SymbolsReplacedInPlace) {
  // "=>?@" are the characters right after '<' in ASCII and must stay as they are.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{":123456789: 0012345<", "T123456789T 0012345O"}, {";-<:", "ADOT"}, {"=>?@", "=>?@"}, {"", ""}};
  for (const Case& c : cases) {
    std::string s = c.in;
    // Each symbol becomes one letter, so the length stays the same and the string's own buffer can
    // be passed.
    DataFileXmlSymbols(s.data());
    EXPECT_EQ(s, c.out);
  }
  DataFileXmlSymbols(nullptr);
}

}  // namespace
}  // namespace vexa
