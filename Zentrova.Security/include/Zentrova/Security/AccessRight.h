// The access rights a user security object can hold, and the kinds of
// security principal.
#pragma once

#include <cstdint>

namespace Zentrova::Security {

enum class AccessRight : int32_t {
  None = -1,
  Grade0 = 0,
  Grade1 = 1,
  Grade2 = 2,
  Grade3 = 3,
  Grade4 = 4,
};

// Published for callers; the security manager does not use it.
enum class SecurityType : int32_t {
  User = 0,
  Server = 1,
};

}  // namespace Zentrova::Security
