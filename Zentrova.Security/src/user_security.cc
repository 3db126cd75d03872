/*
 * Decides from a session's granted right whether it may open or change a table or read an
 * encrypted row. The checks fetch the right through AssignedRight, which raises when none is
 * assigned, and change no state.
 */
#include "Zentrova/Security/UserSecurity.h"

#include "zv/managed/exceptions.h"

namespace Zentrova::Security {

UserSecurity::UserSecurity() = default;
UserSecurity::~UserSecurity() = default;

UserRightInfo& UserSecurity::AssignedRight() {
  if (!UserRight) throw zv::managed::NullReferenceException();
  return *UserRight;
}

const UserRightInfo& UserSecurity::AssignedRight() const {
  if (!UserRight) throw zv::managed::NullReferenceException();
  return *UserRight;
}

namespace {
ZvAccess Decide(bool granted) { return granted ? ZvAccess::Granted : ZvAccess::Denied; }
}  // namespace

ZvAccess UserSecurity::CanAccessTable(bool isEncrypted) const {
  switch (AssignedRight().Right) {
    case AccessRight::Grade0: return ZvAccess::Denied;
    case AccessRight::Grade1:
    // For these two grades the debug-tools flag opens encrypted tables as well.
    case AccessRight::Grade2: return Decide(IsDebugTools || !isEncrypted);
    case AccessRight::None:
    case AccessRight::Grade3:
    case AccessRight::Grade4: return ZvAccess::Granted;
  }
  return ZvAccess::Denied;  // a value no grade has grants nothing
}

ZvAccess UserSecurity::CanModifyTable(bool isEncrypted) const {
  switch (AssignedRight().Right) {
    case AccessRight::Grade4: return ZvAccess::Granted;
    case AccessRight::Grade2:
    // IsDebugTools plays no part here: a debug-tools session at Grade2 can open an encrypted table
    // but not modify it.
    case AccessRight::Grade3: return Decide(!isEncrypted);
    case AccessRight::None:
    case AccessRight::Grade0:
    case AccessRight::Grade1: return ZvAccess::Denied;
  }
  return ZvAccess::Denied;
}

ZvAccess UserSecurity::CanReadEncryptedRow() const {
  const AccessRight right = AssignedRight().Right;
  // None is refused here, although CanAccessTable lets it open encrypted tables.
  return Decide(right == AccessRight::Grade3 || right == AccessRight::Grade4);
}

}  // namespace Zentrova::Security
