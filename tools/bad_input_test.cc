// Every tool under bad input, as a user gives it: options where names
// belong, "--", missing and extra arguments, numbers out of range or
// negative, FIFOs, directories, files it may not read and names that are not
// UTF-8. Each run says one line on standard error (unprintable bytes
// escaped) and nothing on standard output, exits with the status its --help
// documents (1 failed, 2 bad usage), never waits on a FIFO, and leaves every
// file of its directory as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What one run of a tool left behind. The default status of -1 also stands for a run that could
// not start because no pipe was made, so it matches no status expected here.
struct Outcome {
  int status = -1;  // the exit status; -1 when killed (a wait that never ended)
  std::string out, err;
};

// Runs tool with argv (no shell: any bytes pass) in dir, standard input
// empty, killed after 20 s; as the unprivileged user 65534 when asked and
// run as root (so that a file of mode 000 cannot be read).
Outcome RunIn(const std::string& dir, const std::string& tool, const std::vector<std::string>& args, bool unprivileged) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    close(out[0]);
    close(err[0]);
    // The setup failures exit with 126 and a failed execv with 127. The tests expect statuses from
    // 0 to 3, so neither can pass for an answer of the tool.
    if (chdir(dir.c_str()) != 0) _exit(126);
    // The group goes first: once setuid has given up root, the process may no longer change its
    // group.
    if (unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    // A pending alarm survives execv, and its signal kills a program that does not handle it. The
    // parent then sees a death by signal instead of an exit and reports -1.
    alarm(20);
    // The first entry is the program's own path and the list ends with a null pointer, as execv
    // requires. The casts only fit its parameter type; the strings outlive the call.
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  // The parent must drop its own write ends. While it held them, read would never report the end
  // of the output and the loop below would not finish.
  close(out[1]);
  close(err[1]);
  Outcome run;
  // Both pipes are drained together. Reading one to its end first could block for good if the tool
  // filled the other pipe meanwhile and stopped there, waiting for room.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&run.out, &run.err};
  // Counts the pipes that have not yet reached their end; the loop runs until both have.
  for (int open = 2; open > 0;) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<size_t>(n));
      } else {
        // Zero bytes means the write end is closed, and an error is treated alike. A descriptor of
        // -1 makes poll skip the entry and report no events for it, so the other pipe can go on
        // alone.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  // Reaps the child only after both pipes have ended, so a tool with much to say is never left
  // blocked on a full pipe while the parent waits for it.
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Every file below dir: its bytes, mode and modification time. The
// directory's failure log (*.err) is left out: a failing library call
// appends to it by design, as it does for every caller.
std::map<std::string, std::string> State(const std::string& dir) {
  // Maps each path to one string: the mode in decimal, the modification time, then the bytes. A
  // file of mode 0644 holding "x" gives "33188 <seconds>.<nanoseconds> x". The nanoseconds are not
  // padded, which is harmless as the strings are only compared for equality. Directories and FIFOs
  // get an entry too, so one that appears or vanishes shows as a difference.
  std::map<std::string, std::string> state;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().string();
    if (entry.path().extension() == ".err") continue;
    // lstat describes a symbolic link itself and does not follow it to its target.
    struct stat info;
    if (lstat(name.c_str(), &info) != 0) continue;
    std::string what = std::to_string(info.st_mode) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                       std::to_string(info.st_mtim.tv_nsec) + " ";
    // Only regular files are opened: opening the FIFO for reading would block, as nothing writes
    // to it. Files without any read permission are represented by mode and time alone.
    if (S_ISREG(info.st_mode) && (info.st_mode & 0444) != 0) {
      std::ifstream in(name, std::ios::binary);
      what.append(std::istreambuf_iterator<char>(in), {});
    }
    state[name] = what;
  }
  return state;
}

// Gives each test a fresh directory with one valid file for zvts and one for zvsecurity, beside
// the things a tool must refuse: a FIFO, a directory and files of mode 000. The tools run with
// this directory as their current one, so the cases can use short relative names.
class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zvbadinput.XXXXXX";
    dir_ = mkdtemp(pattern);
    chmod(dir_.c_str(), 0755);  // the unprivileged runs reach the files
    // Set in the test process, since the tools inherit its environment through fork and execv. The
    // other variable is removed so that a value from the surrounding shell does not reach them.
    setenv("ZV_SECURITY_IDENTITY", "bad input test identity", 1);
    unsetenv("ZV_SECURITY_IDENTITY_FILE");
    // These two runs must succeed. They also show that the tools start at all, so that a later
    // failure status comes from the bad input.
    ASSERT_EQ(RunIn(dir_, ZVTS_TOOL_PATH, {"create", "t.log"}, false).status, 0);
    ASSERT_EQ(RunIn(dir_, ZVSECURITY_TOOL_PATH, {"create", "s.dat", "--cost", "1,1,1"}, false).status, 0);
    std::ofstream(dir_ + "/c.txt") << "a:17:5:2:10\n";
    // No process ever opens this for writing, so a tool that opened it for reading in the ordinary
    // blocking way would hang until the alarm killed it.
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0666), 0);
    fs::create_directory(dir_ + "/dir");
    for (const char* locked : {"locked.log", "locked.dat", "locked.txt"}) {
      // The temporary stream is closed at the end of this statement, so the byte is in the file
      // before the mode is taken away.
      std::ofstream(dir_ + "/" + locked) << "x";
      chmod((dir_ + "/" + locked).c_str(), 0);
    }
  }
  void TearDown() override {
    unsetenv("ZV_SECURITY_IDENTITY");
    fs::remove_all(dir_);
  }

  std::string dir_;
};

// One bad command line and the answer it must get. The args exclude the program name, which RunIn
// adds.
struct Case {
  const char* tool;
  std::vector<std::string> args;
  int status;
  std::string says;  // a part of the one line on standard error
  // Set for the cases that rest on permissions: root may read a file of mode 000 and write into
  // any directory, so as root those runs would not be refused.
  bool unprivileged = false;
};

// The bytes FF and FE occur nowhere in valid UTF-8. The second string is how the tools must print
// the name, each such byte as four printable characters.
const std::string kNotUtf8 = "bad\xff\xfe.name";
const std::string kNotUtf8Shown = "bad\\xff\\xfe.name";

// Many number rows sit just outside a limit: 65 where 64 is the most, 4095 below 4096, a name of
// 32 bytes where 31 fit. Others catch wrapping in 64 bits: "-1" would become 18446744073709551615,
// and 18446744073709551616 would become 0, both inside the range of --from, so a parser that
// wrapped would accept them. The status is 2 for bad usage and mostly 1 for a failed operation,
// but verify answers 3 for a directory, and kelq answers 2 when it cannot read its columns.
std::vector<Case> Cases() {
  const char* zvts = ZVTS_TOOL_PATH;
  const char* kelq = KELQ_TOOL_PATH;
  const char* sec = ZVSECURITY_TOOL_PATH;
  // A well-formed column, so that the rows using it are refused for the rest of their line.
  const std::string col = "a:17:5:2:10";
  return {
      // zvts: options are never names, numbers in range, one FILE.
      {zvts, {}, 2, "zvts: bad usage: no command given; see zvts --help"},
      {zvts, {"frobnicate"}, 2, "zvts: bad usage: "},
      {zvts, {"create", "--bogus", "x.log"}, 2, "The following argument was not expected: --bogus"},
      {zvts, {"create", "--bogus"}, 2, "FILE is required"},
      {zvts, {"create"}, 2, "FILE is required; see zvts create --help"},
      {zvts, {"create", "a.log", "b.log"}, 2, "not expected: b.log"},
      {zvts, {"info", "-x"}, 2, "zvts: bad usage: "},
      {zvts, {"info", "--", "--help"}, 1, "zvts: cannot read --help: result 2 (file not found)"},
      {zvts, {"demo", "--rows"}, 2, "--rows: 1 required M missing"},
      {zvts, {"demo", "d", "--rows", "-1"}, 2, "\"-1\" is not a whole number from 1 to 64"},
      {zvts, {"demo", "d", "--processes", "65"}, 2, "\"65\" is not a whole number from 1 to 64"},
      {zvts, {"dump", "t.log", "--from", "-1"}, 2, "\"-1\" is not a whole number from 0 to 18446744073709551615"},
      {zvts, {"dump", "t.log", "--from", "18446744073709551616"}, 2, "is not a whole number from 0"},
      {zvts, {"dump", "t.log", "--from", "0x10"}, 2, "\"0x10\" is not a whole number"},
      {zvts, {"dump", "t.log", "--kind", "128"}, 2, "\"128\" is no kind"},
      {zvts, {"dump", "t.log", "--kind", "-4"}, 2, "\"-4\" is no kind"},
      {zvts, {"snapshot", "t.log", "--page-size", "-18446744073709551615"}, 2, "is not a whole number from 4096"},
      {zvts, {"snapshot", "t.log", "--page-size", "4095"}, 2, "\"4095\" is not a whole number from 4096 to 4294967295"},
      {zvts, {"snapshot", "t.log", "--count", "0"}, 2, "0 items cannot be folded"},
      {zvts, {"snapshot", "t.log", "--count", "2147483648"}, 2, "from -2147483648 to 2147483647"},
      {zvts, {"snapshot", "t.log", "--name", std::string(32, 'n')}, 2, "a name is at most 31 bytes long"},
      {zvts, {"truncate", "t.log"}, 2, "ID is required"},
      {zvts, {"truncate", "t.log", "-1"}, 2, "\"-1\" is not a whole number from 0"},
      {zvts, {"salvage", "t.log"}, 2, "OUT is required"},
      {zvts, {"stress", "s", "--seconds", "0"}, 2, "is not a number of seconds from 0.1"},
      {zvts, {"stress", "s", "--seconds", "nan"}, 2, "is not a number of seconds"},
      {zvts, {"stress", "s", "--seed", "0"}, 2, "\"0\" is not a whole number from 1"},
      {zvts, {"stress", "s", "--processes", "0"}, 2, "\"0\" is not a whole number from 1 to 64"},
      // zvts: what is not a regular file, a file it may not read, a name
      // that is not UTF-8.
      {zvts, {"info", "fifo"}, 1, "zvts: cannot read fifo: not a regular file"},
      {zvts, {"dump", "fifo"}, 1, "zvts: cannot read fifo: not a regular file"},
      {zvts, {"verify", "dir"}, 3, "zvts: cannot read dir: not a regular file"},
      {zvts, {"snapshot", "fifo"}, 1, "zvts: cannot read fifo: not a regular file"},
      {zvts, {"truncate", "dir", "0"}, 1, "zvts: cannot read dir: not a regular file"},
      {zvts, {"create", "fifo"}, 1, "zvts: cannot create fifo: not a regular file"},
      {zvts, {"salvage", "t.log", "fifo"}, 1, "zvts: cannot salvage into fifo: not a regular file"},
      {zvts, {"demo", "t.log"}, 1, "zvts: cannot run the demo in t.log: not a directory"},
      {zvts, {"stress", "t.log"}, 1, "zvts: cannot run the stress test in t.log: not a directory"},
      {zvts, {"info", "locked.log"}, 1, "zvts: cannot read locked.log: result 5 (access denied)", true},
      {zvts, {"info", kNotUtf8}, 1, "zvts: cannot read " + kNotUtf8Shown + ": result 2 (file not found)"},
      {zvts, {"create", "dir/" + kNotUtf8}, 1,
       "zvts: cannot create dir/" + kNotUtf8Shown + ": result 5 (access denied)", true},
      // kelq.
      {kelq, {"--bogus"}, 2, "kelq: bad usage: The following argument was not expected: --bogus"},
      {kelq, {"--column"}, 2, "--column: 1 required COLUMN missing"},
      {kelq, {"--column", "a:17", "a(1)"}, 2, "kelq: bad usage: --column \"a:17\" is not name:type:size"},
      {kelq, {"--column", "a:17:-1:2:10", "a(1)"}, 2, "--column \"a:17:-1:2:10\" is not"},
      {kelq, {"--column", "a:17:5:2:99999999999", "a(1)"}, 2, "is not name:type:size:scale:length"},
      {kelq, {"--column", col, "a(1)", "b(2)"}, 2, "not expected: b(2)"},
      {kelq, {"--column", col, "--", "-a(1)"}, 1, "kelq: cannot parse the query: it does not parse"},
      {kelq, {"--columns", "fifo", "a(1)"}, 2, "kelq: cannot read columns from fifo: not a regular file"},
      {kelq, {"--columns", "dir", "a(1)"}, 2, "kelq: cannot read columns from dir: not a regular file"},
      {kelq, {"--columns", "locked.txt", "a(1)"}, 2, "kelq: cannot read columns from locked.txt: Permission denied",
       true},
      {kelq, {"--columns", kNotUtf8, "a(1)"}, 2,
       "kelq: cannot read columns from " + kNotUtf8Shown + ": No such file or directory"},
      // zvsecurity.
      {sec, {}, 2, "zvsecurity: bad usage: no command given"},
      {sec, {"create", "x.dat", "--bogus"}, 2, "not expected: --bogus"},
      {sec, {"create", "n.dat", "--cost", "1,1"}, 2, "\"1,1\" is not LOG2N,R,P"},
      {sec, {"create", "n.dat", "--wait", "-1"}, 2, "\"-1\" is not a whole number from 0 to 86400"},
      {sec, {"create", "n.dat", "--wait", "86401"}, 2, "\"86401\" is not a whole number from 0 to 86400"},
      {sec, {"user", "add", "s.dat"}, 2, "NAME is required; see zvsecurity user add --help"},
      {sec, {"user", "add", "s.dat", "a", "b"}, 2, "not expected: b"},
      {sec, {"user", "add", "s.dat", "dave", "--password", "x"}, 2, "not expected"},
      {sec, {"user", "frobnicate", "s.dat"}, 2, "zvsecurity: bad usage: "},
      {sec, {"options", "s.dat", "everything"}, 2, "\"everything\" is not disable, none or allow-debug-tools"},
      {sec, {"algorithm", "add", "s.dat", "k", "blowfish"}, 2, "\"blowfish\" is no algorithm"},
      {sec, {"algorithm", "add", "s.dat", "k", "aes", "--generate", "--key-file", "k.txt"}, 2, "excludes"},
      {sec, {"user", "list", "--", "--help"}, 1, "zvsecurity: cannot read --help: the file does not exist"},
      {sec, {"show", "fifo"}, 1, "zvsecurity: cannot read fifo: not a regular file"},
      {sec, {"show", "dir"}, 1, "zvsecurity: cannot read dir: not a regular file"},
      {sec, {"show", "locked.dat"}, 1, "zvsecurity: cannot read locked.dat: ", true},
      {sec, {"show", kNotUtf8}, 1, "zvsecurity: cannot read " + kNotUtf8Shown + ": the file does not exist"},
  };
}

// Labels a case in failure messages, for example zvts 'info' 'fifo'. The quotes make empty
// arguments and spaces visible; the text is not meant to be run.
std::string Shown(const Case& c) {
  std::string line = c.tool;
  // Keeps what follows the last slash. Without a slash, find_last_of returns npos, and adding 1
  // wraps it to 0, which keeps the whole name.
  line = line.substr(line.find_last_of('/') + 1);
  for (const std::string& a : c.args) line += " '" + a + "'";
  return line;
}

// All cases share one directory, which works because none of them may change it. The checks are
// EXPECTs, so one wrong answer does not hide the cases after it.
TEST_F(BadInput, OneLineTheDocumentedStatusAndNothingChanged) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(Shown(c));
    // Taken anew for each case, so a run that does change something is blamed alone and the later
    // ones compare with what they found.
    const std::map<std::string, std::string> before = State(dir_);
    const Outcome run = RunIn(dir_, c.tool, c.args, c.unprivileged);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "") << "nothing on standard output";
    EXPECT_FALSE(run.err.empty());
    // The first newline must also be the last byte, which rules out both a second line and a
    // missing line end. For empty output both sides would be npos, since 0 - 1 wraps, so the check
    // for emptiness above is needed as well.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    for (const char byte : run.err) {
      // Works whether char is signed or not: a raw byte FF is either -1, below 0x20, or 255, above
      // 0x7E.
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << "unprintable byte in " << run.err;
    }
    EXPECT_EQ(State(dir_), before) << "a file was created or changed";
  }
}

// Help is printed on standard output, whatever else the line holds, and
// creates nothing: an option is never a file name.
TEST_F(BadInput, HelpAndVersionOnStandardOutput) {
  // Several of these lines would be incomplete without the last option: create has no FILE and
  // user add has neither file nor name. Help must win over those complaints.
  const std::vector<std::pair<const char*, std::vector<std::string>>> runs = {
      {ZVTS_TOOL_PATH, {"create", "--help"}},
      {ZVTS_TOOL_PATH, {"demo", "--help"}},
      {ZVTS_TOOL_PATH, {"--version"}},
      {KELQ_TOOL_PATH, {"--json", "--help"}},
      {KELQ_TOOL_PATH, {"--version"}},
      {ZVSECURITY_TOOL_PATH, {"user", "add", "--help"}},
      {ZVSECURITY_TOOL_PATH, {"--version"}},
  };
  for (const auto& [tool, args] : runs) {
    // Shown reads only the tool and the arguments, so the status and text given here are fillers.
    SCOPED_TRACE(Shown({tool, args, 0, ""}));
    const std::map<std::string, std::string> before = State(dir_);
    const Outcome run = RunIn(dir_, tool, args, false);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(run.out.empty());
    // The last argument tells which output to expect, so a new entry must end in --help or
    // --version.
    if (args.back() == "--help") {
      EXPECT_NE(run.out.find("Usage: "), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("Exit status:"), std::string::npos) << run.out;
    } else {
      EXPECT_NE(run.out.find(" (zv) "), std::string::npos) << run.out;
    }
    // Would also catch a tool that took the option for a name and created a file called "--help".
    EXPECT_EQ(State(dir_), before);
  }
}

}  // namespace
