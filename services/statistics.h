// The per-scanner usage statistics, as the API frame calls them at
// initialisation, exit and around each scan.
//
// Until the statistics file is built the calls keep the current run's
// counters in memory only: StatisticsOpen starts them (it needs the serial
// number of the identified scanner, which names the file), StatisticsSave
// answers as a save that worked. Tests can stage the results of the open and
// the save.
#pragma once

#include <cstdint>

namespace vexa {

// Opens or creates the scanner's statistics file and starts the current
// run's counters: 0, or a negative status (-126 no serial number, -707 the
// file cannot be opened or created, -708, -709 read or write errors, -223).
int32_t StatisticsOpen(int32_t family);

// Adds the current run into the statistics file and writes it: 0, or a
// negative status (-126, -707, -708, -709).
int32_t StatisticsSave(int32_t family);

// Counts one failed scan by its status. 0.
int32_t StatisticsError(int32_t status);

// Counts one image of the given depth (1, 4, 8 or 24). 0.
int32_t StatisticsImage(int32_t bit_depth);

// The current run's counters and the calls seen (for tests).
struct StatisticsRun {
  int32_t opens = 0;
  int32_t saves = 0;
  int32_t errors = 0;
  int32_t images = 0;
  int32_t by_depth[25] = {};  // images counted by their depth (1, 4, 8, 24)
  bool open = false;
};
StatisticsRun StatisticsCurrentRun();

namespace internal {
// The results the next opens and saves give (0 = success), and a reset of
// the counters. Tests only.
void SetStatisticsResults(int32_t open_result, int32_t save_result);
void ResetStatistics();
}  // namespace internal

}  // namespace vexa
