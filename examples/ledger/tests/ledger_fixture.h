// A scratch ledger made as a user makes one: zvsecurity writes the security
// file (a cheap scrypt cost, so that the tests stay quick), zvledger init
// the ledger; every command then runs the built zvledger program.
#pragma once

#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "processes.h"

namespace zvledger::testing {

struct TestUser {
  std::string name;
  std::string right;            // the grant, "" for none
  bool inSecurityFile = true;   // false: a stranger the security file does not know
};

class LedgerFixture {
 public:
  // users[0] creates the ledger and must be granted grade4. Without
  // `init` the directory holds only the security file (with no cipher when
  // `cipher` is false).
  explicit LedgerFixture(const std::vector<TestUser>& users, bool init = true, bool cipher = true);
  ~LedgerFixture();
  LedgerFixture(const LedgerFixture&) = delete;
  LedgerFixture& operator=(const LedgerFixture&) = delete;

  const std::string& Root() const { return root_; }
  const std::string& Ledger() const { return ledger_; }
  std::string SecurityFile() const { return ledger_ + "/security.dat"; }
  std::string PasswordFile(const std::string& user) const { return root_ + "/" + user + ".password"; }

  // zvledger COMMAND LEDGER --user USER --password-file ... ARGUMENTS.
  ProgramRun Run(const std::string& user, const std::string& command, const std::vector<std::string>& arguments = {}) const;
  // The arguments that Run gives zvledger, for programs run side by side.
  std::vector<std::string> Command(const std::string& user, const std::string& command,
                                   const std::vector<std::string>& arguments = {}) const;
  // zvsecurity ARGUMENTS; fails the test when it does.
  void Security(const std::vector<std::string>& arguments) const;

  // zvledger init as users[0] with these grants.
  ProgramRun Init(const std::vector<std::string>& grants) const;
  // The answer of a --json query that succeeded.
  nlohmann::json Query(const std::string& user, const std::string& query) const;

 private:
  std::string root_;
  std::string ledger_;
  std::string creator_;
};

const char* LedgerProgram();

}  // namespace zvledger::testing
