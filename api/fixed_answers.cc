/*
 * Constant answers that read no argument and write no output, so null pointers are fine here. The
 * one entry that looks at any state is funcFirstGenerationStatus, which picks its answer by the
 * current scanner type.
 */
#include "api/fixed_answers.h"

#include "core/scanner_state.h"
#include "device/qv6/qv610_ident.h"
#include "vexa/status.h"

namespace vexa {

int32_t funcNoSerialNumber(char*, int32_t*, int32_t*) { return 0; }

int32_t funcFirstGenerationStatus() {
  // The type is read anew on each call, and funcQV610Status runs only when the family check
  // passes.
  return IsFirstGenerationFamily(CurrentScannerType()) ? funcQV610Status() : VEXA_ERR_SCANNER_NOT_INITIALISED;
}

int32_t funcNoServiceA() { return 0; }
int32_t funcNoServiceB() { return 0; }
int32_t funcNoServiceThree(int32_t, int32_t, int32_t) { return 0; }

int32_t funcNoPrintA(int32_t, int32_t, const char*) { return 0; }
int32_t funcNoPrintB(int32_t, int32_t, const char*) { return 0; }

int32_t funcNoServiceOne(int32_t) { return 1; }

int32_t funcNoRunInfoA(int32_t*, int32_t*) { return VEXA_ERR_UNSUPPORTED_FUNCTION; }
int32_t funcNoRunInfoB(int32_t*, int32_t*) { return VEXA_ERR_UNSUPPORTED_FUNCTION; }

}  // namespace vexa
