// zvts: create, describe and exercise Ts files of the zvtrans library.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "command_line.h"
#include "demo.h"
#include "file_checks.h"
#include "inspect.h"
#include "messages.h"
#include "printable.h"
#include "report.h"
#include "rewrite.h"
#include "salvage.h"
#include "stress.h"
#include "zvtrans.h"

namespace {

using zv::tools::AddNumber;
using zv::tools::Printable;

constexpr char kDescription[] =
    "zvts creates, inspects and exercises Ts files of the zvtrans library. It\n"
    "reads and writes them only through the library's public calls, as any\n"
    "other program would (a failing read appends a record to the directory's\n"
    "failure log). Every --json output is valid UTF-8: bytes of the file that\n"
    "are not (a damaged name, say) are written as \\u00XX; in text output,\n"
    "bytes that are not printable are written as \\xHH.";

constexpr char kExitStatuses[] =
    "  0  done; verify: the file is whole\n"
    "  1  failed, with one line \"zvts: what failed: why\" on standard error that\n"
    "     names the library's result code (\"zvts: cannot open x.log: result 2\n"
    "     (file not found)\"); verify: the file is damaged (the line on standard\n"
    "     output names the first damaged offset); stress: a fault was found\n"
    "  2  bad usage (an unknown option, a missing or extra argument, a number\n"
    "     out of its range), said in one line on standard error\n"
    "  3  verify: FILE cannot be opened or read at all (which says nothing of\n"
    "     its bytes)\n"
    "Options are never taken for file names: \"--\" ends them (zvts create --\n"
    "--odd-name.log).";

// Repeats, with hyphens for spaces, the fifteen names KindName returns; a kind named there but not
// added here would be accepted by --kind and missing from its help.
constexpr char kKinds[] =
    "a kind number (1 to 127) or one of the names row-insert, row-update,\n"
    "row-delete, table-open, table-event-5, table-event-6, table-event-7,\n"
    "table-close, table-open-with-content, table-by-path, row-event-11,\n"
    "table-event-12, process-start, process-statistics, schema-item";

// The settings a ZvTrans.cfg without keys gives.
TsGlobalCfg DefaultGlobalCfg() {
  // The braces zero the structure first, so a member not assigned below is 0 rather than
  // indeterminate.
  TsGlobalCfg options{};
  options.logShareMode = 0;
  options.fixedWordA = 0;
  options.fixedWordB = 1;
  options.dateSuffix = 0;
  options.entiretyMode = 3;
  options.fixedSize = 10240;
  options.readWithoutLock = 1;
  return options;
}

// A FILE argument that is there but is not a regular file (a FIFO, device
// or directory) is refused before the library opens it.
bool RegularOrMissing(const std::string& path, const std::string& what, int* status) {
  // NotARegularFile answers with the reason as text, empty when the path may go on to the library.
  // A missing file passes and is left to the caller; *status is written only on refusal.
  const std::string problem = zv::tools::NotARegularFile(path);
  if (problem.empty()) return true;
  *status = zvts::Fail(what + " " + path, problem);
  return false;
}

int Create(const std::string& path) {
  const std::string what = "cannot create " + path;
  int status = 0;
  if (!RegularOrMissing(path, "cannot create", &status)) return status;
  struct stat info;
  // Only a file that already holds bytes is refused here, with the library's own code; a missing
  // one (stat fails) and an empty one both go on to zvTsOpen. The check has to come before the
  // open, so that existing content is not handed to the creating call.
  if (stat(path.c_str(), &info) == 0 && info.st_size != 0) return zvts::Fail(what, zvts::Result(ZVTS_EXISTS));
  const TsGlobalCfg options = DefaultGlobalCfg();
  SchemaList none{};
  uint32_t error = 0;
  TsHandle* handle = zvTsOpen(path.c_str(), &none, &options, &error);
  if (handle == nullptr) return zvts::Fail(what, zvts::Result(error));
  // The handle is closed before the file is measured, and a failing close fails the command, so
  // "created" is printed only after both calls succeeded.
  if (const uint32_t rc = zvTsClose(&handle, &error); rc != 0) return zvts::Fail(what, zvts::Result(rc));
  uint64_t size = 0;
  // This command adds no schema or item, so the length after the close is reported as the
  // header's. If stat fails, the line shows 0 and the command still succeeds.
  if (stat(path.c_str(), &info) == 0) size = static_cast<uint64_t>(info.st_size);
  std::printf("created %s: %llu header bytes, entirety mode %u, room for 20 schemas\n", Printable(path).c_str(),
              static_cast<unsigned long long>(size), options.entiretyMode);
  return 0;
}

int Info(const std::string& path, bool json) {
  int status = 0;
  if (!RegularOrMissing(path, "cannot read", &status)) return status;
  zvts::FileReport report;
  if (const uint32_t rc = zvts::ReadReport(path, &report); rc != 0) {
    return zvts::Fail("cannot read " + path, zvts::Result(rc));
  }
  // The report is built as one string before anything is printed, so a failed read leaves standard
  // output empty.
  const std::string text = json ? zvts::JsonReport(report) : zvts::TextReport(report);
  std::fputs(text.c_str(), stdout);
  return 0;
}

// What the command line gives the commands.
struct Arguments {
  // One object serves all subcommands: options are bound to the addresses of these members, so it
  // must stay in place from the Add functions until the chosen command has run. file is shared by
  // the commands that take FILE, which works because one command runs per call.
  std::string file, out, dir;
  // Set by info and verify; dump has its own flag in dump.json.
  bool json = false;
  uint64_t id = 0;
  // Kept as typed; main turns it into dump.kind after parsing.
  std::string kind;
  zvts::DumpOptions dump;
  zvts::SnapshotCommand snapshot;
  zvts::DemoOptions demo;
  zvts::StressOptions stress;
};

CLI::App* Command(CLI::App& app, const std::string& name, const std::string& description) {
  return zv::tools::CommandLine::AddCommand(app, name, description);
}

CLI::Option* AddFile(CLI::App* command, std::string* file, const std::string& description) {
  return command->add_option("FILE", *file, description)->required()->type_name("");
}

CLI::App* AddCreate(CLI::App& app, Arguments& a) {
  CLI::App* c = Command(app, "create",
                        "create a new Ts file with the default configuration (entirety mode 3:\n"
                        "trailers and id numbers; no schemas; room for 20)");
  AddFile(c, &a.file, "the new Ts file (an empty file is filled in)");
  return c;
}

CLI::App* AddDemo(CLI::App& app, Arguments& a) {
  CLI::App* c = Command(app, "demo",
                        "write DIR/ZvTrans.cfg (created when missing), then let N processes each\n"
                        "allocate the transaction cache, open a table on the database log DIR/<name\n"
                        "of DIR>.log, log its open event, M rows (insert, update, delete in turn) and\n"
                        "its close event; print what they did and check that the log reads back\n"
                        "whole. The configuration file and the database log paths are at most 259\n"
                        "bytes long (the transaction cache's 260-byte path limit).");
  c->add_option("DIR", a.dir, "the directory of the demo")->required()->type_name("");
  // The defaults in these help texts are words only: without the option the member keeps the value
  // DemoOptions gave it, so the two have to be changed together.
  AddNumber(*c, "--processes", &a.demo.processes, "writing processes, default 3", 1, 64, "N");
  AddNumber(*c, "--rows", &a.demo.rows, "rows each process writes, default 4", 1, 64, "M");
  return c;
}

// A command that reads FILE and prints text or, with --json, JSON.
CLI::App* AddReader(CLI::App& app, const std::string& name, const std::string& description, Arguments& a) {
  CLI::App* c = Command(app, name, description);
  AddFile(c, &a.file, "the Ts file");
  c->add_flag("--json", a.json, "one JSON object instead of text");
  return c;
}

CLI::App* AddDump(CLI::App& app, Arguments& a) {
  CLI::App* c = Command(app, "dump",
                        "print every loose item decoded, one line each (offset, id number, kind,\n"
                        "table, fields; a kind without a field layout as \"other\"), and with\n"
                        "--snapshots first each snapshot, its pages and their items (offsets within\n"
                        "the page)");
  AddFile(c, &a.file, "the Ts file");
  c->add_flag("--json", a.dump.json, "one JSON object per line");
  AddNumber(*c, "--from", &a.dump.from, "start at the loose item at offset ID; 0, the default: the first", uint64_t{0},
            UINT64_MAX, "ID");
  c->add_option("--kind", a.kind, std::string("only items of kind K: ") + kKinds)
      ->type_name("K")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // A CLI11 validator accepts by returning an empty string and refuses by returning the
            // message. KindByName gives 0 for no match, so "128" or "rows" stops at parsing and
            // main never gets a kind it cannot convert.
            return zvts::KindByName(text) != 0 ? "" : "\"" + text + "\" is no kind (a number from 1 to 127 or a name)";
          },
          ""));
  c->add_flag("--follow", a.dump.follow, "keep printing items as they are appended, until interrupted");
  c->add_flag("--snapshots", a.dump.snapshots, "the snapshots first: their pages and items");
  return c;
}

CLI::App* AddSnapshot(CLI::App& app, Arguments& a) {
  CLI::App* c = Command(app, "snapshot", "fold the first N loose items into a new snapshot of pages of B bytes");
  AddFile(c, &a.file, "the Ts file");
  // The range must let negatives through, since they mean every loose item, so 0 in the middle is
  // refused by a second check on the argument's text.
  AddNumber(*c, "--count", &a.snapshot.count, "items to fold, not 0; negative, the default: every loose item",
            INT32_MIN, INT32_MAX, "N")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string { return text == "0" ? "0 items cannot be folded" : ""; }, ""));
  // The limit counts bytes, not characters: sixteen two-byte UTF-8 letters are 32 bytes and are
  // refused.
  c->add_option("--name", a.snapshot.name, "the snapshot's name, at most 31 bytes")
      ->type_name("S")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string { return text.size() <= 31 ? "" : "a name is at most 31 bytes long"; },
          ""));
  // The lower bound keeps 0 from being typed, a value zvts::Snapshot replaces with 10485760 (10 *
  // 1024 * 1024).
  AddNumber(*c, "--page-size", &a.snapshot.pageSize, "page size in bytes, default 10485760", uint32_t{4096}, UINT32_MAX,
            "B");
  // The flag is the negative of the member it controls, so a callback clears compress when the
  // flag is given; without it the member keeps its initial value.
  c->add_flag(
      "--no-compress", [&a](int64_t) { a.snapshot.compress = false; }, "store the pages uncompressed");
  return c;
}

CLI::App* AddTruncate(CLI::App& app, Arguments& a) {
  CLI::App* c = Command(app, "truncate",
                        "cut the file back to the loose item at offset ID, dropping it and every item\nafter it");
  AddFile(c, &a.file, "the Ts file");
  // Required, so 0, which drops every loose item, has to be typed and is not what leaving the
  // argument out means.
  AddNumber(*c, "ID", &a.id, "the offset of a loose item; 0: the first", uint64_t{0}, UINT64_MAX, "")->required();
  return c;
}

CLI::App* AddSalvage(CLI::App& app, Arguments& a) {
  CLI::App* c = Command(app, "salvage",
                        "write the new Ts file OUT with FILE's settings, schemas, whole snapshots and\n"
                        "every whole loose item before the first damage; say on one line what was\n"
                        "dropped (offset, bytes, result code)");
  AddFile(c, &a.file, "the damaged Ts file (read only)");
  c->add_option("OUT", a.out, "the new Ts file (must not exist, or be empty)")->required()->type_name("");
  return c;
}

CLI::App* AddStress(CLI::App& app, Arguments& a) {
  CLI::App* c = Command(app, "stress",
                        "crash test: rounds of N processes writing, reading, stepping, building\n"
                        "snapshots and truncating on two Ts files (entirety modes 1 and 3) in DIR,\n"
                        "for S seconds or R rounds; --kill SIGKILLs some of them in every round.\n"
                        "Both files are checked after every round through every reader. DIR must\n"
                        "be new or empty. Prints one summary line; exits 1 on the first fault, with\n"
                        "the seed that repeats it");
  c->add_option("DIR", a.stress.dir, "the directory of the test files (created when missing)")
      ->required()
      ->type_name("");
  AddNumber(*c, "--processes", &a.stress.processes, "processes in a round, default 4", 1, 64, "N");
  c->add_option("--seconds", a.stress.seconds, "how long to run, default 20 (0.1 to 10000000)")
      ->type_name("S")
      ->check(zv::tools::Seconds(0.1, 1e7));
  AddNumber(*c, "--rounds", &a.stress.rounds, "rounds to run instead of a time", uint64_t{1}, uint64_t{1'000'000'000},
            "R");
  c->add_flag("--kill", a.stress.kill, "SIGKILL processes at random moments");
  AddNumber(*c, "--seed", &a.stress.seed, "the seed of the random choices; default: from the clock", uint64_t{1},
            UINT64_MAX, "X");
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  zv::tools::CommandLine line("zvts", kDescription, kExitStatuses);
  CLI::App& app = line.app();
  // Exactly one subcommand must be given; the chain of tests below relies on it.
  app.require_subcommand(1);
  Arguments a;
  CLI::App* create = AddCreate(app, a);
  CLI::App* demo = AddDemo(app, a);
  CLI::App* info = AddReader(app, "info",
                             "print the header sections, settings, statistics, block A's schemas and a\n"
                             "summary of the loose items",
                             a);
  CLI::App* dump = AddDump(app, a);
  CLI::App* verify = AddReader(app, "verify",
                               "check the header, the schema chain, every snapshot (each page through its\n"
                               "cursor, its item count checked) and every loose record; print one line:\n"
                               "whole, or the first damaged offset and its result code",
                               a);
  CLI::App* snapshot = AddSnapshot(app, a);
  CLI::App* truncate = AddTruncate(app, a);
  CLI::App* salvage = AddSalvage(app, a);
  CLI::App* stress = AddStress(app, a);
  // A value here ends the run with that status before a command has touched a file; an empty
  // optional means the arguments are parsed and checked.
  if (const std::optional<int> status = line.Parse(argc, argv)) return *status;

  int status = 0;
  // A CLI::App converts to true when its subcommand was parsed. The commands up to salvage come
  // before the shared FILE check because create and info make it themselves, demo and stress take
  // a directory, and salvage has two paths to check.
  if (*create) return Create(a.file);
  if (*demo) return zvts::RunDemo(a.dir, a.demo);
  if (*info) return Info(a.file, a.json);
  if (*stress) return zvts::Stress(a.stress);
  if (*salvage) {
    // The || stops at the first refusal, so one line is printed and status belongs to it. OUT may
    // be missing, which RegularOrMissing lets pass.
    if (!RegularOrMissing(a.file, "cannot salvage", &status) ||
        !RegularOrMissing(a.out, "cannot salvage into", &status)) {
      return status;
    }
    return zvts::SalvageCommand(a.file, a.out);
  }
  // Fail has already printed its line; only the exit status differs for verify, where 1 would
  // claim damage in a file whose bytes were not read.
  if (!RegularOrMissing(a.file, "cannot read", &status)) return *verify ? zvts::kVerifyCannotOpen : status;
  if (*verify) return zvts::Verify(a.file, a.json);
  if (*dump) {
    // An empty string means --kind was not given and leaves dump.kind at 0, every kind. Otherwise
    // the validator has already accepted the text: "table-open" becomes 4 here.
    if (!a.kind.empty()) a.dump.kind = zvts::KindByName(a.kind);
    return zvts::Dump(a.file, a.dump);
  }
  if (*snapshot) return zvts::Snapshot(a.file, a.snapshot);
  if (*truncate) return zvts::Truncate(a.file, a.id);
  // All nine commands return above; a newly registered one needs its own branch before this line.
  return zv::tools::kExitUsage;
}
