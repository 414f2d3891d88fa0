// A first-generation back end on the simulated library, for this folder's
// tests: the parameter table and the back end's state are restored after
// each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/param_tables.h"
#include "core/params.h"
#include "core/scanner_state.h"
#include "device/qv6/qv6_config.h"
#include "device/qv6/qv6_state.h"
#include "device/qv6/qv6dll.h"
#include "micr/micr_decode.h"
#include "platform/clock.h"
#include "sim/qv6/qv6sim.h"
#include "vexa/params.h"

namespace vexa::testing_qv6 {

class Qv6Backend : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kParamTableSize && stParamTable[i].id != -1; ++i)
      saved_.push_back(stParamTable[i].iValue.load());
    saved_type_ = CurrentScannerType();
    saved_model_ = CurrentScannerModel();
    GetParamStoreFlags().iCfgAutoWrite.store(0);
    GetParamStoreFlags().iUpdateCfg.store(0);
    ResetState();
    sim::qv6::Reset();
    sim::qv6::FollowPlatformClock();
    sim::qv6::SetPowerOnAtOpen(false);
    sim::qv6::SetDeck({});
    ASSERT_TRUE(AllocateConfigText());
    Open(610);
  }

  void TearDown() override {
    Close();
    FreeConfigText();
    sim::qv6::Reset();
    platform::SetClockSpeed(1);
    for (size_t i = 0; i < saved_.size(); ++i) stParamTable[i].iValue.store(saved_[i]);
    SetCurrentScannerType(saved_type_);
    SetCurrentScannerModel(saved_model_);
    GetParamStoreFlags().iUpdateCfg.store(0);
    ResetState();
    ResetMicrWaveformDecoderForTest();
  }

  // Connects to a simulated scanner of the model. The model is reported
  // in parameter 167 as the identification reports it (the magnetic
  // decoder reads it there), and the decoder's model set-up starts afresh,
  // as in a process that opens only this model.
  void Open(int32_t model) {
    Close();
    sim::qv6::SetModel(model);
    SetCurrentScannerType(model == 15 ? 15 : 610);
    SetCurrentScannerModel(model);
    SetStored(167, model);
    ResetMicrWaveformDecoderForTest();
    ASSERT_EQ(QV6InitDriver("[QV620DRIVER]\n", "QV620DRIVER", 0), 1);
    h_ = QV6OpenConnection(1, 0, 0);
    ASSERT_NE(h_, 0u);
    GetQv6State().dwDevice.store(h_);
    sim::qv6::ClearCallLog();
  }

  void Close() {
    if (h_) QV6CloseConnection(h_);
    h_ = 0;
    GetQv6State().dwDevice.store(0);
  }

  static void ResetState() {
    Qv6State& st = GetQv6State();
    for (auto* w : {&st.iDocumentStatus, &st.iDocumentFormat, &st.iLocalDocumentFormat, &st.iEnableScan,
                    &st.iEnableOK, &st.iScanRunning, &st.iErrorOutStanding, &st.iCheckReady, &st.iScanEarly2,
                    &st.iScanEarly1, &st.iCheckAvailable, &st.iScannerStatus, &st.DFStatus, &st.iErrorStatus,
                    &st.iMICRPending, &st.iPhotoSync, &st.iScanEnabledSeen, &st.iPipelineDisableRequest})
      w->store(0);
    st.dwStatusFlag.store(0);
    st.dwErrorFlag.store(0);
  }

  // Sets a parameter in the store without reaching the device.
  static void SetStored(int32_t id, int32_t value) {
    ParamEntry* e = FindParamEntry(id);
    ASSERT_NE(e, nullptr) << id;
    e->iValue.store(value);
  }

  // The ordinals the simulated library was called with, leaving out the
  // status reads and last-error queries.
  static std::vector<int32_t> DeviceCalls() {
    std::vector<int32_t> out;
    for (int32_t o : sim::qv6::CallOrdinals())
      if (o != 6 && o != 2) out.push_back(o);
    return out;
  }

  static std::string Text() { return GetQv6State().pcConfigText.get(); }

  uintptr_t h_ = 0;

 private:
  std::vector<int32_t> saved_;
  int32_t saved_type_ = -1, saved_model_ = 610;
};

}  // namespace vexa::testing_qv6
