// The ledger's Ts file, on the road of one table change: the transaction
// cache from the ledger directory's ZvTrans.cfg, the log path the cache
// names, the file, a table handle whose open and close events frame the
// row changes, and one item per insert, update or delete. Reading back goes
// through the snapshots' cursors, then the loose items in page batches (or
// one step at a time, the second road a check takes).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "row.h"
#include "zvtrans.h"

namespace zvledger {

// The ledger directory's configuration file and what a new ledger writes
// into it.
std::string ConfigurationPath(const std::string& directory);
void WriteConfiguration(const std::string& directory);

// The process's transaction cache; one per process, for its whole life.
class TransactionCache {
 public:
  explicit TransactionCache(const std::string& configurationPath);
  ~TransactionCache();
  TransactionCache(const TransactionCache&) = delete;
  TransactionCache& operator=(const TransactionCache&) = delete;

  // The database log the configuration names (zvTsGetLogPath).
  std::string LogPath() const;
};

// Row events are the item kinds 1 to 3.
enum class RowEvent : uint8_t { Insert = 1, Update = 2, Delete = 3 };

struct LoggedRow {
  RowEvent event;
  uint64_t itemIdNumber;  // an insert's order id
  uint64_t itemId;        // where the item was read: its offset, or its place in a snapshot page
  Row row;
};
using LoggedRowVisitor = std::function<void(const LoggedRow&)>;

// What a read of the whole log met.
struct ItemCounts {
  uint64_t snapshotItems = 0;
  uint64_t looseItems = 0;
  uint64_t inserts = 0;
  uint64_t updates = 0;
  uint64_t deletes = 0;
  uint64_t tableEvents = 0;  // table opened and closed
  uint64_t otherItems = 0;
};

struct SnapshotFacts {
  uint32_t sequenceNumber = 0;
  std::string name;
  uint64_t created = 0;  // ticks
  uint32_t pages = 0;
  uint32_t items = 0;
  uint64_t storedBytes = 0;
};

// The header's settings and statistics, as the readers report them.
struct LogFacts {
  std::string path;
  uint64_t fileSize = 0;
  uint64_t created = 0;  // ticks
  uint16_t entiretyMode = 0;
  uint32_t snapshotCount = 0;
  uint32_t looseItemCount = 0;
  uint64_t lastItemIdNumber = 0;
  uint32_t updateItemCount = 0;
  std::vector<SnapshotFacts> snapshots;
};

class LedgerLog {
 public:
  // Creates the log with the table definition in its schema store.
  static void Create(const std::string& path, const std::string& schemaName, const std::string& definition);
  // Opens an existing log; LedgerError when there is none, or when its
  // items carry no id numbers (an order's id is its insert's id number).
  explicit LedgerLog(const std::string& path);
  ~LedgerLog();
  LedgerLog(const LedgerLog&) = delete;
  LedgerLog& operator=(const LedgerLog&) = delete;

  struct Definition {
    uint32_t schemaId = 0;
    std::string text;
  };
  Definition ReadDefinition(const std::string& schemaName) const;

  // Every row event in log order: snapshots through their cursors, then the
  // loose items in page batches. A snapshot built meanwhile moves items, so
  // callers compare SnapshotCount() before and after.
  ItemCounts ReadRows(const LoggedRowVisitor& visit) const;
  // The same, the loose items one step at a time.
  ItemCounts StepRows(const LoggedRowVisitor& visit) const;
  uint32_t SnapshotCount() const;
  LogFacts Facts() const;

  // Folds every loose item into a snapshot; false when there was none.
  bool Compact(SnapshotHeader* built);

  TsHandle* Handle() const { return handle_; }
  const std::string& Path() const { return path_; }

 private:
  TsFileHeader Header() const;
  void ReadSnapshots(const std::function<void(const ItemBuffer&)>& visit) const;
  SnapshotOptions Options() const;

  std::string path_;
  TsHandle* handle_ = nullptr;
};

// One table's logging context: zvTsOpenTable logs the open event, the
// destructor's zvTsCloseTable the close event.
class TableWriter {
 public:
  TableWriter(LedgerLog& log, const std::string& tablePath, uint32_t classId, const std::string& className);
  ~TableWriter();
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;

  // Appends one row event and returns the id number the log gave it; the
  // event is in the log (acknowledged) once this returns.
  uint64_t Append(RowEvent event, Row row);

 private:
  std::string tablePath_;
  std::string className_;
  TableOptions options_{};  // the table handle keeps a pointer to it
  TableHandle* table_ = nullptr;
  std::vector<uint8_t> buffer_;
};

// Serializes the changes that depend on what the ledger holds (updates,
// deletes, compaction) across processes: held from the rebuild that reads
// the current state to the last append. Adds need no such lock: their ids
// come from the log.
class ChangeLock {
 public:
  explicit ChangeLock(const std::string& directory);
  ~ChangeLock();
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace zvledger
