// zvledger beside SQLite, one run, the same orders on both sides:
//   100,000 order adds: each an append of its own and both index inserts,
//   acknowledged alone, against SQLite inserts into a table with the same two
//   indexes (primary key id, an index on customer), each its own
//   transaction, WAL with synchronous=OFF and with NORMAL (targets: at least
//   2x the OFF rate). The adds are timed twice: whole (the row encoded, its
//   note encrypted, then the append and the index inserts) and as the
//   append and the index inserts alone (rows encoded beforehand);
//   a key-range query and a customer-pattern query over 100,000 orders
//   against the same SQLite queries reading every column (at least as fast),
//   as a reader who sees the notes (each decrypted) and as one who does not;
//   start-up: opening a compacted log of 1,000,000 orders and rebuilding
//   both indexes from it, against opening the SQLite database and reading
//   every row (at most 2x). Beside it, the rebuild's stages alone, which
//   overlap on three threads in the start-up: the snapshot read through its
//   cursor with every item decoded, nothing indexed; and the two trees
//   filled with the same keys, prebuilt, one after the other.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../common/ratios.h"
#include "../common/scratch_dir.h"
#include "Zentrova/Security/Cryptography/EncryptReadWriter.h"
#include "generate.h"
#include "ledger.h"
#include "query.h"

namespace {

using namespace zvledger;
namespace crypto = Zentrova::Security::Cryptography;

constexpr int kAdds = 100000;
constexpr int kQueryOrders = 100000;
constexpr int kStartupOrders = 1000000;
constexpr char kUser[] = "clerk";
constexpr char kPassword[] = "bench password";
constexpr char kRangeQuery[] = "id(50001..51000)";
constexpr char kPatternQuery[] = "customer(:acme*)";

const std::string& Scratch() {
  static const zv::bench::ScratchDir dir("zv_bench_ledger");
  return dir.path();
}

// A ledger made as init makes one; its security file written by the
// cryptography stand-in at a cheap scrypt cost (an open is timed in the
// start-up, not the key derivation).
std::string NewLedger(const std::string& name) {
  static int made = 0;
  if (made++ == 0) setenv("ZV_SECURITY_IDENTITY", "zvledger benchmark", 1);
  const std::string directory = Scratch() + "/" + name;
  std::filesystem::create_directories(directory);
  crypto::DataConfig config;
  config.UserList.push_back({kUser, kPassword, crypto::UserMode::Registered});
  config.Security.Options = crypto::SecurityOptions::Enabled;
  crypto::DataEncryptConfig cipher;
  cipher.ID = "notes";
  cipher.AlgoID = crypto::AlgorithmID::AES;
  std::mt19937 random(1);
  for (int i = 0; i < 32; ++i) cipher.Key.push_back(static_cast<uint8_t>(random()));
  for (int i = 0; i < 16; ++i) cipher.IV.push_back(static_cast<uint8_t>(random()));
  config.AlgorithmList.push_back(cipher);
  std::string error;
  if (!crypto::EncryptReadWriter::Write(SecurityFilePath(directory), "zvledger benchmark",
                                        crypto::DataEncryptHeader{zv::managed::DateTime(2024, 1, 1)}, config,
                                        crypto::ScryptCost{10, 8, 1}, &error))
    throw std::runtime_error(error);
  Grants grants;
  AddGrant(grants, kUser, AccessRight::Grade4);
  Ledger::Init(directory, kUser, kPassword, grants);
  return directory;
}

std::vector<Order> Orders(int count, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<Order> orders;
  orders.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) orders.push_back(RandomOrder(random));
  return orders;
}

// ---- SQLite --------------------------------------------------------------

struct Sqlite {
  explicit Sqlite(const std::string& path, const char* synchronous = "OFF") {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + path);
    Exec("PRAGMA journal_mode=WAL");
    Exec(std::string("PRAGMA synchronous=") + synchronous);
  }
  ~Sqlite() { sqlite3_close(db); }
  void Exec(const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
  }
  sqlite3* db = nullptr;
};

// The order table with the same two indexes.
void CreateOrders(Sqlite& sqlite) {
  sqlite.Exec(
      "CREATE TABLE orders(id INTEGER PRIMARY KEY, customer TEXT, placed TEXT, amount REAL, qty INTEGER, note TEXT);"
      "CREATE INDEX orders_customer ON orders(customer)");
}

void InsertOrders(Sqlite& sqlite, const std::vector<Order>& orders, benchmark::State* timed) {
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(sqlite.db, "INSERT INTO orders(customer, placed, amount, qty, note) VALUES(?,?,?,?,?)", -1,
                     &insert, nullptr);
  std::vector<std::string> placed;
  for (const Order& order : orders) placed.push_back(order.placed.ToString("yyyy-MM-dd HH:mm:ss"));
  std::vector<double> amounts;
  for (const Order& order : orders) amounts.push_back(std::stod(order.amount.ToString()));
  const auto run = [&] {
    for (size_t i = 0; i < orders.size(); ++i) {
      sqlite3_bind_text(insert, 1, orders[i].customer.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, placed[i].c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_double(insert, 3, amounts[i]);
      sqlite3_bind_int(insert, 4, orders[i].qty);
      sqlite3_bind_text(insert, 5, orders[i].note->c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(sqlite.db));
      sqlite3_reset(insert);
    }
  };
  if (timed == nullptr) {
    run();
  } else {
    for (auto _ : *timed) run();
  }
  sqlite3_finalize(insert);
}

// Every selected row with every column read, as a program that shows them.
struct SqliteRow {
  int64_t id;
  std::string customer, placed, note;
  double amount;
  int qty;
};

size_t ReadRows(sqlite3_stmt* statement, std::vector<SqliteRow>& rows) {
  rows.clear();
  while (sqlite3_step(statement) == SQLITE_ROW) {
    rows.push_back({sqlite3_column_int64(statement, 0),
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 2)),
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 5)),
                    sqlite3_column_double(statement, 3), sqlite3_column_int(statement, 4)});
  }
  sqlite3_reset(statement);
  return rows.size();
}

// ---- adds ----------------------------------------------------------------

void BM_LedgerAdd(benchmark::State& state) {
  const std::string directory = NewLedger("add");
  const std::vector<Order> orders = Orders(kAdds, 11);
  Ledger ledger(directory, kUser, kPassword);
  for (auto _ : state) {
    for (const Order& order : orders) benchmark::DoNotOptimize(ledger.Add(order));
  }
  state.counters["orders"] = static_cast<double>(ledger.Indexes().Count());
}

// The same adds with the rows encoded beforehand: the append and the two
// index inserts alone.
void BM_LedgerAppendAndIndex(benchmark::State& state) {
  const std::string directory = NewLedger("append");
  const std::vector<Order> orders = Orders(kAdds, 11);
  Ledger ledger(directory, kUser, kPassword);
  const RowCodec& codec = ledger.Codec();
  std::vector<std::vector<uint8_t>> rows;
  for (const Order& order : orders) {
    rows.emplace_back(static_cast<size_t>(codec.RowLength()));
    codec.Encode(order, ledger.NoteCipher(), rows.back());
  }
  TableWriter writer(ledger.Log(), ledger.Records().TablePath(), 1, kOrderTableName);
  OrderIndexes indexes(codec, ledger.Records().Keys());
  for (auto _ : state) {
    for (std::vector<uint8_t>& row : rows) {
      const auto id = static_cast<int64_t>(writer.Append(RowEvent::Insert, row));
      codec.SetId(row, id);
      indexes.Insert(row);
    }
  }
  state.counters["orders"] = static_cast<double>(indexes.Count());
}

void SqliteAdds(benchmark::State& state, const char* synchronous, const std::string& name) {
  const std::string path = Scratch() + "/" + name + ".db";
  Sqlite sqlite(path, synchronous);
  CreateOrders(sqlite);
  InsertOrders(sqlite, Orders(kAdds, 11), &state);
}

void BM_SqliteInsertSyncOff(benchmark::State& state) { SqliteAdds(state, "OFF", "insert_off"); }
void BM_SqliteInsertSyncNormal(benchmark::State& state) { SqliteAdds(state, "NORMAL", "insert_normal"); }

// For scale: the same inserts in one transaction, acknowledged together.
void BM_SqliteInsertOneTransaction(benchmark::State& state) {
  Sqlite sqlite(Scratch() + "/insert_batch.db");
  CreateOrders(sqlite);
  const std::vector<Order> orders = Orders(kAdds, 11);
  for (auto _ : state) {
    sqlite.Exec("BEGIN");
    InsertOrders(sqlite, orders, nullptr);
    sqlite.Exec("COMMIT");
  }
}

// ---- queries -------------------------------------------------------------

// 100,000 orders in a ledger and in SQLite, made once.
struct QueryData {
  QueryData() : directory(NewLedger("query")), sqlitePath(Scratch() + "/query.db") {
    const std::vector<Order> orders = Orders(kQueryOrders, 5);
    {
      Ledger ledger(directory, kUser, kPassword);
      for (const Order& order : orders) ledger.Add(order);
    }
    Sqlite sqlite(sqlitePath);
    CreateOrders(sqlite);
    sqlite.Exec("BEGIN");
    InsertOrders(sqlite, orders, nullptr);
    sqlite.Exec("COMMIT");
  }
  std::string directory;
  std::string sqlitePath;
};

const QueryData& Queries() {
  static const QueryData data;
  return data;
}

// As zvledger query answers it: parsed, evaluated, every row decoded (the
// note decrypted, unless the reader may not see it).
void LedgerQuery(benchmark::State& state, const char* text, bool notes) {
  Ledger ledger(Queries().directory, kUser, kPassword);
  DataEncryptor* cipher = notes ? ledger.NoteCipher() : nullptr;
  const QueryEngine engine(ledger.Codec(), true);
  const auto length = static_cast<size_t>(ledger.Codec().RowLength());
  size_t rows = 0;
  std::vector<Order> shown;
  for (auto _ : state) {
    const QueryResult result = engine.Run(text, ledger.Indexes(), cipher);
    shown.clear();
    for (const uint8_t* row : result.rows) shown.push_back(ledger.Codec().Decode(Row(row, length), cipher));
    rows = shown.size();
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void SqliteQuery(benchmark::State& state, const char* sql, int64_t low, int64_t high) {
  Sqlite sqlite(Queries().sqlitePath);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(sqlite.db, sql, -1, &statement, nullptr);
  std::vector<SqliteRow> rows;
  for (auto _ : state) {
    if (low != 0) {
      sqlite3_bind_int64(statement, 1, low);
      sqlite3_bind_int64(statement, 2, high);
    }
    ReadRows(statement, rows);
  }
  sqlite3_finalize(statement);
  state.counters["rows"] = static_cast<double>(rows.size());
}

// The orders of the query data were added in one run, so their ids are
// consecutive from the first.
int64_t FirstQueryId() {
  static const int64_t first = [] {
    Ledger ledger(Queries().directory, kUser, kPassword);
    int64_t id = 0;
    ledger.Indexes().ScanAll([&](const uint8_t* row) {
      id = ledger.Codec().Id(Row(row, static_cast<size_t>(ledger.Codec().RowLength())));
      return false;
    });
    return id;
  }();
  return first;
}

void BM_LedgerRangeQuery(benchmark::State& state) { LedgerQuery(state, kRangeQuery, true); }
void BM_LedgerRangeQueryMasked(benchmark::State& state) { LedgerQuery(state, kRangeQuery, false); }
void BM_SqliteRangeQuery(benchmark::State& state) {
  // The same 1000 orders: SQLite's ids count from 1, the ledger's from its first.
  (void)FirstQueryId();
  const int64_t offset = FirstQueryId() - 1;
  SqliteQuery(state, "SELECT id, customer, placed, amount, qty, note FROM orders WHERE id BETWEEN ? AND ?",
              50001 - offset, 51000 - offset);
}
void BM_LedgerPatternQuery(benchmark::State& state) { LedgerQuery(state, kPatternQuery, true); }
void BM_LedgerPatternQueryMasked(benchmark::State& state) { LedgerQuery(state, kPatternQuery, false); }
void BM_SqlitePatternQuery(benchmark::State& state) {
  SqliteQuery(state, "SELECT id, customer, placed, amount, qty, note FROM orders WHERE customer GLOB 'acme*'", 0, 0);
}

// ---- start-up ------------------------------------------------------------

struct StartupData {
  StartupData() : directory(NewLedger("startup")), sqlitePath(Scratch() + "/startup.db") {
    const std::vector<Order> orders = Orders(kStartupOrders, 3);
    {
      Ledger ledger(directory, kUser, kPassword);
      for (const Order& order : orders) ledger.Add(order);
      SnapshotHeader built{};
      ledger.Log().Compact(&built);
    }
    Sqlite sqlite(sqlitePath);
    CreateOrders(sqlite);
    sqlite.Exec("BEGIN");
    InsertOrders(sqlite, orders, nullptr);
    sqlite.Exec("COMMIT");
    sqlite.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::string directory;
  std::string sqlitePath;
};

const StartupData& Startup() {
  static const StartupData data;
  return data;
}

void BM_LedgerStartup(benchmark::State& state) {
  const std::string& directory = Startup().directory;
  std::unique_ptr<Ledger> ledger;
  for (auto _ : state) {
    // Start-up only: the previous ledger's teardown is not timed.
    state.PauseTiming();
    ledger.reset();
    state.ResumeTiming();
    ledger = std::make_unique<Ledger>(directory, kUser, kPassword);
  }
  state.counters["orders"] = static_cast<double>(ledger->Indexes().Count());
}

// The reading stage alone: the compacted log read through its snapshot
// cursor, every item decoded, nothing copied or indexed.
void BM_SnapshotReadOnly(benchmark::State& state) {
  const std::string& directory = Startup().directory;
  uint64_t items = 0;
  for (auto _ : state) {
    const TransactionCache cache(ConfigurationPath(directory));
    const LedgerLog log(cache.LogPath());
    items = 0;
    log.ReadRows([&](const LoggedRow& row) { items += row.row.size() != 0; });
  }
  state.counters["rows"] = static_cast<double>(items);
}

// The indexing stages alone: the two trees filled with the start-up's keys,
// prebuilt, each key copied into its tree as the indexes do.
void BM_IndexInsertsOnly(benchmark::State& state) {
  const std::vector<Order> orders = Orders(kStartupOrders, 3);
  std::vector<std::string> primary, secondary;
  for (size_t i = 0; i < orders.size(); ++i) {
    primary.push_back(NumberKey(static_cast<int64_t>(i) + 3, 19));
    secondary.push_back(orders[i].customer + std::string(24 - orders[i].customer.size(), ' ') + primary.back());
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto ids = std::make_unique<zBtree>(sizeof(void*));
    MemPool pool{};
    MemCreate(&pool, 1u << 20);
    BTree* customers = CreateTree(&pool, 0, sizeof(void*), 0, 0);
    state.ResumeTiming();
    for (size_t i = 0; i < primary.size(); ++i) {
      const void* row = &orders[i];
      ids->Insert(primary[i].data(), reinterpret_cast<char*>(&row));
      InsertTree(customers, secondary[i].c_str(), &row);
    }
    state.PauseTiming();
    DestroyTree(customers);
    MemDestroy(pool);
    ids.reset();
    state.ResumeTiming();
  }
}

void BM_SqliteFullRead(benchmark::State& state) {
  const std::string& path = Startup().sqlitePath;
  size_t rows = 0;
  for (auto _ : state) {
    Sqlite sqlite(path);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(sqlite.db, "SELECT id, customer, placed, amount, qty, note FROM orders", -1, &statement, nullptr);
    std::vector<SqliteRow> read;
    read.reserve(kStartupOrders);
    rows = ReadRows(statement, read);
    sqlite3_finalize(statement);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

BENCHMARK(BM_LedgerAdd)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LedgerAppendAndIndex)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsertSyncOff)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsertSyncNormal)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsertOneTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LedgerRangeQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LedgerRangeQueryMasked)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteRangeQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LedgerPatternQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LedgerPatternQueryMasked)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqlitePatternQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LedgerStartup)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotReadOnly)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexInsertsOnly)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteFullRead)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const std::string once = "/iterations:1";
  const std::string thrice = "/iterations:3";
  const zv::bench::RatioTarget targets[] = {
      {"100k adds, whole / SQLite synchronous=OFF", "BM_LedgerAdd" + once, "BM_SqliteInsertSyncOff" + once, 0.5},
      {"100k appends + index inserts / sync=OFF", "BM_LedgerAppendAndIndex" + once, "BM_SqliteInsertSyncOff" + once,
       0.5},
      {"100k adds, whole / SQLite synchronous=NORMAL", "BM_LedgerAdd" + once, "BM_SqliteInsertSyncNormal" + once, 0},
      {"100k adds, whole / SQLite one transaction", "BM_LedgerAdd" + once, "BM_SqliteInsertOneTransaction" + once, 0},
      {"key-range query (1000 rows) / SQLite", "BM_LedgerRangeQuery", "BM_SqliteRangeQuery", 1.0},
      {"  the same, notes masked / SQLite", "BM_LedgerRangeQueryMasked", "BM_SqliteRangeQuery", 0},
      {"customer-pattern query / SQLite GLOB", "BM_LedgerPatternQuery", "BM_SqlitePatternQuery", 1.0},
      {"  the same, notes masked / SQLite GLOB", "BM_LedgerPatternQueryMasked", "BM_SqlitePatternQuery", 0},
      {"start-up, 1M orders / SQLite full read", "BM_LedgerStartup" + thrice, "BM_SqliteFullRead" + thrice, 2.0},
      {"  stage alone: snapshot read / SQLite", "BM_SnapshotReadOnly" + thrice, "BM_SqliteFullRead" + thrice, 0},
      {"  stage alone: both trees' inserts / SQLite", "BM_IndexInsertsOnly" + thrice, "BM_SqliteFullRead" + thrice, 0},
  };
  return zv::bench::RunWithRatios(argc, argv, {std::begin(targets), std::end(targets)});
}
