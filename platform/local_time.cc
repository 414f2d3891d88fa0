/*
 * Answers the local date and time from the real clock or from one fixed value shared by the
 * process. The setters and LocalTime take the same mutex, so a reader gets the fixed value whole.
 */
#include "platform/local_time.h"

#include <ctime>
#include <mutex>

namespace vexa::platform {
namespace {

struct LocalTimeState {
  std::mutex mutex;
  bool fixed = false;
  LocalDateTime value;
};

LocalTimeState& State() {
  static LocalTimeState state;
  return state;
}

}  // namespace

LocalDateTime LocalTime() {
  {
    LocalTimeState& s = State();
    std::lock_guard<std::mutex> g(s.mutex);
    if (s.fixed) return s.value;
  }
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  LocalDateTime t;
  // A failed conversion answers the all-zero default, whose month 0 is no real month.
  if (localtime_r(&now, &tm) == nullptr) return t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  return t;
}

void SetFixedLocalTime(const LocalDateTime& t) {
  LocalTimeState& s = State();
  std::lock_guard<std::mutex> g(s.mutex);
  s.fixed = true;
  s.value = t;
}

void ClearFixedLocalTime() {
  LocalTimeState& s = State();
  std::lock_guard<std::mutex> g(s.mutex);
  s.fixed = false;
}

}  // namespace vexa::platform
