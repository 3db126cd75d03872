/*
 * Checks the period's defaults and equality, and pins the numbers of the access results, whose
 * gaps would be lost if an explicit value were dropped.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "Zentrova/Period.h"
#include "Zentrova/ZvAccess.h"

namespace Zentrova {
namespace {

TEST(Period, HoldsYearAndPeriodNumber) {
  const Period p(2023, 7);
  EXPECT_EQ(p.Year, 2023);
  EXPECT_EQ(p.PP, 7);
  EXPECT_EQ(Period(), Period(0, 0));
  EXPECT_NE(p, Period(2023, 8));
  // Checked at compile time: a member such as std::string added to Period would stop the build.
  static_assert(std::is_trivially_copyable_v<Period>);
}

TEST(ZvAccess, Values) {
  static_assert(std::is_same_v<std::underlying_type_t<ZvAccess>, int32_t>);
  EXPECT_EQ(static_cast<int>(ZvAccess::OpenFailed), -1);
  EXPECT_EQ(static_cast<int>(ZvAccess::Granted), 0);
  EXPECT_EQ(static_cast<int>(ZvAccess::WrongPassword), 2);
  EXPECT_EQ(static_cast<int>(ZvAccess::FileNotFound), 3);
  EXPECT_EQ(static_cast<int>(ZvAccess::InvalidUser), 4);
  EXPECT_EQ(static_cast<int>(ZvAccess::Denied), 8);
  EXPECT_EQ(static_cast<int>(ZvAccess::CredentialsRequired), 10);
}

}  // namespace
}  // namespace Zentrova
