// Feeds arbitrary bytes to the identification block parser as a device
// might fill the block, and matches what comes out against the
// identification table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/qv6/qv610_ident.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const char* block = reinterpret_cast<const char*>(data);
  vexa::IdentificationStrings id = vexa::ParseIdentificationBlock(block, static_cast<int32_t>(size));
  const size_t total = id.vendor.size() + id.product.size() + id.spare.size() + id.release.size() +
                       id.serial.size() + id.count1.size() + id.count2.size();
  if (total > size) std::abort();  // nothing is read from outside the block
  (void)vexa::MatchIdentificationRow(id.vendor, id.product, false);
  (void)vexa::MatchIdentificationRow(id.vendor, id.product, true);
  (void)vexa::MatchIdString(id.vendor.c_str(), id.product.c_str());
  return 0;
}
