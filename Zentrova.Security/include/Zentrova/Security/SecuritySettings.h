// The deployment's settings of the security manager.
//
// The identity string keys the security file. It is read from the file named
// by ZV_SECURITY_IDENTITY_FILE (its first line), else from the environment
// variable ZV_SECURITY_IDENTITY, else it is the pinned default, which every
// installation shares: with the default the file only resists accidental
// damage, not a reader who has this code.
//
// The debug-tools password has no default. It is read from the file named by
// ZV_DEBUG_TOOLS_PASSWORD_FILE (first line), else from ZV_DEBUG_TOOLS_PASSWORD;
// while it is unset, no debug-tools account is registered.
//
// Neither value is ever logged or shown.
#pragma once

#include <optional>
#include <string>

#include "zv/platform/export.h"

namespace Zentrova::Security {

struct ZV_EXPORT SecuritySettings {
  static const char* const kDefaultIdentity;

  // Absent when a key file is named but cannot be read: the security file
  // is then not opened.
  std::optional<std::string> Identity = std::string(kDefaultIdentity);
  std::optional<std::string> DebugToolsPassword;

  static SecuritySettings FromEnvironment();
};

}  // namespace Zentrova::Security
