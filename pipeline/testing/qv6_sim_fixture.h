// The fixture of the tests that open the simulated first-generation scanner
// through VEXAInit: a fake USB tree and Windows folder of the test's own,
// the simulator's model and deck taken from no environment variable, every
// default ("NOINI") and the fast clock. Header-only: tests include it, the
// library never does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/api_init.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/testing/test_support.h"
#include "device/qv6/qv610_ident.h"
#include "device/qv6/qv610_init.h"
#include "pipeline/pipeline_state.h"
#include "platform/clock.h"
#include "platform/testing/test_env.h"
#include "services/statistics.h"
#include "sim/docgen/deck.h"
#include "sim/qv6/qv6sim.h"
#include "vexa/vexa.h"

namespace vexa::testing_qv6sim {

// The documents of a deck text; a text that does not parse fails the test
// and gives what parsed before the fault.
inline std::vector<sim::qv6::SimDocument> ParseDeckText(const std::string& text) {
  docgen::Deck deck;
  docgen::DeckError error;
  EXPECT_TRUE(docgen::ParseDeck(text, &deck, &error)) << error.line << ": " << error.message;
  return deck.documents;
}

// A code line without its blanks.
inline std::string Compact(const std::string& s) {
  std::string t;
  for (char c : s)
    if (c != ' ') t += c;
  return t;
}

// The code line as the scanner's own reading comes back after "NOINI"
// ("MICR: Format" 0): "E", then the line without blanks, at most 69
// characters in all.
inline std::string OwnReading(const std::string& deck_line) { return ("E" + Compact(deck_line)).substr(0, 69); }

// Report callbacks that say nothing.
inline int32_t Quiet(int32_t, const char*) { return 0; }
inline int32_t QuietDocument(const DocStatus*, int32_t, int32_t, const char*, const char*, const char*, const char*,
                             int32_t, int32_t) {
  return 0;
}

class Qv6SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    usb_ = std::make_unique<testing_env::EnvGuard>("VEXA_USB_ROOT", tmp_.path() + "/usb");
    win_ = std::make_unique<testing_env::EnvGuard>("VEXA_WINDIR", tmp_.path());
    model_env_ = std::make_unique<testing_env::EnvGuard>("VEXA_SIM_MODEL", "");
    deck_env_ = std::make_unique<testing_env::EnvGuard>("VEXA_SIM_DECK", "");
    std::filesystem::create_directories(tmp_.path() + "/usb");
    Fresh();
    // Device time 50 times real time (10 times in the sanitizer builds,
    // whose threads stall longer under load than a deadline lasts at 50).
    platform::SetClockSpeed(testing_env::SanitizerSized(50, 10));
  }
  void TearDown() override {
    if (GetScannerState().iApiInitialized.load()) VEXAExit();
    sim::qv6::Reset();
    platform::SetClockSpeed(1);
    Fresh();
    AfterTest();
  }

  // Everything back as in a new process, with every default ("NOINI"),
  // then what the test adds (Prepare).
  void Fresh() {
    if (GetScannerState().iApiInitialized.load()) VEXAExit();
    { testing_support::ParamStateReset reset; }
    internal::ResetApiInit();
    internal::ResetStatistics();
    ResetIdentification();
    GetQv6IdentState().iDualMICR.store(0);
    GetQv6InitState().iInitStatus.store(0);
    GetQv6InitState().iConnectedOnce.store(0);
    sim::qv6::Reset();
    sim::qv6::FollowPlatformClock();
    funcQV810SetString(135, "NOINI");
    Prepare();
  }
  // What a test's Fresh sets beyond the library and the simulator (its
  // callbacks, its records); runs at the end of every Fresh.
  virtual void Prepare() {}
  // What a test puts back at its end, after the last Fresh.
  virtual void AfterTest() {}

  // Plugs the simulated model in: its USB tree and the simulator's model.
  void Attach(int32_t model) {
    ASSERT_TRUE(sim::qv6::WriteUsbTree(tmp_.path() + "/usb", model));
    sim::qv6::SetModel(model);
  }
  // Fresh, then the model opened through VEXAInit (with the simulator's
  // option word when one is given) with the scanner's own code-line
  // reading; the QV640's configuration switches the device's reader off,
  // so its code line comes only from the system's own decoding ("KW").
  void OpenModel(int32_t model, uint32_t option_word = 0) {
    Fresh();
    ASSERT_NO_FATAL_FAILURE(Attach(model));
    if (option_word) sim::qv6::SetOptionWord(option_word);
    funcQV810SetString(159, model == kQV640 ? "KW" : "SCANNER");
    ASSERT_EQ(VEXAInit(), 1);
  }
  // OpenModel with deck in the feeder.
  void Open(int32_t model, const std::vector<sim::qv6::SimDocument>& deck, uint32_t option_word = 0) {
    ASSERT_NO_FATAL_FAILURE(OpenModel(model, option_word));
    sim::qv6::SetDeck(deck);
  }

  testing_support::TempDirEnv tmp_;
  std::unique_ptr<testing_env::EnvGuard> usb_, win_, model_env_, deck_env_;
};

// The same for the scan pipeline's tests: the pipeline's state as at start
// in every Fresh, with quiet report callbacks, and again after the test; a
// single OVXScan call into the members.
class PipelineSimTest : public Qv6SimTest {
 protected:
  void Prepare() override {
    ResetPipelineStateForTest();
    GetPipelineState().calls.ReportError = &Quiet;
    GetPipelineState().calls.ReportDocument = &QuietDocument;
  }
  void AfterTest() override { ResetPipelineStateForTest(); }

  // One OVXScan with the front TIFF to front_tiff (none when empty) and
  // the code line, quality, contrast and status into the members.
  int32_t Scan(const std::string& front_tiff = "") {
    std::memset(line_, 'x', sizeof line_);
    line_[sizeof line_ - 1] = '\0';
    return OVXScan(front_tiff.empty() ? nullptr : front_tiff.c_str(), nullptr, nullptr, nullptr, line_, &quality_,
                   &contrast_, &status_);
  }

  char line_[VEXA_PIPELINE_LINE_SIZE] = {};
  int32_t quality_ = 0, contrast_ = 0;
  DocStatus status_{};
};

}  // namespace vexa::testing_qv6sim
