// The settings-string interface's tests on the simulated first-generation
// scanners: a fresh library and simulator per open, on the fast clock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/test_support.h"
#include "platform/testing/test_env.h"
#include "sim/qv6/qv6sim.h"

namespace vexa::script_testing {

std::vector<sim::qv6::SimDocument> ParseDeckText(const std::string& text);

// The scanner's own reading as it comes back after "NOINI": "E", then the
// line without blanks.
std::string OwnReading(const std::string& deck_line);

// A code line without its blanks: a processed document's final line holds
// the deck's characters at their positions.
std::string Blankless(const std::string& line);

class ScriptSimTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Everything back as at load: library, interface, pocket sorting and
  // simulator.
  void Fresh();
  // ScriptInit on model with deck in the feeder (and the scanner's serial
  // number when one is given).
  void Open(int32_t model, const std::vector<sim::qv6::SimDocument>& deck, const std::string& serial = "");
  static int Calls(const std::string& name);

  testing_support::TempDirEnv tmp_;
  std::unique_ptr<testing_env::EnvGuard> usb_, win_, model_env_, deck_env_;
};

}  // namespace vexa::script_testing
