/*
 * Builds the ordered lists of paths where the main settings file and the overlay may lie, and
 * takes from each list the first file that passes its check. The main search starts from string
 * parameter 135 and writes the winner back there, so a later search tries that file first. The
 * overlay search only returns its result and stores nothing.
 */
#include "core/settings_search.h"

#include <cstdlib>
#include <cstring>

#include "core/params.h"
#include "core/settings_ini.h"
#include "platform/folders.h"
#include "platform/profile.h"
#include "vexa/status.h"

namespace vexa {
namespace {

constexpr size_t kNameMax = 255;

std::string InFolder(std::string folder, const char* name) {
  // The empty test must come first, since back() on an empty string is undefined. An empty folder
  // gives "/name".
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + name;
}

}  // namespace

std::vector<std::string> MainSettingsCandidates() {
  const char* current = funcQV810GetString(135);
  std::string name = current ? current : "";
  if (name == kNoSettingsFile) return {};
  std::vector<std::string> out;
  if (!name.empty()) out.push_back(name);
  out.push_back(InFolder(platform::WindowsFolder(), kMainSettingsName));
  out.push_back(platform::SystemName(std::string(".\\") + kMainSettingsName));
  out.push_back(kMainSettingsName);
  std::vector<std::string> fitting;
  for (std::string& c : out) {
    // A name of exactly 255 characters still fits. The strings are moved out, so the first list
    // must not be used after this loop.
    if (c.size() <= kNameMax) fitting.push_back(std::move(c));
  }
  return fitting;
}

int32_t FindMainSettingsFile() {
  const char* current = funcQV810GetString(135);
  // Must be checked before the loop: for this name the candidate list is empty, and the search
  // would end in the error.
  if (current && std::strcmp(current, kNoSettingsFile) == 0) return 0;
  for (const std::string& c : MainSettingsCandidates()) {
    if (FileOpensForReading(c.c_str())) {
      funcQV810SetString(135, c.c_str());
      return 0;
    }
  }
  return VEXA_ERR_NO_SETTINGS_FILE;
}

std::vector<std::string> OverlayCandidates() {
  std::vector<std::string> out;
  std::string temp = platform::TempFolder();
  if (!temp.empty()) out.push_back(InFolder(temp, kOverlaySettingsName));
  out.push_back(platform::SystemName(std::string(".\\") + kOverlaySettingsName));
  const char* env = std::getenv("OVXALTINI");
  if (env && *env) out.push_back(InFolder(env, kOverlaySettingsName));
  out.push_back(InFolder(platform::OverlayDefaultFolder(), kOverlaySettingsName));
  return out;
}

std::string FindOverlaySettingsFile() {
  for (const std::string& c : OverlayCandidates()) {
    if (FileExistsNonEmpty(c.c_str())) return c;
  }
  return std::string();
}

}  // namespace vexa
