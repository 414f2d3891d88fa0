// The HN3600 scan loop on the simulated scanner feeding back to back: a
// batch across calls and single-document mode, with the real decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/qv6/hn3600_test_fixture.h"
#include "device/qv6/qv610_pending.h"

namespace vexa {
namespace {

using testing_qv6::Hn3600;

class Hn3600Batch : public Hn3600 {
 protected:
  void SetUp() override {
    Hn3600::SetUp();
    SetMicrDecoderSeam(nullptr);
    for (auto [id, value] : {std::pair{1, 1}, {43, 1}, {42, 0}, {7, 1}, {36, 1}, {109, 0}, {184, 0}, {139, 100}})
      SetStored(id, value);
    const auto base = sim::qv6::DefaultDeck();
    deck_.clear();
    for (int i = 0; i < 12; ++i) {
      sim::qv6::SimDocument d = base[0];
      d.faults = {};
      d.defects = {};
      const size_t at = d.codeLine.find_first_of("0123456789");
      d.codeLine[at] = static_cast<char>('0' + i % 10);
      if (i >= 10) d.codeLine[d.codeLine.find_first_of("0123456789", at + 1)] = '7';
      deck_.push_back(d);
    }
    sim::qv6::SetDeck(deck_);
    sim::qv6::HnFeed feed;
    feed.pitch = 40;
    sim::qv6::SetHnFeed(feed);
    ASSERT_GE(QV6SetDocEventFunction(h_, 7, &cbPipeMICRData), 1);
    ASSERT_GE(QV6SetDocEventFunction(h_, 8, &cbPipeFrontImage), 1);
    ASSERT_GE(QV6SetDocEventFunction(h_, 9, &cbPipeRearImage), 1);
    ASSERT_GE(QV6SetDocEventFunction(h_, 11, &cbPipeDocFault), 1);
    ASSERT_GE(QV6SetEventFunctions(h_, 2, &cbPipeStatusChange), 1);
    // The decoders run at their own pace whatever the clock: a slow enough
    // clock keeps their time inside the deadlines.
    platform::SetClockSpeed(5);
  }
  void TearDown() override {
    QV6DisableScan(h_);
    sim::qv6::WaitIdle();
    platform::SetClockSpeed(1);
    Hn3600::TearDown();
  }
  struct Result {
    int32_t status;
    std::string line;
    int32_t front, rear;
  };
  Result Scan() {
    Result r{};
    char line[70];
    int32_t length = 0;
    r.status = PipelineGetImage(nullptr, nullptr, reinterpret_cast<ImageRecord*>(front_.data()),
                                reinterpret_cast<ImageRecord*>(rear_.data()), &r.front, &r.rear, line, &length, 1);
    r.line.assign(line, static_cast<size_t>(length));
    return r;
  }
  static std::string NoBlanks(std::string t) {
    t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
    return t;
  }
  std::vector<sim::qv6::SimDocument> deck_;
  std::vector<uint8_t> front_ = std::vector<uint8_t>(1 << 22), rear_ = std::vector<uint8_t>(1 << 22);
};

TEST_F(Hn3600Batch, EveryDocumentComesBackOnceInOrderThenTheFeederIsEmpty) {
  for (int32_t batch : {1, 0}) {
    SCOPED_TRACE(batch);
    if (batch == 0) {
      TearDown();
      SetUp();
    }
    SetStored(160, batch);
    // With no batch the scanner takes one document per enable.
    ASSERT_EQ(QV6InitDeviceFromMem(h_, batch ? "[Scanner]\nsingleDocEnable=0\n" : "[Scanner]\nsingleDocEnable=1\n",
                                   "Scanner", 0),
              1);
    std::vector<Result> got;
    for (int i = 0; i < 20; ++i) {
      got.push_back(Scan());
      if (got.back().status < 0) break;
    }
    std::string seen;
    for (const Result& r : got) seen += std::to_string(r.status) + " ";
    ASSERT_EQ(got.size(), deck_.size() + 1) << seen;
    int right = 0;
    for (size_t i = 0; i < deck_.size(); ++i) {
      EXPECT_EQ(got[i].status, 0) << i;
      EXPECT_GT(got[i].front, 8) << i;
      EXPECT_GT(got[i].rear, 8) << i;
      right += got[i].line == NoBlanks(deck_[i].codeLine);
    }
    EXPECT_GE(right, 11);
    EXPECT_EQ(got.back().status, -212);
    EXPECT_EQ(sim::qv6::StatusWord() & kStatScanEnabled, 0u);
    EXPECT_EQ(GetPipeState().iPipelineEnable.load(), 0);
    const auto records = sim::qv6::HnFedDocuments();
    ASSERT_EQ(records.size(), deck_.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].ack_order, i + 1) << i;
      EXPECT_EQ(records[i].releases, 1) << i;
    }
    for (const std::string& b : sim::qv6::HnBreaches()) ADD_FAILURE() << b;
  }
}

TEST_F(Hn3600Batch, EntryRefusalsAndAnEmptyFeeder) {
  // A second call while one runs.
  GetPipeState().iPipelineBusy.store(1);
  EXPECT_EQ(Scan().status, -212);
  GetPipeState().iPipelineBusy.store(0);
  // Sort mode 8 without a code-line callback becomes 6; 245 is cleared.
  SetStored(218, 8);
  SetStored(245, 1);
  sim::qv6::SetDeck({});
  const uint32_t t0 = platform::TickCount();
  EXPECT_EQ(Scan().status, -212);  // nothing to do: at once
  EXPECT_LT(platform::TickCount() - t0, 1000u);
  EXPECT_EQ(VEXAGetParam(218), 6);
  EXPECT_EQ(VEXAGetParam(245), 0);
  EXPECT_EQ(sim::qv6::StatusWord() & kStatScanEnabled, 0u);
  EXPECT_EQ(GetPipeState().iPipelineEnable.load(), 0);
  EXPECT_EQ(GetPipeState().iPipelineBusy.load(), 0);
}

}  // namespace
}  // namespace vexa
