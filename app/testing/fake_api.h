// A recording stand-in for the scanner API and a recording prompter, for
// the application's tests: every call is logged as a short text
// ("SetParam(160,1)"), parameters live in a map, and the answers that
// matter are scripted.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app_api.h"
#include "app/app_state.h"
#include "app/frame.h"
#include "app/prompter.h"

namespace vexa::app::testing {

struct Box {
  std::string text, caption;
  uint32_t kind;
  bool owned;
};

class RecordingPrompter : public Prompter {
 public:
  int32_t MessageBox(QWidget* owner, const std::string& text, const std::string& caption, uint32_t kind) override {
    boxes.push_back({text, caption, kind, owner != nullptr});
    if (!answers.empty()) {
      const int32_t a = answers.front();
      answers.pop_front();
      return a;
    }
    return 1;
  }
  void Beep() override { ++beeps; }
  std::vector<Box> boxes;
  std::deque<int32_t> answers;
  int beeps = 0;
};

struct Fake {
  std::vector<std::string> calls;
  std::map<int32_t, int32_t> params;
  std::map<int32_t, int32_t> setResults;   // SetParam answers by id (default 0)
  std::deque<int32_t> initResults;         // VEXAInit answers (default 0)
  std::string product = "Scanner QV610";
  int32_t infoResult = 610;
  int32_t scannerType = 610;
  int allocFailAt = 0;                     // the n-th buffer allocation fails (1-based)
  int allocations = 0;
  uint32_t tick = 0;
  uint32_t tickStep = 0;                   // added on each read
  std::map<int32_t, ImageCallBackFn> callbacks;
  std::function<int32_t(const char*, const char*, const char*, const char*, char*)> ovxScan;
  std::deque<int32_t> micrIds;             // GetMICR answers
  std::vector<std::pair<int32_t, int32_t>> pockets;  // HN3600SetPocket calls
  std::string diagnostics;                 // funcGetScannerDiagnostics' text
  uint32_t sensorWord = 0;                 // HN3600GetSensors, OVX_QV910_Sensors
  int sensorReads = 0;                     // reads of any sensor word
  int32_t supportedMask = 16320;
  std::string serial = "SN77";
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }
  int Index(const std::string& call) const {
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i] == call) return static_cast<int>(i);
    return -1;
  }
};

Fake& F();
// Puts the fake into Api() and a fresh recording prompter; state reset.
RecordingPrompter& InstallFake();
// The real table back, no prompter, state reset.
void RemoveFake();

// The tests' fixture: a fake API and prompter for each test.
class FakeApiTest : public ::testing::Test {
 protected:
  void SetUp() override { prompter_ = &InstallFake(); }
  void TearDown() override {
    frame_.reset();
    RemoveFake();
  }
  // Starts the application on the fake (frame at 800 x 600 + menu).
  bool Start() {
    frame_ = StartKelvane();
    return frame_ != nullptr;
  }
  RecordingPrompter* prompter_ = nullptr;
  std::unique_ptr<Frame> frame_;
};

}  // namespace vexa::app::testing
