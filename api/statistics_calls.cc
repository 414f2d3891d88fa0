// The call table of the statistics file, filled with the first-generation
// serial query, the API's scanner information and its version and date. The
// statistics file lives below the back ends and the API and reaches them
// only through this table.
#include "device/qv6/qv610_ident.h"
#include "services/statistics.h"
#include "vexa/scanner.h"

namespace vexa {

StatisticsCalls DefaultStatisticsCalls() {
  return StatisticsCalls{QV610GetScannerSerialNumberSized, ::VEXAGetScannerInfo, ::GetApiVersion, ::GetApiDate};
}

}  // namespace vexa
