/*
 * Clears, claims and reads parts of one process-wide state object, taking docs_mutex for the ring
 * and firmware_mutex for the path.
 */
#include "device/qv9/qv9_state.h"

#include <cstring>

namespace vexa {
namespace {

// The caller holds docs_mutex; pointers are only dropped, and nothing they point to is freed.
void ClearDoc(QV910Doc& d) {
  d.iState.store(0);
  d.tQV9DocID.store(0);
  d.iStatus.store(0);
  d.DIBFrontPtr = d.DIBRearPtr = d.DIBUVPtr = nullptr;
  // Inside the loop text is a plain pointer, so sizeof would give the pointer's size, not 128.
  for (char* text : {d.szCodeLine0, d.szCodeLine1, d.szKW1, d.szKW1Conf, d.szKW2, d.szKW2Conf, d.szFinalMICR})
    std::memset(text, 0, 128);
  std::memset(d.aiKWPos, 0, sizeof d.aiKWPos);
  for (char* name : {d.sFrontFileName, d.sBackFileName, d.sUVFileName}) std::memset(name, 0, 256);
  d.pFrontImagePtr = d.pBackImagePtr = d.pUVImagePtr = nullptr;
  d.lFrontFileSize = d.lBackFileSize = d.lUVFileSize = 0;
  d.iCompressionType = 0;
  d.pstMICR0 = d.pstMICR1 = nullptr;
}

}  // namespace

Qv9State& GetQv9State() {
  static Qv9State state;
  return state;
}

std::string QV910FirmwarePath() {
  Qv9State& st = GetQv9State();
  std::lock_guard<std::mutex> lock(st.firmware_mutex);
  return st.firmware_path;
}

void SetQV910FirmwarePath(const std::string& path) {
  Qv9State& st = GetQv9State();
  std::lock_guard<std::mutex> lock(st.firmware_mutex);
  // Leaves room for a final zero in 256 bytes: a 300-character path loses its last 45.
  st.firmware_path = path.substr(0, 255);
}

void ClearQV910Docs() {
  Qv9State& st = GetQv9State();
  std::lock_guard<std::mutex> lock(st.docs_mutex);
  for (QV910Doc& d : st.stQV910Docs) ClearDoc(d);
  st.QV910FIFO.store(0);
}

QV910Doc* FindQV910Doc(int32_t doc_id) {
  // std::mutex is not recursive, so a caller already holding docs_mutex must use
  // FindQV910DocLocked.
  std::lock_guard<std::mutex> lock(GetQv9State().docs_mutex);
  return FindQV910DocLocked(doc_id);
}

void ClearQV910Doc(QV910Doc* doc) {
  if (doc == nullptr) return;
  std::lock_guard<std::mutex> lock(GetQv9State().docs_mutex);
  ClearDoc(*doc);
}

}  // namespace vexa
