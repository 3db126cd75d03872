// Parsing typical five-condition queries: ParseKelqQuery + FreeKelqStatement
// against sqlite3_prepare_v2 + sqlite3_finalize of the same filter as a
// SELECT on an in-memory table with the same columns. The parser is the
// shared library a caller links; its memory per query byte is measured by
// memory_bench.cc, which needs the library's insides.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "orders.h"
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

void BM_KelqParse(benchmark::State& state) {
  KelqParserHandle* handle = zv::bench::MakeOrdersHandle();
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
  sqlite3* db = zv::bench::MakeOrdersDatabase();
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
