// The result of an access decision of the security manager.
#pragma once

#include <cstdint>

namespace Zentrova {

enum class ZvAccess : int32_t {
  OpenFailed = -1,          // the security file exists but could not be opened
  Granted = 0,              // granted; success
  WrongPassword = 2,        // wrong password; also a right value that is not handled
  FileNotFound = 3,         // the security file does not exist
  InvalidUser = 4,          // no such user, or the password does not match
  Denied = 8,
  CredentialsRequired = 10, // security is enabled but no user name or password was given
};

}  // namespace Zentrova
