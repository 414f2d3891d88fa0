// The pocket sorting's table of scanner calls, filled with the API's own
// entry points. The sorting lives below the API and reaches the scanner
// only through this table.
#include "device/qv6/hn3600_pipe.h"
#include "device/qv6/qv610_fetch.h"
#include "services/pocket_sort.h"
#include "vexa/callbacks.h"
#include "vexa/params.h"
#include "vexa/scan.h"

namespace vexa {

PocketSortCalls DefaultPocketSortCalls() {
  return PocketSortCalls{::VEXAGetParam, ::VEXASetParam, ::funcQV610SetCallBack, funcQV610GetMICR, ::QV810SetPocket,
                         HN3600SetPocket};
}

}  // namespace vexa
