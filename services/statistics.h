// The per-scanner statistics file (services/statistics_record.h has its
// layout), as the API frame opens it at initialisation and saves it at exit,
// and the counting entry points of vexa/statistics.h.
//
// The file is "<serial>.OVX" in the system folder (platform::WindowsFolder(),
// created with mode 0700 when missing). The serial text comes from the
// first-generation serial query for the family codes 610, 615 and 620; every
// other family has none, and its file is ".OVX". In the name every '/', '\'
// and byte below 0x20 of the serial becomes '_'.
//
// Every change of the file is made whole: the new content is written to
// "<name>.tmp" in the same folder, flushed to disk, renamed over the file,
// and the folder is flushed. A process killed, or a disk that fills, in the
// middle of a change leaves the file as it was before that change, and the
// next open removes the leftover temporary file. An existing file is never
// emptied, re-created or zeroed: a damaged one is refused and left as it is.
//
// The run's counters live in memory between the open and the save; the
// counting entry points count whether or not the open succeeded. All calls
// take the one lock of the state, so counting may come from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "services/statistics_record.h"
#include "vexa/statistics.h"

namespace vexa {

// Opens the scanner's statistics file, creating it when missing, and starts
// the current run (its InitTime now, every counter 0).
// Returns 0, or:
//   -126  the serial query failed;
//   -707  the folder or the temporary file cannot be made, or the file
//         exists but cannot be opened;
//   -708  the file is shorter than one record, or its first record's
//         StatisticsLength is not 7987 or its CurrentStatistics not 4 (a
//         level-1 log line names the file and the fault; the file is left
//         as it was);
//   -709  a write or flush came short (the file is left as it was);
//   the negative status of the scanner-information query when a record is
//   made (nothing is written then).
// A file whose first record was made by another API version gets a new
// record in front; the old records follow unchanged.
int32_t StatisticsOpen(int32_t family);

// Adds the current run into the cumulative block of the file's first
// record, stores the run in the first empty slot (else in the slot of the
// oldest run), and refreshes the header's document and run-time counters.
// Without a successful open in this run it answers 0 and writes nothing,
// and after a successful save the run is stored: a second save writes
// nothing. Returns 0, or -126 (serial), -707 (the file is missing or the
// temporary file cannot be made), -708 (short or damaged first record),
// -709 (a short write). After a failure the run stays in memory, so that a
// later save can store it.
int32_t StatisticsSave(int32_t family);

// The path of the family's statistics file, as the open and the save form
// it (the serial query is made for 610, 615 and 620): false when that query
// fails.
bool StatisticsFilePath(int32_t family, std::string* path);

// The operations above this folder that the statistics file needs: the
// first-generation serial query (text into size bytes, document and
// run-time counters), the API's scanner information (vendor, product and
// release buffers of 256 bytes), and the API version and date. Filled with
// DefaultStatisticsCalls() on first use; tests put their own in place.
struct StatisticsCalls {
  int32_t (*SerialNumber)(char* serial, int32_t size, int32_t* count1, int32_t* count2);
  int32_t (*GetScannerInfo)(uint8_t* adapter, uint8_t* target, char* vendor, char* product, char* release,
                            int32_t show);
  int32_t (*GetApiVersion)();
  int32_t (*GetApiDate)(char* buffer);
};
StatisticsCalls& GetStatisticsCalls();
// Defined with the API entry points (the layer above), so that this folder
// includes none of them.
StatisticsCalls DefaultStatisticsCalls();

namespace internal {

// The current run and the file's first header and cumulative block as last
// read or written. Tests only.
struct StatisticsSnapshot {
  StatisticsHeader header;
  StatisticsBlock cumulative;
  StatisticsBlock run;
  bool opened = false;
};
StatisticsSnapshot GetStatisticsSnapshot();

// Faults staged for the next changes of the file: write_limit >= 0 makes
// the writes of the temporary file stop after that many bytes (a short
// write); no_temp makes the temporary file impossible to create. Tests only.
struct StatisticsFaults {
  int64_t write_limit = -1;
  bool no_temp = false;
};
void SetStatisticsFaults(const StatisticsFaults& faults);

// Everything back as at start: memory cleared, no open run, no faults, the
// default calls. Tests only.
void ResetStatistics();

}  // namespace internal

}  // namespace vexa
