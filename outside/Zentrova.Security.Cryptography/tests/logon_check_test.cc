/*
 * Checks that ZvSecurity::CheckLogon passes its arguments to whichever callback SetLogonChecker
 * installed last, and reports NoChecker when there is none. The callback is static state shared
 * between tests, so the fixture clears it after each one. A status or an exception from the
 * callback must reach the caller unchanged.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Zentrova/Security/Cryptography/ZvSecurity.h"

namespace Zentrova::Security::Cryptography {
namespace {

class LogonCheck : public ::testing::Test {
 protected:
  void TearDown() override { ZvSecurity::SetLogonChecker(nullptr); }
};

TEST_F(LogonCheck, WithoutACheckerEveryoneFailsClosed) {
  const LogonStatus status = ZvSecurity::CheckLogon("alice", "secret", LogonType::Database);
  EXPECT_EQ(status, LogonStatus::NoChecker);
  // NoChecker needs a value of its own, or a missing checker could pass for a successful logon.
  EXPECT_NE(status, LogonStatus::LoggedOn);
  EXPECT_NE(status, LogonStatus::NotChecked);
}

TEST_F(LogonCheck, TheInstalledCheckerDecidesAndCanBeRemoved) {
  std::string seen;
  ZvSecurity::SetLogonChecker([&](std::string_view name, std::string_view password, LogonType type) {
    seen = std::string(name) + "/" + std::string(password) + "/" + std::to_string(static_cast<int>(type));
    return name == "alice" ? LogonStatus::LoggedOn : LogonStatus::Failed;
  });
  EXPECT_EQ(ZvSecurity::CheckLogon("alice", "pw", LogonType::Database), LogonStatus::LoggedOn);
  // The trailing 2 is LogonType::Database cast to int, so renumbering that enumerator fails here.
  EXPECT_EQ(seen, "alice/pw/2");
  EXPECT_EQ(ZvSecurity::CheckLogon("bob", "pw", LogonType::Database), LogonStatus::Failed);
  ZvSecurity::SetLogonChecker(nullptr);
  EXPECT_EQ(ZvSecurity::CheckLogon("alice", "pw", LogonType::Database), LogonStatus::NoChecker);
}

TEST_F(LogonCheck, WhatTheCheckerThrowsReachesTheCaller) {
  // The lambda spells out its return type because a body that only throws would deduce void.
  ZvSecurity::SetLogonChecker(
      [](std::string_view, std::string_view, LogonType) -> LogonStatus { throw std::runtime_error("directory down"); });
  EXPECT_THROW(ZvSecurity::CheckLogon("alice", "pw", LogonType::Database), std::runtime_error);
}

}  // namespace
}  // namespace Zentrova::Security::Cryptography
