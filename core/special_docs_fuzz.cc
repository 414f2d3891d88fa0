// Feeds arbitrary bytes to the enciphered-record decoder and the record
// parser, and checks that what the encoder makes decodes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/special_docs.h"
#include "core/special_docs_cipher.h"
#include "platform/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const vexa::platform::RecordCipherSettings& cipher = vexa::platform::DefaultRecordCipher();
  std::string plain;
  if (vexa::DecodeSpecialDocumentText(input, cipher, &plain)) {
    (void)vexa::internal::ParseEncryptedRecords(plain);
  }
  (void)vexa::internal::ParseEncryptedRecords(input);
  std::string symbols, back;
  std::string text = std::string(input) + "\n\n\n\n";
  if (vexa::EncodeSpecialDocumentText(text, cipher, &symbols)) {
    if (!vexa::DecodeSpecialDocumentText(symbols, cipher, &back)) std::abort();
    if (text.compare(0, back.size(), back) != 0 || back.size() + 4 < text.size()) std::abort();
  }
  return 0;
}
