// Parsing typical five-condition queries: ParseKelqQuery + FreeKelqStatement
// against sqlite3_prepare_v2 + sqlite3_finalize of the same filter as a
// SELECT on an in-memory table with the same columns.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
  return zv::bench::RunWithRatios(argc, argv,
                                  {{"parse, ranges and pattern", "BM_KelqParse/0", "BM_SqlitePrepare/0", 1.0},
                                   {"parse, lists and literals", "BM_KelqParse/1", "BM_SqlitePrepare/1", 1.0},
                                   {"parse, aggregate expression", "BM_KelqParse/2", "BM_SqlitePrepare/2", 1.0}});
}
