/*
 * Checks the deck parser, the built-in deck and the deck's effect on rendering and waveforms. Deck
 * text goes through ParseDeck, or LoadDeckFile for a file on disk, and the tests compare the
 * resulting DocumentSpec fields, or the line and message left in DeckError. Two tests go further
 * and compare the bytes of Render and the samples of SynthesiseWaveform, which ties the parsed
 * seed and feed to the output they produce.
 */
#include "sim/docgen/deck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/testing/test_env.h"
#include "sim/docgen/waveform.h"

namespace vexa::docgen {
namespace {

// Bounds the built-in deck to 10 to 14 documents free of the defects and faults named here, with
// exactly one in a font other than E13B. A document added to the deck with skew, a jam or a late
// part fails this test.
TEST(DefaultDeck, DozenVariedFaultFreeChecks) {
  const Deck& deck = DefaultDeck();
  ASSERT_GE(deck.documents.size(), 10u);
  ASSERT_LE(deck.documents.size(), 14u);
  int cmc7 = 0;
  for (size_t i = 0; i < deck.documents.size(); ++i) {
    const DocumentSpec& d = deck.documents[i];
    SCOPED_TRACE(i);
    // The comparison adds 1 for either CMC7 variant and 0 for E13B.
    cmc7 += d.font != Font::kE13b;
    EXPECT_FALSE(d.codeLine.empty());
    EXPECT_EQ(d.defects.skewDegrees, 0);
    EXPECT_FALSE(d.defects.piggyback || d.defects.missingRear);
    EXPECT_FALSE(d.faults.doubleFeed || d.faults.jam || d.faults.coverOpen || d.faults.feederEmptyAfter);
    EXPECT_EQ(d.faults.missingParts | d.faults.lateParts, 0u);
    // Comparing each seed with those before it covers every pair. The seed drives the paper, the
    // filler text and the noise, so two documents sharing one would draw the same random content.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(deck.documents[j].seed, d.seed);
  }
  EXPECT_EQ(cmc7, 1);
}

// Sets the keys away from their defaults in two document lines. The adjacent literals from
// codeline to latepart join into one line ending in CRLF, and the second line is indented and has
// its key in capitals, so the test also covers line ends, leading blanks and letter case. The
// comment, the blank line and the deck line add no document.
TEST(ParseDeck, AllKeys) {
  const char* text =
      "# a comment\n"
      "deck seed=7\n"
      "\n"
      "codeline=\":123456789: 12<\" font=cmc7sliced size=long length=20 sides=front colour=uv dpi=300 "
      "endorse=no seed=5 skew=-2.5 fold=tr tear=bl corner=0.6 streak=0.5 dark=0.3 light=0.1 noise=4 "
      "piggyback norear amp=1.5 wnoise=0.01 dc=-0.02 speed=0.03 speedoffset=-0.05 clip=0.8 weak=3:0.4 missing=5 "
      "doublefeed jam coveropen emptyafter missingpart=rear,codeline latepart=front\r\n"
      "  ROUTING=021000021 account=12=34 serial=9 amount=100 aux=55 size=business\n";
  Deck deck;
  DeckError err;
  ASSERT_TRUE(ParseDeck(text, &deck, &err)) << err.line << ": " << err.message;
  EXPECT_EQ(deck.seed, 7u);
  ASSERT_EQ(deck.documents.size(), 2u);
  const DocumentSpec& a = deck.documents[0];
  EXPECT_EQ(a.codeLine, ":123456789: 12<");
  EXPECT_EQ(a.font, Font::kCmc7Sliced);
  EXPECT_EQ(a.size, DocSize::kLong);
  EXPECT_EQ(a.lengthInches, 20);
  EXPECT_FALSE(a.hasRear);
  EXPECT_EQ(a.depth, Depth::kUltraviolet);
  EXPECT_EQ(a.dpi, 300);
  EXPECT_FALSE(a.endorsement);
  EXPECT_EQ(a.seed, 5u);
  EXPECT_EQ(a.defects.skewDegrees, -2.5);
  EXPECT_EQ(a.defects.foldedCorner, Corner::kTopRight);
  EXPECT_EQ(a.defects.tornCorner, Corner::kBottomLeft);
  EXPECT_EQ(a.defects.cornerInches, 0.6);
  EXPECT_EQ(a.defects.streakAt, 0.5);
  EXPECT_EQ(a.defects.tooDark, 0.3);
  EXPECT_EQ(a.defects.tooLight, 0.1);
  EXPECT_EQ(a.defects.noise, 4);
  EXPECT_TRUE(a.defects.piggyback);
  EXPECT_TRUE(a.defects.missingRear);
  EXPECT_EQ(a.wave.amplitude, 1.5);
  EXPECT_EQ(a.wave.noise, 0.01);
  EXPECT_EQ(a.wave.dcOffset, -0.02);
  EXPECT_EQ(a.wave.speedVariation, 0.03);
  EXPECT_EQ(a.wave.speedOffset, -0.05);
  EXPECT_EQ(a.wave.clip, 0.8);
  // Both weak=3:0.4 and missing=5 land in the same list of position and strength pairs, in the
  // order written; a missing character is one of strength 0.
  ASSERT_EQ(a.wave.strength.size(), 2u);
  EXPECT_EQ(a.wave.strength[0], std::make_pair(3, 0.4));
  EXPECT_EQ(a.wave.strength[1], std::make_pair(5, 0.0));
  EXPECT_TRUE(a.faults.doubleFeed && a.faults.jam && a.faults.coverOpen && a.faults.feederEmptyAfter);
  // The cast turns the result of the bitwise or into unsigned, the type the mask is compared as.
  EXPECT_EQ(a.faults.missingParts, unsigned(kPartRear | kPartCodeLine));
  EXPECT_EQ(a.faults.lateParts, unsigned(kPartFront));
  const DocumentSpec& b = deck.documents[1];
  EXPECT_EQ(b.size, DocSize::kBusiness);
  // The account holds an equals sign of its own, so a pair has to be split at its first one:
  // account=12=34 gives 12=34.
  EXPECT_EQ(b.codeLine, ComposeCodeLine("021000021", "12=34", "9", "100", "55"));
}

TEST(ParseDeck, ErrorsNameTheLine) {
  struct Row {
    const char* text;
    int line;
    const char* what;
  } rows[] = {
      {"routing=1\nbogus=1\n", 2, "unknown key bogus"},
      {"\n\nskew=99\n", 3, "bad value for skew"},
      {"codeline=\"12\n", 1, "unterminated quote"},
      {"codeline=\"12A\"\n", 1, "not in the font"},
      {"codeline=\"12>\"\n", 1, "not in the font"},
      {"codeline=\"1\" routing=1\n", 1, "both codeline"},
      {"dpi=250\n", 1, "bad value for dpi"},
      {"weak=3\n", 1, "bad value for weak"},
      {"speedoffset=0.2\n", 1, "bad value for speedoffset"},
      {"speedoffset=-0.11\n", 1, "bad value for speedoffset"},
      {"missingpart=wheel\n", 1, "bad value for missingpart"},
      {"flying\n", 1, "unknown flag"},
      {"deck seed=x\n", 1, "bad deck option"},
      {"size=card routing=021000021 account=123456789 serial=1001\n", 1, "longer than the document"},
      {"amount=12345678901\n", 1, "bad value for amount"},
      {"seed=18446744073709551616\n", 1, "bad value for seed"},
  };
  for (const Row& r : rows) {
    Deck deck;
    // The deck starts with three documents so that the last check shows a failed parse emptying
    // it, rather than finding it empty from the start.
    deck.documents.resize(3);
    DeckError err;
    EXPECT_FALSE(ParseDeck(r.text, &deck, &err)) << r.text;
    EXPECT_EQ(err.line, r.line) << r.text;
    EXPECT_NE(err.message.find(r.what), std::string::npos) << r.text << " -> " << err.message;
    EXPECT_TRUE(deck.documents.empty());
  }
}

// A band is top, height and an optional drop, which is 0 when left out, as in the second document.
TEST(ParseDeck, Band) {
  Deck deck;
  DeckError err;
  ASSERT_TRUE(ParseDeck("band=0.5,0.15,-0.04\nband=1.2,0.06\nrouting=1\n", &deck, &err)) << err.message;
  ASSERT_EQ(deck.documents.size(), 3u);
  EXPECT_EQ(deck.documents[0].defects.bandTop, 0.5);
  EXPECT_EQ(deck.documents[0].defects.bandHeight, 0.15);
  EXPECT_EQ(deck.documents[0].defects.bandDrop, -0.04);
  EXPECT_EQ(deck.documents[1].defects.bandTop, 1.2);
  EXPECT_EQ(deck.documents[1].defects.bandHeight, 0.06);
  EXPECT_EQ(deck.documents[1].defects.bandDrop, 0);
  EXPECT_EQ(deck.documents[2].defects.bandHeight, 0);  // off by default
  // In turn: no height, a height of 0, a drop that is no number, a top out of range and a drop out
  // of range. A height of 0 means no band in the parsed document, yet it cannot be written out as
  // one.
  for (const char* bad : {"band=0.5\n", "band=0.5,0\n", "band=0.5,0.1,x\n", "band=11,0.1\n", "band=0.5,0.1,3\n"}) {
    Deck d;
    EXPECT_FALSE(ParseDeck(bad, &d, &err)) << bad;
    EXPECT_NE(err.message.find("bad value for band"), std::string::npos) << bad << " -> " << err.message;
  }
}

// No document here sets a seed of its own, so the seeds follow from the deck line. The same text
// must give the same image and samples each time.
TEST(ParseDeck, SameDeckSameBytes) {
  const char* text = "deck seed=3\nrouting=021000021 account=1 serial=2 noise=3 skew=1\nrouting=011000015 account=3\n";
  Deck a, b, c;
  DeckError err;
  ASSERT_TRUE(ParseDeck(text, &a, &err));
  ASSERT_TRUE(ParseDeck(text, &b, &err));
  ASSERT_TRUE(ParseDeck("deck seed=4\nrouting=021000021 account=1 serial=2 noise=3 skew=1\n", &c, &err));
  EXPECT_NE(a.documents[0].seed, a.documents[1].seed);
  EXPECT_EQ(Render(a.documents[0], Side::kFront).bytes, Render(b.documents[0], Side::kFront).bytes);
  EXPECT_EQ(SynthesiseWaveform(a.documents[0], ScannerModel::kQV630).samples,
            SynthesiseWaveform(b.documents[0], ScannerModel::kQV630).samples);
  // The first document line of c equals that of a, so only the deck seeds, 4 and 3, can make the
  // images differ.
  EXPECT_NE(Render(a.documents[0], Side::kFront).bytes, Render(c.documents[0], Side::kFront).bytes);
}

TEST(LoadDeckFile, ReadsAFileAndReportsAMissingOne) {
  testing_env::TempDir dir("docgen-deck");
  ASSERT_FALSE(dir.path().empty());
  std::string path = dir.File("deck.txt");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("routing=021000021 account=5 serial=6 jam\n", f);
  std::fclose(f);
  Deck deck;
  DeckError err;
  ASSERT_TRUE(LoadDeckFile(path, &deck, &err));
  ASSERT_EQ(deck.documents.size(), 1u);
  EXPECT_TRUE(deck.documents[0].faults.jam);
  std::remove(path.c_str());
  EXPECT_FALSE(LoadDeckFile(path, &deck, &err));
  EXPECT_EQ(err.line, 0);
}

// The value is matched without regard to case, as Swapped shows, and leaving the key out means
// upright. These texts have no final newline, so the last line must parse without one.
TEST(DeckFeed, KeyValuesAndErrors) {
  struct Case {
    const char* line;
    bool ok;
    Feed feed;
  } cases[] = {
      {"routing=021000021 account=1 feed=upright", true, Feed::kUpright},
      {"routing=021000021 account=1 feed=flipped", true, Feed::kFlipped},
      {"routing=021000021 account=1 feed=Swapped", true, Feed::kSwapped},
      {"routing=021000021 account=1 feed=swappedflipped", true, Feed::kSwappedFlipped},
      {"routing=021000021 account=1", true, Feed::kUpright},
      {"routing=021000021 account=1 feed=sideways", false, Feed::kUpright},
      {"routing=021000021 account=1 feed=", false, Feed::kUpright},
  };
  for (const Case& c : cases) {
    Deck deck;
    DeckError err;
    ASSERT_EQ(ParseDeck(c.line, &deck, &err), c.ok) << c.line << ": " << err.message;
    if (!c.ok) {
      EXPECT_EQ(err.line, 1) << c.line;
      // For a refused line the feed in the table is only filler and is not compared.
      continue;
    }
    ASSERT_EQ(deck.documents.size(), 1u);
    EXPECT_EQ(deck.documents[0].feed, c.feed) << c.line;
  }
}

TEST(DeckFeed, TurnedOrSwappedDocumentGivesTheHeadNoCodeLine) {
  Deck deck;
  DeckError err;
  ASSERT_TRUE(ParseDeck("routing=021000021 account=123456789 serial=1001\n"
                        "routing=021000021 account=123456789 serial=1001 feed=flipped\n"
                        "routing=021000021 account=123456789 serial=1001 feed=swapped\n",
                        &deck, &err))
      << err.message;
  ASSERT_EQ(deck.documents.size(), 3u);
  EXPECT_FALSE(MagneticCodeLine(deck.documents[0]).empty());
  for (size_t i : {1u, 2u}) {
    const DocumentSpec& d = deck.documents[i];
    EXPECT_TRUE(MagneticCodeLine(d).empty()) << i;
    // The copy keeps the seed and every wave setting but has no code line and is fed upright.
    // Equal samples then show that the turned or swapped document contributes nothing beyond the
    // signal of a document without characters.
    DocumentSpec none = d;
    none.codeLine.clear();
    none.feed = Feed::kUpright;
    EXPECT_EQ(SynthesiseWaveform(d, ScannerModel::kQV630).samples,
              SynthesiseWaveform(none, ScannerModel::kQV630).samples)
        << i;
  }
  // Guards the comparisons above against passing for the wrong reason: the upright document's
  // characters must show in the samples.
  EXPECT_NE(SynthesiseWaveform(deck.documents[0], ScannerModel::kQV630).samples,
            SynthesiseWaveform(deck.documents[1], ScannerModel::kQV630).samples);
}

}  // namespace
}  // namespace vexa::docgen
