#include "services/statistics.h"

#include <iterator>
#include <mutex>

#include "core/scanner_state.h"

namespace vexa {
namespace {

struct StatisticsState {
  std::mutex mutex;
  StatisticsRun run;
  int32_t open_result = 0;
  int32_t save_result = 0;
};

StatisticsState& State() {
  static StatisticsState state;
  return state;
}

}  // namespace

int32_t StatisticsOpen(int32_t) {
  StatisticsState& s = State();
  std::lock_guard<std::mutex> g(s.mutex);
  ++s.run.opens;
  if (s.open_result < 0) return s.open_result;
  // The file is named after the scanner's serial number.
  if (ApiSerialNumberText().empty()) return -126;
  s.run.open = true;
  s.run.errors = s.run.images = 0;
  return 0;
}

int32_t StatisticsSave(int32_t) {
  StatisticsState& s = State();
  std::lock_guard<std::mutex> g(s.mutex);
  ++s.run.saves;
  if (s.save_result < 0) return s.save_result;
  s.run.open = false;
  return 0;
}

int32_t StatisticsError(int32_t) {
  StatisticsState& s = State();
  std::lock_guard<std::mutex> g(s.mutex);
  ++s.run.errors;
  return 0;
}

int32_t StatisticsImage(int32_t bit_depth) {
  StatisticsState& s = State();
  std::lock_guard<std::mutex> g(s.mutex);
  ++s.run.images;
  if (bit_depth >= 0 && bit_depth < static_cast<int32_t>(std::size(s.run.by_depth))) ++s.run.by_depth[bit_depth];
  return 0;
}

StatisticsRun StatisticsCurrentRun() {
  StatisticsState& s = State();
  std::lock_guard<std::mutex> g(s.mutex);
  return s.run;
}

namespace internal {

void SetStatisticsResults(int32_t open_result, int32_t save_result) {
  StatisticsState& s = State();
  std::lock_guard<std::mutex> g(s.mutex);
  s.open_result = open_result;
  s.save_result = save_result;
}

void ResetStatistics() {
  StatisticsState& s = State();
  std::lock_guard<std::mutex> g(s.mutex);
  s.run = StatisticsRun{};
  s.open_result = s.save_result = 0;
}

}  // namespace internal
}  // namespace vexa
