/*
 * Checks which table operations UserSecurity allows for each access right by comparing its answers
 * with a table of expected results. Each row runs twice, with the debug-tools flag off and on,
 * against a fresh UserSecurity, so no state passes between cases. Separate tests cover a right
 * outside the table, a right never assigned and what the UserRightInfo constructors leave unset.
 */
#include <gtest/gtest.h>

#include "Zentrova/Security/UserSecurity.h"
#include "zv/managed/exceptions.h"

namespace Zentrova::Security {
namespace {

// The grades as the README table states them, one row per right:
// access plain, access encrypted, modify plain, modify encrypted, read
// encrypted rows; 'd' = only as the debug-tools account.
struct Grade {
  AccessRight right;
  // One cell per check, indexed 0 to 4; Expected treats a character other than 'y' or 'd' as
  // denied.
  const char* row;
};
// None is not the most restricted right: its row opens plain and encrypted tables, while Grade0
// opens nothing.
const Grade kGrades[] = {
    {AccessRight::None, "yy---"},   {AccessRight::Grade0, "-----"}, {AccessRight::Grade1, "yd---"},
    {AccessRight::Grade2, "ydy--"}, {AccessRight::Grade3, "yyy-y"}, {AccessRight::Grade4, "yyyyy"},
};

// Cell 1 of Grade2, "ydy--", is 'd': Denied with debugTools false, Granted with it true.
ZvAccess Expected(char cell, bool debugTools) {
  const bool granted = cell == 'y' || (cell == 'd' && debugTools);
  return granted ? ZvAccess::Granted : ZvAccess::Denied;
}

TEST(UserSecurity, EveryRightAnswersAsTheGradeTableSays) {
  for (const Grade& grade : kGrades) {
    for (bool debugTools : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(grade.right)) + (debugTools ? " debug tools" : ""));
      UserSecurity security;
      security.UserRight.emplace(grade.right);
      security.IsDebugTools = debugTools;
      EXPECT_EQ(security.CanAccessTable(false), Expected(grade.row[0], debugTools));
      EXPECT_EQ(security.CanAccessTable(true), Expected(grade.row[1], debugTools));
      EXPECT_EQ(security.CanModifyTable(false), Expected(grade.row[2], debugTools));
      EXPECT_EQ(security.CanModifyTable(true), Expected(grade.row[3], debugTools));
      EXPECT_EQ(security.CanReadEncryptedRow(), Expected(grade.row[4], debugTools));
    }
  }
}

TEST(UserSecurity, ARightNoGradeHasGrantsNothing) {
  UserSecurity security;
  security.UserRight.emplace(static_cast<AccessRight>(7));
  EXPECT_EQ(security.CanAccessTable(false), ZvAccess::Denied);
  EXPECT_EQ(security.CanModifyTable(false), ZvAccess::Denied);
  EXPECT_EQ(security.CanReadEncryptedRow(), ZvAccess::Denied);
}

TEST(UserSecurity, ChecksWithoutAnAssignedRightRaiseNullReference) {
  // UserRight is never emplaced here, and the checks must throw rather than answer Denied.
  UserSecurity security;
  EXPECT_THROW(security.CanAccessTable(false), zv::managed::NullReferenceException);
  EXPECT_THROW(security.CanModifyTable(true), zv::managed::NullReferenceException);
  EXPECT_THROW(security.CanReadEncryptedRow(), zv::managed::NullReferenceException);
}

TEST(UserRightInfo, TheTwoConstructors) {
  const UserRightInfo named(AccessRight::Grade3, std::string("bob"));
  EXPECT_EQ(named.Name, "bob");
  EXPECT_FALSE(named.Password.has_value());
  EXPECT_EQ(named.Right, AccessRight::Grade3);
  const UserRightInfo bare(AccessRight::Grade1);
  EXPECT_EQ(bare.Name, "");
  EXPECT_FALSE(bare.Password.has_value());
}

}  // namespace
}  // namespace Zentrova::Security
