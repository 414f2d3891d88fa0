// The per-document data file: a small file beside a document's numbered
// images holding its code lines, image names, scan time, the front image's
// quality figures, its compressed size and the double-feed flags. Two forms:
// 0 plain text (nineteen lines) and 1 XML (a BlackBoxInformation root).
// Both are written as text-mode files: every line feed, also inside the
// XML, reaches the file as CR LF.
//
// The file is replaced as a whole: its content goes to a temporary file in
// the same folder (".<name>.<random>", which never matches a numbered
// data-file name), is flushed to disk and renamed over the name, and the
// folder is flushed. A process killed while writing leaves the old file or
// the new one, never a part of either; a failed write leaves the old file.
#pragma once

#include <cstdint>

#include "vexa/quality.h"

namespace vexa {

// Writes the data file name in form 0 (text) or 1 (XML) and answers 0, or
// -120 (VEXA_ERR_DATA_FILE) when form is neither 0 nor 1, when the file
// cannot be made, or when any part of it was written short; then the named
// file is as it was. -102 for a null name or DocStatus.
//
// Text form, one value a line: final code line, optical code line, front
// and rear image names, the local time "%4d:%02d:%02d %02d:%02d:%02d", width
// and height in tenths of an inch (slot 23 / 256 and slot 23 % 256, the
// remainder with the sign of the slot), slots 24, 1, 4, 5, 6, 7, 25, 20, 10,
// the compressed front image size, the double feed, the double-feed sensor.
//
// XML form: first the code-line symbols of both code lines are replaced in
// the caller's buffers (';' 'A', ':' 'T', '<' 'O', '-' 'D'); element texts
// have '&', '<' and '>' escaped. Null code lines and names count as empty.
[[nodiscard]] int32_t WriteDocumentDataFile(const char* name, int32_t form, char* micr_line, char* ocr_line,
                                            const char* front_name, const char* rear_name,
                                            const DocStatus* doc_status, int32_t image_size, int32_t double_feed,
                                            int32_t double_feed_sensor);

// The three parts of the XML form, written to the open file descriptor fd
// (as they are; the symbol replacement is the caller's). Each answers the
// byte length of the last text it wrote, or -120 at the first short write.
// DataFileXmlBegin: the XML declaration and the root's opening tag.
[[nodiscard]] int32_t DataFileXmlBegin(int fd);
// DataFileXmlBody: the five text elements, IQAInformation with the eleven
// figures, then IMAGESIZE, DOUBLEFEED and DOUBLEFEEDSENSOR.
[[nodiscard]] int32_t DataFileXmlBody(int fd, const char* micr_line, const char* ocr_line, const char* front_name,
                                      const char* rear_name, const DocStatus& doc_status, int32_t image_size,
                                      int32_t double_feed, int32_t double_feed_sensor);
// DataFileXmlEnd: the root's closing tag.
[[nodiscard]] int32_t DataFileXmlEnd(int fd);

// The code-line symbols of the XML form replaced in place in line (null:
// nothing).
void DataFileXmlSymbols(char* line);

namespace internal {
// Tests only: WriteDocumentDataFile whose writes stop after write_limit bytes
// (a full disk); -1 for no limit.
[[nodiscard]] int32_t WriteDocumentDataFileLimited(const char* name, int32_t form, char* micr_line, char* ocr_line,
                                                   const char* front_name, const char* rear_name,
                                                   const DocStatus* doc_status, int32_t image_size,
                                                   int32_t double_feed, int32_t double_feed_sensor,
                                                   int64_t write_limit);
}  // namespace internal

}  // namespace vexa
