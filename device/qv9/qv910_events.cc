/*
 * Turns the device library's connection, status and button events into user events and runs the
 * callbacks registered for them. A handler updates the shared flags and passes the event to
 * FireQV910UserEvent, which copies the matching table entries under docs_mutex and calls them
 * after releasing it. The table is kept without gaps, because its readers stop at the first entry
 * that has no callback. A cleaning cycle spans several events: button 3 or a status with the
 * cleaning bit sets bQV910Cleaning, and a later status without the bit ends the cycle as done or
 * aborted. The default callbacks log a text, and the one for button 1 can also eject a document.
 */
#include "device/qv9/qv910_events.h"

#include "core/callback_table.h"
#include "core/log.h"
#include "core/params.h"
#include "device/qv9/qv910_calls.h"
#include "device/qv9/qv910_status.h"
#include "device/qv9/qv9_binding.h"
#include "device/qv9/qv910_info.h"
#include "vexa/scan.h"
#include "vexa/params.h"

namespace vexa {
namespace {

void CheckEvent(int32_t own, int32_t event, int32_t doc_id, const char* name) {
  if (event != own && LogLevel() > 1)
    LogPrintf("%s: event code %d does not equal %d, QV9DocID = %d", name, event, own, doc_id);
}

// The number of the button an operator-command event names; 0 without data.
int32_t ButtonOf(uintptr_t data) {
  if (data == 0) return 0;
  // The event data is the address of a 32-bit button number, which must stay readable during the
  // handler.
  return *reinterpret_cast<const int32_t*>(data);
}

// Values 2 and 3 of a button's parameter let its user event through; with other values the
// callbacks are not called.
bool RaisesUserEvent(int32_t value) { return value == 2 || value == 3; }

}  // namespace

void FireQV910UserEvent(int32_t event, uintptr_t argument, const char* before_call) {
  Qv9State& st = GetQv9State();
  struct Due {
    int index;
    QV910UserCallback callback;
  };
  // The calls work from this copy, since a callback that registers another would lock docs_mutex a
  // second time. A callback removed after the copy was made is therefore still called this once.
  std::vector<Due> due;
  {
    std::lock_guard<std::mutex> lock(st.docs_mutex);
    for (int i = 0; i < kQV910CallBackEntries && st.stQV910CallBack[i].callback; ++i)
      if (st.stQV910CallBack[i].event == event) due.push_back({i, st.stQV910CallBack[i].callback});
  }
  for (const Due& d : due) {
    if (before_call && LogLevel() > 1) LogPrintf("%s iIndex = %d", before_call, d.index);
    d.callback(argument);
    std::lock_guard<std::mutex> lock(st.docs_mutex);
    // The table may have changed during the call. If a removal moved another callback to this
    // index, its flag is left alone.
    if (st.stQV910CallBack[d.index].callback == d.callback) st.stQV910CallBack[d.index].flag = 0;
  }
}

std::vector<QV910CallBackEntry> QV910CallBacks() {
  Qv9State& st = GetQv9State();
  std::lock_guard<std::mutex> lock(st.docs_mutex);
  std::vector<QV910CallBackEntry> out;
  for (int i = 0; i < kQV910CallBackEntries && st.stQV910CallBack[i].callback; ++i)
    out.push_back(st.stQV910CallBack[i]);
  return out;
}

void ClearQV910CallBacks() {
  Qv9State& st = GetQv9State();
  std::lock_guard<std::mutex> lock(st.docs_mutex);
  // A fresh entry has no callback, which is what marks the end of the table.
  for (QV910CallBackEntry& e : st.stQV910CallBack) e = QV910CallBackEntry{};
}

// An event already in the table is updated or removed in place; an unknown one goes behind the
// last used entry. The table is edited under the lock, and the configuration is sent after it is
// released.
int32_t funcQV910SetUpCallBack(int32_t event, int32_t (*callback)(uintptr_t)) {
  if (LogLevel() >= 1)
    LogPrintf("funcQV910SetUpCallBack(%d,%ld)", event, static_cast<long>(reinterpret_cast<intptr_t>(callback)));
  Qv9State& st = GetQv9State();
  bool appended = false;
  {
    std::lock_guard<std::mutex> lock(st.docs_mutex);
    QV910CallBackEntry* table = st.stQV910CallBack;
    int used = 0;
    while (used < kQV910CallBackEntries && table[used].callback) ++used;
    int at = -1;
    for (int i = 0; i < used; ++i) {
      if (table[i].event == event) {
        at = i;
        break;
      }
    }
    if (at >= 0) {
      if (callback == nullptr) {
        // Closes the gap: with 5 entries in use, removing index 2 moves 3 and 4 down and leaves
        // index 4 empty. The last entry is cleared separately, because in a full table it would
        // otherwise stay there twice.
        for (int i = at; i + 1 < kQV910CallBackEntries; ++i) table[i] = table[i + 1];
        table[kQV910CallBackEntries - 1] = QV910CallBackEntry{};
        if (LogLevel() >= 1) LogPrintf("funcQV910SetUpCallBack -- Clearing at %d", at);
      } else {
        // Only the callback changes; the entry keeps its place, event and flag.
        table[at].callback = callback;
        if (LogLevel() >= 1) LogPrintf("funcQV910SetUpCallBack -- Updating at %d", at);
      }
    } else {
      // Leaves before the configuration is sent, as nothing has changed.
      if (used >= kQV910CallBackEntries) return -608;
      // A removal of an event without an entry leaves the table as it is.
      if (callback != nullptr) table[used] = QV910CallBackEntry{event, 0, callback};
      if (LogLevel() >= 1) LogPrintf("Setting QV910 Callback %d, iIndex %d", event, used);
      appended = true;
    }
  }
  QV910SetCONFIG();
  if (appended && LogLevel() > 1) LogMessage("funcQV910SetCallBack Done");
  return 1;
}

void cbQV910DeviceConnected(int32_t event, int32_t doc_id, uintptr_t, uintptr_t) {
  CheckEvent(EV_DEVICECONNECTED, event, doc_id, "cbQV910DeviceConnected");
  if (LogLevel() > 1) LogMessage("cbQV910DeviceConnected");
  // The callbacks run before the flag is set, so one that reads bQV910Connected still finds the
  // earlier value.
  FireQV910UserEvent(QV910_CV_EVENT_CONNECT, 0);
  GetQv9State().bQV910Connected.store(1);
  GetParamStoreFlags().iUpdateCfg.store(1);
}

void cbQV910DeviceDisConnected(int32_t event, int32_t doc_id, uintptr_t, uintptr_t) {
  CheckEvent(EV_DEVICEDISCONNECTED, event, doc_id, "cbQV910DeviceDisConnected");
  if (LogLevel() > 1) LogMessage("cbQV910DeviceDisConnected");
  FireQV910UserEvent(QV910_CV_EVENT_DISCONNECT, 0);
  // Cleared after the callbacks, in the same order as on connection.
  GetQv9State().bQV910Connected.store(0);
  GetParamStoreFlags().iUpdateCfg.store(1);
}

void cbQV910StatusChange(int32_t event, int32_t doc_id, uintptr_t, uintptr_t) {
  CheckEvent(EV_STATUS_CHANGED, event, doc_id, "cbQV910StatusChange");
  Qv9State& st = GetQv9State();
  uint32_t flag = 0;
  QV9DeviceRecord device{};
  int32_t error2 = 0;
  const int32_t status = QV910GetStatus(&flag, &device, &error2, kQV910StatusDocument);
  const QV9DeviceFields d = ReadQV9Device(device);
  if (LogLevel() >= 1)
    LogPrintf("cbQV910StatusChange iErrorStatus %d, QV9DocID = %d, dwStatusFlag = %ld, stDevice.ctl. = %ld, "
              "dwErrorFlag2 = %d",
              status, doc_id, static_cast<long>(flag), static_cast<long>((d.ctl & 0x7F) ? 1 : 0), error2);
  if (d.ctl & kCtlCleaning) {
    // Further status events during the same cycle just store 1 again; the end is recognised by the
    // bit being gone while this flag is still 1.
    st.bQV910Cleaning.store(1);
  } else if (st.bQV910Cleaning.load() == 1) {
    // A cleaning cycle has ended: done when the document counter is the
    // counter of the last cleaning service.
    uint32_t documents = 0, last_service = 0;
    QV9GetPar_uint32(5, &documents);
    QV9GetPar_uint32(10, &last_service);
    if (LogLevel() >= 1) LogPrintf("iDocCounter %d, iLastServCleanCounter %d", documents, last_service);
    // With both counters at 1200 the event is CLEANDONE; with 1200 documents and a last service at
    // 1100 it is CLEANABORT.
    const int32_t user = documents == last_service ? QV910_CV_EVENT_CLEANDONE : QV910_CV_EVENT_CLEANABORT;
    // Cleared before the callbacks run, so a status event that arrives meanwhile does not report
    // the same end again.
    st.bQV910Cleaning.store(0);
    FireQV910UserEvent(user, flag, "BEFORE CALL BACK:  QV910_CV_EVENT_CLEANDONE/ABORT");
  }
  if (status < 0) GetParamStoreFlags().iUpdateCfg.store(1);
}

// Buttons 1 to 4 have the parameters 318 to 321, which decide whether the user event is raised.
// Missing data gives button 0, which like any unknown number is only logged.
void cbQV910OperatorCommand(int32_t event, int32_t doc_id, uintptr_t data, uintptr_t) {
  CheckEvent(EV_OPERATOR_COMMAND, event, doc_id, "cbQV910OperatorCommand");
  const int32_t button = ButtonOf(data);
  if (LogLevel() > 1) LogPrintf("Operator Command Button was pushed, *pPtr = %d", button);
  uint32_t flag = 0;
  QV9DeviceRecord device{};
  int32_t error2 = 0;
  int32_t status = 0, status1 = 0, value = 0;
  switch (button) {
    case 1: {
      value = funcQV810GetParam(318);
      status = QV910GetStatus(&flag, &device, &error2, kQV910StatusPlain);
      if (LogLevel() > 1) LogPrintf("Button 1 iStatus %d, dwStatusFlag %x", status, flag);
      if (RaisesUserEvent(value))
        FireQV910UserEvent(QV910_CV_EVENT_PUSHBUTTON1, flag, "BEFORE CALL BACK:  QV910_CV_EVENT_PUSHBUTTON1 ");
      uint32_t word = 0;
      status1 = QV9GetPar_uint32(9, &word);
      // Done after the callbacks and whatever the value of parameter 318. The word is put back to
      // 0 only when it was read successfully as 1.
      if (status1 >= 0 && word == 1) QV9SetPar_uint32(9, 0);
      if (LogLevel() > 1)
        LogPrintf("Operator Command Button 1 was pushed, iValue = %d, iStatus = %d, iStatus1 = %d", value, status,
                  status1);
      break;
    }
    case 2: {
      value = funcQV810GetParam(319);
      status = QV910GetStatus(&flag, &device, &error2, kQV910StatusPlain);
      if (LogLevel() > 1) LogPrintf("Button 2 iStatus %d, dwStatusFlag %x", status, flag);
      if (RaisesUserEvent(value)) {
        // The exclusive or flips the lowest bit of parameter 315, 0 to 1 and 1 to 0, as long as
        // the feeder sensor bit is clear. This comes before the user callbacks.
        if (!(ReadQV9Device(device).sens & kSensFeeder)) VEXASetParam(315, funcQV810GetParam(315) ^ 1);
        FireQV910UserEvent(QV910_CV_EVENT_PUSHBUTTON2, flag);
      }
      if (LogLevel() > 1)
        LogPrintf("Operator Command Button 2 was pushed, iValue = %d, iStatus = %d, iStatus1 = %d", value, status,
                  status1);
      break;
    }
    case 3: {
      status = QV910GetStatus(&flag, &device, &error2, kQV910StatusPlain);
      // Unlike the other buttons, this one is ignored unless the status is exactly 0.
      if (status == 0) {
        value = funcQV810GetParam(320);
        // Set even when no user event is raised, so the next status event without the cleaning bit
        // takes the end-of-cleaning branch.
        GetQv9State().bQV910Cleaning.store(1);
        if (LogLevel() > 1) LogPrintf("Push Button 3 CALLBACK SET  iValue = %d", value);
        if (RaisesUserEvent(value)) FireQV910UserEvent(QV910_CV_EVENT_PUSHBUTTON3, 0);
      } else if (LogLevel() > 1) {
        LogPrintf("Push Button 3 Ignored Status %d (%x)", status, static_cast<uint32_t>(status));
      }
      break;
    }
    case 4: {
      // This button asks for no device status, so the log lines show the initial 0 for it.
      value = funcQV810GetParam(321);
      if (LogLevel() > 1)
        LogPrintf("Operator Command Button 4 was pushed, iValue = %d, iStatus = %d, iStatus1 = %d", value, status,
                  status1);
      if (RaisesUserEvent(value)) {
        if (LogLevel() > 1) LogPrintf("Push Button 4 CALLBACK SET  iValue = %d", value);
        FireQV910UserEvent(QV910_CV_EVENT_PUSHBUTTON4, 0);
      }
      break;
    }
    default:
      break;
  }
  if (LogLevel() > 1) LogPrintf("*pParam = %d, iStatus = %d", button, status);
}

namespace {
int32_t DefaultText(const char* text) {
  if (LogLevel() > 1) funcDebugMessage(text);
  return 0;
}
}  // namespace

// Button 1 ejects a document left in the track while no scan runs: when a
// track sensor (bSync0, bSync1, bPocketBlock, bPreSync, bExit, bMidTrack:
// 0x666 of the sensor word) sees paper or the status has the bit of value 8.
int32_t cbQV910DefaultButton1(uintptr_t) {
  DefaultText("QV910 Button Pressed");
  // During a scan the track belongs to the scan, so nothing is ejected.
  if (QV910IsScanEnabled() != 0) return 0;
  const int32_t status = QV910GetStatusCode();
  uint32_t sensors = 0;
  // A failed sensor read counts as no paper seen, which leaves the decision to the status bit.
  if (OVX_QV910_Sensors(&sensors) < 0) sensors = 0;
  // 0x666 has six bits set, one per sensor named above. A sensor word of 0x200 leads to an eject;
  // 0x199 has none of these bits and does not.
  if ((sensors & 0x666) != 0 || (status & 8) != 0) {
    if (LogLevel() > 1) funcDebugMessage("QV910 Eject");
    VEXAEjectDocument();
  }
  return 0;
}
int32_t cbQV910DefaultButton2(uintptr_t) { return DefaultText("QV910 Button Pressed2 Status Only"); }
int32_t cbQV910DefaultButton3(uintptr_t) { return DefaultText("QV910 Button Pressed3 Status Only"); }
int32_t cbQV910DefaultButton4(uintptr_t) { return DefaultText("QV910 Button Pressed4 Status Only"); }
int32_t cbQV910DefaultCleanDone(uintptr_t) {
  return DefaultText("QV910 Button Pressed5, Really Clean Done Status Only");
}
int32_t cbQV910DefaultCleanAbort(uintptr_t) {
  return DefaultText("QV910 Button Pressed6, Really Clean Abort Status Only");
}
int32_t cbQV910DefaultDisconnect(uintptr_t) { return DefaultText("QV910 Disconnect"); }
int32_t cbQV910DefaultConnect(uintptr_t) { return DefaultText("QV910 Connect"); }

// The numbers are the user events, with disconnect at 7 before connect at 8. Other numbers give
// null, which funcQV910SetUpCallBack would take as a removal.
QV910UserCallback QV910DefaultCallBack(int32_t event) {
  switch (event) {
    case 1: return &cbQV910DefaultButton1;
    case 2: return &cbQV910DefaultButton2;
    case 3: return &cbQV910DefaultButton3;
    case 4: return &cbQV910DefaultButton4;
    case 5: return &cbQV910DefaultCleanDone;
    case 6: return &cbQV910DefaultCleanAbort;
    case 7: return &cbQV910DefaultDisconnect;
    case 8: return &cbQV910DefaultConnect;
    default: return nullptr;
  }
}

}  // namespace vexa
