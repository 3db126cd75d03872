// Parsing typical five-condition queries: ParseKelqQuery + FreeKelqStatement
// against sqlite3_prepare_v2 + sqlite3_finalize of the same filter as a
// SELECT on an in-memory table with the same columns.
//
// Beside them, peak memory per query byte for 1 MiB queries: the parser's
// working heap (its own accounting) and the growth of the process's peak
// resident size, each measured in a child process of its own, next to
// sqlite3_prepare_v2 of an IN list as long as SQLite accepts.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "catalogue.h"
#include "ratios.h"
#include "zvkelqparser.h"

namespace {

struct QueryPair {
  const char* kelq;
  const char* sql;
};

// The same five conditions in both languages.
const QueryPair kQueries[] = {
    {"name(Smith..Taylor)city(:*burg)amount(100..500)created(2019)qty(<50)",
     "SELECT * FROM orders WHERE name BETWEEN 'Smith' AND 'Taylor' AND city LIKE '%burg' AND amount BETWEEN 100 "
     "AND 500 AND created BETWEEN 20190101 AND 20191231 AND qty < 50"},
    {"name(Adams,Baker,Clark)amount(>1000.50)created(Q2/2019)qty(1..9)price(0.5..2.25)",
     "SELECT * FROM orders WHERE name IN ('Adams','Baker','Clark') AND amount > 1000.50 AND created BETWEEN "
     "20190401 AND 20190630 AND qty BETWEEN 1 AND 9 AND price BETWEEN 0.5 AND 2.25"},
    {"city('New York')name(:J*)qty(10..20&15..30)amount(<-5)SUM(amount*price)",
     "SELECT SUM(amount*price) FROM orders WHERE city = 'New York' AND name LIKE 'J%' AND qty BETWEEN 15 AND 20 "
     "AND amount < -5"},
};

struct Catalogue {
  const char* name;
  uint16_t type, size, scale;
  int32_t length;
  const char* sql_type;
};
const Catalogue kColumns[] = {
    {"name", 12, 20, 0, 20, "TEXT"},    {"city", 12, 16, 0, 16, "TEXT"},     {"amount", 17, 9, 2, 12, "NUMERIC"},
    {"created", 16, 8, 0, 8, "INTEGER"}, {"qty", 18, 6, 0, 6, "INTEGER"},    {"price", 19, 5, 2, 8, "NUMERIC"},
};

KelqParserHandle* MakeHandle() {
  KelqParserHandle* handle = AllocKelqParserHandle();
  for (const Catalogue& c : kColumns) {
    AddColumnToParser(handle, c.name, nullptr, c.type, c.size, c.scale, 0, c.length, 0, 0, 0);
  }
  return handle;
}

sqlite3* MakeDatabase() {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  std::string create = "CREATE TABLE orders (";
  for (size_t i = 0; i < std::size(kColumns); ++i) {
    create += std::string(i ? ", " : "") + kColumns[i].name + " " + kColumns[i].sql_type;
  }
  create += ")";
  sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
  return db;
}

void BM_KelqParse(benchmark::State& state) {
  KelqParserHandle* handle = MakeHandle();
  const QueryPair& query = kQueries[state.range(0)];
  for (auto _ : state) {
    KelqStatement* chain = nullptr;
    if (ParseKelqQuery(handle, query.kelq, &chain) != 1) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(chain);
    FreeKelqStatement(&chain);
  }
  FreeKelqParserHandle(handle);
}
BENCHMARK(BM_KelqParse)->DenseRange(0, 2);

void BM_SqlitePrepare(benchmark::State& state) {
  sqlite3* db = MakeDatabase();
  const QueryPair& query = kQueries[state.range(0)];
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, query.sql, -1, &statement, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
    benchmark::DoNotOptimize(statement);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_SqlitePrepare)->DenseRange(0, 2);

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
    KelqParserHandle* handle = MakeHandle();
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
    sqlite3* db = MakeDatabase();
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
  zv::bench::AddNote("peak memory per query byte, 1 MiB queries (target: a small multiple of the text):");
  for (const auto& shape : shapes) {
    const MemoryFigures f = KelqMemory(shape.query);
    const double n = static_cast<double>(shape.query.size());
    std::snprintf(line, sizeof line, "  kelq %-26s %s  working heap %6.2f B/B  process peak +%6.2f B/B",
                  shape.label, f.ok ? "parsed" : "failed", f.working_bytes / n, f.resident_growth / n);
    zv::bench::AddNote(line);
  }
  // SQLite refuses statements over 1,000,000 bytes by default.
  const std::string sql = Repeated("SELECT * FROM orders WHERE name IN (", "'ABCDEFGHIJKLMNO',", "'X')", 1000000);
  const MemoryFigures f = SqliteMemory(sql);
  std::snprintf(line, sizeof line, "  sqlite3_prepare_v2 IN list (%zu B)   %s  process peak +%6.2f B/B", sql.size(),
                f.ok ? "prepared" : "failed", f.resident_growth / static_cast<double>(sql.size()));
  zv::bench::AddNote(line);
}

}  // namespace

int main(int argc, char** argv) {
  ReportMemoryPerByte();
  return zv::bench::RunWithRatios(argc, argv,
                                  {{"parse, ranges and pattern", "BM_KelqParse/0", "BM_SqlitePrepare/0", 1.0},
                                   {"parse, lists and literals", "BM_KelqParse/1", "BM_SqlitePrepare/1", 1.0},
                                   {"parse, aggregate expression", "BM_KelqParse/2", "BM_SqlitePrepare/2", 1.0}});
}
