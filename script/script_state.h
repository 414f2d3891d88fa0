// The settings-string scan interface: its state, kept between calls, and
// the settings parser. The entry points are declared in vexa/script.h; the
// interface runs on the caller's thread.
#pragma once

#include <cstdint>
#include <string>

namespace vexa {

// Field lengths of the texts taken as written, without the NUL.
inline constexpr size_t kScriptEndorsementMax = 79;
inline constexpr size_t kScriptPrefixMax = 63;
// Output folders and name patterns: kScriptNameMax (services/script_files.h).

// The interface's state (one instance).
struct ScriptState {
  bool opened = false;
  bool batch_running = false;
  int32_t scan_file = 0;             // "SCANFILE": the scan-to-files switch
  std::string endorsement;           // "ENDORSEMENT": a pattern that receives the index
  int32_t endorsement_enabled = 0;   // "ENDORSEMENTENABLED"
  int32_t endorse_offset = 100;      // "ENDORSEOFFSET"; ScriptInit sets 100 or 1000
  std::string folder = "./";         // "FILEPATH", always ending in '/'
  std::string front_tiff = "f%07d.tif";
  std::string rear_tiff = "b%07d.tif";
  std::string front_jpeg = "f%07d.jpg";
  std::string rear_jpeg = "b%07d.jpg";
  std::string data_file = "m%07d.txt";  // "MICRFILE"; empty: no data file
  std::string prefix;                // "PREFILENAME"
  int32_t index = 1;
  int32_t increment = 1;
  int32_t xml = 0;                   // "XMLFILEFORMAT": data file form
  int32_t double_feed_mode = 2;      // "DOUBLEFEED": parameter 7 of a batch
  int32_t next_special = 1;          // "SPECIALDOCUMENTS" entry, 1 to 11
  // The last output names: front TIFF, rear TIFF, front JPEG, rear JPEG,
  // data file.
  std::string last[5];
};

ScriptState& GetScriptState();

namespace internal {
// Tests only: the state as at load (settings and flags).
void ResetScriptState();
}  // namespace internal

}  // namespace vexa
