// What one session may do: its granted right, whether it is the debug-tools
// account, and the encryptors it uses. The access checks read
// UserRight->Right, so UserRight must be assigned first; an unassigned one
// raises NullReferenceException.
#pragma once

#include <optional>

#include "Zentrova/Security/EncryptorList.h"
#include "Zentrova/Security/UserRightInfo.h"
#include "Zentrova/ZvAccess.h"
#include "zv/platform/export.h"

namespace Zentrova::Security {

class ZV_EXPORT UserSecurity {
 public:
  UserSecurity();
  ~UserSecurity();
  UserSecurity(const UserSecurity&) = delete;
  UserSecurity& operator=(const UserSecurity&) = delete;

  EncryptorList Encryptors;
  std::optional<UserRightInfo> UserRight;
  bool IsDebugTools = false;

  // Granted (0) or Denied (8) by the grade of UserRight, see the README.
  ZvAccess CanAccessTable(bool isEncrypted) const;
  ZvAccess CanModifyTable(bool isEncrypted) const;
  ZvAccess CanReadEncryptedRow() const;

  // UserRight, or NullReferenceException when it is not assigned.
  UserRightInfo& AssignedRight();
  const UserRightInfo& AssignedRight() const;
};

}  // namespace Zentrova::Security
