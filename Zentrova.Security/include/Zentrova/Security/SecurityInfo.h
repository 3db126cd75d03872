// A description of what a security manager loaded, without passwords or
// keys.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Zentrova/Security/Cryptography/DataEncryptor.h"
#include "Zentrova/Security/SecurityUser.h"
#include "zv/managed/date_time.h"

namespace Zentrova::Security {

struct SecurityInfo {
  // "Disable", "None" or "AllowDebugToolsAccess".
  std::string Options;
  std::optional<zv::managed::DateTime> FileLastModifiedDate;
  // Name and mode of each registered user; no password, status NotChecked.
  std::vector<std::unique_ptr<SecurityUser>> RegisteredUsers;
  // Unopened descriptions, no keys.
  std::vector<std::unique_ptr<Cryptography::DataEncryptor>> Encryptors;
};

}  // namespace Zentrova::Security
