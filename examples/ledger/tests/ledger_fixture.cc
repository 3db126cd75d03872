/*
 * Builds a throwaway ledger in a fresh temporary directory and runs the real programs against it.
 * The constructor's order matters: the identity comes first, then the security file with its
 * cipher and users, and last the init with the grants gathered on the way. Ledger commands pass
 * through Command, which adds the ledger, the user and the password file, and the destructor
 * removes the whole directory.
 */
#include "ledger_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace zvledger::testing {
namespace {

namespace fs = std::filesystem;

std::string MakeRoot() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zvledger_test.XXXXXX";
  // mkdtemp replaces the X's in place, so it needs the writable buffer of the string.
  return mkdtemp(pattern.data());
}

void WriteLine(const std::string& path, const std::string& line) {
  std::ofstream(path, std::ios::trunc) << line << "\n";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace

const char* LedgerProgram() { return ZVLEDGER_PATH; }

LedgerFixture::LedgerFixture(const std::vector<TestUser>& users, bool init, bool cipher)
    : root_(MakeRoot()), ledger_(root_ + "/ledger"), creator_(users.front().name) {
  fs::create_directories(ledger_);
  std::random_device random;
  WriteLine(root_ + "/identity", "identity-" + std::to_string(random()) + std::to_string(random()));
  // Child processes inherit this variable, so it must be set before the first zvsecurity call. The
  // 1 overwrites the value an earlier fixture left in the same test process.
  setenv("ZV_SECURITY_IDENTITY_FILE", (root_ + "/identity").c_str(), 1);
  Security({"create", SecurityFile(), "--cost", "10,8,1"});
  if (cipher) Security({"algorithm", "add", SecurityFile(), "notes", "aes", "--generate"});
  Security({"options", SecurityFile(), "none"});
  std::vector<std::string> grants;
  for (const TestUser& user : users) {
    WriteLine(PasswordFile(user.name), "password of " + user.name);
    if (user.inSecurityFile) Security({"user", "add", SecurityFile(), user.name, "--password-file", PasswordFile(user.name)});
    // An empty right yields no --grant argument at all, which differs from the right "none".
    if (!user.right.empty()) grants.insert(grants.end(), {"--grant", user.name + "=" + user.right});
  }
  if (!init) return;
  const ProgramRun created = Init(grants);
  EXPECT_EQ(created.status, 0) << created.output;
}

ProgramRun LedgerFixture::Init(const std::vector<std::string>& grants) const { return Run(creator_, "init", grants); }

LedgerFixture::~LedgerFixture() { fs::remove_all(root_); }

std::vector<std::string> LedgerFixture::Command(const std::string& user, const std::string& command,
                                                const std::vector<std::string>& arguments) const {
  std::vector<std::string> full = {command, ledger_, "--user", user, "--password-file", PasswordFile(user)};
  full.insert(full.end(), arguments.begin(), arguments.end());
  return full;
}

ProgramRun LedgerFixture::Run(const std::string& user, const std::string& command,
                              const std::vector<std::string>& arguments) const {
  return RunProgram(LedgerProgram(), Command(user, command, arguments));
}

void LedgerFixture::Security(const std::vector<std::string>& arguments) const {
  const ProgramRun run = RunProgram(ZVSECURITY_PATH, arguments);
  // ASSERT returns from this function only: the failure is recorded, but the caller carries on.
  ASSERT_EQ(run.status, 0) << run.output;
}

nlohmann::json LedgerFixture::Query(const std::string& user, const std::string& query) const {
  const ProgramRun run = Run(user, "query", {query, "--json"});
  EXPECT_EQ(run.status, 0) << query << "\n" << run.output;
  // After a failure the caller gets a null JSON value, because the output would be an error
  // message and not JSON.
  return run.status == 0 ? nlohmann::json::parse(run.output) : nlohmann::json();
}

}  // namespace zvledger::testing
