// A requested or granted right, with the credentials that back it.
#pragma once

#include <optional>
#include <string>

#include "Zentrova/Security/AccessRight.h"

namespace Zentrova::Security {

struct UserRightInfo {
  std::optional<std::string> Name;
  std::optional<std::string> Password;
  AccessRight Right;

  // Password absent.
  UserRightInfo(AccessRight right, std::optional<std::string> name) : Name(std::move(name)), Right(right) {}
  // Name empty, password absent.
  explicit UserRightInfo(AccessRight right) : Name(std::string()), Right(right) {}
};

}  // namespace Zentrova::Security
