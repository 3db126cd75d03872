/*
 * Takes a new ledger through setup, concurrent writes, a kill, queries and a compaction, and turns
 * what it saw into an exit status. Run fixes the order, because each step works on files the
 * earlier ones left under root_. Ledger commands run as child processes of this same program,
 * while Restart opens the ledger in this process to look into its indexes directly. RunWriters
 * fills acknowledged_ from what the writers printed, and Restart and CheckNotes measure the ledger
 * against it. A setup step that fails throws LedgerError; a check that fails adds a line to
 * failures_, which Verdict reads at the end.
 */
#include "demo.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "errors.h"
#include "ledger.h"
#include "nlohmann/json.hpp"
#include "output.h"
#include "processes.h"

#ifndef ZVLEDGER_ZVSECURITY_PATH
#define ZVLEDGER_ZVSECURITY_PATH ""
#endif

namespace zvledger {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The heading that RunWriters prints spells this number out, so the two change together.
constexpr int kWriters = 4;
// Counted from zero: the output calls it writer 2.
constexpr int kVictim = 1;  // the writer that is killed

// One row drives several steps: the password file, the entry in the security file, the --grant
// argument of init and the printed list. An empty right skips the second and the third.
struct DemoUser {
  const char* name;
  const char* right;  // as granted, "" for a user the security file does not know
  const char* meaning;
};
constexpr DemoUser kUsers[] = {
    {"clerk", "grade4", "reads, changes, sees notes"},
    {"auditor", "grade3", "reads and sees notes, changes nothing"},
    {"viewer", "none", "reads, notes masked"},
    {"guest", "grade0", "may not read"},
    {"mallory", "", "not in the security file"},
};

// Two digits for each byte, the high half first: 0xA7 becomes "a7", and 32 bytes give 64
// characters.
std::string RandomHex(size_t bytes) {
  std::ifstream random("/dev/urandom", std::ios::binary);
  std::string hex;
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes; ++i) {
    // get() returns an int so that a failed read, which is negative, stays distinct from the byte
    // 0xFF.
    const int byte = random.get();
    if (byte < 0) throw LedgerError("no random bytes");
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// A secret in a file only its owner reads.
void WriteSecret(const std::string& path, const std::string& secret) {
  {
    std::ofstream out(path, std::ios::trunc);
    out << secret << "\n";
    // The stream's destructor would swallow a write error, so the flush brings it out here, while
    // it can still be reported.
    if (!out.flush()) throw LedgerError("cannot write " + path);
  }
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

double Milliseconds(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

// The dots appear only when a further line exists: with maxLines 2, two lines come out whole, and
// three become two and the dots.
std::string Indented(const std::string& text, size_t maxLines) {
  std::istringstream in(text);
  std::string out;
  size_t lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    if (lines == maxLines) {
      out += "      ...\n";
      break;
    }
    out += "      " + line + "\n";
  }
  return out;
}

class Demo {
 public:
  // The root is made absolute because it goes into child arguments, an environment variable and
  // the commands printed at the end, which should work from any directory.
  Demo(const std::string& directory, const DemoOptions& options)
      : root_(fs::absolute(directory).lexically_normal().string()),
        ledger_(root_ + "/ledger"),
        options_(options),
        self_(SelfPath()),
        zvsecurity_(FindProgram("zvsecurity", ZVLEDGER_ZVSECURITY_PATH)) {}

  // Compact has to stand between the two Restart calls: the first expects no particular log
  // layout, the second demands a compacted one. Both compare with the same acknowledged_, so no
  // step after RunWriters may add orders; the one `add` in Queries is expected to be refused.
  int Run() {
    Prepare();
    MakeSecurityFile();
    CreateLedger();
    RunWriters();
    Restart("3. Restart", false);
    Queries();
    Compact();
    Restart("6. Reopen after the compaction", true);
    return Verdict();
  }

 private:
  void Prepare() {
    if (zvsecurity_.empty()) throw LedgerError("zvsecurity, which makes the security file, is not to be found");
    // An existing directory is accepted only when empty, so the demo does not write over files it
    // did not make.
    if (fs::exists(root_) && !fs::is_empty(root_)) throw LedgerError(root_ + " is not empty");
    fs::create_directories(root_ + "/passwords");
    fs::create_directories(ledger_);
    // The identity keys the security file: a secret of the deployment, in
    // a file, never the shared default.
    const std::string identity = root_ + "/identity.key";
    WriteSecret(identity, RandomHex(32));
    // Must precede the first zvsecurity call, since children that inherit the environment find the
    // identity this way, as does the ledger that Restart opens here. The 1 replaces a value the
    // caller had set.
    setenv("ZV_SECURITY_IDENTITY_FILE", identity.c_str(), 1);
    // Every user gets a password file, mallory too, because LedgerCommand names one for whoever it
    // runs as.
    for (const DemoUser& user : kUsers) WriteSecret(PasswordFile(user.name), RandomHex(12));
    std::cout << "zvledger demo in " << root_ << "\n\n";
  }

  std::string PasswordFile(const std::string& user) const { return root_ + "/passwords/" + user; }
  std::string SecurityFile() const { return SecurityFilePath(ledger_); }

  // Puts the ledger and the credentials between the command word and the rest: {"query",
  // "id(1..)"} for guest becomes query, the ledger, --user guest, --password-file and its path,
  // then id(1..). The arguments must hold at least the command word, as front() on an empty vector
  // is undefined.
  ProgramRun LedgerCommand(const std::string& user, std::vector<std::string> arguments) const {
    const std::string command = arguments.front();
    arguments.erase(arguments.begin());
    std::vector<std::string> full = {command, ledger_, "--user", user, "--password-file", PasswordFile(user)};
    full.insert(full.end(), arguments.begin(), arguments.end());
    return RunProgram(self_, full);
  }

  // Records instead of throwing, so that one failed check does not hide the later ones.
  void Require(bool holds, const std::string& what) {
    if (!holds) failures_.push_back(what);
  }

  // Throws, unlike Require: without a complete security file none of the later steps would mean
  // anything.
  void Security(const std::vector<std::string>& arguments) {
    const ProgramRun run = RunProgram(zvsecurity_, arguments);
    if (run.status != 0) throw LedgerError("zvsecurity " + arguments.front() + " failed: " + run.output);
  }

  void MakeSecurityFile() {
    std::cout << "1. The ledger and its users\n";
    // The file has to be created first, as the commands below all work on it.
    Security({"create", SecurityFile()});
    Security({"algorithm", "add", SecurityFile(), "notes", "aes", "--generate"});
    Security({"options", SecurityFile(), "none"});  // security on
    std::string users;
    for (const DemoUser& user : kUsers) {
      if (*user.right == '\0') continue;
      Security({"user", "add", SecurityFile(), user.name, "--password-file", PasswordFile(user.name)});
    }
    std::cout << "   zvsecurity made " << SecurityFile() << ": security on, an AES cipher \"notes\", and users\n";
    for (const DemoUser& user : kUsers)
      std::cout << "     " << user.name << (*user.right ? " (" + std::string(user.right) + ")" : std::string())
                << ": " << user.meaning << "\n";
  }

  // Passes one --grant pair for each user with a right, such as clerk=grade4. The names must
  // already be in the security file, which is why MakeSecurityFile runs before this.
  void CreateLedger() {
    std::vector<std::string> arguments = {"init"};
    for (const DemoUser& user : kUsers)
      if (*user.right != '\0') arguments.insert(arguments.end(), {"--grant", std::string(user.name) + "=" + user.right});
    const ProgramRun run = LedgerCommand("clerk", arguments);
    if (run.status != 0) throw LedgerError("zvledger init failed: " + run.output);
    std::cout << "   zvledger init made the ledger " << ledger_ << ": its ZvTrans.cfg, and a Ts log whose schema\n"
              << "   store holds the table (id, customer, placed, amount, qty, an encrypted note; keys id and\n"
              << "   customer) and the grants above.\n\n";
  }

  void RunWriters() {
    std::cout << "2. Four writers at once\n";
    std::random_device seeds;
    std::mt19937 random(seeds());
    const int orders = options_.ordersPerWriter;
    // With 2500 orders the kill falls due after 500 to 1500 printed lines: late enough that there
    // are acknowledged orders to look for, early enough that the victim still has work to do.
    const auto killAfter = static_cast<size_t>(std::uniform_int_distribution<int>(orders / 5, orders * 3 / 5)(random));
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> errorFiles;
    for (int w = 0; w < kWriters; ++w) {
      // Each writer gets a seed of its own, so that the four do not add the same series of orders.
      // --json makes each printed line something Acknowledge can parse.
      commands.push_back({"add", ledger_, "--user", "clerk", "--password-file", PasswordFile("clerk"), "--generate",
                          std::to_string(orders), "--seed", std::to_string(seeds()), "--json"});
      errorFiles.push_back(root_ + "/writer" + std::to_string(w + 1) + ".err");
    }
    std::cout << "   " << kWriters << " zvledger processes add " << orders << " random orders each to the same log;"
              << " each prints an order only after its append returned.\n";
    pid_t victim = -1;
    const std::vector<ProgramRun> runs =
        RunTogether(self_, commands, errorFiles, [&](size_t w, const std::string& output, RunningProgram& writer) {
          // Each newline ends one printed order, so their number is compared with killAfter.
          // victim stays negative until the kill, which keeps a later call from killing a second
          // time.
          if (w == kVictim && victim < 0 && static_cast<size_t>(std::count(output.begin(), output.end(), '\n')) >= killAfter) {
            writer.Kill();
            victim = writer.Pid();
          }
        });
    for (int w = 0; w < kWriters; ++w) {
      // The victim's output is read as well: what it printed before its death must survive like
      // the others' orders.
      const size_t acknowledged = Acknowledge(runs[w].output);
      // The victim is held to no exit status and no number of orders, since both depend on when
      // the signal arrives.
      if (w == kVictim) {
        // 128 + SIGKILL is the shell's way of showing a death by that signal, 137 on Linux. With
        // another status the victim had ended before the kill took effect.
        std::cout << "   writer " << w + 1 << " (pid " << victim << ") was killed with SIGKILL after " << acknowledged
                  << " acknowledged orders" << (runs[w].status == 128 + SIGKILL ? "" : " (it had ended)") << ".\n";
      } else {
        Require(runs[w].status == 0, "writer " + std::to_string(w + 1) + " ended with status " + std::to_string(runs[w].status));
        Require(acknowledged == static_cast<size_t>(orders),
                "writer " + std::to_string(w + 1) + " acknowledged " + std::to_string(acknowledged) + " orders");
      }
    }
    std::cout << "   " << acknowledged_.size() << " orders acknowledged in all.\n\n";
  }

  // The complete lines a writer printed: each an acknowledged order. A line
  // cut by the kill is not one.
  size_t Acknowledge(const std::string& output) {
    size_t count = 0;
    // Keeps everything up to the last newline: of "A\nB\nC" the first four characters stay and C
    // goes. With no newline at all, rfind gives npos, adding 1 wraps it to 0, and the text is
    // empty.
    std::istringstream in(output.substr(0, output.rfind('\n') + 1));
    for (std::string line; std::getline(in, line);) {
      const ordered_json order = ordered_json::parse(line);
      const int64_t id = order.at("id").get<int64_t>();
      // emplace leaves the first order in place when the id is taken, so a repeated id shows as a
      // failure and not as a silent overwrite.
      Require(acknowledged_.emplace(id, order).second, "order " + std::to_string(id) + " was acknowledged twice");
      ++count;
    }
    return count;
  }

  // Opens the ledger as the auditor, who may see notes, because the notes are part of what is
  // compared with the writers' output. The time measured covers the opening alone.
  void Restart(const char* title, bool compacted) {
    std::cout << title << "\n";
    const std::string password = ReadPassword(PasswordFile("auditor"));
    const auto start = std::chrono::steady_clock::now();
    zvledger::Ledger ledger(ledger_, "auditor", password);
    const double elapsed = Milliseconds(std::chrono::steady_clock::now() - start);
    const RebuildFacts& rebuilt = ledger.Rebuilt();
    std::cout << "   A new process opened the ledger and rebuilt both indexes from the log in "
              << static_cast<int>(elapsed) << " ms: " << rebuilt.items.snapshotItems << " items through "
              << (compacted ? "the snapshot's cursor" : "snapshot cursors") << ", " << rebuilt.items.looseItems
              << " loose items in page batches.\n";
    // After a compaction the items should come through the snapshot; up to two loose ones are
    // tolerated.
    if (compacted) Require(rebuilt.items.snapshotItems > 0 && rebuilt.items.looseItems <= 2, "the reopened log was not compacted");
    size_t same = 0;
    DataEncryptor* cipher = ledger.NoteCipher();
    for (const auto& [id, expected] : acknowledged_) {
      const uint8_t* row = ledger.Indexes().Find(id);
      // A missing order is not reported here: it leaves `same` short of acknowledged_.size(), and
      // the check below fails.
      if (row == nullptr) continue;
      const Order order = ledger.Codec().Decode(Row(row, ledger.Codec().RowLength()), cipher);
      // The whole JSON object is compared, so OrderJson must build the same fields in the same
      // order as the writers printed.
      if (OrderJson(order) == expected) ++same;
    }
    // Cannot wrap below zero: each match is a different id that the index holds.
    const uint64_t extra = ledger.Indexes().Count() - same;
    std::cout << "   Acknowledged orders present, once, with the values their writers printed: " << same << " of "
              << acknowledged_.size() << ".\n";
    Require(same == acknowledged_.size(), "only " + std::to_string(same) + " acknowledged orders came back whole");
    Require(rebuilt.duplicateInserts == 0, "an order id was inserted twice");
    // The killed writer may have appended one order it never printed.
    std::cout << "   Orders in the log that nobody acknowledged (the killed writer's last append): " << extra << ".\n";
    Require(extra <= 1, std::to_string(extra) + " orders are in the ledger that nobody acknowledged");
    const std::string difference = ledger.CheckIndexes();
    std::cout << "   The indexes " << (difference.empty() ? "agree with" : "DIFFER from") << " a full scan of the log"
              << (difference.empty() ? "" : ": " + difference) << ".\n\n";
    Require(difference.empty(), "the indexes differ from the log: " + difference);
  }

  void ShowQuery(const std::string& user, const std::string& query) {
    const ProgramRun run = LedgerCommand(user, {"query", query});
    std::cout << "   $ zvledger query LEDGER --user " << user << " '" << query << "'\n" << Indented(run.output, 8);
    Require(run.status == 0, user + "'s query failed: " + run.output);
  }

  // What a refused user is told, and that it is a refusal.
  void ShowRefusal(const std::string& user, const std::vector<std::string>& command, const std::string& shown) {
    const ProgramRun run = LedgerCommand(user, command);
    std::cout << "   $ zvledger " << shown << " --user " << user << "\n" << Indented(run.output, 2)
              << "      (exit status " << run.status << ")\n";
    // The exact status matters: a command that fails for another reason, with 1 or 2, is no proof
    // of a refusal.
    Require(run.status == kExitRefused, user + " was not refused: " + run.output);
  }

  // Both users get the same orders; one sees every note, the other none.
  void CheckNotes(const std::string& query) {
    const ProgramRun seeing = LedgerCommand("auditor", {"query", query, "--json"});
    const ProgramRun masked = LedgerCommand("viewer", {"query", query, "--json"});
    if (seeing.status != 0 || masked.status != 0) {
      failures_.push_back("the note check's queries failed");
      return;
    }
    const ordered_json a = ordered_json::parse(seeing.output), b = ordered_json::parse(masked.output);
    const auto& rowsA = a.at("aggregates").at(0).at("rows");
    const auto& rowsB = b.at("aggregates").at(0).at("rows");
    // Two empty results would agree on everything, so at least one row is demanded.
    bool ok = rowsA.size() == rowsB.size() && !rowsA.empty();
    for (size_t i = 0; ok && i < rowsA.size(); ++i) {
      // Rows are paired by position, so both users must get them in the same order. contains()
      // comes before at(), which would throw for an unknown id and end the demo without a verdict.
      ok = rowsA[i].at("id") == rowsB[i].at("id") && rowsB[i].at("note") == kMaskedNote &&
           acknowledged_.contains(rowsA[i].at("id").get<int64_t>()) &&
           rowsA[i].at("note") == acknowledged_.at(rowsA[i].at("id").get<int64_t>()).at("note");
    }
    Require(ok, "auditor and viewer did not see the same orders with and without their notes");
  }

  void Queries() {
    std::cout << "4. Queries as different users\n";
    // The pattern takes customers that begin with acme, of which the random orders have three. One
    // string serves both displays and the note check, so that what is shown is what is checked.
    const std::string top = "TOP(3,amount*qty)customer(:acme*)";
    ShowQuery("auditor", top);
    ShowQuery("viewer", top);
    CheckNotes(top);
    ShowQuery("viewer", "placed(2024)customer(globex,initech)SUM(amount*qty)");
    // The last argument is just the text to print; the list before it is what runs.
    ShowRefusal("viewer", {"add", "--customer", "x", "--amount", "1", "--qty", "1"}, "add LEDGER ...");
    ShowRefusal("guest", {"query", "id(1..)"}, "query LEDGER 'id(1..)'");
    ShowRefusal("mallory", {"query", "id(1..)"}, "query LEDGER 'id(1..)'");
    std::cout << "\n";
  }

  // A failure is recorded and the demo goes on, so the Restart after it then reports on the log as
  // it was left.
  void Compact() {
    std::cout << "5. Compaction\n";
    const ProgramRun run = LedgerCommand("clerk", {"compact"});
    std::cout << "   $ zvledger compact LEDGER --user clerk\n" << Indented(run.output, 2) << "\n";
    Require(run.status == 0, "the compaction failed: " + run.output);
  }

  int Verdict() {
    if (failures_.empty()) {
      std::cout << "Verdict: PASS. Every acknowledged order survived the SIGKILL and the compaction, once and with\n"
                << "its values; the indexes agree with the log; each user read, changed and saw exactly what the\n"
                << "security file and the grants allow.\n\n";
    } else {
      std::cout << "Verdict: FAIL.\n";
      for (const std::string& failure : failures_) std::cout << "  - " << failure << "\n";
      std::cout << "\n";
    }
    // The identity variable was set for this process and its children only, so the user's shell
    // needs the export line before the other commands.
    std::cout << "Try next:\n"
              << "  export ZV_SECURITY_IDENTITY_FILE=" << root_ << "/identity.key\n"
              << "  " << self_ << " stats " << ledger_ << " --user clerk --password-file " << PasswordFile("clerk") << "\n"
              << "  " << self_ << " query " << ledger_ << " --user auditor --password-file " << PasswordFile("auditor")
              << " 'placed(Q1/2024)amount(..0)'\n"
              << "  " << self_ << " add " << ledger_ << " --user clerk --password-file " << PasswordFile("clerk")
              << " --customer 'acme corp' --amount 12.50 --qty 4 --note 'call first'\n"
              << "  " << zvsecurity_ << " show " << SecurityFile() << "\n";
    return failures_.empty() ? kExitDone : kExitFailed;
  }

  // Has to be declared before ledger_: members are initialised in order of declaration, and
  // ledger_ is built from root_.
  std::string root_;
  std::string ledger_;
  DemoOptions options_;
  std::string self_;
  std::string zvsecurity_;
  // By order id, with the JSON its writer printed; not changed after RunWriters.
  std::map<int64_t, ordered_json> acknowledged_;
  std::vector<std::string> failures_;
};

}  // namespace

// Returns Verdict's status; a LedgerError from a step passes on to the caller.
int RunDemo(const std::string& directory, const DemoOptions& options) { return Demo(directory, options).Run(); }

}  // namespace zvledger
