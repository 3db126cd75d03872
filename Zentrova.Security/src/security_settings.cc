#include "Zentrova/Security/SecuritySettings.h"

#include <cstdlib>
#include <fstream>

namespace Zentrova::Security {

// Pinned: changing it would lock every deployment out of its file.
const char* const SecuritySettings::kDefaultIdentity = "Zentrova.Security, Version=1.0.0.0, Culture=neutral";

namespace {

constexpr size_t kLongestSetting = 4096;

// The first line of the file, without its line end; absent when the file
// cannot be read or is empty.
std::optional<std::string> FirstLine(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  if (!std::getline(in, line) || line.size() > kLongestSetting) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

// From the file named by fileVariable, else from variable. Absent when
// neither is set; *unreadable when the file is named but gives nothing.
std::optional<std::string> Setting(const char* fileVariable, const char* variable, bool* unreadable) {
  *unreadable = false;
  if (const char* path = std::getenv(fileVariable); path != nullptr && *path != '\0') {
    std::optional<std::string> value = FirstLine(path);
    *unreadable = !value.has_value();
    return value;
  }
  if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') return std::string(value);
  return std::nullopt;
}

}  // namespace

SecuritySettings SecuritySettings::FromEnvironment() {
  SecuritySettings settings;
  bool unreadable = false;
  std::optional<std::string> identity = Setting("ZV_SECURITY_IDENTITY_FILE", "ZV_SECURITY_IDENTITY", &unreadable);
  if (identity) {
    settings.Identity = std::move(identity);
  } else if (unreadable) {
    settings.Identity.reset();
  }
  settings.DebugToolsPassword = Setting("ZV_DEBUG_TOOLS_PASSWORD_FILE", "ZV_DEBUG_TOOLS_PASSWORD", &unreadable);
  return settings;
}

}  // namespace Zentrova::Security
