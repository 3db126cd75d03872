// Who may read the ledger, change it and see its notes, as the security file
// and the ledger's grants decide through the security manager; and a
// security file that is changed, cut, keyed otherwise, missing or switched
// off lets nobody in. Every refusal is one line and exit status 3.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "ledger_fixture.h"

namespace zvledger::testing {
namespace {

using nlohmann::json;

// Refusals exit with 3, apart from the 1 of a query or init that fails and the 2 of arguments the
// program does not accept.
constexpr int kRefused = 3;
constexpr char kMasked[] = "********";

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Each test gets a fresh ledger with two orders of the clerk's, so one test may delete orders or
// damage the security file without disturbing another.
class LedgerAccess : public ::testing::Test {
 protected:
  LedgerAccess()
      : ledger_({{"clerk", "grade4"},
                 {"auditor", "grade3"},
                 {"viewer", "none"},
                 {"guest", "grade0"},
                 {"lister", "grade1"},
                 {"stranger", ""},                   // in the security file, without a grant
                 {"mallory", "none", false}}) {     // granted, but not in the security file
    for (const auto& note : {"alpha secret", "beta secret"}) {
      const ProgramRun added = ledger_.Run(
          "clerk", "add", {"--customer", "acme corp", "--amount", "10.00", "--qty", "1", "--note", note, "--json"});
      EXPECT_EQ(added.status, 0) << added.output;
      ids_.push_back(std::to_string(json::parse(added.output)["id"].get<int64_t>()));
    }
  }

  // The refusal has to be the whole output: with exactly one line, no row can be printed along
  // with the message.
  void ExpectRefused(const ProgramRun& run, const std::string& message) {
    EXPECT_EQ(run.status, kRefused) << run.output;
    EXPECT_EQ(Lines(run.output), 1u) << run.output;
    EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
  }

  LedgerFixture ledger_;
  std::vector<std::string> ids_;  // of the two orders
};

// The grades do not simply rise from "none": "none" reads with masked notes, grade0 and grade1
// read nothing, grade3 reads with notes, and grade4 may change orders as well.
TEST_F(LedgerAccess, ReadsChangesAndNotesFollowTheGrants) {
  struct Expected {
    std::string user;
    bool reads;
    bool changes;
    bool seesNotes;
    std::string refusal;  // why a read is refused
  };
  const std::vector<Expected> users = {
      {"clerk", true, true, true, ""},
      {"auditor", true, false, true, ""},
      {"viewer", true, false, false, ""},
      {"guest", false, false, false, "guest may not read the ledger"},
      {"lister", false, false, false, "lister may not read the ledger"},  // grade1: not an encrypted table
      {"stranger", false, false, false, "stranger has no grant on this ledger"},
      {"mallory", false, false, false, "unknown user or wrong password for mallory"},
  };
  for (const Expected& user : users) {
    SCOPED_TRACE(user.user);
    const ProgramRun query = ledger_.Run(user.user, "query", {"id(1..)", "--json"});
    if (!user.reads) {
      ExpectRefused(query, user.refusal);
    } else {
      ASSERT_EQ(query.status, 0) << query.output;
      const json rows = json::parse(query.output)["rows"];
      ASSERT_EQ(rows.size(), 2u);
      for (const json& row : rows) {
        const std::string note = row["note"];
        if (user.seesNotes) EXPECT_NE(note.find("secret"), std::string::npos) << note;
        else EXPECT_EQ(note, kMasked);
      }
      // The note is no column for those who may not see it: a condition on
      // it tells them nothing.
      const ProgramRun onNotes = ledger_.Run(user.user, "query", {"note(:alpha*)", "--json"});
      // Of the two notes only "alpha secret" begins with alpha, hence one match. For the viewer
      // the query fails with 1, as a query that cannot be answered, not with the 3 of a refusal.
      if (user.seesNotes) {
        ASSERT_EQ(onNotes.status, 0) << onNotes.output;
        EXPECT_EQ(json::parse(onNotes.output)["matched"], 1);
      } else {
        EXPECT_EQ(onNotes.status, 1) << onNotes.output;
        EXPECT_EQ(onNotes.output.find("secret"), std::string::npos);
      }
    }
  }
  // Then the changes, each user in turn.
  const std::vector<std::pair<std::string, std::vector<std::string>>> changes = {
      {"add", {"--customer", "globex", "--amount", "1.00", "--qty", "1"}},
      {"update", {ids_[0], "--qty", "9"}},
      {"compact", {}},
  };
  // The changes wait until every user has read, because the clerk's add would break the two rows
  // expected above. The clerk comes first in the list, so the other users try their changes on a
  // ledger that is already compacted.
  for (const Expected& user : users) {
    SCOPED_TRACE(user.user);
    for (const auto& [command, arguments] : changes) {
      SCOPED_TRACE(command);
      const ProgramRun run = ledger_.Run(user.user, command, arguments);
      if (user.changes) EXPECT_EQ(run.status, 0) << run.output;
      else EXPECT_EQ(run.status, kRefused) << run.output;
      // Without --json a change that succeeds and one that is refused both print a single line, so
      // the count is checked for either outcome.
      EXPECT_EQ(Lines(run.output), 1u) << run.output;
    }
  }
  // Only the clerk's changes happened.
  const json all = ledger_.Query("clerk", "id(1..)");
  // The two orders of the constructor and the clerk's add make 3, while update and compact leave
  // the number alone. A refused add that still took effect would raise it.
  EXPECT_EQ(all["matched"], 3);
}

// Auditor and viewer can both read this ledger, so it is the right to change that they lack. After
// the clerk's delete the viewer finds 2 - 1 = 1 order.
TEST_F(LedgerAccess, DeletesNeedTheRightToChange) {
  ExpectRefused(ledger_.Run("auditor", "delete", {ids_[0]}), "auditor may not delete orders");
  ExpectRefused(ledger_.Run("viewer", "delete", {ids_[0]}), "viewer may not delete orders");
  EXPECT_EQ(ledger_.Run("clerk", "delete", {ids_[0]}).status, 0);
  EXPECT_EQ(ledger_.Query("viewer", "id(1..)")["matched"], 1);
}

// The message has the same wording as the one for mallory, whom the security file does not know,
// so the output does not tell a wrong password from an unknown user.
TEST_F(LedgerAccess, AWrongPasswordIsRefused) {
  std::ofstream(ledger_.Root() + "/wrong") << "not the password\n";
  ExpectRefused(RunProgram(LedgerProgram(), {"query", ledger_.Ledger(), "--user", "clerk", "--password-file",
                                             ledger_.Root() + "/wrong", "id(1..)"}),
                "unknown user or wrong password for clerk");
}

TEST_F(LedgerAccess, ThePasswordComesFromStandardInputWhenNoFileIsNamed) {
  // Through a shell only to feed standard input; the password is never an
  // argument, so no option takes one.
  const std::string command = "'" + std::string(LedgerProgram()) + "' query '" + ledger_.Ledger() +
                              "' --user viewer 'id(1..)' --json < '" + ledger_.PasswordFile("viewer") + "' 2>&1";
  // The single quotes in the command keep the shell from reading the parentheses of id(1..) as its
  // own syntax, and 2>&1 brings error messages into the pipe, so that a failure below can show
  // them.
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  // pclose returns the wait status, which is 0 only when the command ended normally with exit
  // status 0.
  EXPECT_EQ(pclose(pipe), 0) << output;
  EXPECT_EQ(json::parse(output)["matched"], 2);
  const ProgramRun withArgument =
      RunProgram(LedgerProgram(), {"query", ledger_.Ledger(), "--user", "viewer", "--password", "x", "id(1..)"});
  EXPECT_EQ(withArgument.status, 2) << withArgument.output;
}

// Each block spoils one thing, checks that everyone is refused, and puts the saved copy back, so
// that the next block starts from a good file and meets only its own damage.
TEST_F(LedgerAccess, ASecurityFileThatCannotBeTrustedLetsNobodyIn) {
  namespace fs = std::filesystem;
  const std::string file = ledger_.SecurityFile();
  const std::string saved = ledger_.Root() + "/security.saved";
  fs::copy_file(file, saved);
  // The three users have different rights, yet both their query and their add must fail with the
  // message about the file. The viewer's add would be refused anyway, so its message shows that
  // the file is judged before the grants.
  const auto everyone = [&](const std::string& message) {
    for (const char* user : {"clerk", "auditor", "viewer"}) {
      SCOPED_TRACE(user);
      ExpectRefused(ledger_.Run(user, "query", {"id(1..)"}), message);
      ExpectRefused(ledger_.Run(user, "add", {"--customer", "x", "--amount", "1", "--qty", "1"}), message);
    }
  };
  const auto restore = [&] { fs::copy_file(saved, file, fs::copy_options::overwrite_existing); };

  {
    SCOPED_TRACE("one byte changed");
    // Opening for both reading and writing without truncation keeps the rest of the file. The
    // stream closes at the end of the block, which flushes the byte before any program reads the
    // file.
    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
    bytes.seekg(static_cast<std::streamoff>(fs::file_size(file) / 2));
    const char c = static_cast<char>(bytes.peek());
    // A file stream has one position for reading and writing and needs a seek between the two. The
    // XOR flips the lowest bit, so the byte differs whatever it was.
    bytes.seekp(static_cast<std::streamoff>(fs::file_size(file) / 2));
    bytes.put(static_cast<char>(c ^ 0x01));
  }
  everyone("cannot be read");
  restore();
  {
    SCOPED_TRACE("cut short");
    fs::resize_file(file, fs::file_size(file) - 1);
  }
  everyone("cannot be read");
  restore();
  {
    SCOPED_TRACE("keyed by another identity");
    // The fixture's environment variable points the programs at this file. The security file
    // itself stays untouched here, so the identity is put back and restore is not needed.
    const std::string identity = ledger_.Root() + "/identity";
    fs::copy_file(identity, ledger_.Root() + "/identity.saved");
    std::ofstream(identity, std::ios::trunc) << "another identity\n";
    everyone("cannot be read");
    fs::copy_file(ledger_.Root() + "/identity.saved", identity, fs::copy_options::overwrite_existing);
  }
  {
    SCOPED_TRACE("missing");
    fs::remove(file);
    everyone("no security file");
    restore();
  }
  {
    SCOPED_TRACE("security switched off");
    // The switch is made with zvsecurity itself, so the file remains readable and the refusal must
    // name the disabled security instead.
    ledger_.Security({"options", file, "disable"});
    everyone("security is disabled");
    restore();
  }
  // Restored, the file lets the users in again.
  EXPECT_EQ(ledger_.Run("viewer", "query", {"id(1..)"}).status, 0);
}

// An init that is refused or fails leaves nothing a later init would take
// for a ledger.
TEST(LedgerInit, ARefusedOrFailedInitLeavesNoLedger) {
  namespace fs = std::filesystem;
  // The two false arguments leave out both the init and the cipher. The grants listed here are
  // therefore not applied; each Init below passes its own.
  LedgerFixture ledger({{"clerk", "grade4"}, {"viewer", "none"}}, false, false);
  const std::string config = ledger.Ledger() + "/ZvTrans.cfg";
  struct Case {
    std::vector<std::string> grants;
    int status;
    std::string message;
  };
  // The first case fails on its arguments, since the creator needs grade4. The second passes that
  // check and fails because the security file has no cipher for the notes yet.
  const std::vector<Case> cases = {
      {{"--grant", "clerk=grade3"}, 2, "must be granted grade4"},
      {{"--grant", "clerk=grade4"}, 1, "configures no data encryptor"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = ledger.Init(c.grants);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(config));
  }
  // With a cipher in place the wrong password is the only thing left that can stop the next init.
  ledger.Security({"algorithm", "add", ledger.SecurityFile(), "notes", "aes", "--generate"});
  // Only a user of the security file, with the password, creates a ledger.
  std::ofstream(ledger.Root() + "/wrong") << "not the password\n";
  const ProgramRun wrong = RunProgram(LedgerProgram(), {"init", ledger.Ledger(), "--user", "clerk", "--password-file",
                                                        ledger.Root() + "/wrong", "--grant", "clerk=grade4"});
  EXPECT_EQ(wrong.status, kRefused) << wrong.output;
  EXPECT_FALSE(fs::exists(config));
  const ProgramRun made = ledger.Init({"--grant", "clerk=grade4", "--grant", "viewer=none"});
  ASSERT_EQ(made.status, 0) << made.output;
  // This second init names no viewer, so the viewer's query after it also shows that the grants of
  // the first init still hold.
  EXPECT_EQ(ledger.Init({"--grant", "clerk=grade4"}).status, 1);  // once is enough
  EXPECT_EQ(ledger.Query("viewer", "id(1..)")["matched"], 0);
}

}  // namespace
}  // namespace zvledger::testing
