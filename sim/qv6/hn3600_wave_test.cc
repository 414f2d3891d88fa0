// The HN3600's code-line waveform as the simulated library hands it out
// (event 7) at 200 and 300 dpi: the system's own waveform decoder, set up
// as the HN3600 back end sets it up (model 3600, E13B, parameter 6 for the
// resolution), reads each deck check's line from it, long and deposit
// checks included.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/param_tables.h"
#include "core/scanner_state.h"
#include "device/qv6/qv6dll.h"
#include "micr/micr_decode.h"
#include "sim/docgen/waveform.h"
#include "sim/qv6/qv6sim.h"

namespace vexa::sim::qv6 {
namespace {

std::mutex g_wave_mu;
std::vector<std::vector<uint16_t>> g_waves;
void OnWave(uint32_t event, uint8_t, uintptr_t value) {
  if (event != QV6_EV_DOC_MICR || !value) return;
  const auto* rec = reinterpret_cast<const MicrSamples*>(value);
  std::lock_guard<std::mutex> g(g_wave_mu);
  g_waves.emplace_back(rec->pSamples, rec->pSamples + rec->size);
}

void SetStored(int32_t id, int32_t value) {
  if (ParamEntry* e = FindParamEntry(id)) e->iValue.store(value);
}

std::string NoBlanks(std::string t) {
  t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
  return t;
}

// The own reading of samples, on a private copy as the code-line worker
// makes it (twice the byte count plus 1024 bytes).
std::string OwnReading(const std::vector<uint16_t>& w) {
  std::vector<uint16_t> copy(w.size() * 2 + 512, 0);
  std::copy(w.begin(), w.end(), copy.begin());
  char text[kMicrTextSize] = {}, conf[kMicrTextSize] = {};
  DecodeMICRWaveform(copy.data(), static_cast<uint32_t>(w.size() * 2), text, conf);
  return text;
}

// Stops the library's thread also when a step fails.
class Hn3600Wave : public ::testing::Test {
 protected:
  void TearDown() override { Reset(); }
};

TEST_F(Hn3600Wave, OwnDecoderReadsEachDeckLineFromTheDeliveredWaveform) {
  std::vector<SimDocument> deck;
  for (SimDocument d : DefaultDeck())
    if (d.font == docgen::Font::kE13b && !d.codeLine.empty()) deck.push_back(d);
  ASSERT_FALSE(deck.empty());
  for (int32_t dpi : {200, 300}) {
    Reset();
    SetModel(3600);
    SetPowerOnAtOpen(false);
    SetDeck(deck);
    ASSERT_EQ(QV6InitDriver("[QV620DRIVER]\n", "QV620DRIVER", 0), 1);
    const uintptr_t h = QV6OpenConnection(1, 0, 0);
    ASSERT_NE(h, 0u);
    const std::string cfg = "[Scanner]\nFRONT_IMG Resolution=" + std::to_string(dpi) + "\n";
    ASSERT_EQ(QV6InitDeviceFromMem(h, cfg.c_str(), "Scanner", 0), 1);
    ASSERT_GE(QV6SetDocEventFunction(h, QV6_EV_DOC_MICR, OnWave), 1);
    {
      std::lock_guard<std::mutex> g(g_wave_mu);
      g_waves.clear();
    }
    std::vector<std::vector<uint16_t>> waves;
    for (size_t i = 0; i < deck.size() && waves.size() < deck.size(); ++i) {
      ASSERT_EQ(QV6EnableScan(h), 1);
      ASSERT_TRUE(WaitIdle(120000));  // rendering is slow under the sanitizers
      std::vector<std::vector<uint16_t>> got;
      {
        std::lock_guard<std::mutex> g(g_wave_mu);
        got.swap(g_waves);
      }
      for (auto& w : got) waves.push_back(std::move(w));
      for (const auto& r : HnFedDocuments()) QV6AckDocument(h, r.id);
    }
    ASSERT_EQ(waves.size(), deck.size()) << dpi;

    SetCurrentScannerModel(3600);
    SetStored(167, 3600);
    SetStored(2, 1);
    SetStored(6, dpi == 300 ? 4 : 1);
    SetStored(119, 0);
    SetStored(126, 0);
    SetStored(117, 0);
    ResetMicrWaveformDecoderForTest("");
    for (size_t i = 0; i < deck.size(); ++i) {
      EXPECT_EQ(NoBlanks(OwnReading(waves[i])), NoBlanks(deck[i].codeLine)) << dpi << " dpi, check " << i;
      // The same samples as the generator makes for the check at that
      // resolution: the library adds, drops and turns nothing.
      docgen::DocumentSpec direct = deck[i];
      direct.dpi = dpi;
      EXPECT_EQ(waves[i], docgen::SynthesiseWaveform(direct, docgen::ScannerModel::kHN3600).samples)
          << dpi << " dpi, check " << i;
    }
    QV6CloseConnection(h);
    Reset();
  }
}

}  // namespace
}  // namespace vexa::sim::qv6
