/*
 * Returns the hook's answer when the optional holds one; an empty optional leads to the log and
 * the default answer.
 */
#include "core/message_box.h"

#include <optional>

#include "core/log.h"

namespace vexa {

int32_t ShowMessageBox(const char* text, const char* caption, uint32_t kind) {
  if (std::optional<int32_t> answer = platform::MessageBox(text, caption, kind)) return *answer;
  if (LogLevel() >= 1) LogPrintf("%s: %s", caption ? caption : "", text ? text : "");
  return platform::DefaultAnswer(kind);
}

}  // namespace vexa
