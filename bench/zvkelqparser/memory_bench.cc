// Peak memory per query byte for 1 MiB queries: the parser's working heap
// (its own accounting) and the growth of the process's peak resident size,
// each measured in a child process of its own, next to sqlite3_prepare_v2 of
// an IN list as long as SQLite accepts. Apart from the timing program so
// that the parser it times is the shared library, as callers link it.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "catalogue.h"
#include "orders.h"
#include "zvkelqparser.h"

namespace {

// What one measured run reports from its child process.
struct MemoryFigures {
  int ok = 0;                    // the parse or prepare succeeded
  double working_bytes = 0;      // peak of the parser's working heap
  double resident_growth = 0;    // growth of the peak resident size
};

long PeakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss * 1024L;
}

// Runs `work` in a child (so that its peak resident size is its own).
MemoryFigures InChild(const std::function<MemoryFigures()>& work) {
  int pipe_ends[2];
  MemoryFigures figures;
  if (pipe(pipe_ends) != 0) return figures;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    const MemoryFigures result = work();
    const ssize_t written = write(pipe_ends[1], &result, sizeof result);
    _exit(written == sizeof result ? 0 : 1);
  }
  close(pipe_ends[1]);
  if (child > 0) {
    if (read(pipe_ends[0], &figures, sizeof figures) != sizeof figures) figures = MemoryFigures{};
    waitpid(child, nullptr, 0);
  }
  close(pipe_ends[0]);
  return figures;
}

MemoryFigures KelqMemory(const std::string& query) {
  return InChild([&] {
    MemoryFigures figures;
    KelqParserHandle* handle = zv::bench::MakeOrdersHandle();
    handle->heap->ResetPeak();
    const int32_t before = handle->heap->BytesInUse();
    const long resident = PeakResidentBytes();
    KelqStatement* chain = nullptr;
    figures.ok = ParseKelqQuery(handle, query.c_str(), &chain);
    figures.resident_growth = static_cast<double>(PeakResidentBytes() - resident);
    figures.working_bytes = handle->heap->PeakBytesInUse() - before;
    FreeKelqStatement(&chain);
    FreeKelqParserHandle(handle);
    return figures;
  });
}

MemoryFigures SqliteMemory(const std::string& sql) {
  return InChild([&] {
    MemoryFigures figures;
    sqlite3* db = zv::bench::MakeOrdersDatabase();
    const long resident = PeakResidentBytes();
    sqlite3_stmt* statement = nullptr;
    figures.ok = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) == SQLITE_OK;
    figures.resident_growth = static_cast<double>(PeakResidentBytes() - resident);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return figures;
  });
}

// `piece` repeated between `first` and `last` up to `length` bytes.
std::string Repeated(const std::string& first, const std::string& piece, const std::string& last, size_t length) {
  std::string text = first;
  while (text.size() + piece.size() + last.size() <= length) text += piece;
  return text + last;
}

void ReportMemoryPerByte() {
  const size_t length = KELQ_MAX_QUERY_LENGTH;  // the list stops at the most values a condition takes
  const struct {
    const char* label;
    std::string query;
  } shapes[] = {
      {"chain of statements", Repeated("", "{name(Smith..Taylor)qty(1..9)} in ", "qty(1..9)", length)},
      {"65535-value list", Repeated("name(", "ABCDEFGHIJKLMNO,", "X)", 65535 * 16)},
      {"one column over and over", Repeated("", "qty(1)", "", length)},
      {"SUM over and over", Repeated("", "SUM(qty)", "", length)},
  };
  char line[256];
  std::puts("peak memory per query byte, 1 MiB queries (target: a small multiple of the text):");
  for (const auto& shape : shapes) {
    const MemoryFigures f = KelqMemory(shape.query);
    const double n = static_cast<double>(shape.query.size());
    std::snprintf(line, sizeof line, "  kelq %-26s %s  working heap %6.2f B/B  process peak +%6.2f B/B",
                  shape.label, f.ok ? "parsed" : "failed", f.working_bytes / n, f.resident_growth / n);
    std::puts(line);
  }
  // SQLite refuses statements over 1,000,000 bytes by default.
  const std::string sql = Repeated("SELECT * FROM orders WHERE name IN (", "'ABCDEFGHIJKLMNO',", "'X')", 1000000);
  const MemoryFigures f = SqliteMemory(sql);
  std::snprintf(line, sizeof line, "  sqlite3_prepare_v2 IN list (%zu B)   %s  process peak +%6.2f B/B", sql.size(),
                f.ok ? "prepared" : "failed", f.resident_growth / static_cast<double>(sql.size()));
  std::puts(line);
}

}  // namespace

int main() {
  ReportMemoryPerByte();
  return 0;
}
