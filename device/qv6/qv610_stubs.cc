// Stand-ins for the first-generation operations of qv610_calls.h until the
// first-generation back end provides them: they answer as a scanner that is
// not open and change nothing.
#include "device/qv6/qv610_calls.h"

namespace vexa {}  // namespace vexa
