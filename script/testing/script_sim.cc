/*
 * Puts the library, the interface and the simulated scanner back to a known state around each
 * test. SetUp points the environment at the temporary folder before the first Fresh, then speeds
 * up the clock; TearDown runs Fresh again and returns the clock to speed 1. A test calls Open,
 * which starts with its own Fresh, so that a second Open in one test begins anew. The deck is
 * loaded only once ScriptInit has returned 1.
 */
#include "script/testing/script_sim.h"

#include <filesystem>

#include "api/api_init.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "core/special_docs.h"
#include "device/qv6/qv610_ident.h"
#include "device/qv6/qv610_init.h"
#include "pipeline/pipeline_state.h"
#include "platform/clock.h"
#include "script/script_state.h"
#include "services/pocket_sort.h"
#include "services/statistics.h"
#include "sim/docgen/deck.h"
#include "vexa/vexa.h"

namespace vexa::script_testing {

std::vector<sim::qv6::SimDocument> ParseDeckText(const std::string& text) {
  docgen::Deck deck;
  docgen::DeckError error;
  EXPECT_TRUE(docgen::ParseDeck(text, &deck, &error)) << error.line << ": " << error.message;
  return deck.documents;
}

// The cut at 69 counts the leading "E", so at most 68 characters of the line survive; "12 34"
// gives "E1234".
std::string OwnReading(const std::string& deck_line) {
  std::string t = "E";
  for (char c : deck_line)
    if (c != ' ') t += c;
  return t.substr(0, 69);
}

std::string Blankless(const std::string& line) {
  std::string t;
  for (char c : line)
    if (c != ' ') t += c;
  return t;
}

void ScriptSimTest::SetUp() {
  usb_ = std::make_unique<testing_env::EnvGuard>("VEXA_USB_ROOT", tmp_.path() + "/usb");
  win_ = std::make_unique<testing_env::EnvGuard>("VEXA_WINDIR", tmp_.path());
  model_env_ = std::make_unique<testing_env::EnvGuard>("VEXA_SIM_MODEL", "");
  deck_env_ = std::make_unique<testing_env::EnvGuard>("VEXA_SIM_DECK", "");
  std::filesystem::create_directories(tmp_.path() + "/usb");
  Fresh();
  platform::SetClockSpeed(testing_env::SanitizerSized(50, 10));
}

void ScriptSimTest::TearDown() {
  Fresh();
  platform::SetClockSpeed(1);
}

void ScriptSimTest::Fresh() {
  // The exit comes first, while the state that the resets below clear is still in place.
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
  ResetPipelineStateForTest();
  internal::ResetScriptState();
  internal::ResetPocketSort();
  SetSpecialDocuments({});
}

void ScriptSimTest::Open(int32_t model, const std::vector<sim::qv6::SimDocument>& deck, const std::string& serial) {
  Fresh();
  // A failed ASSERT returns from Open only; the calling test runs on unless it checks for the
  // fatal failure itself.
  ASSERT_TRUE(sim::qv6::WriteUsbTree(tmp_.path() + "/usb", model));
  sim::qv6::SetModel(model);
  if (!serial.empty()) sim::qv6::SetSerialNumber(serial);
  funcQV810SetString(159, model == kQV640 ? "KW" : "SCANNER");
  ASSERT_EQ(ScriptInit(), 1);
  sim::qv6::SetDeck(deck);
}

int ScriptSimTest::Calls(const std::string& name) {
  int n = 0;
  // The comparison adds 1 for a record of that name and 0 for another.
  for (const sim::qv6::CallRecord& c : sim::qv6::CallLog()) n += c.name == name;
  return n;
}

}  // namespace vexa::script_testing
