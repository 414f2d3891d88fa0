// Stand-ins for the second-generation operations of qv910_calls.h until the
// back end provides them: no scanner is connected.
#include "device/qv9/qv910_calls.h"

namespace vexa {

int32_t QV910GetUVCapable() { return kQV910NotConnected; }
int32_t funcQV910Disable() { return kQV910NotConnected; }
int32_t QV910CheckPrintCarriage() { return 0; }
int32_t QV910GetStatusCode() { return kQV910NotConnected; }
int32_t QV910StatusCheck() { return kQV910NotConnected; }

}  // namespace vexa
