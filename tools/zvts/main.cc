// zvts: create, describe and exercise Ts files of the zvtrans library.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/result_names.h"
#include "demo.h"
#include "inspect.h"
#include "report.h"
#include "rewrite.h"
#include "salvage.h"
#include "stress.h"
#include "zvtrans.h"

namespace {

constexpr char kUsage[] =
    "usage: zvts COMMAND [ARGUMENTS]\n"
    "\n"
    "commands:\n"
    "  create FILE          create a new Ts file with the default configuration\n"
    "                       (entirety mode 3, no schemas)\n"
    "  demo DIR [--processes N] [--rows M]\n"
    "                       write DIR/ZvTrans.cfg, then let N processes (default 3)\n"
    "                       each allocate the transaction cache, open a table on the\n"
    "                       database log, log its open event, M rows (default 4) and\n"
    "                       its close event; print what they did and check the log\n"
    "  info FILE [--json]   print the header sections, settings, statistics, block A's\n"
    "                       schemas and a count of the items\n"
    "  dump FILE [--json] [--from ID] [--kind K] [--follow] [--snapshots]\n"
    "                       print every loose item decoded, one line each (offset,\n"
    "                       id number, kind, table, fields; --json: one object per\n"
    "                       line), from the item at offset ID, only kind K (a number\n"
    "                       or a name such as row-insert); --follow keeps printing\n"
    "                       items as they are appended until interrupted;\n"
    "                       --snapshots first prints each snapshot, its pages and\n"
    "                       their items (offsets within the page)\n"
    "  snapshot FILE [--count N] [--name S] [--page-size B] [--no-compress]\n"
    "                       fold the first N loose items (default: all) into a new\n"
    "                       snapshot of compressed pages of B bytes (default 10 MiB)\n"
    "  truncate FILE ID     cut the file back to the loose item at offset ID (0: the\n"
    "                       first), dropping it and every item after it\n"
    "  verify FILE [--json] check the header, the schema chain and every record;\n"
    "                       exit 1 with the first damaged offset and its result code,\n"
    "                       2 when the file cannot be opened or read at all\n"
    "  salvage FILE OUT     write the new Ts file OUT with FILE's settings, schemas and\n"
    "                       every whole item before the first damage; say what was\n"
    "                       dropped (offset, bytes, why)\n"
    "  stress DIR [--processes N] [--seconds S] [--rounds R] [--kill] [--seed X]\n"
    "                       crash test: rounds of N processes (default 4) writing,\n"
    "                       reading and stepping on two Ts files in DIR for S seconds\n"
    "                       (default 20) or R rounds; --kill SIGKILLs some of them in\n"
    "                       every round; both files are checked after every round;\n"
    "                       exit 1 on the first fault with the seed that repeats it\n"
    "  --help               print this text\n"
    "\n"
    "Exit status: 0 on success, 1 on an error (a one-line message names the result code).\n";

int Fail(const std::string& line) {
  std::fprintf(stderr, "zvts: %s\n", line.c_str());
  return 1;
}

int Usage(const std::string& problem) {
  std::fprintf(stderr, "zvts: %s (result 102, invalid argument); see zvts --help\n", problem.c_str());
  return 1;
}

// The settings a ZvTrans.cfg without keys gives.
TsGlobalCfg DefaultGlobalCfg() {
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

int Create(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && info.st_size != 0) {
    return Fail("create " + path + ": " + zv::trans::DescribeResult(ZVTS_EXISTS));
  }
  const TsGlobalCfg options = DefaultGlobalCfg();
  SchemaList none{};
  uint32_t error = 0;
  TsHandle* handle = zvTsOpen(path.c_str(), &none, &options, &error);
  if (handle == nullptr) return Fail("zvTsOpen " + path + " failed: " + zv::trans::DescribeResult(error));
  if (const uint32_t rc = zvTsClose(&handle, &error); rc != 0) {
    return Fail("zvTsClose " + path + " failed: " + zv::trans::DescribeResult(rc));
  }
  uint64_t size = 0;
  if (stat(path.c_str(), &info) == 0) size = static_cast<uint64_t>(info.st_size);
  std::printf("created %s: %llu header bytes, entirety mode %u, room for 20 schemas\n", path.c_str(),
              static_cast<unsigned long long>(size), options.entiretyMode);
  return 0;
}

int Info(const std::string& path, bool json) {
  zvts::FileReport report;
  if (const uint32_t rc = zvts::ReadReport(path, &report); rc != 0) {
    return Fail("info " + path + ": " + zv::trans::DescribeResult(rc));
  }
  const std::string text = json ? zvts::JsonReport(report) : zvts::TextReport(report);
  std::fputs(text.c_str(), stdout);
  return 0;
}

// The arguments of a command that takes one FILE and --json.
bool OneFileAndJson(const std::vector<std::string>& args, std::string* path, bool* json) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json") {
      *json = true;
    } else if (path->empty()) {
      *path = args[i];
    } else {
      return false;
    }
  }
  return !path->empty();
}

bool PositiveNumber(const char* text, int* out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 64) return false;
  *out = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("no command given");
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "create") {
    if (args.size() != 2) return Usage("create takes one FILE");
    return Create(args[1]);
  }
  if (command == "stress") return zvts::StressCommand(args);
  if (command == "salvage") {
    if (args.size() != 3) return Usage("salvage takes FILE and OUT");
    return zvts::SalvageCommand(args[1], args[2]);
  }
  if (command == "info" || command == "verify") {
    std::string path;
    bool json = false;
    if (!OneFileAndJson(args, &path, &json)) return Usage(command + " takes one FILE");
    return command == "info" ? Info(path, json) : zvts::Verify(path, json);
  }
  if (command == "dump") {
    std::string path;
    zvts::DumpOptions options;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--json") {
        options.json = true;
      } else if (args[i] == "--follow") {
        options.follow = true;
      } else if (args[i] == "--snapshots") {
        options.snapshots = true;
      } else if (args[i] == "--from" && i + 1 < args.size()) {
        char* end = nullptr;
        options.from = std::strtoull(args[++i].c_str(), &end, 10);
        if (*end != '\0' || args[i].empty()) return Usage("--from takes an item offset");
      } else if (args[i] == "--kind" && i + 1 < args.size()) {
        options.kind = zvts::KindByName(args[++i]);
        if (options.kind == 0) return Usage("--kind takes a kind number or name, not '" + args[i] + "'");
      } else if (path.empty() && args[i].rfind("--", 0) != 0) {
        path = args[i];
      } else {
        return Usage("dump takes one FILE and the options --json, --from ID, --kind K, --follow, --snapshots");
      }
    }
    if (path.empty()) return Usage("dump takes one FILE");
    return zvts::Dump(path, options);
  }
  if (command == "snapshot") {
    std::string path;
    zvts::SnapshotCommand snapshot;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--count" && i + 1 < args.size()) {
        char* end = nullptr;
        const long value = std::strtol(args[++i].c_str(), &end, 10);
        if (*end != '\0' || args[i].empty() || value == 0 || value < INT32_MIN || value > INT32_MAX) {
          return Usage("--count takes a non-zero number (negative: every loose item)");
        }
        snapshot.count = static_cast<int32_t>(value);
      } else if (args[i] == "--name" && i + 1 < args.size()) {
        snapshot.name = args[++i];
        if (snapshot.name.size() > 31) return Usage("--name takes at most 31 bytes");
      } else if (args[i] == "--page-size" && i + 1 < args.size()) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(args[++i].c_str(), &end, 10);
        if (*end != '\0' || args[i].empty() || value == 0 || value > UINT32_MAX) {
          return Usage("--page-size takes a number of bytes");
        }
        snapshot.pageSize = static_cast<uint32_t>(value);
      } else if (args[i] == "--no-compress") {
        snapshot.compress = false;
      } else if (path.empty() && args[i].rfind("--", 0) != 0) {
        path = args[i];
      } else {
        return Usage("snapshot takes one FILE and the options --count N, --name S, --page-size B, --no-compress");
      }
    }
    if (path.empty()) return Usage("snapshot takes one FILE");
    return zvts::Snapshot(path, snapshot);
  }
  if (command == "truncate") {
    if (args.size() != 3) return Usage("truncate takes FILE and ID");
    char* end = nullptr;
    const uint64_t id = std::strtoull(args[2].c_str(), &end, 10);
    if (*end != '\0' || args[2].empty() || args[2][0] == '-') return Usage("truncate takes an item offset as ID");
    return zvts::Truncate(args[1], id);
  }
  if (command == "demo") {
    std::string dir;
    zvts::DemoOptions options;
    for (size_t i = 1; i < args.size(); ++i) {
      if ((args[i] == "--processes" || args[i] == "--rows") && i + 1 < args.size()) {
        int* target = args[i] == "--processes" ? &options.processes : &options.rows;
        if (!PositiveNumber(args[i + 1].c_str(), target)) return Usage(args[i] + " takes a number from 1 to 64");
        ++i;
      } else if (dir.empty()) {
        dir = args[i];
      } else {
        return Usage("demo takes one DIR");
      }
    }
    if (dir.empty()) return Usage("demo takes one DIR");
    return zvts::RunDemo(dir, options);
  }
  return Usage("unknown command '" + command + "'");
}
