#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "Zentrova/Security/SecurityManager.h"
#include "security_fixture.h"
#include "zv/managed/exceptions.h"

namespace Zentrova::Security {
namespace {

using Cryptography::AlgorithmID;
using Cryptography::DataConfig;
using Cryptography::DataEncryptConfig;
using Cryptography::LogonStatus;
using Cryptography::LogonType;
using Cryptography::UserMode;
using Cryptography::ZvSecurity;
using testing::SecurityFiles;
using testing::TestSettings;
using testing::User;

// Bits of SecurityConfig::Options, joined with |, so both together give 3.
constexpr int32_t kSecurityOn = 1;
constexpr int32_t kAllowDebugTools = 2;

// Only the options vary between files. Of the three users, Tool has the debug-tools mode and is
// not loaded, so a successful Open into an empty manager registers two. Both algorithms are
// loaded.
DataConfig FileConfig(int32_t options) {
  DataConfig config;
  config.Security.Options = options;
  config.UserList = {User("Alice", "alice-pw"), User("Bob", "bob-pw"), User("Tool", "tool-pw", UserMode::DebugTools)};
  DataEncryptConfig aes;
  aes.ID = "main";
  aes.AlgoID = AlgorithmID::AES;
  // 32 bytes make an AES-256 key, and KeySize later reports this 32. AES takes a 16-byte IV; the
  // RC4 entry sets none.
  aes.Key.assign(32, 7);
  aes.IV.assign(16, 8);
  DataEncryptConfig rc4;
  rc4.ID = "stream";
  rc4.AlgoID = AlgorithmID::RC4;
  rc4.Key.assign(16, 9);
  config.AlgorithmList = {aes, rc4};
  return config;
}

class SecurityManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda captures this, so TearDown has to remove it before the fixture is destroyed. It
    // compares with "Bob" exactly: tests that log on as "bob" still get the failure, because the
    // checker receives the name as stored, not as typed.
    ZvSecurity::SetLogonChecker([this](std::string_view name, std::string_view, LogonType type) {
      ++checks;
      EXPECT_EQ(type, LogonType::Database);
      return name == "Bob" ? LogonStatus::Failed : LogonStatus::LoggedOn;
    });
  }
  void TearDown() override { ZvSecurity::SetLogonChecker(nullptr); }

  SecurityFiles files;
  std::atomic<int> checks{0};
};

TEST_F(SecurityManagerTest, WithoutAFileOpenReportsItMissingAndSecurityStaysOff) {
  SecurityManager manager(files.Path("none.dat"), TestSettings());
  // The credentials play no part here: a missing file is reported before they could matter.
  EXPECT_EQ(manager.Open("alice", "alice-pw"), ZvAccess::FileNotFound);
  EXPECT_EQ(manager.GetSecurityInfo().Options, "Disable");
  EXPECT_FALSE(manager.EnableSecurity());
  // Debug access is open while security is off; the flag restricts it only once security is on.
  EXPECT_TRUE(manager.AllowDebugAccess());
  EXPECT_FALSE(manager.Config().has_value());
  EXPECT_EQ(manager.FilePath(), files.Path("none.dat"));
}

TEST_F(SecurityManagerTest, AFileWithSecurityOffLoadsEverythingWithoutCredentials) {
  SecurityManager manager(files.Write("off.dat", FileConfig(0)), TestSettings());
  EXPECT_EQ(manager.Open(std::nullopt, std::nullopt), ZvAccess::Granted);
  EXPECT_EQ(manager.RegisteredUserCount(), 2);  // the debug-tools mode user is skipped
  EXPECT_EQ(manager.EncryptorCount(), 2);
  // Without an ID the manager hands out "main", the first entry of AlgorithmList.
  EXPECT_EQ(manager.GetEncryptor(std::nullopt)->ID(), "main");
  const SecurityInfo info = manager.GetSecurityInfo();
  EXPECT_EQ(info.Options, "Disable");
  // This is the date Write puts in the file's header by default, not the file system's
  // modification time.
  EXPECT_EQ(info.FileLastModifiedDate, zv::managed::DateTime(2025, 1, 2, 3, 4, 5));
  // With security off, no user is put through the logon check.
  EXPECT_EQ(checks, 0);
}

TEST_F(SecurityManagerTest, TheOptionsStringFollowsTheDebugToolsFlag) {
  struct Case {
    int32_t options;
    const char* text;
  };
  // The last case has options 2, without the security bit, and the test still expects
  // EnableSecurity to be true and credentials to be accepted. Security is therefore off for
  // options 0, not merely when bit 1 is clear.
  for (const Case& c : {Case{kSecurityOn | kAllowDebugTools, "AllowDebugToolsAccess"}, Case{kSecurityOn, "None"},
                        Case{kAllowDebugTools, "AllowDebugToolsAccess"}}) {
    SecurityManager manager(files.Write("on.dat", FileConfig(c.options)), TestSettings());
    EXPECT_EQ(manager.Open("ALICE", "alice-pw"), ZvAccess::Granted);
    EXPECT_TRUE(manager.EnableSecurity());
    EXPECT_EQ(manager.AllowDebugAccess(), (c.options & kAllowDebugTools) != 0);
    EXPECT_EQ(manager.GetSecurityInfo().Options, c.text);
    EXPECT_EQ(manager.EncryptorCount(), 2);
  }
}

TEST_F(SecurityManagerTest, FailedAuthenticationLeavesNothingLoaded) {
  struct Case {
    OptionalText name, password;
    ZvAccess result;
  };
  // InvalidUser covers an unknown name, a wrong password and an unregistered mode alike. Denied
  // for bob means that name and password matched and the outside check refused him. A missing name
  // or password has its own result.
  const Case kCases[] = {
      {"alice", "wrong", ZvAccess::InvalidUser},
      {"alice", "ALICE-PW", ZvAccess::InvalidUser},  // passwords are case-sensitive
      {"carol", "alice-pw", ZvAccess::InvalidUser},
      {"tool", "tool-pw", ZvAccess::InvalidUser},  // not registered: its mode is not 1
      {"bob", "bob-pw", ZvAccess::Denied},         // the logon check fails
      {std::nullopt, "alice-pw", ZvAccess::CredentialsRequired},
      {"alice", std::nullopt, ZvAccess::CredentialsRequired},
  };
  const std::string path = files.Write("on.dat", FileConfig(kSecurityOn));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name.value_or("(none)") + " / " + c.password.value_or("(none)"));
    // A fresh manager for each case, so nothing from an earlier attempt can hide a partial load.
    SecurityManager manager(path, TestSettings());
    EXPECT_EQ(manager.Open(c.name, c.password), c.result);
    EXPECT_EQ(manager.RegisteredUserCount(), 0);
    EXPECT_EQ(manager.EncryptorCount(), 0);
    // The file asks for security with debug access forbidden, yet after a failed Open the manager
    // behaves as if no file had been read.
    EXPECT_FALSE(manager.EnableSecurity());
    EXPECT_TRUE(manager.AllowDebugAccess());
    EXPECT_FALSE(manager.GetSecurityInfo().FileLastModifiedDate.has_value());
  }
}

TEST_F(SecurityManagerTest, WithoutALogonCheckerNobodyLogsOn) {
  // Replaces the checker from SetUp. Even correct credentials are then refused, so an absent
  // checker never counts as a successful logon.
  ZvSecurity::SetLogonChecker(nullptr);
  SecurityManager manager(files.Write("on.dat", FileConfig(kSecurityOn)), TestSettings());
  EXPECT_EQ(manager.Open("alice", "alice-pw"), ZvAccess::Denied);
}

TEST_F(SecurityManagerTest, AFileThatExistsButCannotBeReadIsOpenFailed) {
  const std::string good = files.Write("on.dat", FileConfig(kSecurityOn));
  {
    // The file was written under kTestIdentity. With another identity it cannot be decrypted,
    // which is reported as OpenFailed and not as a missing file or a wrong user.
    SecuritySettings other = TestSettings();
    other.Identity = "another identity";
    SecurityManager manager(good, other);
    EXPECT_EQ(manager.Open("alice", "alice-pw"), ZvAccess::OpenFailed);
  }
  {
    SecuritySettings unavailable = TestSettings();
    unavailable.Identity.reset();  // a key file that could not be read
    SecurityManager manager(good, unavailable);
    EXPECT_EQ(manager.Open("alice", "alice-pw"), ZvAccess::OpenFailed);
    // ReOpen returns only a bool, so the same failure shows as false.
    EXPECT_FALSE(manager.ReOpen());
  }
  const std::string garbage = files.Path("garbage.dat");
  std::ofstream(garbage) << "not a security file";
  SecurityManager manager(garbage, TestSettings());
  EXPECT_EQ(manager.Open("alice", "alice-pw"), ZvAccess::OpenFailed);
  EXPECT_EQ(manager.RegisteredUserCount(), 0);
  EXPECT_FALSE(manager.EnableSecurity());
}

// Only a regular file is read, and nothing at the path makes Open or ReOpen
// wait: a FIFO or socket is a file that cannot be read, a directory or a
// link to nothing is no file (as a missing path).
TEST_F(SecurityManagerTest, WhatIsNotARegularFileIsAnsweredAtOnce) {
  const std::string good = files.Write("good.dat", FileConfig(0));
  ASSERT_EQ(::mkfifo(files.Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(files.Path("directory").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("nowhere", files.Path("dangling").c_str()), 0);
  ASSERT_EQ(::symlink("good.dat", files.Path("link").c_str()), 0);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = files.Path("socket");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::string name;
    ZvAccess open;
  };
  const Case kCases[] = {
      {"fifo", ZvAccess::OpenFailed},        {"socket", ZvAccess::OpenFailed},
      {"directory", ZvAccess::FileNotFound}, {"dangling", ZvAccess::FileNotFound},
      {"link", ZvAccess::Granted},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    SecurityManager manager(files.Path(c.name), TestSettings());
    EXPECT_EQ(manager.Open(std::nullopt, std::nullopt), c.open);
    EXPECT_EQ(manager.ReOpen(), c.open == ZvAccess::Granted);
    EXPECT_EQ(manager.RegisteredUserCount(), c.open == ZvAccess::Granted ? 2 : 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  ::close(socket);
}

TEST_F(SecurityManagerTest, TheLogonCheckRunsOncePerUser) {
  SecurityManager manager(files.Write("on.dat", FileConfig(kSecurityOn)), TestSettings());
  ASSERT_EQ(manager.Open("alice", "alice-pw"), ZvAccess::Granted);
  EXPECT_EQ(checks, 1);
  UserSecurity session;
  // SetUserRight works on the session's current right, so one must be in place before the first
  // call.
  session.UserRight.emplace(AccessRight::Grade0);
  EXPECT_EQ(manager.SetUserRight(UserRightInfo{AccessRight::Grade4, std::string("Alice")}, session),
            ZvAccess::InvalidUser);  // no password given
  UserRightInfo request(AccessRight::Grade4, std::string("Alice"));
  request.Password = "alice-pw";
  // Grade4 is granted twice on the status stored during Open. The password is needed each time,
  // but checks stays at 1.
  EXPECT_EQ(manager.SetUserRight(request, session), ZvAccess::Granted);
  EXPECT_EQ(manager.SetUserRight(request, session), ZvAccess::Granted);
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(manager.GetUser("alice")->UserLogonStatus(), LogonStatus::LoggedOn);
}

TEST_F(SecurityManagerTest, ACheckerThatThrowsPropagatesAndLeavesTheUserUnchecked) {
  ZvSecurity::SetLogonChecker(
      [](std::string_view, std::string_view, LogonType) -> LogonStatus { throw std::runtime_error("down"); });
  SecurityManager manager(files.Write("on.dat", FileConfig(kSecurityOn)), TestSettings());
  EXPECT_THROW(manager.Open("alice", "alice-pw"), std::runtime_error);
  // Open adds to what is already loaded, so Close gives the second attempt an empty manager.
  manager.Close();
  ZvSecurity::SetLogonChecker([](std::string_view, std::string_view, LogonType) { return LogonStatus::LoggedOn; });
  // The throw was not kept as a failed logon: with a working checker the same credentials are
  // granted.
  EXPECT_EQ(manager.Open("alice", "alice-pw"), ZvAccess::Granted);
}

TEST_F(SecurityManagerTest, UserNamesAreFoldedAndAnAbsentNameIsNoUser) {
  SecurityManager manager(files.Path("none.dat"), TestSettings());
  EXPECT_TRUE(manager.AddUser(User("Alice", "1")));
  EXPECT_FALSE(manager.AddUser(User("ALICE", "2")));
  ASSERT_NE(manager.GetUser("alice"), nullptr);
  // The refused duplicate did not overwrite the first entry, whose password is still "1".
  EXPECT_EQ(manager.GetUser("alice")->LogonInfo().Password, "1");
  EXPECT_TRUE(manager.AddUser(User("\xC3\x84rger", "3")));  // Ärger
  // C3 84 and C3 A4 are the UTF-8 bytes of upper-case and lower-case A with diaeresis, so folding
  // has to reach beyond ASCII.
  EXPECT_NE(manager.GetUser("\xC3\xA4RGER"), nullptr);
  // An absent name is refused at every entry point with false or null, without an exception.
  EXPECT_FALSE(manager.AddUser(Cryptography::UserConfig{std::nullopt, "4", UserMode::Registered}));
  EXPECT_EQ(manager.GetUser(std::nullopt), nullptr);
  EXPECT_FALSE(manager.DeleteUser(std::nullopt));
  EXPECT_FALSE(manager.DeleteUser("carol"));
  EXPECT_TRUE(manager.DeleteUser("aLiCe"));
  EXPECT_EQ(manager.GetUser("alice"), nullptr);
  EXPECT_EQ(manager.RegisteredUserCount(), 1);
}

TEST_F(SecurityManagerTest, SetConfigDecidesTheFlags) {
  SecurityManager manager(files.Path("none.dat"), TestSettings());
  // SetConfig takes effect at once, without a file. Options 1 close debug access, 3 open it again,
  // and 0 turns security off, which leaves debug access open too.
  manager.SetConfig(Cryptography::SecurityConfig{kSecurityOn});
  EXPECT_TRUE(manager.EnableSecurity());
  EXPECT_FALSE(manager.AllowDebugAccess());
  manager.SetConfig(Cryptography::SecurityConfig{kSecurityOn | kAllowDebugTools});
  EXPECT_TRUE(manager.AllowDebugAccess());
  manager.SetConfig(Cryptography::SecurityConfig{0});
  EXPECT_FALSE(manager.EnableSecurity());
  EXPECT_TRUE(manager.AllowDebugAccess());
  EXPECT_EQ(manager.Config(), Cryptography::SecurityConfig{0});
  // No configuration at all differs from options 0: Config() is then empty instead of holding a
  // value.
  manager.SetConfig(std::nullopt);
  EXPECT_FALSE(manager.Config().has_value());
}

// The requested right, from the current right, for a user other than the
// debug-tools account (no password is checked by the middle rule).
TEST_F(SecurityManagerTest, TheMiddleRuleMovesBetweenGradesWithoutCredentials) {
  struct Step {
    AccessRight current, requested;
    ZvAccess result;
    AccessRight after;
  };
  // Moving to Grade1 or Grade2 is granted from the same or a higher grade and denied from a lower
  // one, so Grade4 to Grade2 passes and Grade1 to Grade2 does not. A denied step leaves the
  // current right in place.
  const Step kSteps[] = {
      {AccessRight::Grade1, AccessRight::Grade2, ZvAccess::Denied, AccessRight::Grade1},
      {AccessRight::Grade3, AccessRight::Grade1, ZvAccess::Granted, AccessRight::Grade1},
      {AccessRight::Grade0, AccessRight::Grade1, ZvAccess::Denied, AccessRight::Grade0},
      {AccessRight::Grade0, AccessRight::Grade2, ZvAccess::Denied, AccessRight::Grade0},
      {AccessRight::Grade2, AccessRight::Grade1, ZvAccess::Granted, AccessRight::Grade1},
      {AccessRight::Grade1, AccessRight::Grade1, ZvAccess::Granted, AccessRight::Grade1},
      {AccessRight::Grade4, AccessRight::Grade2, ZvAccess::Granted, AccessRight::Grade2},
      // On purpose: None already reads every table.
      {AccessRight::None, AccessRight::Grade2, ZvAccess::Granted, AccessRight::Grade2},
  };
  SecurityManager manager(files.Path("none.dat"), TestSettings());
  for (const Step& s : kSteps) {
    // Both rights packed into one number, current times ten plus requested, label the failing row.
    SCOPED_TRACE(static_cast<int>(s.current) * 10 + static_cast<int>(s.requested));
    UserSecurity session;
    session.UserRight.emplace(s.current, std::string("x"));
    // "someone" is not registered and the request has no password; neither affects the outcome.
    EXPECT_EQ(manager.SetUserRight(UserRightInfo(s.requested, std::string("someone")), session), s.result);
    EXPECT_EQ(session.UserRight->Right, s.after);
    EXPECT_FALSE(session.IsDebugTools);
  }
}

TEST_F(SecurityManagerTest, TheHighRuleNeedsALoggedOnUser) {
  SecurityManager manager(files.Write("on.dat", FileConfig(kSecurityOn)), TestSettings());
  // Loads alice and bob with security on. Alice passes her logon check here; bob has not been
  // checked yet.
  ASSERT_EQ(manager.Open("alice", "alice-pw"), ZvAccess::Granted);
  UserSecurity session;
  session.UserRight.emplace(AccessRight::Grade0);
  UserRightInfo bob(AccessRight::Grade3, std::string("bob"));
  bob.Password = "bob-pw";
  EXPECT_EQ(manager.SetUserRight(bob, session), ZvAccess::Denied);  // bob's logon check fails
  // The refusal must leave the session untouched, not half raised.
  EXPECT_EQ(session.UserRight->Right, AccessRight::Grade0);
  UserRightInfo alice(AccessRight::Grade3, std::string("ALICE"));
  alice.Password = "alice-pw";
  EXPECT_EQ(manager.SetUserRight(alice, session), ZvAccess::Granted);
  EXPECT_EQ(session.UserRight->Right, AccessRight::Grade3);
  // The session takes the name as spelled in the request, not the stored "Alice".
  EXPECT_EQ(session.UserRight->Name, "ALICE");
  alice.Password = "nope";
  alice.Right = AccessRight::Grade4;
  // Being logged on already does not replace the password: a wrong one is InvalidUser, and the
  // Grade3 won earlier is kept.
  EXPECT_EQ(manager.SetUserRight(alice, session), ZvAccess::InvalidUser);
  EXPECT_EQ(session.UserRight->Right, AccessRight::Grade3);
}

TEST_F(SecurityManagerTest, GradeZeroAndUnhandledRights) {
  SecurityManager manager(files.Path("none.dat"), TestSettings());
  UserSecurity session;
  session.UserRight.emplace(AccessRight::Grade4);
  // Dropping to Grade0 needs neither name nor password.
  EXPECT_EQ(manager.SetUserRight(UserRightInfo(AccessRight::Grade0), session), ZvAccess::Granted);
  EXPECT_EQ(session.UserRight->Right, AccessRight::Grade0);
  // A right of 7 is answered with WrongPassword, although no password was involved, and the
  // session keeps its right.
  EXPECT_EQ(manager.SetUserRight(UserRightInfo(static_cast<AccessRight>(7)), session), ZvAccess::WrongPassword);
  EXPECT_EQ(session.UserRight->Right, AccessRight::Grade0);
  // The default rule for any other name changes nothing.
  EXPECT_EQ(manager.SetUserRight(UserRightInfo(AccessRight::None, std::string("x")), session), ZvAccess::Granted);
  EXPECT_EQ(session.UserRight->Right, AccessRight::Grade0);
}

TEST_F(SecurityManagerTest, AnUnassignedUserRightRaisesNullReference) {
  SecurityManager manager(files.Path("none.dat"), TestSettings());
  UserSecurity session;
  // UserRight starts out empty and SetUserRight does not fill it in. Callers have to set it first,
  // even for a request for Grade0.
  EXPECT_THROW(manager.SetUserRight(UserRightInfo(AccessRight::Grade0), session), zv::managed::NullReferenceException);
  EXPECT_THROW(manager.SetUserRight(UserRightInfo(AccessRight::Grade2, std::string("x")), session),
               zv::managed::NullReferenceException);
}

// Adds a manager that holds the debug-tools account, and requests made in its name. The account
// and the permission flag are set separately, so each can be tested without the other.
class DebugToolsTest : public SecurityManagerTest {
 protected:
  // The account is created in both cases, because the password setting is present. Only the
  // options differ: 3 when allowed, 1 when not. A refusal with allowed false therefore comes from
  // the flag, not from a missing account.
  std::unique_ptr<SecurityManager> WithDebugTools(bool allowed) {
    SecuritySettings settings = TestSettings();
    settings.DebugToolsPassword = "tools-secret";
    auto manager = std::make_unique<SecurityManager>(files.Path("none.dat"), settings);
    manager->AddDefaultUser();
    manager->SetConfig(Cryptography::SecurityConfig{kSecurityOn | (allowed ? kAllowDebugTools : 0)});
    return manager;
  }
  static UserRightInfo Request(AccessRight right, const char* password) {
    UserRightInfo request(right, std::string("ZvDebugTools"));
    // A null pointer leaves Password unset, which is a different request from one with a wrong
    // password.
    if (password) request.Password = password;
    return request;
  }
};

TEST_F(DebugToolsTest, TheAccountNeedsThePasswordSettingToExist) {
  // Without DebugToolsPassword, AddDefaultUser adds nothing.
  SecurityManager without(files.Path("none.dat"), TestSettings());
  without.AddDefaultUser();
  EXPECT_EQ(without.RegisteredUserCount(), 0);
  auto owned_with = WithDebugTools(true);
  SecurityManager& with = *owned_with;
  ASSERT_NE(with.GetUser("zvdebugtools"), nullptr);
  EXPECT_EQ(with.GetUser("ZvDebugTools")->LogonInfo().Mode, UserMode::DebugTools);
  // A second call is harmless: the account is already there and the count stays at 1.
  with.AddDefaultUser();
  EXPECT_EQ(with.RegisteredUserCount(), 1);
}

TEST_F(DebugToolsTest, TheDefaultRule) {
  {
    auto owned_manager = WithDebugTools(false);
    SecurityManager& manager = *owned_manager;
    UserSecurity session;
    session.UserRight.emplace(AccessRight::Grade3);
    // With the flag off, the correct password still returns Granted, but the session drops from
    // Grade3 to Grade0 and does not become a debug-tools session. The result alone does not tell
    // whether access was gained.
    EXPECT_EQ(manager.SetUserRight(Request(AccessRight::None, "tools-secret"), session), ZvAccess::Granted);
    EXPECT_EQ(session.UserRight->Right, AccessRight::Grade0);
    EXPECT_FALSE(session.IsDebugTools);
  }
  auto owned_manager = WithDebugTools(true);
  SecurityManager& manager = *owned_manager;
  UserSecurity session;
  session.UserRight.emplace(AccessRight::Grade1);
  // A wrong password also returns Granted under this rule, so callers have to look at
  // IsDebugTools.
  EXPECT_EQ(manager.SetUserRight(Request(AccessRight::None, "wrong"), session), ZvAccess::Granted);
  EXPECT_FALSE(session.IsDebugTools);
  EXPECT_EQ(manager.SetUserRight(Request(AccessRight::None, "tools-secret"), session), ZvAccess::Granted);
  EXPECT_TRUE(session.IsDebugTools);
  // The right itself stays at Grade1; what the accepted request changed is IsDebugTools.
  EXPECT_EQ(session.UserRight->Right, AccessRight::Grade1);
  EXPECT_EQ(session.CanAccessTable(true), ZvAccess::Granted);
}

TEST_F(DebugToolsTest, TheMiddleRule) {
  {
    auto owned_manager = WithDebugTools(false);
    SecurityManager& manager = *owned_manager;
    UserSecurity session;
    session.UserRight.emplace(AccessRight::Grade0);
    // With the flag off, even the correct password is Denied, unlike the WrongPassword results
    // below.
    EXPECT_EQ(manager.SetUserRight(Request(AccessRight::Grade2, "tools-secret"), session), ZvAccess::Denied);
    EXPECT_EQ(session.UserRight->Right, AccessRight::Grade0);
  }
  auto owned_manager = WithDebugTools(true);
  SecurityManager& manager = *owned_manager;
  UserSecurity session;
  session.UserRight.emplace(AccessRight::Grade0);
  EXPECT_EQ(manager.SetUserRight(Request(AccessRight::Grade2, "wrong"), session), ZvAccess::WrongPassword);
  // A missing password is treated like a wrong one.
  EXPECT_EQ(manager.SetUserRight(Request(AccessRight::Grade2, nullptr), session), ZvAccess::WrongPassword);
  EXPECT_FALSE(session.IsDebugTools);
  EXPECT_EQ(session.UserRight->Right, AccessRight::Grade0);
  // From Grade0 too: the account's password is what counts.
  EXPECT_EQ(manager.SetUserRight(Request(AccessRight::Grade2, "tools-secret"), session), ZvAccess::Granted);
  EXPECT_TRUE(session.IsDebugTools);
  EXPECT_EQ(session.UserRight->Right, AccessRight::Grade2);
  // Once debug tools, no password is asked again.
  EXPECT_EQ(manager.SetUserRight(Request(AccessRight::Grade1, nullptr), session), ZvAccess::Granted);
  // The session moved down from Grade2 without a password, on the strength of IsDebugTools set by
  // the step before.
  EXPECT_EQ(session.UserRight->Right, AccessRight::Grade1);

  SecurityManager noAccount(files.Path("none.dat"), TestSettings());
  // The flag is on but the account was never added, so the name is unknown: InvalidUser, not
  // WrongPassword.
  noAccount.SetConfig(Cryptography::SecurityConfig{kSecurityOn | kAllowDebugTools});
  UserSecurity other;
  other.UserRight.emplace(AccessRight::Grade1);
  EXPECT_EQ(noAccount.SetUserRight(Request(AccessRight::Grade2, "tools-secret"), other), ZvAccess::InvalidUser);
}

// The debug-tools option decides for the account on every path: by its
// name in any case, and for a user registered with the debug-tools mode
// under another name. The logon checker accepts everyone but Bob.
TEST_F(DebugToolsTest, TheOptionDecidesOnEveryPathForEveryNameOfTheAccount) {
  enum class Path { kDefault, kMiddle, kHigh, kOpen };
  struct Row {
    Path path;
    AccessRight requested;
    bool allowed;
    ZvAccess result;
    AccessRight after;  // from Grade3 for the default rule, from Grade0 for the others
    bool debugTools;
  };
  const Row kRows[] = {
      {Path::kDefault, AccessRight::None, false, ZvAccess::Granted, AccessRight::Grade0, false},
      {Path::kDefault, AccessRight::None, true, ZvAccess::Granted, AccessRight::Grade3, true},
      {Path::kMiddle, AccessRight::Grade1, false, ZvAccess::Denied, AccessRight::Grade0, false},
      {Path::kMiddle, AccessRight::Grade1, true, ZvAccess::Granted, AccessRight::Grade1, true},
      {Path::kMiddle, AccessRight::Grade2, false, ZvAccess::Denied, AccessRight::Grade0, false},
      {Path::kMiddle, AccessRight::Grade2, true, ZvAccess::Granted, AccessRight::Grade2, true},
      {Path::kHigh, AccessRight::Grade3, false, ZvAccess::Denied, AccessRight::Grade0, false},
      {Path::kHigh, AccessRight::Grade3, true, ZvAccess::Granted, AccessRight::Grade3, false},
      {Path::kHigh, AccessRight::Grade4, false, ZvAccess::Denied, AccessRight::Grade0, false},
      {Path::kHigh, AccessRight::Grade4, true, ZvAccess::Granted, AccessRight::Grade4, false},
      {Path::kOpen, AccessRight::None, false, ZvAccess::Denied, AccessRight::None, false},
      {Path::kOpen, AccessRight::None, true, ZvAccess::Granted, AccessRight::None, false},
  };
  struct Account {
    const char* name;
    const char* password;
  };
  const Account kAccounts[] = {
      {"ZvDebugTools", "tools-secret"}, {"ZVDEBUGTOOLS", "tools-secret"}, {"zvdebugtools", "tools-secret"},
      {"Tool", "tool-pw"},              {"TOOL", "tool-pw"},  // registered with the debug-tools mode
  };
  SecuritySettings settings = TestSettings();
  settings.DebugToolsPassword = "tools-secret";
  const std::string off = files.Write("off.dat", FileConfig(kSecurityOn));
  const std::string on = files.Write("on.dat", FileConfig(kSecurityOn | kAllowDebugTools));
  for (const Row& row : kRows) {
    for (const Account& account : kAccounts) {
      SCOPED_TRACE(std::string(account.name) + " path " + std::to_string(static_cast<int>(row.path)) + " right " +
                   std::to_string(static_cast<int>(row.requested)) + (row.allowed ? " allowed" : " not allowed"));
      SecurityManager manager(row.allowed ? on : off, settings);
      manager.AddDefaultUser();
      ASSERT_TRUE(manager.AddUser(User("Tool", "tool-pw", UserMode::DebugTools)));
      if (row.path == Path::kOpen) {
        EXPECT_EQ(manager.Open(account.name, account.password), row.result);
        EXPECT_EQ(manager.EncryptorCount(), row.result == ZvAccess::Granted ? 2 : 0);
        continue;
      }
      manager.SetConfig(Cryptography::SecurityConfig{kSecurityOn | (row.allowed ? kAllowDebugTools : 0)});
      UserSecurity session;
      session.UserRight.emplace(row.path == Path::kDefault ? AccessRight::Grade3 : AccessRight::Grade0);
      UserRightInfo request(row.requested, std::string(account.name));
      request.Password = account.password;
      EXPECT_EQ(manager.SetUserRight(request, session), row.result);
      EXPECT_EQ(session.UserRight->Right, row.after);
      EXPECT_EQ(session.IsDebugTools, row.debugTools);
      if (!row.allowed) {
        EXPECT_EQ(session.CanReadEncryptedRow(), ZvAccess::Denied);
        EXPECT_EQ(session.CanAccessTable(true), ZvAccess::Denied);
      }
    }
  }
}

// While the option is off the account is refused before its password is
// looked at, and its logon check never runs.
TEST_F(DebugToolsTest, WithTheOptionOffTheAccountsPasswordIsNotEvenChecked) {
  auto manager = WithDebugTools(false);
  UserSecurity session;
  session.UserRight.emplace(AccessRight::Grade0);
  for (const char* password : {"tools-secret", "wrong"}) {
    EXPECT_EQ(manager->SetUserRight(Request(AccessRight::Grade4, password), session), ZvAccess::Denied);
  }
  EXPECT_EQ(checks, 0);
  // Another user is not affected by the option.
  ASSERT_TRUE(manager->AddUser(User("Alice", "alice-pw")));
  UserRightInfo alice(AccessRight::Grade4, std::string("alice"));
  alice.Password = "alice-pw";
  EXPECT_EQ(manager->SetUserRight(alice, session), ZvAccess::Granted);
  EXPECT_EQ(session.UserRight->Right, AccessRight::Grade4);
}

TEST_F(SecurityManagerTest, SecurityInfoCarriesNoPasswordsOrKeys) {
  SecurityManager manager(files.Write("off.dat", FileConfig(0)), TestSettings());
  ASSERT_EQ(manager.Open(std::nullopt, std::nullopt), ZvAccess::Granted);
  // The returned users and encryptors are stripped of secrets, so they cannot be used for a logon
  // or for decryption.
  const SecurityInfo info = manager.GetSecurityInfo();
  ASSERT_EQ(info.RegisteredUsers.size(), 2u);
  for (const auto& user : info.RegisteredUsers) {
    // The password is absent altogether, not an empty string.
    EXPECT_FALSE(user->LogonInfo().Password.has_value());
    EXPECT_EQ(user->LogonInfo().Mode, UserMode::Registered);
    EXPECT_EQ(user->UserLogonStatus(), LogonStatus::NotChecked);
  }
  EXPECT_EQ(info.RegisteredUsers[0]->LogonInfo().Name, "Alice");
  ASSERT_EQ(info.Encryptors.size(), 2u);
  for (const auto& encryptor : info.Encryptors) EXPECT_TRUE(encryptor->Key().empty());
  // The key bytes are gone, but the size of the AES key is still reported.
  EXPECT_EQ(info.Encryptors[0]->KeySize(), 32);
}

TEST_F(SecurityManagerTest, ReOpenRereadsOnlyTheOptions) {
  const std::string path = files.Write("sec.dat", FileConfig(0));
  SecurityManager manager(path, TestSettings());
  ASSERT_EQ(manager.Open(std::nullopt, std::nullopt), ZvAccess::Granted);
  // The second file differs in everything: options 3 instead of 0, no users, no algorithms and a
  // later date. Anything ReOpen took beyond the options would show up below.
  DataConfig changed = FileConfig(kSecurityOn | kAllowDebugTools);
  changed.UserList.clear();
  changed.AlgorithmList.clear();
  files.Write("sec.dat", changed, zv::managed::DateTime(2030, 1, 1));
  EXPECT_TRUE(manager.ReOpen());
  EXPECT_TRUE(manager.EnableSecurity());
  EXPECT_EQ(manager.GetSecurityInfo().Options, "AllowDebugToolsAccess");
  EXPECT_EQ(manager.RegisteredUserCount(), 2);
  EXPECT_EQ(manager.EncryptorCount(), 2);
  // The date still belongs to the file loaded by Open, although the options now come from the
  // newer one.
  EXPECT_EQ(manager.GetSecurityInfo().FileLastModifiedDate, zv::managed::DateTime(2025, 1, 2, 3, 4, 5));
  std::ofstream(path, std::ios::trunc) << "damaged";
  EXPECT_FALSE(manager.ReOpen());
  // A failed ReOpen keeps the last good options. Falling back to none would switch security off
  // whenever the file is damaged.
  EXPECT_TRUE(manager.EnableSecurity());
}

TEST_F(SecurityManagerTest, CloseEmptiesTheManagerAndASecondOpenAddsToTheFirst) {
  SecurityManager manager(files.Write("off.dat", FileConfig(0)), TestSettings());
  ASSERT_EQ(manager.Open(std::nullopt, std::nullopt), ZvAccess::Granted);
  manager.AddUser(User("extra", "x"));
  // On purpose: Open does not clear what is loaded (the users are kept,
  // the encryptors already held are duplicates and stay as they were).
  ASSERT_EQ(manager.Open(std::nullopt, std::nullopt), ZvAccess::Granted);
  // Two users from the file plus "extra" make 3, not 5: the second Open meets Alice and Bob as
  // duplicates.
  EXPECT_EQ(manager.RegisteredUserCount(), 3);
  EXPECT_EQ(manager.EncryptorCount(), 2);
  manager.Close();
  EXPECT_EQ(manager.RegisteredUserCount(), 0);
  EXPECT_EQ(manager.EncryptorCount(), 0);
  EXPECT_FALSE(manager.EnableSecurity());
  EXPECT_FALSE(manager.Config().has_value());
  // With no encryptors left, asking for the default one throws instead of returning null.
  EXPECT_THROW(manager.GetEncryptor(std::nullopt), zv::managed::KeyNotFoundException);
}

// Needs no manager or logon checker, so it stands outside the fixture and makes its own
// SecurityFiles for the key file.
TEST(SecuritySettings, TheEnvironmentNamesTheIdentityAndTheDebugToolsPassword) {
  SecurityFiles files;
  // The environment belongs to the whole process. All four variables are cleared first, or values
  // from the calling shell would decide the defaults.
  unsetenv("ZV_SECURITY_IDENTITY_FILE");
  unsetenv("ZV_SECURITY_IDENTITY");
  unsetenv("ZV_DEBUG_TOOLS_PASSWORD_FILE");
  unsetenv("ZV_DEBUG_TOOLS_PASSWORD");
  SecuritySettings defaults = SecuritySettings::FromEnvironment();
  EXPECT_EQ(defaults.Identity, SecuritySettings::kDefaultIdentity);
  EXPECT_FALSE(defaults.DebugToolsPassword.has_value());

  setenv("ZV_SECURITY_IDENTITY", "from variable", 1);
  setenv("ZV_DEBUG_TOOLS_PASSWORD", "pw variable", 1);
  EXPECT_EQ(SecuritySettings::FromEnvironment().Identity, "from variable");
  EXPECT_EQ(SecuritySettings::FromEnvironment().DebugToolsPassword, "pw variable");

  const std::string keyFile = files.Path("key");
  // Only the first line counts, and its \r is cut along with the \n: "from file\r\nsecond line\n"
  // gives "from file".
  std::ofstream(keyFile) << "from file\r\nsecond line\n";
  // ZV_SECURITY_IDENTITY is still set to "from variable" here, which shows that the file variable
  // takes precedence.
  setenv("ZV_SECURITY_IDENTITY_FILE", keyFile.c_str(), 1);
  EXPECT_EQ(SecuritySettings::FromEnvironment().Identity, "from file");
  setenv("ZV_SECURITY_IDENTITY_FILE", files.Path("missing").c_str(), 1);
  // A named file that cannot be read gives no identity at all. There is no fallback to the plain
  // variable or the default, and a manager with such settings answers OpenFailed for an existing
  // file.
  EXPECT_FALSE(SecuritySettings::FromEnvironment().Identity.has_value());

  // Removes every variable set above, so that later tests in this process do not pick them up.
  unsetenv("ZV_SECURITY_IDENTITY_FILE");
  unsetenv("ZV_SECURITY_IDENTITY");
  unsetenv("ZV_DEBUG_TOOLS_PASSWORD");
}

}  // namespace
}  // namespace Zentrova::Security
