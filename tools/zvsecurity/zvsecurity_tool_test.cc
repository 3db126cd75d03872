// zvsecurity as a user runs it; the files it writes are then opened by the
// security manager.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "Zentrova/Security/SecurityManager.h"
#include "zvsecurity/zvsecurity_fixture.h"

namespace {

using zv::tool_testing::RunTool;
using zv::tool_testing::ToolRun;
using zv::tool_testing::testing::ZvSecurityTool;

// Builds one file over several runs, each edit having to read back what the run before it wrote,
// then checks it three ways: as raw bytes, through show, and through the library.
TEST_F(ZvSecurityTool, MakesAFileTheManagerOpens) {
  ASSERT_EQ(Run("create " + file_ + " --cost 1,1,1").status, 0);
  ASSERT_EQ(Run("user add " + file_ + " Alice", "s3cret-Alice\n").status, 0);
  const std::string password_file = dir_ + "/pw";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool reads it.
  std::ofstream(password_file) << "s3cret-Bob\n";
  ASSERT_EQ(Run("user add " + file_ + " Bob --password-file " + password_file).status, 0);
  EXPECT_EQ(Run("user add " + file_ + " ALICE", "other\n").status, 1);  // the same user
  ASSERT_EQ(Run("algorithm add " + file_ + " main aes --generate").status, 0);
  ASSERT_EQ(Run("algorithm add " + file_ + " old des", "0102030405060708\n1112131415161718\n").status, 0);
  ASSERT_EQ(Run("algorithm add " + file_ + " older rc4 --history", "0102030405\n").status, 0);
  // Eight hex digits make four bytes, the size named in the message below. The second line is the
  // one accepted for "old", so the short key is what differs.
  const ToolRun bad_key = Run("algorithm add " + file_ + " bad des", "01020304\n1112131415161718\n");
  EXPECT_EQ(bad_key.status, 1);
  EXPECT_NE(bad_key.output.find("Key size 4 is not valid for DES"), std::string::npos);
  ASSERT_EQ(Run("options " + file_ + " allow-debug-tools").status, 0);

  struct stat info;
  ASSERT_EQ(stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Both stored passwords begin with this text, so one search of the raw bytes covers Alice and
  // Bob.
  EXPECT_EQ(FileBytes().find("s3cret"), std::string::npos);

  const ToolRun show = Run("show " + file_);
  ASSERT_EQ(show.status, 0) << show.output;
  EXPECT_NE(show.output.find("options: AllowDebugToolsAccess (3)"), std::string::npos) << show.output;
  EXPECT_NE(show.output.find("Alice\tregistered"), std::string::npos);
  EXPECT_NE(show.output.find("main\taes\tkey 32 bytes"), std::string::npos);
  EXPECT_NE(show.output.find("older\trc4\tkey 5 bytes\thistory"), std::string::npos);
  EXPECT_EQ(show.output.find("s3cret"), std::string::npos);
  // These digits are the whole rc4 key and also the start of the des key, so finding neither takes
  // one search.
  EXPECT_EQ(show.output.find("0102030405"), std::string::npos);

  // Must equal the identity SetUp put in the environment, because the file was written under that
  // one.
  Zentrova::Security::SecuritySettings settings;
  settings.Identity = "tool test identity";
  Zentrova::Security::SecurityManager manager(file_, settings);
  // Accepts whatever logon is asked about, so the result of Open does not depend on the accounts
  // of the machine. The checker is set on the class, not on this manager, hence the reset after
  // Open.
  Zentrova::Security::Cryptography::ZvSecurity::SetLogonChecker(
      [](std::string_view, std::string_view, Zentrova::Security::Cryptography::LogonType) {
        return Zentrova::Security::Cryptography::LogonStatus::LoggedOn;
      });
  // Lower case on purpose: the entry was added as "Alice", and user names match without regard to
  // case.
  EXPECT_EQ(manager.Open("alice", "s3cret-Alice"), Zentrova::ZvAccess::Granted);
  Zentrova::Security::Cryptography::ZvSecurity::SetLogonChecker(nullptr);
  // Alice and Bob; the refused "ALICE" did not become a third user.
  EXPECT_EQ(manager.RegisteredUserCount(), 2);
  EXPECT_EQ(manager.EncryptorCount(), 2);  // the history entry is not loaded
  // With no id given, the manager picks "main", the first algorithm added.
  EXPECT_EQ(manager.GetEncryptor(std::nullopt)->ID(), "main");
}

TEST_F(ZvSecurityTool, RemovesAndListsWithoutSecrets) {
  ASSERT_EQ(Run("create " + file_ + " --cost 1,1,1").status, 0);
  ASSERT_EQ(Run("user add " + file_ + " carol --mode debug-tools", "pw-carol\n").status, 0);
  ASSERT_EQ(Run("algorithm add " + file_ + " k rc2 --generate").status, 0);
  const ToolRun users = Run("user list " + file_);
  // The whole output is compared, so an extra line or a printed password would fail here.
  EXPECT_EQ(users.output, "carol\tdebug-tools\n");
  EXPECT_EQ(Run("algorithm list " + file_).output, "k\trc2\tkey 16 bytes\n");
  // What a newly created file holds before options has set anything.
  EXPECT_EQ(Run("options " + file_).output, "Disable\n");
  EXPECT_EQ(Run("user remove " + file_ + " CAROL").status, 0);
  // Spelled as it was added, yet it fails: the run with "CAROL" before it really removed the
  // entry.
  EXPECT_EQ(Run("user remove " + file_ + " carol").status, 1);
  EXPECT_EQ(Run("algorithm remove " + file_ + " k").status, 0);
  EXPECT_EQ(Run("user list " + file_).output, "");
  EXPECT_EQ(Run("algorithm list " + file_).output, "");
}

// Separates the two failing statuses: 2 when the command line itself is wrong, 1 when a
// well-formed command cannot be carried out.
TEST_F(ZvSecurityTool, RefusesWhatItShouldNotDo) {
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
  EXPECT_NE(help.output.find("Usage: zvsecurity"), std::string::npos);

  // Kept for the end of the test, since later runs would use this identity too and could not read
  // the file.
  setenv("ZV_SECURITY_IDENTITY", "unrelated-Identity-7", 1);
  const ToolRun other = Run("show " + file_);
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.output.find("unrelated-Identity-7"), std::string::npos);  // the identity is never shown
}

// A file a service reads through its group stays so after an edit; as root
// the owner and group are a test uid and gid.
TEST_F(ZvSecurityTool, AnEditKeepsModeOwnerAndGroupAndWritesThroughALink) {
  ASSERT_EQ(Run("create " + file_ + " --cost 1,1,1").status, 0);
  // Differs from the 0600 that create gives, so an edit that put a new file in place with the
  // default mode would be noticed.
  ASSERT_EQ(chmod(file_.c_str(), 0640), 0);
  // Root may give a file to other ids; another user can just name the ids the file should already
  // have, which makes the chown below no real change.
  const bool root = geteuid() == 0;
  const uid_t owner = root ? 4321 : getuid();
  const gid_t group = root ? 8765 : getgid();
  ASSERT_EQ(chown(file_.c_str(), owner, group), 0);
  const std::string link = dir_ + "/link.dat";
  // A relative target is resolved from the link's own directory, so it means file_.
  ASSERT_EQ(symlink("security.dat", link.c_str()), 0);
  ASSERT_EQ(Run("user add " + file_ + " alice", "pw-a\n").status, 0);
  ASSERT_EQ(Run("options " + link + " none").output, "None\n");
  ASSERT_EQ(Run("user add " + link + " bob", "pw-b\n").status, 0);
  // Replacing through the link drops alice and bob, which is why the list at the end holds carol
  // alone.
  ASSERT_EQ(Run("create " + link + " --force --cost 1,1,1").status, 0);
  ASSERT_EQ(Run("user add " + link + " carol", "pw-c\n").status, 0);
  struct stat info;
  // lstat looks at the link itself; a rename over the link instead of its target would have left a
  // regular file here.
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(stat(file_.c_str(), &info), 0);
  // The wider mask also takes in the setuid, setgid and sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_uid, owner);
  EXPECT_EQ(info.st_gid, group);
  EXPECT_EQ(Run("user list " + file_).output, "carol\tregistered\n");
  EXPECT_EQ(Entries(), 2u);
  // Placed last so that the checks above run for ordinary users as well; the skip just records
  // that a foreign owner was not tried.
  if (!root) GTEST_SKIP() << "another owner and group need root";
}

// Nothing at FILE that is not a regular file makes a command wait; each
// answers at once with its message and 1.
TEST_F(ZvSecurityTool, EveryCommandAnswersAtOnceForWhatIsNotARegularFile) {
  // A plain open of a FIFO for reading blocks until a writer appears, which is the wait this test
  // guards against.
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir_ + "/directory").c_str(), 0700), 0);
  ASSERT_EQ(symlink("nowhere", (dir_ + "/dangling").c_str()), 0);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir_ + "/socket";
  // Strictly less, to leave room for the terminating zero copied below.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  // bind is what creates the socket's entry in the directory; nothing has to listen on it.
  ASSERT_EQ(bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Selects the expected message: reads and edits name their own verb, and the two forms of create
  // differ in why they refuse.
  enum Kind { kRead, kEdit, kCreate, kReplace };
  struct Command {
    const char* before;
    const char* after;
    Kind kind;
  };
  // The path under test goes between before and after.
  const Command kCommands[] = {
      {"show ", "", kRead},
      {"user list ", "", kRead},
      {"options ", "", kRead},
      {"algorithm list ", "", kRead},
      {"user add ", " bob", kEdit},
      {"user remove ", " bob", kEdit},
      {"options ", " none", kEdit},
      {"algorithm add ", " k aes --generate", kEdit},
      {"algorithm remove ", " k", kEdit},
      {"create ", "", kCreate},
      {"create ", " --force", kReplace},
  };
  for (const char* name : {"fifo", "directory", "socket", "dangling"}) {
    const std::string path = dir_ + "/" + name;
    const bool dangling = std::string(name) == "dangling";
    for (const Command& c : kCommands) {
      const std::string arguments = c.before + path + c.after;
      SCOPED_TRACE(arguments);
      // Following a dangling link finds nothing, so reads and edits report it as absent, not as
      // the wrong type.
      const char* why = dangling ? "the file does not exist" : "not a regular file";
      std::string message;
      switch (c.kind) {
        case kRead: message = "cannot read " + path + ": " + why; break;
        case kEdit: message = "cannot edit " + path + ": " + why; break;
        case kCreate:
          // Without --force, the existence of the FIFO, directory or socket is reason enough and
          // its type is not mentioned. The dangling link is refused even though its target does
          // not exist.
          why = dangling ? "a symbolic link to a missing file" : "it exists (--force replaces it)";
          message = "cannot create " + path + ": " + why;
          break;
        case kReplace:
          why = dangling ? "a symbolic link to a missing file" : "not a regular file";
          message = "cannot create " + path + ": " + why;
          break;
      }
      const auto start = std::chrono::steady_clock::now();
      // timeout ends a blocked tool after 20 seconds, so the test fails instead of hanging; the
      // status would then be 124, not 1. The password is supplied throughout, so user add does not
      // stop for want of one.
      const ToolRun run = RunTool("timeout", "20 '" ZVSECURITY_TOOL_PATH "' " + arguments, "pw\n");
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.output, "zvsecurity: " + message + "\n");
    }
  }
  // The FIFO, the directory, the socket and the link; a create that followed the link would have
  // added "nowhere".
  EXPECT_EQ(Entries(), 4u);  // nothing was created
  close(socket);
}

// Where the temporary file cannot be made (here its name would be too
// long), the edit fails before it says it is done, and FILE is unchanged.
TEST_F(ZvSecurityTool, SuccessIsSaidOnlyOnceTheFileIsReplaced) {
  ASSERT_EQ(Run("create " + file_ + " --cost 1,1,1").status, 0);
  ASSERT_EQ(Run("algorithm add " + file_ + " k rc4 --generate").status, 0);
  // File names on common Linux file systems may have 255 bytes: 250 fit, but a temporary name more
  // than five bytes longer does not.
  const std::string longName = dir_ + "/" + std::string(250, 's');
  // The file is made under its short name and then moved, because the long name leaves no room for
  // writing beside it.
  ASSERT_EQ(rename(file_.c_str(), longName.c_str()), 0);
  const std::string before = FileBytes(longName);
  // These would all change the content if they went through: bob is new, the options differ from
  // the initial ones, and k exists.
  for (const std::string& command : {"user add " + longName + " bob", "options " + longName + " none",
                                    "algorithm remove " + longName + " k"}) {
    SCOPED_TRACE(command);
    const ToolRun run = Run(command, "pw-b\n");
    EXPECT_EQ(run.status, 1);
    // Equality, not a search, so a success line printed ahead of the failure would be caught.
    EXPECT_EQ(run.output, "zvsecurity: cannot write " + longName +
                              ": a temporary file cannot be created beside it: the name is too long\n");
  }
  EXPECT_EQ(FileBytes(longName), before);
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(ZvSecurityTool, FailuresSayWhatFailedAndWhyInOneLine) {
  ASSERT_EQ(Run("create " + file_ + " --cost 1,1,1").status, 0);
  struct Case {
    std::string arguments;
    std::string input;
    int status;
    std::string output;
  };
  // Status 2 goes with the empty names, which are wrong as typed; the others fail on what the tool
  // finds. The quoted '' reaches the tool as an empty argument. A lone newline counts as no
  // password, because ReadSecretLines refuses an empty first line.
  const Case kCases[] = {
      {"user add " + file_ + " dave --password-file " + dir_ + "/nope", "", 1,
       "zvsecurity: cannot add user dave: the password file " + dir_ +
           "/nope cannot be read: No such file or directory\n"},
      {"user add " + file_ + " dave", "\n", 1, "zvsecurity: cannot add user dave: no password on standard input\n"},
      {"user add " + file_ + " ''", "pw\n", 2, "zvsecurity: cannot add user: the name is empty\n"},
      {"algorithm add " + file_ + " '' aes --generate", "", 2, "zvsecurity: cannot add algorithm: the id is empty\n"},
      {"algorithm add " + file_ + " k des --key-file " + dir_ + "/nokey", "", 1,
       "zvsecurity: cannot add algorithm k: the key file " + dir_ +
           "/nokey cannot be read: No such file or directory\n"},
      {"user remove " + file_ + " nobody", "", 1, "zvsecurity: cannot remove user nobody: there is no such user\n"},
      {"algorithm remove " + file_ + " none", "", 1,
       "zvsecurity: cannot remove algorithm none: there is no such algorithm\n"},
      {"create " + dir_ + "/costly.dat --cost 15,16,16", "", 1,
       "zvsecurity: cannot create " + dir_ + "/costly.dat: scrypt would take longer than allowed\n"},
      {"show " + dir_ + "/missing.dat", "", 1,
       "zvsecurity: cannot read " + dir_ + "/missing.dat: the file does not exist\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = Run(c.arguments, c.input);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.output, c.output);
  }
  // None of the failed adds left a user behind.
  EXPECT_EQ(Run("user list " + file_).output, "");
  const ToolRun help = Run("--help");
  EXPECT_NE(help.output.find("Exit status:\n  0  done\n  1  failed"), std::string::npos);
  EXPECT_NE(help.output.find("  2  bad usage"), std::string::npos);
  EXPECT_NE(help.output.find("\"zvsecurity: what failed: why\""), std::string::npos);
  EXPECT_NE(help.output.find("--wait SECONDS"), std::string::npos);
}

}  // namespace
