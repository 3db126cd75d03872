// Every export that touches a file, failed at each of its system calls in
// turn through the file layer's seam: each operation runs once to count its
// calls, then once per call with that call failing (EIO at every call,
// ENOSPC and a short write at every write, EINTR at every lock). Every run
// must end in a result code (never success after a failed write, never a
// result other than the unfailed run's when a reader reports success), and
// afterwards the file must still walk whole, hold every record it held
// before byte for byte, and keep statistics that agree with its records.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "format/path_names.h"
#include "support/row_writer.h"
#include "support/ts_fixture.h"
#include "support/ts_listing.h"
#include "support/ts_records.h"
#include "zv/platform/file.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using platform::FileCall;
using platform::FileSystemCalls;
using platform::ScopedFileCalls;
using platform::ScopedFileFault;
using testing::FileRecord;
using testing::ReadFileBytes;
using testing::TempDir;

// The entirety mode of the matrix being run: 1 (trailers, no id numbers),
// with no transaction cache, or 3 (trailers and id numbers), where every run
// allocates the transaction cache, so the file has its interlock.
uint16_t currentMode = 1;
bool WithCache() { return (currentMode & 2) != 0; }
constexpr uint32_t kBaseRows = 6;    // rows in the file before each operation
constexpr uint32_t kWriterId = 17;

// ---- A short write at the nth write call ---------------------------------

std::atomic<uint64_t> shortWriteCalls{0};
std::atomic<uint64_t> shortWriteAt{0};

ssize_t ShortPwrite(int fd, const void* buffer, size_t n, off_t offset) {
  const uint64_t call = shortWriteCalls.fetch_add(1) + 1;
  if (call == shortWriteAt.load() && n > 1) n /= 2;
  return platform::SystemFileCalls().pwrite(fd, buffer, n, offset);
}

FileSystemCalls ShortWriteTable() {
  FileSystemCalls table = platform::SystemFileCalls();
  table.pwrite = ShortPwrite;
  return table;
}

// ---- The file and the handles of one run ---------------------------------

TsGlobalCfg Options(uint8_t readWithoutLock = 0, uint8_t defer = 0) {
  TsGlobalCfg options = testing::DefaultOptions();
  options.entiretyMode = currentMode;
  options.readWithoutLock = readWithoutLock;
  options.deferHeaderUpdate = defer;
  return options;
}

struct Run {
  std::string path;
  TsHandle* handle = nullptr;
  TableOptions tableOptions = testing::RowOnlyOptions(testing::RowWriter::kRowFlags);
  TableHandle* table = nullptr;
  uint32_t sequence = 100;
  uint64_t target = 0;  // an item the operation reads
  std::vector<uint8_t> stream;  // a header stream the operation writes
  std::vector<FileRecord> records;  // the file's records before the operation

  bool Open(uint8_t readWithoutLock = 0, uint8_t defer = 0) {
    const TsGlobalCfg options = Options(readWithoutLock, defer);
    uint32_t error = 0;
    handle = zvTsOpenExisting(path.c_str(), &options, &error);
    return handle != nullptr;
  }
  bool OpenTable() { return zvTsOpenTable(handle, &tableOptions, &table) == 0; }
  uint32_t WriteRow() {
    table->tablePosition = ++sequence;
    return testing::WriteRow(table, 1, testing::RowData(kWriterId, sequence));
  }
  // Closes what is open, retrying a close that failed (the handle is kept).
  void CloseAll() {
    if (table != nullptr) zvTsCloseTable(&table);
    uint32_t error = 0;
    for (int attempt = 0; handle != nullptr && attempt < 3; ++attempt) zvTsClose(&handle, &error);
  }
};

// The transaction cache of one run, when the mode needs it (released
// with its interlock at the end).
class RunCache {
 public:
  explicit RunCache(const std::string& dir) {
    if (!WithCache()) return;
    TsConfig config = testing::CacheConfig(dir, currentMode);
    allocated_ = zvAllocTransCacheEx(&config) == 0;
    EXPECT_TRUE(allocated_);
  }
  ~RunCache() {
    if (allocated_) zvFreeTransCache();
  }
  RunCache(const RunCache&) = delete;
  RunCache& operator=(const RunCache&) = delete;

 private:
  bool allocated_ = false;
};

// One schema, so that opens, header reads and schema additions have a chain to read.
uint32_t CreateWithSchema(const std::string& path, TsHandle** out) {
  static char name[] = "orders";
  static uint8_t definition[] = {1, 2, 3, 4};
  SchemaDef def{};
  def.name = name;
  def.definition = definition;
  def.definitionLength = sizeof definition;
  SchemaNode node{&def, nullptr};
  SchemaList list{1, &node, &node};
  const TsGlobalCfg options = Options();
  uint32_t error = 0;
  *out = zvTsOpen(path.c_str(), &list, &options, &error);
  return *out != nullptr ? 0 : (error != 0 ? error : 1);
}

std::string Ids(const std::vector<uint64_t>& ids) {
  std::string text;
  for (const uint64_t id : ids) text += std::to_string(id) + " ";
  return text;
}

struct OwnedBuffer {
  OwnedBuffer() {
    buffer.record = static_cast<uint8_t*>(std::malloc(64));
    buffer.available = 64;
    buffer.length = 6;
  }
  ~OwnedBuffer() {
    if (buffer.recordBorrowed == 0) std::free(buffer.record);
  }
  ItemBuffer buffer{};
};

// Steps through the loose items one way; *seen lists the ids.
uint32_t StepAll(TsHandle* handle, bool backward, std::string* seen) {
  OwnedBuffer b;
  StepPosition position{};
  std::vector<uint64_t> ids;
  uint32_t rc = backward ? zvTsStepLast(handle, &position, &b.buffer) : zvTsStepFirst(handle, &position, &b.buffer);
  while (rc == ZVTS_OK) {
    ids.push_back(b.buffer.id);
    rc = backward ? zvTsStepPrevious(handle, &position, &b.buffer) : zvTsStepNext(handle, &position, &b.buffer);
  }
  *seen = Ids(ids);
  return rc == ZVTS_NOT_FOUND ? ZVTS_OK : rc;
}

// Steps backward through the items the kind filter accepts.
uint32_t StepFiltered(TsHandle* handle, const KindFilter& filter, std::string* seen) {
  OwnedBuffer b;
  StepPosition position{};
  std::vector<uint64_t> ids;
  uint32_t rc;
  while ((rc = zvTsStepPrevWithFilter(handle, &filter, &position, &b.buffer)) == ZVTS_OK) ids.push_back(b.buffer.id);
  *seen = Ids(ids);
  return rc == ZVTS_NOT_FOUND ? ZVTS_OK : rc;
}

// The page batches that start after each item in turn (zvTsStepNextPage).
uint32_t NextPages(TsHandle* handle, const std::vector<FileRecord>& records, std::string* seen) {
  testing::OwnedCursor c(4096);
  std::vector<uint64_t> ids;
  uint32_t rc = ZVTS_OK;
  for (const FileRecord& r : records) {
    rc = zvTsStepNextPage(handle, r.offset, &c.cursor);
    ItemBuffer item{};
    while (rc == ZVTS_OK && (rc = zvTsGetNextEx(&c.cursor, &item)) == ZVTS_OK) ids.push_back(item.id);
    if (rc != ZVTS_OK && rc != ZVTS_NOT_FOUND && rc != ZVTS_END_OF_DATA) break;
    rc = ZVTS_OK;
  }
  *seen = Ids(ids);
  return rc;
}

void AppendField(std::string* seen, uint64_t value) {
  *seen += std::to_string(value);
  *seen += ' ';
}

// A snapshot record as its readers found it (not its creation time, which
// each build sets anew).
void AppendSnapshot(std::string* seen, const ::SnapshotPosition& p) {
  for (const uint64_t v : {p.offset, uint64_t{p.header.sequenceNumber}, uint64_t{p.header.payloadLength},
                           uint64_t{p.header.pageCount}, uint64_t{p.header.itemCount}}) {
    AppendField(seen, v);
  }
  seen->append(p.header.name, strnlen(p.header.name, sizeof p.header.name));
  *seen += '|';
}

// Every snapshot record through each way of finding one, and its summary.
uint32_t ReadSnapshots(TsHandle* handle, std::string* seen) {
  ::SnapshotPosition p{};
  uint32_t rc = zvTsReadFirstSnapshot(handle, &p);
  for (; rc == ZVTS_OK; rc = zvTsReadNextSnapshot(handle, &p)) AppendSnapshot(seen, p);
  if (rc != ZVTS_NOT_FOUND) return rc;
  if ((rc = zvTsReadSnapshot(handle, 0, &p)) != ZVTS_OK) return rc;
  AppendSnapshot(seen, p);
  if ((rc = zvTsReadSnapshotBySeqNo(handle, 1, &p)) != ZVTS_OK) return rc;
  AppendSnapshot(seen, p);
  ItemContent content{};
  if ((rc = zvTsGetSnapshotContent(&p, &content)) != ZVTS_OK) return rc;
  AppendField(seen, content.counter1);
  return zvTsFreeItemContent(&content);
}

// The items of the first snapshot through a cursor, forwards and the last.
uint32_t ReadSnapshotItems(TsHandle* handle, std::string* seen) {
  ::SnapshotPosition p{};
  if (const uint32_t rc = zvTsReadFirstSnapshot(handle, &p); rc != ZVTS_OK) return rc;
  ::SnapshotCursor* cursor = zvSnapshotAllocCursor(handle, &p, nullptr);
  if (cursor == nullptr) return ZVTS_OUT_OF_MEMORY;
  ItemBuffer item{};
  uint32_t rc = zvSnapshotReadFirst(cursor, &item);
  for (; rc == ZVTS_OK; rc = zvSnapshotReadNext(cursor, &item)) {
    seen->append(reinterpret_cast<const char*>(item.record), testing::RecordOf(item).size());
  }
  if (rc == ZVTS_NOT_FOUND || rc == ZVTS_END_OF_DATA) {
    rc = zvSnapshotReadLast(cursor, &item);
    if (rc == ZVTS_OK) AppendField(seen, item.id);
  }
  zvSnapshotFreeCursor(&cursor);
  return rc;
}

// ---- The operations ------------------------------------------------------

// What an operation does to the items: keeps them where they are, folds
// the first ones into a snapshot, or cuts the file back to one of them.
enum class Rewrite { kNone, kSnapshot, kTruncate };
constexpr size_t kSnapshotItems = 3;
constexpr size_t kTruncateAt = 3;  // the record index the truncation starts at

struct Operation {
  const char* name;
  bool writes;                                         // the operation changes the file
  std::function<bool(Run&)> prepare;                   // not counted, never failed
  std::function<uint32_t(Run&, std::string*)> run;     // counted and failed
  // kSnapshot also for the snapshot readers, whose prepare builds one.
  Rewrite rewrite = Rewrite::kNone;
  bool startsEmpty = false;  // the operation fills an empty file
  // Its outcome does not depend on its write (closing a table: the close
  // event's failure is recorded in the failure log, and the table is gone).
  bool writeFailureLogged = false;
};

std::vector<Operation> Operations() {
  auto opened = [](Run& r) { return r.Open(); };
  auto withTable = [](Run& r) { return r.Open() && r.OpenTable(); };
  auto withSnapshot = [](Run& r) {
    ::SnapshotHeader header{};
    return r.Open() && zvTsBuildSnapshot(r.handle, nullptr, 0, static_cast<int32_t>(kSnapshotItems), &header) == 0;
  };
  // The records are walked before the run: its file calls fail.
  auto walkRecords = [](Run& r) {
    r.records.clear();
    testing::WalkRecords(ReadFileBytes(r.path), &r.records);
    return r.records;
  };
  auto openedAndWalked = [walkRecords](Run& r) { return !walkRecords(r).empty() && r.Open(); };
  return {
      {"open (create)", true, [](Run& r) { return unlink(r.path.c_str()) == 0; },
       [](Run& r, std::string*) { return CreateWithSchema(r.path, &r.handle); }, Rewrite::kNone, true},
      {"header stream write", true,
       [](Run& r) {
         if (!r.Open()) return false;
         TsHeaderStream stream{static_cast<uint8_t*>(std::malloc(64)), 64, 0};
         const bool read = zvTsReadHeaderStream(r.handle, 0, &stream) == 0;
         r.stream.assign(stream.data, stream.data + stream.length);
         std::free(stream.data);
         r.CloseAll();
         if (!read || truncate(r.path.c_str(), 0) != 0) return false;
         const TsGlobalCfg options = Options();
         uint32_t error = 0;
         r.handle = zvTsOpen(r.path.c_str(), nullptr, &options, &error);
         return r.handle != nullptr;
       },
       [](Run& r, std::string*) {
         const TsHeaderStream stream{r.stream.data(), static_cast<uint32_t>(r.stream.size()),
                                     static_cast<uint32_t>(r.stream.size())};
         return zvTsWriteHeaderStream(r.handle, 0, &stream);
       },
       Rewrite::kNone, true},
      {"open (existing)", false, [](Run&) { return true; },
       [](Run& r, std::string*) {
         const TsGlobalCfg options = Options();
         uint32_t error = 0;
         r.handle = zvTsOpenExisting(r.path.c_str(), &options, &error);
         return r.handle != nullptr ? 0u : (error != 0 ? error : 1u);
       }},
      {"write", true, [](Run& r) { return r.Open() && r.OpenTable(); },
       [](Run& r, std::string*) { return r.WriteRow(); }},
      {"write event", true, withTable, [](Run& r, std::string*) { return zvTsWriteEx(r.table, 5, nullptr); }},
      {"write prepared records", true, opened,
       [](Run& r, std::string*) {
         std::vector<uint8_t> record = testing::PreparedRecord(kWriterId);
         return testing::AppendPrepared(r.handle, &record);
       }},
      {"open table (open content)", true, opened,
       [](Run& r, std::string*) {
         static const uint8_t content[] = {4, 5, 6};
         r.tableOptions.openTableLogMode = 2;
         r.tableOptions.openContentFlag = 1;
         r.tableOptions.openContentLength = sizeof content;
         r.tableOptions.openContent = content;
         return zvTsOpenTable(r.handle, &r.tableOptions, &r.table);
       }},
      {"close table (close event)", true,
       [](Run& r) {
         r.tableOptions.openTableLogMode = 2;
         return r.Open() && r.OpenTable();
       },
       [](Run& r, std::string*) { return zvTsCloseTable(&r.table); }, Rewrite::kNone, false, true},
      {"schema item (caller's lock)", true, opened,
       [](Run& r, std::string*) {
         static const uint8_t data[] = {3, 1, 4};
         if (const uint32_t rc = zvTsLockFile(r.handle); rc != 0) return rc;
         uint64_t end = 0;
         uint32_t rc = zvTsGetFreeSlotOffset(r.handle, 0, &end);
         const SchemaItemDef def{1, "orders", data, sizeof data, end};
         if (rc == 0) rc = zvTsAddSchemaItem(r.handle, &def);
         const uint32_t unlocked = zvTsUnlockFile(r.handle);
         return rc != 0 ? rc : unlocked;
       }},
      {"history", true, opened, [](Run& r, std::string*) { return zvTsSetHistory(r.handle, 1, 42); }},
      {"flush", false, opened, [](Run& r, std::string*) { return zvTsFlush(r.handle); }},
      {"write (second append)", true,
       [](Run& r) { return r.Open() && r.OpenTable() && r.WriteRow() == 0; },
       [](Run& r, std::string*) { return r.WriteRow(); }},
      {"close (deferred statistics)", true,
       [](Run& r) {
         if (!r.Open(0, 1) || !r.OpenTable()) return false;
         for (int i = 0; i < 3; ++i) {
           if (r.WriteRow() != 0) return false;
         }
         return zvTsCloseTable(&r.table) == 0;
       },
       [](Run& r, std::string*) {
         uint32_t error = 0;
         return zvTsClose(&r.handle, &error);
       }},
      {"schema add", true, opened,
       [](Run& r, std::string*) {
         static char name[] = "invoices";
         static uint8_t definition[] = {9, 8, 7};
         SchemaDef def{};
         def.name = name;
         def.definition = definition;
         def.definitionLength = sizeof definition;
         return zvTsAddSchema(r.handle, &def);
       }},
      {"snapshot build", true, opened,
       [](Run& r, std::string*) {
         ::SnapshotOptions options{};
         options.compress = 1;
         options.pageSize = 4096;
         options.name = "matrix";
         ::SnapshotHeader header{};
         return zvTsBuildSnapshot(r.handle, &options, 0, static_cast<int32_t>(kSnapshotItems), &header);
       },
       Rewrite::kSnapshot},
      {"truncate", true,
       [walkRecords](Run& r) {
         const std::vector<FileRecord> records = walkRecords(r);
         r.target = records.size() > kTruncateAt ? records[kTruncateAt].offset : 0;
         return r.target != 0 && r.Open();
       },
       [](Run& r, std::string*) {
         uint32_t removed = 0;
         return zvTsTruncate(r.handle, r.target, &removed);
       },
       Rewrite::kTruncate},
      {"read header", false, opened,
       [](Run& r, std::string* seen) {
         TsFileHeader header{};
         const uint32_t rc = zvTsReadHeader(r.handle, &header);
         *seen = std::string(reinterpret_cast<const char*>(header.statistics), sizeof header.statistics);
         return rc;
       }},
      {"read header stream", false, opened,
       [](Run& r, std::string* seen) {
         TsHeaderStream stream{static_cast<uint8_t*>(std::malloc(64)), 64, 0};
         const uint32_t rc = zvTsReadHeaderStream(r.handle, 0, &stream);
         if (rc == ZVTS_OK) seen->assign(reinterpret_cast<const char*>(stream.data), stream.length);
         std::free(stream.data);
         return rc;
       }},
      {"history values", false, opened,
       [](Run& r, std::string* seen) {
         for (const int32_t which : {1, 15, 16, 17}) {
           uint64_t value = 0;
           if (const uint32_t rc = zvTsGetHistory(r.handle, which, &value); rc != ZVTS_OK) return rc;
           AppendField(seen, value);
         }
         return ZVTS_OK;
       }},
      {"file size and end", false, opened,
       [](Run& r, std::string* seen) {
         uint64_t size = 0, end = 0;
         uint32_t rc = zvTsFileSize(r.handle, &size);
         if (rc == ZVTS_OK) rc = zvTsGetFreeSlotOffset(r.handle, 0, &end);
         AppendField(seen, size);
         AppendField(seen, end);
         return rc;
       }},
      {"schema by id and name", false, opened,
       [](Run& r, std::string* seen) {
         SchemaDef def{};
         uint32_t rc = zvTsGetSchemaById(r.handle, 1, ZVTS_SCHEMA_WITH_DEFINITION, &def);
         if (rc == ZVTS_OK) {
           seen->append(def.name).append(reinterpret_cast<const char*>(def.definition), def.definitionLength);
         }
         zvTsFreeSchema(&def);
         uint32_t id = 0;
         if (rc == ZVTS_OK) rc = zvTsGetSchemaByName(r.handle, "orders", ZVTS_SCHEMA_ID_ONLY, &id);
         AppendField(seen, id);
         return rc;
       }},
      {"read schemas", false, opened,
       [](Run& r, std::string* seen) {
         SchemaList list{};
         uint32_t rc = zvTsReadAllSchemas(r.handle, ZVTS_SCHEMAS_OF_BLOCK_A, 0, &list);
         if (rc == ZVTS_OK) rc = zvTsReadAllSchemas(r.handle, ZVTS_SCHEMAS_ADDED_LATER, 0, &list);
         *seen = std::to_string(list.count);
         zvTsFreeSchemas(&list);
         return rc;
       }},
      {"read item", false,
       [walkRecords](Run& r) {
         const std::vector<FileRecord> records = walkRecords(r);
         r.target = records.size() > 2 ? records[2].offset : 0;
         return r.target != 0 && r.Open();
       },
       [](Run& r, std::string* seen) {
         OwnedBuffer b;
         StepPosition position{};
         const uint32_t rc = zvTsRead(r.handle, r.target, &position, &b.buffer);
         if (rc == ZVTS_OK) *seen = std::string(reinterpret_cast<const char*>(b.buffer.record), b.buffer.length + 12);
         return rc;
       }},
      {"step forward", false, opened, [](Run& r, std::string* seen) { return StepAll(r.handle, false, seen); }},
      {"step forward (lock-free)", false, [](Run& r) { return r.Open(1); },
       [](Run& r, std::string* seen) { return StepAll(r.handle, false, seen); }},
      {"step backward", false, opened, [](Run& r, std::string* seen) { return StepAll(r.handle, true, seen); }},
      {"step backward (kind filter)", false, opened,
       [](Run& r, std::string* seen) {
         const uint8_t kind = 1;
         return StepFiltered(r.handle, KindFilter{2, &kind}, seen);
       }},
      {"next pages", false, openedAndWalked,
       [](Run& r, std::string* seen) { return NextPages(r.handle, r.records, seen); }},
      {"pages", false, opened,
       [](Run& r, std::string* seen) {
         testing::OwnedCursor c(4096);
         std::vector<uint64_t> ids;
         uint32_t rc = zvTsStepPage(r.handle, 0, &c.cursor);
         while (rc == ZVTS_OK) {
           ItemBuffer item{};
           while ((rc = zvTsGetNextEx(&c.cursor, &item)) == ZVTS_OK) ids.push_back(item.id);
           if (rc != ZVTS_NOT_FOUND && rc != ZVTS_END_OF_DATA) break;
           rc = zvTsStep(r.handle, 0, &c.cursor);
         }
         *seen = Ids(ids);
         return rc == ZVTS_END_OF_DATA || rc == ZVTS_NOT_FOUND ? ZVTS_OK : rc;
       }},
      {"count items", false, opened,
       [](Run& r, std::string* seen) {
         uint64_t count = 0;
         const int64_t got = zvTsGetItemsCount(r.handle, &count);
         *seen = std::to_string(count);
         return got < 0 ? 1u : 0u;
       }},
      {"id by id number", false, openedAndWalked,
       [](Run& r, std::string* seen) {
         // Mode 1 gives no id numbers: the search then ends at the end.
         const std::vector<FileRecord>& walked = r.records;
         const uint64_t number =
             walked.size() > 3 && HasIdNumber(walked[3].head.entiretyType) ? GetU64(walked[3].payload.data() + 2) : 4;
         uint64_t id = 0;
         const uint32_t rc = zvTsGetIdByChecksum(r.handle, number, &id);
         AppendField(seen, id);
         return rc == ZVTS_NOT_FOUND ? ZVTS_OK : rc;
       }},
      {"snapshot records", false, withSnapshot, [](Run& r, std::string* seen) { return ReadSnapshots(r.handle, seen); },
       Rewrite::kSnapshot},
      {"snapshot cursor", false, withSnapshot,
       [](Run& r, std::string* seen) { return ReadSnapshotItems(r.handle, seen); }, Rewrite::kSnapshot},
      {"id by sequence number", false, opened,
       [](Run& r, std::string* seen) {
         uint64_t id = 0;
         const uint32_t rc = zvTsGetIdBySeqNo(r.handle, 3, &id);
         *seen = std::to_string(id);
         return rc;
       }},
  };
}

// ---- One run and its checks ----------------------------------------------

// The kinds of file call an operation may make, each failed on its own.
constexpr FileCall kKinds[] = {FileCall::kOpen,     FileCall::kClose, FileCall::kRead, FileCall::kWrite,
                               FileCall::kStat,     FileCall::kTruncate, FileCall::kSync, FileCall::kLock,
                               FileCall::kShare,    FileCall::kMap,   FileCall::kUnmap, FileCall::kMapSync};
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

// One injected failure: the nth call of a kind fails with an errno, or
// (shortWrite) the nth write writes half its bytes.
struct Fault {
  size_t kind = 0;  // index into kKinds
  int error = 0;
  bool shortWrite = false;
  uint64_t at = 0;  // 0: nothing fails
};

std::string Describe(const Fault& f) {
  static const char* const kNames[] = {"open", "close", "read", "write", "stat",  "truncate",
                                       "fsync", "lock", "share", "mmap", "munmap", "msync"};
  const char* error = f.shortWrite ? "short" : f.error == EIO ? "EIO" : f.error == ENOSPC ? "ENOSPC" : "EINTR";
  return std::string(error) + " at " + kNames[f.kind] + " call " + std::to_string(f.at);
}

using Counts = std::array<uint64_t, kKindCount>;

struct Outcome {
  uint32_t rc = 0;
  std::string seen;
  bool fired = false;
  uint64_t logged = 0;  // bytes the run added to the failure logs
};

class Matrix {
 public:
  Matrix() : path_(dir_.Path("matrix.log")) {
    RunCache cache(dir_.path());
    TsHandle* handle = nullptr;
    EXPECT_EQ(CreateWithSchema(path_, &handle), 0u);
    uint32_t error = 0;
    zvTsClose(&handle, &error);
    Run r{path_};
    EXPECT_TRUE(r.Open() && r.OpenTable());
    for (uint32_t i = 0; i < kBaseRows; ++i) EXPECT_EQ(r.WriteRow(), 0u);
    r.CloseAll();
    base_ = ReadFileBytes(path_);
    EXPECT_TRUE(testing::WalkRecords(base_, &baseRecords_));
  }

  // Runs op from the base file with one fault; *counts receives the calls
  // of each kind.
  Outcome RunOnce(const Operation& op, const Fault& fault, Counts* counts = nullptr) {
    Restore();
    RunCache cache(dir_.path());
    Run r{path_};
    Outcome out;
    const uint64_t loggedBefore = Logged();
    if (!op.prepare(r)) {
      ADD_FAILURE() << op.name << ": prepare failed";
      r.CloseAll();
      return out;
    }
    {
      std::vector<std::unique_ptr<ScopedFileFault>> faults;
      for (size_t k = 0; k < kKindCount; ++k) {
        const bool failsHere = fault.at != 0 && !fault.shortWrite && fault.kind == k;
        faults.push_back(std::make_unique<ScopedFileFault>(kKinds[k], failsHere ? fault.error : EIO));
        faults.back()->schedule().FailNth(failsHere ? fault.at : std::numeric_limits<uint64_t>::max());
      }
      const FileSystemCalls shortTable = ShortWriteTable();
      ScopedFileCalls calls(shortTable);
      shortWriteCalls = 0;
      shortWriteAt = fault.shortWrite ? fault.at : 0;
      out.rc = op.run(r, &out.seen);
      out.fired = fault.at != 0 && (fault.shortWrite ? shortWriteCalls >= fault.at
                                                     : faults[fault.kind]->schedule().Calls() >= fault.at);
      if (counts != nullptr) {
        for (size_t k = 0; k < kKindCount; ++k) (*counts)[k] = faults[k]->schedule().Calls();
      }
    }
    r.CloseAll();
    out.logged = Logged() - loggedBefore;
    return out;
  }

  // What is wrong with the file after a run (empty when nothing): it must
  // walk whole, begin with the records it held before, take one more row,
  // and then keep statistics that agree with its records.
  std::string CheckFile(const Operation& op, bool created, bool succeeded = true) {
    if (op.rewrite != Rewrite::kNone) return CheckRewrite(op, succeeded);
    const std::vector<uint8_t> bytes = ReadFileBytes(path_);
    if (created && bytes.empty()) return "";  // a create that failed may leave an empty file
    std::vector<FileRecord> records;
    bool torn = false;
    if (!testing::WalkRecords(bytes, &records, &torn)) return "the header does not parse";
    if (torn) return "the file ends in a partial record";
    const size_t before = created ? 0 : baseRecords_.size();
    if (records.size() < before) return "records lost: " + std::to_string(records.size());
    for (size_t i = 0; i < before; ++i) {
      if (records[i].offset != baseRecords_[i].offset || records[i].payload != baseRecords_[i].payload) {
        return "record " + std::to_string(i) + " changed";
      }
    }
    for (size_t i = before; i < records.size(); ++i) {
      if (!op.writes) return "a reader added a record";
    }
    if (std::string wrong = AppendOne(); !wrong.empty()) return wrong;
    if (std::string wrong = testing::StatisticsDisagreement(path_); !wrong.empty()) return wrong;
    return "";
  }

  // After a snapshot build or a truncation (whole, undone or repaired by the
  // next lock-taker): the next append works; the readers return the items
  // before, in order (a truncation that succeeded: those before its start),
  // then the new one; the header's counts are the readers'.
  std::string CheckRewrite(const Operation& op, bool succeeded) {
    if (std::string wrong = AppendOne(); !wrong.empty()) return wrong;
    testing::Listing listing;
    if (std::string wrong = testing::ListItems(path_, Options(), &listing); !wrong.empty()) return wrong;
    size_t kept = baseRecords_.size();
    if (op.rewrite == Rewrite::kTruncate && listing.items.size() == kTruncateAt + 1) kept = kTruncateAt;
    if (op.rewrite == Rewrite::kTruncate && succeeded && kept != kTruncateAt) return "a truncation that succeeded kept everything";
    if (listing.items.size() != kept + 1) return std::to_string(listing.items.size()) + " items";
    for (size_t i = 0; i < kept; ++i) {
      const FileRecord& r = baseRecords_[i];
      const std::vector<uint8_t> want(base_.begin() + static_cast<long>(r.offset),
                                      base_.begin() + static_cast<long>(r.offset + RecordLength(r.head)));
      if (listing.items[i] != want) return "item " + std::to_string(i) + " differs";
    }
    if (op.rewrite == Rewrite::kSnapshot && succeeded && listing.snapshots != 1) return "no snapshot after a build that succeeded";
    if (listing.snapshotCount != listing.snapshots) {
      return "snapshotCount " + std::to_string(listing.snapshotCount) + ", snapshots " + std::to_string(listing.snapshots);
    }
    if (listing.looseItemCount != listing.loose || listing.lastItemOffset != listing.lastLoose) {
      return "looseItemCount " + std::to_string(listing.looseItemCount) + " for " + std::to_string(listing.loose) +
             " loose items, lastItemOffset " + std::to_string(listing.lastItemOffset);
    }
    return "";
  }

 private:
  // The size of the failure logs a run may write to: the file's, and with
  // the transaction cache the database directory's.
  uint64_t Logged() const {
    uint64_t total = 0;
    for (const std::string& log : {FailureLogPath(path_), FailureLogPath(dir_.path())}) {
      struct stat info {};
      if (stat(log.c_str(), &info) == 0) total += static_cast<uint64_t>(info.st_size);
    }
    return total;
  }

  // One more row, by a new handle (the next lock-taker).
  std::string AppendOne() {
    RunCache cache(dir_.path());
    Run r{path_};
    if (!r.Open() || !r.OpenTable()) return "the file cannot be opened for writing";
    const uint32_t rc = r.WriteRow();
    r.CloseAll();
    return rc == 0 ? "" : "the next append fails with " + std::to_string(rc);
  }

  void Restore() {
    platform::File file;
    ASSERT_EQ(platform::File::Open(path_, platform::OpenDisposition::kOpenOrCreate, platform::ShareMode::kShareReadWrite,
                                   &file),
              0u);
    ASSERT_EQ(file.Truncate(0), 0u);
    ASSERT_EQ(file.WriteAt(0, base_.data(), base_.size(), nullptr), 0u);
  }

  TempDir dir_;
  std::string path_;
  std::vector<uint8_t> base_;
  std::vector<FileRecord> baseRecords_;
};

class IoErrorMatrix : public ::testing::TestWithParam<uint16_t> {};

TEST_P(IoErrorMatrix, EveryFailedCallEndsInAResultAndLeavesTheFileWhole) {
  currentMode = GetParam();
  Matrix matrix;
  std::printf("entirety mode %u, %s\n", currentMode, WithCache() ? "transaction cache and interlock" : "no transaction cache");
  std::printf("%-30s %6s %8s %7s\n", "operation", "calls", "failures", "faults");
  uint64_t totalFaults = 0;
  for (const Operation& op : Operations()) {
    Counts counts{};
    const Outcome clean = matrix.RunOnce(op, Fault{}, &counts);
    ASSERT_EQ(clean.rc, 0u) << op.name << " fails without a fault";
    const bool created = op.startsEmpty;
    ASSERT_EQ(matrix.CheckFile(op, created), "") << op.name << " without a fault";
    std::vector<Fault> tries;
    for (size_t k = 0; k < kKindCount; ++k) {
      for (uint64_t at = 1; at <= counts[k]; ++at) {
        tries.push_back({k, EIO, false, at});
        if (kKinds[k] == FileCall::kWrite) {
          tries.push_back({k, ENOSPC, false, at});
          tries.push_back({k, 0, true, at});
        }
        if (kKinds[k] == FileCall::kLock) tries.push_back({k, EINTR, false, at});
      }
    }
    uint64_t calls = 0, tried = 0, faults = 0;
    for (const uint64_t n : counts) calls += n;
    for (const Fault& fault : tries) {
      const Outcome got = matrix.RunOnce(op, fault);
      if (!got.fired) continue;
      ++tried;
      std::string wrong;
      // (A short write is finished by the file layer; only the file tells.)
      if (got.rc == 0 && op.writes && kKinds[fault.kind] == FileCall::kWrite && !fault.shortWrite) {
        if (!op.writeFailureLogged) {
          wrong = "success after a failed write";
        } else if (got.logged == 0) {
          wrong = "a failed write neither reported nor logged";
        }
      } else if (got.rc == 0 && !op.writes && got.seen != clean.seen) {
        wrong = "success with a different answer";
      }
      if (wrong.empty()) wrong = matrix.CheckFile(op, created, got.rc == 0);
      if (!wrong.empty()) {
        ++faults;
        ADD_FAILURE() << op.name << ", " << Describe(fault) << " (result " << got.rc << "): " << wrong;
      }
    }
    totalFaults += faults;
    std::printf("%-30s %6llu %8llu %7llu\n", op.name, static_cast<unsigned long long>(calls),
                static_cast<unsigned long long>(tried), static_cast<unsigned long long>(faults));
  }
  EXPECT_EQ(totalFaults, 0u);
}

INSTANTIATE_TEST_SUITE_P(EntiretyModes, IoErrorMatrix, ::testing::Values(uint16_t{1}, uint16_t{3}));

}  // namespace
}  // namespace zv::trans
