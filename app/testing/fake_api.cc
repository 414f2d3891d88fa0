/*
 * Routes the application's scanner calls to plain functions that record into, and answer from, the
 * one Fake returned by F(). InstallFake replaces that Fake, fills the table behind Api(), resets
 * the application state and registers a new prompter. Answers must therefore be scripted after
 * InstallFake, because anything set earlier is overwritten. RemoveFake undoes the table and the
 * state but leaves the Fake's records until the next InstallFake.
 */
#include "app/testing/fake_api.h"

#include <cstdarg>
#include <algorithm>
#include <cstdlib>

namespace vexa::app::testing {
namespace {

// Owned here. RemoveFake unregisters it without deleting it, so the reference InstallFake returned
// stays valid until the next InstallFake.
RecordingPrompter* g_prompter = nullptr;

int32_t Init() {
  F().Log("Init");
  // Scripted answers are used up from the front: with {-125, 0} the first call returns -125 and
  // later ones 0.
  if (F().initResults.empty()) return 0;
  const int32_t r = F().initResults.front();
  F().initResults.pop_front();
  return r;
}
int32_t Exit() {
  F().Log("Exit");
  return 0;
}
int32_t SetParam(int32_t id, int32_t v) {
  F().Log("SetParam(%d,%d)", id, v);
  auto it = F().setResults.find(id);
  // A scripted negative answer refuses the call before the store, so GetParam keeps reading the
  // old value. A scripted zero or positive answer changes nothing: the value is stored and 0
  // returned.
  if (it != F().setResults.end() && it->second < 0) return it->second;
  F().params[id] = v;
  return 0;
}
int32_t GetParam(int32_t id) {
  // Parameter 224 shares its counter with SensorWord. Reads of parameters are not logged, so this
  // counter is their one trace.
  if (id == 224) ++F().sensorReads;
  auto it = F().params.find(id);
  return it == F().params.end() ? 0 : it->second;
}
int32_t SetParamString(int32_t id, const char* t) {
  F().Log("SetParamString(%d,%s)", id, t);
  return 0;
}
int32_t ScannerType() { return F().scannerType; }
int32_t GetScannerInfo(uint8_t*, uint8_t*, char*, char* product, char*, int32_t) {
  F().Log("GetScannerInfo");
  std::snprintf(product, VEXA_SCANNER_TEXT_SIZE, "%s", F().product.c_str());
  return F().infoResult;
}
int16_t StartImageWindow(VEXAHWND h, int16_t slot) {
  F().Log("StartImageWindow(%d)", slot);
  // Passes the call on after logging it, so the result is not scripted, unlike that of
  // SetImageMultPage.
  return VEXAStartImageWindow(h, slot);
}
int16_t CloseImageWindow(int16_t slot) {
  F().Log("CloseImageWindow(%d)", slot);
  return VEXAlose(slot);
}
int16_t SizeImageWindow(int16_t slot) { return VEXASizeImageWindow(slot); }
int16_t SetImageMultPage(const char* name, int16_t page, int16_t slot) {
  F().Log("SetImageMultPage(%s,%d,%d)", name, page, slot);
  return 0;
}
int32_t ForceImageDisplay(int32_t slot) {
  F().Log("ForceImageDisplay(%d)", slot);
  return 0;
}
int32_t SetCallBack(int32_t event, ImageCallBackFn fn) {
  F().Log("SetCallBack(0x%x,%s)", event, fn ? "fn" : "none");
  // A null function removes the event, so the map holds just the callbacks a test can call.
  if (fn) F().callbacks[event] = fn;
  else F().callbacks.erase(event);
  return 1;
}
int32_t Scan(int32_t t, const char* a, char*, const char* b, char*, char* line, char*) {
  F().Log("Scan(%d,%s,%s)", t, a, b);
  // Scan, ScanGray and OVXScanFake each write a different code line (T1, G1, A1), which shows in
  // the result which of them ran.
  std::strcpy(line, "T1");
  return 0;
}
int32_t ScanGray(int32_t t, const char* a, char*, const char* b, char*, char* line, char*, int32_t mode) {
  F().Log("ScanGray(%d,%s,%s,%d)", t, a, b, mode);
  std::strcpy(line, "G1");
  return 0;
}
int32_t OVXScanFake(const char* ft, const char* rt, const char* fj, const char* rj, char* line, int32_t*, int32_t*,
                    DocStatus*) {
  // Null names are logged as "-", since passing null to %s is undefined.
  F().Log("OVXScan(%s,%s,%s,%s)", ft ? ft : "-", rt ? rt : "-", fj ? fj : "-", rj ? rj : "-");
  // A scripted function takes over both the code line and the status; the call is already logged
  // by then.
  if (F().ovxScan) return F().ovxScan(ft, rt, fj, rj, line);
  std::strcpy(line, "A1");
  return 0;
}
int32_t ScanUV(const char* f, ImageRecord*, int32_t*, int32_t mode) {
  F().Log("ScanUV(%s,%d)", f, mode);
  return 0;
}
int32_t Eject() {
  F().Log("Eject");
  // The key -1 in params scripts the eject status. Asking count() first keeps the lookup from
  // adding an entry.
  return F().params.count(-1) ? F().params[-1] : 0;
}
int32_t SetPocket(int32_t p) {
  F().Log("SetPocket(%d)", p);
  return 1;
}
int32_t SetPrint(int32_t k, int32_t pos, const char* t) {
  F().Log("SetPrint(%d,%d,%s)", k, pos, t);
  return 0;
}
int32_t SetRunMode(int32_t on) {
  F().Log("SetRunMode(%d)", on);
  return 0;
}
int32_t GetMICR(char* b, int32_t) {
  b[0] = '\0';
  if (F().micrIds.empty()) return 0;
  const int32_t id = F().micrIds.front();
  F().micrIds.pop_front();
  return id;
}
int32_t HN3600SetPocket(int32_t id, int32_t pocket) {
  // Kept as a pair outside calls, so Count() and Index() do not find it.
  F().pockets.push_back({id, pocket});
  return 0;
}
int32_t BatchPrint(const char* t, int32_t pos, int32_t flags, int32_t first, int32_t step) {
  F().Log("BatchPrintString(%s,%d,%d,%d,%d)", t, pos, flags, first, step);
  return 0;
}
int32_t EndStart(int32_t t, int32_t w) {
  F().Log("EndorsementStart(%d,%d)", t, w);
  return 1;
}
int32_t EndText(int32_t t, int32_t h, int32_t x, int32_t y, int32_t b, int32_t i, const char* face, const char* text) {
  F().Log("EndorsementText(%d,%d,%d,%d,%d,%d,%s,%s)", t, h, x, y, b, i, face, text);
  return 1;
}
int32_t EndEnd(int32_t t, const char* f) {
  F().Log("EndorsementEnd(%d,%s)", t, f);
  return 1;
}
int32_t ReadOCR(const char* n, int32_t, int32_t, char* t, char*) {
  F().Log("ReadOCRMICRFile(%s)", n);
  t[0] = '\0';
  return 0;
}
void* Allocate(size_t bytes) {
  F().Log("AllocateBuffer");
  // The counter rises on failed calls too: with allocFailAt 2 the second call returns null and the
  // third succeeds again. The default 0 never matches, as the counter is at least 1 here.
  if (++F().allocations == F().allocFailAt) return nullptr;
  return std::malloc(bytes);
}
void Free(void* p) {
  F().Log("FreeBuffer");
  std::free(p);
}
int32_t Serial(char* serial, int32_t* documents, int32_t* runTime) {
  std::snprintf(serial, VEXA_SERIAL_SIZE, "%s", F().serial.c_str());
  *documents = 1234;
  *runTime = 56;
  return 610;
}
int32_t ApiVersion() { return 1611; }
int32_t SupportedMask() { return F().supportedMask; }
int32_t Diagnostics(char* buffer, int32_t size) {
  std::memset(buffer, 0, static_cast<size_t>(size));
  // Copies at most size - 1 bytes into the zeroed buffer, so the text stays terminated: size 8
  // takes 7 bytes of a longer text. The size must be at least 1.
  std::memcpy(buffer, F().diagnostics.data(), std::min<size_t>(F().diagnostics.size(), static_cast<size_t>(size) - 1));
  return 0;
}
int32_t SensorWord(uint32_t* word) {
  ++F().sensorReads;
  *word = F().sensorWord;
  return 0;
}
uint32_t Tick() {
  // The step is added before the read returns: from 0 with step 100 the reads give 100, then 200.
  // With step 0 the clock stands still.
  F().tick += F().tickStep;
  return F().tick;
}

}  // namespace

void Fake::Log(const char* format, ...) {
  // Longer entries are cut to 511 characters, and Index() compares whole entries.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  calls.push_back(text);
}

Fake& F() {
  static Fake fake;
  return fake;
}

RecordingPrompter& InstallFake() {
  F() = Fake();
  // Must follow the reset above, which empties params; GetParam(167) would otherwise answer 0.
  F().params[167] = 610;
  AppApi& a = Api();
  a.Init = Init;
  a.Exit = Exit;
  a.SetParam = SetParam;
  a.GetParam = GetParam;
  a.SetParamString = SetParamString;
  a.ScannerType = ScannerType;
  a.GetScannerInfo = GetScannerInfo;
  a.StartImageWindow = StartImageWindow;
  a.CloseImageWindow = CloseImageWindow;
  a.SizeImageWindow = SizeImageWindow;
  a.SetImageMultPage = SetImageMultPage;
  a.ForceImageDisplay = ForceImageDisplay;
  a.SetCallBack = SetCallBack;
  a.Scan = Scan;
  a.ScanGray = ScanGray;
  a.OVXScan = OVXScanFake;
  a.ScanUV = ScanUV;
  a.EjectDocument = Eject;
  a.SetPocket = SetPocket;
  a.SetPrint = SetPrint;
  a.SetRunMode = SetRunMode;
  a.GetMICR = GetMICR;
  a.HN3600SetPocket = HN3600SetPocket;
  a.BatchPrintString = BatchPrint;
  a.EndorsementStart = EndStart;
  a.EndorsementText = EndText;
  a.EndorsementEnd = EndEnd;
  a.ReadOCRMICRFile = ReadOCR;
  a.AllocateBuffer = Allocate;
  a.FreeBuffer = Free;
  a.TickCount = Tick;
  a.GetScannerSerialNumber = Serial;
  a.GetApiVersion = ApiVersion;
  a.GetScannerSupportedMask = SupportedMask;
  a.GetScannerDiagnostics = Diagnostics;
  a.HN3600GetSensors = SensorWord;
  a.QV910Sensors = SensorWord;
  ResetStateForTest();
  delete g_prompter;
  g_prompter = new RecordingPrompter;
  SetPrompter(g_prompter);
  return *g_prompter;
}

void RemoveFake() {
  AppState& s = State();
  // Plain free matches the malloc in Allocate and adds no FreeBuffer entry to the log. The
  // pointers are cleared next so that nothing can free them twice.
  if (s.ImageBuffer1) std::free(s.ImageBuffer1);
  if (s.ImageBuffer2) std::free(s.ImageBuffer2);
  s.ImageBuffer1 = s.ImageBuffer2 = nullptr;
  Api() = RealApi();
  SetPrompter(nullptr);
  RemovePlatformHooks();
  ResetStateForTest();
}

}  // namespace vexa::app::testing
