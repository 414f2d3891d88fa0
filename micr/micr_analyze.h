// The waveform analysis log behind AnalyzeMicrFile.
#pragma once

namespace vexa {

// Appends text and a line end (CR LF) to "./MicrData.log", opening it on
// first use (appending, or created) and flushing each line. A log that
// cannot be opened loses the line; the next call tries again.
void MicrDataLog(const char* text);
// The same with the tick count in front: "%8d %s".
void MicrDataLogStamped(const char* text);
// For tests only: closes the log, so that the next line opens it again in
// the current folder.
void CloseMicrDataLogForTest();

}  // namespace vexa
