// zvsecurity as a user runs it; the files it writes are then opened by the
// security manager.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../test_support/tool_run.h"
#include "Zentrova/Security/SecurityManager.h"

namespace {

using zv::tool_testing::RunTool;
using zv::tool_testing::ToolRun;

// Gives each test a temporary directory of its own and an identity in the environment, which the
// tool is then run with. Tests reach the tool only through Run, so they check its exit status, its
// output and the file it leaves behind.
class ZvSecurityTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zvsecuritytool.XXXXXX";
    dir_ = mkdtemp(pattern);
    file_ = dir_ + "/security.dat";
    setenv("ZV_SECURITY_IDENTITY", "tool test identity", 1);
    // Cleared so that a setting in the caller's environment cannot compete with the identity set
    // above.
    unsetenv("ZV_SECURITY_IDENTITY_FILE");
  }
  void TearDown() override {
    unsetenv("ZV_SECURITY_IDENTITY");
    std::filesystem::remove_all(dir_);
  }
  ToolRun Run(const std::string& arguments, const std::string& input = "") {
    return RunTool(ZVSECURITY_TOOL_PATH, arguments, input);
  }
  std::string FileBytes() const {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
  std::string file_;
};

TEST_F(ZvSecurityTool, MakesAFileTheManagerOpens) {
  ASSERT_EQ(Run("create " + file_ + " --cost 1,1,1").status, 0);
  ASSERT_EQ(Run("user add " + file_ + " Alice", "s3cret-Alice\n").status, 0);
  const std::string password_file = dir_ + "/pw";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool reads it.
  std::ofstream(password_file) << "s3cret-Bob\n";
  ASSERT_EQ(Run("user add " + file_ + " Bob --password-file " + password_file).status, 0);
  EXPECT_EQ(Run("user add " + file_ + " ALICE", "other\n").status, 1);  // the same user
  ASSERT_EQ(Run("algorithm add " + file_ + " main aes --generate").status, 0);
  // The key is the first input line, 16 hex digits for 8 bytes. The bad_key case below shortens
  // only that line to 8 digits, and the message then names size 4.
  ASSERT_EQ(Run("algorithm add " + file_ + " old des", "0102030405060708\n1112131415161718\n").status, 0);
  ASSERT_EQ(Run("algorithm add " + file_ + " older rc4 --history", "0102030405\n").status, 0);
  const ToolRun bad_key = Run("algorithm add " + file_ + " bad des", "01020304\n1112131415161718\n");
  EXPECT_EQ(bad_key.status, 1);
  EXPECT_NE(bad_key.output.find("Key size 4 is not valid for DES"), std::string::npos);
  ASSERT_EQ(Run("options " + file_ + " allow-debug-tools").status, 0);

  struct stat info;
  ASSERT_EQ(stat(file_.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(FileBytes().find("s3cret"), std::string::npos);

  const ToolRun show = Run("show " + file_);
  ASSERT_EQ(show.status, 0) << show.output;
  EXPECT_NE(show.output.find("options: AllowDebugToolsAccess (3)"), std::string::npos) << show.output;
  EXPECT_NE(show.output.find("Alice\tregistered"), std::string::npos);
  EXPECT_NE(show.output.find("main\taes\tkey 32 bytes"), std::string::npos);
  EXPECT_NE(show.output.find("older\trc4\tkey 5 bytes\thistory"), std::string::npos);
  EXPECT_EQ(show.output.find("s3cret"), std::string::npos);
  // These digits are the whole rc4 key and also the start of the des key, so one search covers
  // both.
  EXPECT_EQ(show.output.find("0102030405"), std::string::npos);

  Zentrova::Security::SecuritySettings settings;
  settings.Identity = "tool test identity";
  Zentrova::Security::SecurityManager manager(file_, settings);
  // The checker is set on the class, not on this manager, so it must be reset afterwards or it
  // would stay in force for later tests. It accepts every logon, so Open does not depend on a real
  // account.
  Zentrova::Security::Cryptography::ZvSecurity::SetLogonChecker(
      [](std::string_view, std::string_view, Zentrova::Security::Cryptography::LogonType) {
        return Zentrova::Security::Cryptography::LogonStatus::LoggedOn;
      });
  EXPECT_EQ(manager.Open("alice", "s3cret-Alice"), Zentrova::ZvAccess::Granted);
  Zentrova::Security::Cryptography::ZvSecurity::SetLogonChecker(nullptr);
  // Alice and Bob; the refused ALICE did not add a third.
  EXPECT_EQ(manager.RegisteredUserCount(), 2);
  EXPECT_EQ(manager.EncryptorCount(), 2);  // the history entry is not loaded
  // With no id asked for, the manager returns main, the first algorithm added.
  EXPECT_EQ(manager.GetEncryptor(std::nullopt)->ID(), "main");
}

TEST_F(ZvSecurityTool, RemovesAndListsWithoutSecrets) {
  ASSERT_EQ(Run("create " + file_ + " --cost 1,1,1").status, 0);
  ASSERT_EQ(Run("user add " + file_ + " carol --mode debug-tools", "pw-carol\n").status, 0);
  ASSERT_EQ(Run("algorithm add " + file_ + " k rc2 --generate").status, 0);
  const ToolRun users = Run("user list " + file_);
  // The whole output is compared, so a password printed anywhere in it would fail the test.
  EXPECT_EQ(users.output, "carol\tdebug-tools\n");
  EXPECT_EQ(Run("algorithm list " + file_).output, "k\trc2\tkey 16 bytes\n");
  // Without a value the command prints the current options, here those of a newly created file.
  EXPECT_EQ(Run("options " + file_).output, "Disable\n");
  EXPECT_EQ(Run("user remove " + file_ + " CAROL").status, 0);
  // The removal above matched carol despite the different case, so now there is no such user left
  // and the command fails.
  EXPECT_EQ(Run("user remove " + file_ + " carol").status, 1);
  EXPECT_EQ(Run("algorithm remove " + file_ + " k").status, 0);
  EXPECT_EQ(Run("user list " + file_).output, "");
  EXPECT_EQ(Run("algorithm list " + file_).output, "");
}

TEST_F(ZvSecurityTool, RefusesWhatItShouldNotDo) {
  // Status 2 marks a command line the tool does not accept, such as an unknown option, algorithm
  // or command. Status 1 marks a well-formed command that could not be carried out.
  ASSERT_EQ(Run("create " + file_ + " --cost 1,1,1").status, 0);
  EXPECT_EQ(Run("create " + file_).status, 1);  // exists
  EXPECT_EQ(Run("user add " + file_ + " dave --password hunter2").status, 2);  // no secrets as arguments
  EXPECT_EQ(Run("user add " + file_ + " dave", "").status, 1);                 // no password given
  EXPECT_EQ(Run("algorithm add " + file_ + " x blowfish --generate").status, 2);
  EXPECT_EQ(Run("options " + file_ + " everything").status, 2);
  EXPECT_EQ(Run("frobnicate").status, 2);
  EXPECT_EQ(Run("").status, 2);
  const ToolRun help = Run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("usage: zvsecurity"), std::string::npos);

  // The file was created under the fixture's identity, so show cannot open it under this one.
  setenv("ZV_SECURITY_IDENTITY", "unrelated-Identity-7", 1);
  const ToolRun other = Run("show " + file_);
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.output.find("unrelated-Identity-7"), std::string::npos);  // the identity is never shown
}

}  // namespace
