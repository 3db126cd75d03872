/*
 * Has several processes write to one log file at once and then checks that the file still agrees
 * with itself. RunDemo settles the paths, writes the configuration, opens and closes the log once
 * by itself, and only then forks the workers. Each worker runs Work with its own transaction cache
 * and sends back one text message through a pipe, so the processes share only the files on disk.
 * RunDemo collects the messages in the order the workers were started, and if none failed it reads
 * the log back and compares its header with the records found.
 */
#include "demo.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "file_checks.h"
#include "messages.h"
#include "printable.h"
#include "report.h"
#include "tool_config.h"
#include "zvtrans.h"

namespace zvts {
namespace {

using zv::tools::Printable;

// A step that failed: what was called and its result.
struct Failure {
  std::string what;
  uint32_t code = 0;
};

std::string Line(const Failure& f) { return f.what + ": " + Result(f.code); }

// The configuration every process of the demo reads. Entirety mode 3 gives
// every item a trailer and an id number; the id numbers come from the
// interlock that each process's transaction cache attaches to the file.
std::string ConfigText(const std::string& dir) {
  return "; written by zvts demo\n"
         "[Main]\n"
         "COM DB Path=" + dir + "\n"
         "[Configuration]\n"
         "Log Share Mode=0\n"
         "Entirety Mode=3\n"
         "[Event Setting]\n"
         "Log Open Table Event Mode=2\n"
         "Log Table Event With Thread ID=TRUE\n"
         "Log Table Event With Process ID=TRUE\n"
         "Log Row Event With Time=TRUE\n";
}

// Asks the library for the log path, so the caller must have allocated the transaction cache
// first. *out is set only on success and *failure only on failure.
bool LogPath(std::string* out, Failure* failure) {
  char path[512];
  uint32_t needed = 0;
  const uint32_t rc = zvTsGetLogPath(nullptr, 0, path, sizeof path, &needed);
  if (rc != 0) {
    *failure = {"zvTsGetLogPath", rc};
    return false;
  }
  *out = path;
  return true;
}

// One worker process: its own transaction cache, one table, open event,
// rows and close event. Appends what it did to *report.
bool Work(const std::string& config, int index, int rows, std::string* report, Failure* failure) {
  // This is the only early return: there is no cache to free yet. Later failures clear ok instead,
  // so that control still reaches the close and free calls at the end.
  if (const uint32_t rc = zvAllocTransCache(config.c_str()); rc != 0) {
    *failure = {"zvAllocTransCache", rc};
    return false;
  }
  std::string logPath;
  TsGlobalCfg global{};
  TsTBGlobalCfg events{};
  bool ok = LogPath(&logPath, failure);
  if (ok) {
    zvTsGetGlobalCfg(&global);
    zvTsGetTBGlobalCfg(&events);
  }
  uint32_t error = 0;
  SchemaList none{};
  TsHandle* handle = ok ? zvTsOpen(logPath.c_str(), &none, &global, &error) : nullptr;
  if (ok && handle == nullptr) {
    *failure = {"zvTsOpen " + logPath, error};
    ok = false;
  }
  // The table path is placed beside the log: /tmp/d/d.log and index 0 give /tmp/d/table0.dat.
  const std::string tablePath = logPath.substr(0, logPath.find_last_of('/') + 1) + "table" + std::to_string(index) + ".dat";
  TableOptions options{};
  // This relies on TableOptions starting with the same layout as TsTBGlobalCfg, so a change at the
  // start of either struct must be matched in the other. The remaining fields keep their zeroes
  // until they are set below.
  std::memcpy(&options, &events, sizeof events);  // the first seven bytes are the event settings
  // A borrowed pointer: tablePath is declared outside the blocks below and so outlives the table,
  // which is closed before the function returns.
  options.tablePath = tablePath.c_str();
  // Counted from 1, because the dump leaves out a class id of 0.
  options.classId = index + 1;
  TableHandle* table = nullptr;
  if (ok) {
    if (const uint32_t rc = zvTsOpenTable(handle, &options, &table); rc != 0) {
      *failure = {"zvTsOpenTable " + tablePath, rc};
      ok = false;
    }
  }
  char line[256];
  const int pid = static_cast<int>(getpid());
  if (ok) {
    std::snprintf(line, sizeof line, "process %d: opened table %s (table id %llu), open event logged\n", pid,
                  Printable(tablePath).c_str(), static_cast<unsigned long long>(table->tableId));
    *report += line;
  }
  // 0 stands for no row written yet. With rows at 0 the loop never runs and the report gives ids
  // from 0 to 0.
  uint64_t firstId = 0;
  uint64_t lastId = 0;
  for (int row = 0; ok && row < rows; ++row) {
    char data[64];
    // Even with three ten-digit numbers the text is 20 + 30 = 50 characters, so it fits in data
    // and length is the true number of bytes to copy.
    const int length = std::snprintf(data, sizeof data, "process %d table %d row %d", pid, index, row);
    // Rows 0, 1, 2, 3 get kinds 1, 2, 3, 1.
    const uint32_t kind = 1 + static_cast<uint32_t>(row % 3);  // insert, update, delete
    uint32_t at = 0;
    // An item is built in three steps: this call gives the total size and, in at, where the row
    // data belongs; zvTsSetItem lays the item out in the buffer; the memcpy then fills in the
    // text. A size of 0 counts as a failure, and the buffer is then left unused.
    const uint32_t size = zvTsGetItemSize(table, 2, kind, nullptr, static_cast<uint32_t>(length), &at);
    std::vector<uint8_t> buffer(size);
    Item item{};
    uint32_t rc = size == 0 ? ZVTS_INVALID_ARGUMENT
                            : zvTsSetItem(table, 2, kind, nullptr, 0, 0, static_cast<uint32_t>(length), buffer.data(),
                                          size, &item);
    if (rc == 0) {
      std::memcpy(buffer.data() + at, data, static_cast<size_t>(length));
      // The position is passed through the table handle, not the item, so it has to be updated
      // before each write.
      table->tablePosition = static_cast<uint64_t>(row);
      rc = zvTsWrite(table, &item);
    }
    if (rc != 0) {
      *failure = {"zvTsWrite", rc};
      ok = false;
      break;
    }
    if (firstId == 0) firstId = table->lastItemIdNumber;
    lastId = table->lastItemIdNumber;
  }
  if (ok) {
    std::snprintf(line, sizeof line, "process %d: wrote %d rows, item ids from %llu to %llu\n", pid, rows,
                  static_cast<unsigned long long>(firstId), static_cast<unsigned long long>(lastId));
    *report += line;
  }
  // Cleanup runs in the reverse order of opening, table, then log, then cache, and also after a
  // failure. The close line is reported only if everything before it went well.
  if (table != nullptr) {
    zvTsCloseTable(&table);
    if (ok) {
      std::snprintf(line, sizeof line, "process %d: closed table %s, close event logged\n", pid,
                    Printable(tablePath).c_str());
      *report += line;
    }
  }
  if (handle != nullptr) {
    // A close error is recorded only while ok is still true, so it can't replace the failure that
    // came first.
    if (const uint32_t rc = zvTsClose(&handle, &error); rc != 0 && ok) {
      *failure = {"zvTsClose", rc};
      ok = false;
    }
  }
  zvFreeTransCache();
  return ok;
}

// Forks a worker whose report (or failure) comes back through a pipe:
// "ok\n" followed by its lines, or "error CODE WHAT\n".
struct Worker {
  // A pid of -1 marks a worker that was not started; it then has no pipe to read and no process to
  // wait for.
  pid_t pid = -1;
  int output = -1;
};

Worker StartWorker(const std::string& config, int index, int rows) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  // Empties the stdio buffers, since fork would otherwise copy pending output into the child.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string report;
    Failure failure;
    const std::string message =
        Work(config, index, rows, &report, &failure) ? "ok\n" + report
                                                      : "error " + std::to_string(failure.code) + " " + failure.what + "\n";
    size_t done = 0;
    // write may accept only part of the message, so the loop goes on from the first byte not yet
    // sent.
    while (done < message.size()) {
      const ssize_t n = write(fds[1], message.data() + done, message.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // _exit skips the exit handlers and stdio buffers inherited from the parent. The status is 0
    // even when Work failed, because the outcome travels in the message.
    _exit(0);
  }
  // The parent must give up its write end: while any copy stays open, Drain would never see the
  // end of the pipe. It also keeps later workers from inheriting it.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return {};
  }
  return {pid, fds[0]};
}

// Reads until the worker's end of the pipe is closed, normally by its exit, and closes fd itself,
// so the caller must not use it again.
std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// The directory of the demo as an absolute path, without creating it: its
// own resolved path, or its parent's and its name. 0 or the system's code.
uint32_t Resolve(std::string dir, std::string* out) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  char resolved[PATH_MAX];
  if (realpath(dir.c_str(), resolved) != nullptr) {
    *out = resolved;
    return 0;
  }
  // Only a missing path goes on to the parent, which must itself exist. For /tmp/new with only
  // /tmp present, the result is /tmp joined with new; a parent of / adds no second slash.
  if (errno != ENOENT) return SystemResult(errno);
  if (realpath(DirectoryOf(dir).c_str(), resolved) == nullptr) return SystemResult(errno);
  const std::string parent = resolved;
  *out = parent + (parent == "/" ? "" : "/") + dir.substr(dir.find_last_of('/') + 1);
  return 0;
}

// Why a path is too long for the transaction cache's settings, or nothing.
std::string OverPathLimit(const std::string& path) {
  // The limit counts the terminator, so the longest path that passes has kPathLimit - 1 bytes.
  if (path.size() < kPathLimit) return {};
  return path + " is " + std::to_string(path.size()) + " bytes long, over the " + std::to_string(kPathLimit) +
         "-byte path limit of the transaction cache (" + std::to_string(kPathLimit - 1) +
         " bytes and the terminator)";
}

}  // namespace

int RunDemo(const std::string& dirArgument, const DemoOptions& options) {
  const std::string what = "cannot run the demo in " + dirArgument;
  if (const std::string problem = zv::tools::NotADirectory(dirArgument); !problem.empty()) return Fail(what, problem);
  std::string dir;
  if (const uint32_t rc = Resolve(dirArgument, &dir); rc != 0) return Fail(what, Result(rc));
  // The configuration and the database log the cache names (DIR/<name of
  // DIR>.log) must fit its settings; nothing is created before that is known.
  const std::string config = dir + "/ZvTrans.cfg";
  // Resolve gave an absolute path, so a slash is always found: /tmp/d becomes /tmp/d/d.log.
  const std::string databaseLog = dir + dir.substr(dir.find_last_of('/')) + ".log";
  for (const std::string& path : {config, databaseLog}) {
    if (const std::string problem = OverPathLimit(path); !problem.empty()) return Fail(what, problem);
  }
  // An existing directory is accepted, so the demo can be run in the same place again.
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return Fail(what, "mkdir " + dir + ": " + Result(SystemResult(errno)));
  {
    // The inner scope destroys the stream, which flushes and closes the file before
    // zvAllocTransCache reads it.
    std::ofstream out(config);
    out << ConfigText(dir);
    if (!out) return Fail(what, "cannot write " + config);
  }
  std::printf("wrote %s\n", Printable(config).c_str());

  // The parent lays out the database log first, then lets go of its cache:
  // every worker is a process of its own with its own cache.
  if (const uint32_t rc = zvAllocTransCache(config.c_str()); rc != 0) return Fail(what, Line({"zvAllocTransCache", rc}));
  std::string logPath;
  Failure failure;
  if (!LogPath(&logPath, &failure)) {
    zvFreeTransCache();
    return Fail(what, Line(failure));
  }
  TsGlobalCfg global{};
  zvTsGetGlobalCfg(&global);
  SchemaList none{};
  uint32_t error = 0;
  TsHandle* handle = zvTsOpen(logPath.c_str(), &none, &global, &error);
  if (handle == nullptr) {
    zvFreeTransCache();
    return Fail(what, Line({"zvTsOpen " + logPath, error}));
  }
  zvTsClose(&handle, &error);
  zvFreeTransCache();
  std::printf("transaction cache from %s: database log %s (entirety mode %u)\n", Printable(config).c_str(),
              Printable(logPath).c_str(),
              global.entiretyMode);
  std::printf("starting %d processes with %d rows each\n", options.processes, options.rows);
  std::fflush(stdout);

  std::vector<Worker> workers;
  // All workers are started before any is read from, so that they can write to the log at the same
  // time.
  for (int i = 0; i < options.processes; ++i) workers.push_back(StartWorker(config, i, options.rows));
  std::string firstError;
  for (size_t i = 0; i < workers.size(); ++i) {
    if (workers[i].pid < 0) {
      // Only the first error is kept, but the loop carries on so that every started worker is
      // still drained and waited for.
      if (firstError.empty()) firstError = "worker " + std::to_string(i) + " could not be started";
      continue;
    }
    // Draining comes before waitpid: a worker blocked on a full pipe could not exit, and the two
    // processes would wait for each other.
    const std::string text = Drain(workers[i].output);
    int status = 0;
    waitpid(workers[i].pid, &status, 0);
    if (text.rfind("ok\n", 0) == 0) {
      std::fputs(text.c_str() + 3, stdout);
    } else if (firstError.empty()) {
      // "error CODE WHAT"
      unsigned long code = 0;
      char call[512] = {0};
      // The scan takes the rest of the line, spaces included: "error 5 zvTsOpen /tmp/d/d.log"
      // gives code 5 and call "zvTsOpen /tmp/d/d.log". A worker that died before writing leaves
      // empty text, which matches nothing and falls to the other branch.
      if (std::sscanf(text.c_str(), "error %lu %511[^\n]", &code, call) == 2) {
        firstError = "worker " + std::to_string(i) + ": " + Line({call, static_cast<uint32_t>(code)});
      } else {
        firstError = "worker " + std::to_string(i) + " ended without a report";
      }
    }
  }
  if (!firstError.empty()) return Fail(what, firstError);

  FileReport report;
  if (const uint32_t rc = ReadReport(logPath, &report); rc != 0) return Fail(what, Line({"reading " + logPath, rc}));
  const RecordSummary& items = report.items;
  std::printf("%s: %llu items:", Printable(logPath).c_str(), static_cast<unsigned long long>(items.records));
  bool first = true;
  for (const auto& [kind, count] : items.byKind) {
    std::printf("%s %llu %s", first ? "" : ",", static_cast<unsigned long long>(count), KindName(kind));
    first = false;
  }
  std::printf("\n");
  const HeaderView& stats = report.header;
  std::printf("id numbers %llu..%llu %s; looseItemCount %u; lastItemOffset %llu (the last record is at %llu)\n",
              static_cast<unsigned long long>(items.firstIdNumber), static_cast<unsigned long long>(items.lastIdNumber),
              items.idsRise ? "rising in file order" : "NOT rising", stats.looseItemCount,
              static_cast<unsigned long long>(stats.lastItemOffset), static_cast<unsigned long long>(items.lastOffset));
  // The file is checked against itself, not against processes times rows: the walk must stop
  // exactly at the end of the data, the ids must rise, and the count and last offset in the header
  // must match the records found. Header updates lost between processes would show up here as a
  // difference.
  if (items.end != ZVTS_END_OF_DATA || !items.idsRise || stats.looseItemCount != items.records ||
      stats.lastItemOffset != items.lastOffset) {
    return Fail(what, "the log does not read back as written: " + Result(ZVTS_MALFORMED));
  }
  std::printf("every record reads back whole; see `zvts info %s`\n", Printable(logPath).c_str());
  return 0;
}

}  // namespace zvts
