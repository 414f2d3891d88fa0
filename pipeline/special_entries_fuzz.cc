// Fuzz target: special-document entries defined from the input. Bytes 0-1:
// the table size and entry number (signed), 2-15: the other fields; the
// rest splits at its first NUL into the Routing and the Account texts.
// Every answer is 0, -102 or -106, the table never exceeds 200 entries, and
// every stored pattern is terminated within its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/special_docs.h"
#include "vexa/pipeline.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  const auto field = [&](int i) { return static_cast<int32_t>(static_cast<int8_t>(data[2 + i])) * 37; };
  const std::string rest(reinterpret_cast<const char*>(data + 16), size - 16);
  const size_t nul = rest.find('\0');
  const std::string routing = rest.substr(0, nul);
  const std::string account = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
  const bool with_account = nul != std::string::npos;
  const int32_t r = OVXSSDE(static_cast<int8_t>(data[0]) * 2, static_cast<int8_t>(data[1]), routing.c_str(),
                            with_account ? account.c_str() : nullptr, field(0) / 37, field(1), field(2), field(3),
                            field(4) / 37, field(5), field(6), field(7), field(8), field(9));
  Check(r == 0 || r == -102 || r == -106);
  Check(vexa::SpecialDocumentCount() <= 200);
  for (const vexa::SpecialDocumentEntry& e : vexa::SpecialDocumentsSnapshot()) {
    Check(std::memchr(e.Routing, '\0', sizeof e.Routing) != nullptr);
    Check(std::memchr(e.Account, '\0', sizeof e.Account) != nullptr);
  }
  return 0;
}
