// An HN3600 on the simulated library with its pipeline emptied, and
// scripted magnetic decoders, for the pipeline's tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/callback_table.h"
#include "device/qv6/hn3600_pipe.h"
#include "device/qv6/qv6_test_fixture.h"
#include "micr/micr_decode.h"
#include "pipeline/endorse/endorse.h"

namespace vexa::testing_qv6 {

// Scripted decoders: readings keyed on the first sample of the waveform
// (each test waveform starts with its own key), and what they were given.
class KeyedScript : public MicrDecoderSeam {
 public:
  struct Reading {
    std::string kw;
    std::vector<std::string> krm;  // per KRM decoding of the document
  };
  void DecodeWaveform(const uint16_t* samples, uint32_t count, std::string* text, std::string* conf) override {
    const int now = running.fetch_add(1) + 1;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::lock_guard<std::mutex> g(mu);
    kw_counts.push_back(count);
    kw_pointers.push_back(samples);
    const auto it = readings.find(samples[0]);
    *text = it != readings.end() ? it->second.kw : std::string();
    *conf = std::string(text->size(), '9');
    running.fetch_sub(1);
  }
  void KrmSetup(int32_t kind, int32_t rate) override {
    std::lock_guard<std::mutex> g(mu);
    setups.push_back({kind, rate});
  }
  std::string KrmDecode(const uint16_t* samples, int32_t count, int32_t kind) override {
    std::lock_guard<std::mutex> g(mu);
    krm_counts.push_back(count);
    krm_kinds.push_back(kind);
    krm_pointers.push_back(samples);
    krm_first.push_back(samples[0]);
    // The second pass decodes a stretched copy: its key is stretched too,
    // so the document is found by its place in the decoding order.
    const uint16_t key = samples[0];
    auto it = readings.find(key);
    if (it == readings.end()) it = readings.find(unstretched.count(key) ? unstretched[key] : key);
    if (it == readings.end()) return std::string();
    const size_t n = passes[it->first]++;
    return n < it->second.krm.size() ? it->second.krm[n] : std::string();
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu);
    readings.clear();
    unstretched.clear();
    passes.clear();
    kw_counts.clear();
    krm_counts.clear();
    krm_kinds.clear();
    setups.clear();
    kw_pointers.clear();
    krm_pointers.clear();
    krm_first.clear();
    running.store(0);
    most.store(0);
  }
  // Registers a reading for documents whose waveform starts with key.
  void Add(uint16_t key, Reading r, uint16_t stretched_key) {
    std::lock_guard<std::mutex> g(mu);
    readings[key] = std::move(r);
    unstretched[stretched_key] = key;
  }

  std::mutex mu;
  std::map<uint16_t, Reading> readings;
  std::map<uint16_t, uint16_t> unstretched;
  std::map<uint16_t, size_t> passes;
  std::vector<uint32_t> kw_counts;
  std::vector<int32_t> krm_counts, krm_kinds;
  std::vector<std::pair<int32_t, int32_t>> setups;
  std::vector<const uint16_t*> kw_pointers, krm_pointers;
  std::vector<uint16_t> krm_first;
  std::atomic<int> running{0}, most{0};
};

inline void ClearCallBackTable() {
  for (ImageCallBackEntry& e : stImageCallBack) {
    e.CB.store(nullptr);
    e.dwEvent.store(0);
    e.dwCalled.store(0);
  }
}

// Adds an entry to the user callback table (packed at the front).
inline void AddCallBack(int32_t event, ImageCallBackFn cb) {
  for (ImageCallBackEntry& e : stImageCallBack) {
    if (e.CB.load()) continue;
    e.dwEvent.store(event);
    e.dwCalled.store(0);
    e.CB.store(cb);
    return;
  }
}

class Hn3600 : public Qv6Backend {
 protected:
  void SetUp() override {
    Qv6Backend::SetUp();
    Open(3600);
    ClearCallBackTable();
    // E13B, no second pass, no verify log, blanks removed, 200 dpi, no
    // printer, no sorter, sort mode 0.
    for (auto [id, value] : {std::pair{2, 1}, {219, 0}, {117, 0}, {107, 1}, {6, 1}, {31, 0}, {32, 0}, {218, 0}})
      SetStored(id, value);
    ResetPipe();
    script_.Clear();
    SetMicrDecoderSeam(&script_);
    BatchPrintResetForTest(0);
  }
  void TearDown() override {
    PipeJoinWorkers();
    SetMicrDecoderSeam(nullptr);
    ClearCallBackTable();
    ResetPipe();
    BatchPrintResetForTest(0);
    Qv6Backend::TearDown();
  }
  static void ResetPipe() {
    PipeResetForEnable();
    PipeState& p = GetPipeState();
    p.iPipelineEnable.store(0);
    p.iPipelineBusy.store(0);
    p.iMICRBusy.store(0);
    p.iInMICRCallBack.store(0);
    p.iCallBackSlot.store(-1);
    p.iPrintRefill.store(0);
    p.iStartButtonArmed.store(1);
    p.bDocIdLastPrint.store(1024);
    p.iLastValidIdAcked.store(-1);
    p.iFirstIdOfRun.store(-1);
    PipeBatchReset(0);
  }
  // Waits (real time) until the slot's worker has ended.
  static bool WaitWorker(int32_t index, int ms = 5000) {
    for (int i = 0; i < ms; ++i) {
      if (!GetPipeState().worker_running[index].load()) return true;
      platform::Sleep(1);
    }
    return false;
  }
  static std::string Final(int32_t index) {
    PipeState& p = GetPipeState();
    std::lock_guard<std::mutex> g(p.mu);
    return p.stPipeline[index].szFinalMICR;
  }
  static std::string Krm(int32_t index) {
    PipeState& p = GetPipeState();
    std::lock_guard<std::mutex> g(p.mu);
    return p.stPipeline[index].szKRMCodeLine;
  }
  static int32_t State(int32_t index) { return GetPipeState().stPipeline[index].iState.load(); }

  KeyedScript script_;
};

}  // namespace vexa::testing_qv6
