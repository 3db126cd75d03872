// zvts stress: rounds of writer and reader processes on two Ts files, one
// in entirety mode 1 (trailers) and one in mode 3 (trailers and id
// numbers). Every process allocates the transaction cache, so every file
// has its interlock. Writers append self-checking rows (writer, sequence,
// length, checksum) as row items, as the open content of kind-9 open events
// and as the schema data of kind-26 schema items, add some of them to the
// schema blocks, and append table, process and statistics events, some
// with deferred statistics; they note every acknowledged row (and schema)
// in an acknowledgement file beside the Ts file. Readers step forwards and
// backwards, with and without the lock, and read the snapshots through
// their cursors while builders add more, checking every row they meet.
// With --kill the
// supervisor SIGKILLs random processes at random moments. After every round
// one process appends a row (which makes it repair what the dead left), and
// the supervisor checks each file through the public readers: every reader
// sees the same records, every acknowledged row is there exactly once at its
// offset, rows are whole, id numbers rise, schema items name the one before,
// every acknowledged schema reads back, and the statistics agree with the
// records.
#include "stress.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "file_checks.h"
#include "messages.h"
#include "say.h"
#include "tool_config.h"
#include "ts_reader.h"
#include "zvtrans.h"
#include "zvtrans_format.h"

namespace zvts {
namespace {


constexpr uint16_t kModes[] = {1, 3};
constexpr uint32_t kRowKinds[] = {1, 2, 3, 11};
constexpr uint32_t kEventKinds[] = {5, 6, 7, 10, 12, 21, 22};
constexpr uint32_t kSchemaItemKind = 26;
// The kinds whose data are a self-checking row: the row kinds, the open
// content of kind 9 and the schema data of kind 26.
constexpr uint32_t kCheckedKinds[] = {1, 2, 3, 9, 11, 26};
constexpr uint32_t kRowHeader = 16;      // writer, sequence, length, checksum
constexpr uint32_t kMaxRowsPerRound = 150;
constexpr int kFaultExit = 3;

struct StressFile {
  uint16_t mode;
  std::string path;
  std::string acks;
  std::string schemas;  // the schemas added to its schema blocks: writer, sequence, id
};

// ---- Self-checking rows --------------------------------------------------

uint32_t GetU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

uint32_t Checksum(const uint8_t* data, uint32_t n) {
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < n; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

std::vector<uint8_t> RowData(uint32_t writer, uint32_t sequence, uint32_t filler) {
  std::vector<uint8_t> data(kRowHeader + filler);
  PutU32(&data[0], writer);
  PutU32(&data[4], sequence);
  PutU32(&data[8], static_cast<uint32_t>(data.size()));
  for (uint32_t i = kRowHeader; i < data.size(); ++i) data[i] = static_cast<uint8_t>(writer * 31 + sequence * 7 + i);
  PutU32(&data[12], Checksum(data.data() + kRowHeader, filler) ^ writer ^ sequence);
  return data;
}

bool IsRowKind(uint32_t kind) {
  return std::find(std::begin(kCheckedKinds), std::end(kCheckedKinds), kind) != std::end(kCheckedKinds);
}

// Row data that are whole: their writer and sequence, or false.
bool CheckRowData(const uint8_t* d, uint32_t length, uint32_t* writer, uint32_t* sequence) {
  if (length < kRowHeader || d == nullptr) return false;
  *writer = GetU32(d);
  *sequence = GetU32(d + 4);
  if (GetU32(d + 8) != length) return false;
  return GetU32(d + 12) == (Checksum(d + kRowHeader, length - kRowHeader) ^ *writer ^ *sequence);
}

bool CheckRow(const ItemContent& content, uint32_t* writer, uint32_t* sequence) {
  return CheckRowData(content.data, content.dataLength, writer, sequence);
}

// ---- The processes ---------------------------------------------------------

[[noreturn]] void Die(const std::string& line) {
  zv::tools::Say("zvts", "stress test process " + std::to_string(getpid()) + " failed", line);
  _exit(kFaultExit);
}

TableOptions WriterTable() {
  TableOptions options{};
  options.openTableLogMode = 2;   // open (kind 4) and close (kind 8) events
  options.tableEventFlags = 0x2C;  // thread, process, table position
  options.closeEventFlags = 0x06;
  options.kind10Flags = 0x0C;
  options.rowEventFlags = 0x2E;    // table id, ticks, thread, table position
  options.processEventFlags = 0x06;
  options.tablePath = "/stress/orders.dat";
  options.classId = 1;
  return options;
}

// One process's view of one file, with the cache it allocated.
class Session {
 public:
  Session(const std::string& dir, const StressFile& file, bool defer, bool readWithoutLock) {
    const TsConfig config = CacheConfig(dir, file.mode);
    if (const uint32_t rc = zvAllocTransCacheEx(&config); rc != 0) Die("zvAllocTransCacheEx: " + Result(rc));
    const TsGlobalCfg options = OpenOptions(file.mode, defer, readWithoutLock);
    uint32_t error = 0;
    handle_ = zvTsOpenExisting(file.path.c_str(), &options, &error);
    if (handle_ == nullptr) Die("zvTsOpenExisting " + file.path + ": " + Result(error));
  }
  ~Session() {
    uint32_t error = 0;
    if (table_ != nullptr && zvTsCloseTable(&table_) != 0) Die("zvTsCloseTable failed");
    if (const uint32_t rc = zvTsClose(&handle_, &error); rc != 0) Die("zvTsClose: " + Result(rc));
    zvFreeTransCache();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  TsHandle* handle() { return handle_; }
  TableHandle* table() {
    if (table_ == nullptr) {
      tableOptions_ = WriterTable();
      if (const uint32_t rc = zvTsOpenTable(handle_, &tableOptions_, &table_); rc != 0) {
        Die("zvTsOpenTable: " + Result(rc));
      }
    }
    return table_;
  }

 private:
  TsHandle* handle_ = nullptr;
  TableOptions tableOptions_{};
  TableHandle* table_ = nullptr;
};

// Appends one row; its offset, or dies.
uint64_t AppendRow(TableHandle* table, uint32_t kind, const std::vector<uint8_t>& data) {
  uint32_t at = 0;
  const uint32_t size = zvTsGetItemSize(table, 2, kind, nullptr, static_cast<uint32_t>(data.size()), &at);
  if (size == 0) Die("zvTsGetItemSize gave 0");
  std::vector<uint8_t> buffer(size);
  Item item{};
  if (const uint32_t rc = zvTsSetItem(table, 2, kind, nullptr, 0, 0, static_cast<uint32_t>(data.size()),
                                      buffer.data(), size, &item);
      rc != 0) {
    Die("zvTsSetItem: " + Result(rc));
  }
  std::memcpy(buffer.data() + at, data.data(), data.size());
  if (const uint32_t rc = zvTsWrite(table, &item); rc != 0) Die("zvTsWrite: " + Result(rc));
  return item.offset;
}

// Notes an acknowledged row: writer, sequence, offset (one write).
void Acknowledge(int fd, uint32_t writer, uint32_t sequence, uint64_t offset) {
  uint8_t record[16];
  PutU32(record, writer);
  PutU32(record + 4, sequence);
  std::memcpy(record + 8, &offset, 8);
  if (write(fd, record, sizeof record) != static_cast<ssize_t>(sizeof record)) Die("acknowledgement write failed");
}

using Clock = std::chrono::steady_clock;

// Opens a second table whose open event is kind 9 carrying the row as its
// open content, and closes it again: the open event's offset, found by its
// id number in mode 3 (0, not known, in mode 1 or when it was folded into a
// snapshot or cut short by then).
uint64_t AppendOpenContent(TsHandle* handle, const std::vector<uint8_t>& data, std::mt19937_64& rng) {
  TableOptions options = WriterTable();
  options.openTableLogMode = static_cast<uint8_t>(1 + rng() % 2);
  options.tablePath = "/stress/opened.dat";
  options.openContentFlag = 1;
  options.openContentLength = static_cast<uint32_t>(data.size());
  options.openContent = data.data();
  TableHandle* table = nullptr;
  if (const uint32_t rc = zvTsOpenTable(handle, &options, &table); rc != 0) {
    Die("zvTsOpenTable with open content: " + Result(rc));
  }
  uint64_t offset = 0;
  if (table->lastItemIdNumber != 0) {
    const uint32_t rc = zvTsGetIdByChecksum(handle, table->lastItemIdNumber, &offset);
    if (rc != ZVTS_OK && rc != ZVTS_NOT_FOUND && rc != ZVTS_TRUNCATED_RECORD) {
      Die("zvTsGetIdByChecksum: " + Result(rc));
    }
    if (rc != ZVTS_OK) offset = 0;
  }
  if (const uint32_t rc = zvTsCloseTable(&table); rc != 0) Die("zvTsCloseTable: " + Result(rc));
  return offset;
}

// Adds the row as a schema to the file's schema blocks (once the blocks
// are full and the file holds items, 131 says so): its id, or 0.
uint32_t AddSchema(TsHandle* handle, uint32_t writer, uint32_t sequence, const std::vector<uint8_t>& data) {
  std::string name = "w";
  name += std::to_string(writer);
  name += 's';
  name += std::to_string(sequence);
  std::vector<uint8_t> definition = data;
  SchemaDef schema{};
  schema.name = name.data();
  schema.definition = definition.data();
  schema.definitionLength = static_cast<uint16_t>(definition.size());
  const uint32_t rc = zvTsAddSchema(handle, &schema);
  if (rc == ZVTS_SCHEMA_BLOCK_FULL) return 0;
  if (rc != 0) Die("zvTsAddSchema: " + Result(rc));
  // The schema reads back by its id, definition and all.
  SchemaDef back{};
  if (const uint32_t got = zvTsGetSchemaById(handle, schema.id, ZVTS_SCHEMA_WITH_DEFINITION, &back); got != 0) {
    Die("zvTsGetSchemaById " + std::to_string(schema.id) + " after its addition: " + Result(got));
  }
  const bool same = back.definitionLength == data.size() && std::memcmp(back.definition, data.data(), data.size()) == 0;
  zvTsFreeSchema(&back);
  if (!same) Die("schema " + std::to_string(schema.id) + " reads back other than added");
  return schema.id;
}

// Logs the row as a schema item (kind 26) at the end the writer reads
// inside its own exclusive lock: its offset.
uint64_t AppendSchemaItem(TsHandle* handle, int32_t schemaId, const std::vector<uint8_t>& data) {
  if (const uint32_t rc = zvTsLockFile(handle); rc != 0) Die("zvTsLockFile: " + Result(rc));
  uint64_t end = 0;
  if (const uint32_t rc = zvTsGetFreeSlotOffset(handle, 0, &end); rc != 0) {
    Die("zvTsGetFreeSlotOffset: " + Result(rc));
  }
  const SchemaItemDef def{schemaId, "stress", data.data(), static_cast<uint16_t>(data.size()), end};
  if (const uint32_t rc = zvTsAddSchemaItem(handle, &def); rc != 0) Die("zvTsAddSchemaItem: " + Result(rc));
  if (const uint32_t rc = zvTsUnlockFile(handle); rc != 0) Die("zvTsUnlockFile: " + Result(rc));
  return end;
}

// Dies as a writer killed inside its write does: under the file's lock,
// the first part of a record appended, then SIGKILL.
[[noreturn]] void Tear(TsHandle* handle, TableHandle* table, const std::string& path, std::mt19937_64& rng) {
  const std::vector<uint8_t> data = RowData(0, 0, 64);
  uint32_t at = 0;
  const uint32_t size = zvTsGetItemSize(table, 2, 1, nullptr, static_cast<uint32_t>(data.size()), &at);
  std::vector<uint8_t> record(size);
  Item item{};
  if (zvTsSetItem(table, 2, 1, nullptr, 0, 0, static_cast<uint32_t>(data.size()), record.data(), size, &item) != 0) {
    Die("zvTsSetItem failed");
  }
  PutU32(&record[0], item.payloadLength);
  record[ZVTS_ITEM_TYPE_AT] = item.entiretyType;
  record[ZVTS_ITEM_KIND_AT] = item.kind;
  const int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0 || zvTsLockFile(handle) != 0) Die("cannot lock " + path);
  struct stat info;
  if (fstat(fd, &info) != 0) Die("fstat failed");
  const uint64_t end = static_cast<uint64_t>(info.st_size);
  const size_t part = 1 + rng() % (size - 1);
  if (pwrite(fd, record.data(), part, static_cast<off_t>(end)) != static_cast<ssize_t>(part)) Die("pwrite failed");
  raise(SIGKILL);
  for (;;) pause();
}

int Writer(const std::string& dir, const StressFile& file, uint32_t writer, std::mt19937_64& rng,
           Clock::time_point deadline, bool tear) {
  const int acks = open(file.acks.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (acks < 0) Die("cannot open " + file.acks);
  const int schemas = open(file.schemas.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (schemas < 0) Die("cannot open " + file.schemas);
  Session session(dir, file, rng() % 2 == 0, true);
  TableHandle* table = session.table();
  bool blocksFull = false;  // once 131 says so, no more schemas are added
  for (uint32_t sequence = 1; sequence <= kMaxRowsPerRound && Clock::now() < deadline; ++sequence) {
    const uint64_t choice = rng() % 100;
    const std::vector<uint8_t> data = RowData(writer, sequence, static_cast<uint32_t>(rng() % 160));
    if (choice < 68) {
      const uint32_t kind = kRowKinds[rng() % std::size(kRowKinds)];
      table->tablePosition = sequence;
      Acknowledge(acks, writer, sequence, AppendRow(table, kind, data));
    } else if (choice < 74) {
      Acknowledge(acks, writer, sequence, AppendOpenContent(session.handle(), data, rng));
    } else if (choice < 80) {
      // Now and then the schema goes into the schema blocks first.
      uint32_t id = 0;
      if (!blocksFull && rng() % 4 == 0) {
        id = AddSchema(session.handle(), writer, sequence, data);
        if (id != 0) Acknowledge(schemas, writer, sequence, id);
        blocksFull = id == 0;
      }
      const auto schemaId = static_cast<int32_t>(id != 0 ? id : 1 + rng() % 40);
      Acknowledge(acks, writer, sequence, AppendSchemaItem(session.handle(), schemaId, data));
    } else {
      const uint32_t kind = kEventKinds[rng() % std::size(kEventKinds)];
      if (const uint32_t rc = zvTsWriteEx(table, kind, nullptr); rc != 0) {
        Die("zvTsWriteEx kind " + std::to_string(kind) + ": " + Result(rc));
      }
    }
  }
  if (tear) Tear(session.handle(), table, file.path, rng);
  close(acks);
  close(schemas);
  return 0;
}

// A buffer for the step readers, freed at the end.
struct StepBuffer {
  StepBuffer() {
    buffer.record = static_cast<uint8_t*>(std::malloc(256));
    buffer.available = 256;
    buffer.length = 6;
  }
  ~StepBuffer() { std::free(buffer.record); }
  ItemBuffer buffer{};
};

struct Seen {
  uint64_t offset;
  uint32_t kind;
  uint64_t idNumber;
  bool row;
  uint32_t writer, sequence;
  uint64_t previousSchemaItem;  // kind 26: the offset it names
};

// An item a reader met, its row checked: false when the row is not whole.
bool Meet(uint64_t offset, const ItemContent& content, Seen* s) {
  *s = Seen{offset, content.kind, content.itemIdNumber, IsRowKind(content.kind), 0, 0,
            content.kind == kSchemaItemKind ? content.tablePosition : 0};
  return !s->row || CheckRow(content, &s->writer, &s->sequence);
}

// Steps through the loose items (backward from the last when asked) and
// checks every row met: the items, and the result that ended the walk
// (111 at the end, 218 at a torn tail); *bad the offset of a damaged row.
uint32_t StepWalk(TsHandle* handle, bool backward, std::vector<Seen>* out, uint64_t* bad, size_t limit = SIZE_MAX) {
  StepBuffer b;
  StepPosition position{};
  uint32_t rc = backward ? zvTsStepLast(handle, &position, &b.buffer) : zvTsStepFirst(handle, &position, &b.buffer);
  while (rc == ZVTS_OK && out->size() < limit) {
    ItemContent content{};
    if (const uint32_t decoded = zvTsGetItemContent(&b.buffer, &content); decoded != ZVTS_OK) {
      *bad = b.buffer.id;
      return decoded;
    }
    Seen s;
    if (!Meet(b.buffer.id, content, &s)) {
      zvTsFreeItemContent(&content);
      *bad = b.buffer.id;
      return ZVTS_MALFORMED;
    }
    zvTsFreeItemContent(&content);
    out->push_back(s);
    rc = backward ? zvTsStepPrevious(handle, &position, &b.buffer) : zvTsStepNext(handle, &position, &b.buffer);
  }
  *bad = position.next;
  return out->size() >= limit ? ZVTS_NOT_FOUND : rc;
}

// The items of every snapshot, through the snapshot cursors, checked as
// StepWalk checks them; *snapshots counts the snapshot records.
uint32_t SnapshotWalk(TsHandle* handle, std::vector<Seen>* out, uint32_t* snapshots, uint64_t* bad) {
  SnapshotPosition position{};
  uint32_t rc = zvTsReadFirstSnapshot(handle, &position);
  for (; rc == ZVTS_OK; rc = zvTsReadNextSnapshot(handle, &position)) {
    ++*snapshots;
    *bad = position.offset;
    SnapshotCursor* cursor = zvSnapshotAllocCursor(handle, &position, nullptr);
    if (cursor == nullptr) return ZVTS_OUT_OF_MEMORY;
    ItemBuffer item{};
    uint32_t read = zvSnapshotReadFirst(cursor, &item);
    for (; read == ZVTS_OK; read = zvSnapshotReadNext(cursor, &item)) {
      ItemContent content{};
      if (zvTsGetItemContent(&item, &content) != ZVTS_OK) {
        read = ZVTS_MALFORMED;
        break;
      }
      Seen s;
      const bool whole = Meet(position.offset, content, &s);
      zvTsFreeItemContent(&content);
      if (!whole) {
        read = ZVTS_MALFORMED;
        break;
      }
      out->push_back(s);
    }
    zvSnapshotFreeCursor(&cursor);
    if (read != ZVTS_NOT_FOUND && read != ZVTS_END_OF_DATA) return read;
  }
  return rc == ZVTS_NOT_FOUND ? ZVTS_OK : rc;
}

// Folds some of the loose items into a snapshot while the others append.
int Snapshotter(const std::string& dir, const StressFile& file, std::mt19937_64& rng, Clock::time_point deadline) {
  Session session(dir, file, false, true);
  const auto wait = (deadline - Clock::now()) * static_cast<int>(rng() % 100) / 100;
  std::this_thread::sleep_for(wait);
  SnapshotOptions options{};
  options.compress = static_cast<uint32_t>(rng() % 2);
  options.pageSize = 4096u << (rng() % 5);
  options.name = "stress";
  const int32_t count = rng() % 3 == 0 ? -1 : static_cast<int32_t>(1 + rng() % 200);
  SnapshotHeader header{};
  const uint32_t rc = zvTsBuildSnapshot(session.handle(), &options, 0, count, &header);
  if (rc != ZVTS_OK && rc != ZVTS_NOT_FOUND) Die("zvTsBuildSnapshot of " + file.path + ": " + Result(rc));
  return 0;
}

int Reader(const std::string& dir, const StressFile& file, std::mt19937_64& rng, Clock::time_point deadline) {
  const bool lockFree = rng() % 2 == 0;
  Session session(dir, file, false, lockFree);
  const auto generation = [&] {
    TsFileHeader header{};
    return zvTsReadHeader(session.handle(), &header) == ZVTS_OK ? ViewOf(header).rewrites : UINT64_MAX;
  };
  for (int pass = 0; Clock::now() < deadline; ++pass) {
    std::vector<Seen> seen;
    uint64_t bad = 0;
    // Every fourth pass reads the snapshots through their cursors, while
    // builders may be adding more: each is whole, each row in it too.
    if (pass % 4 == 3) {
      uint32_t snapshots = 0;
      if (const uint32_t rc = SnapshotWalk(session.handle(), &seen, &snapshots, &bad); rc != ZVTS_OK) {
        Die("snapshot reader of " + file.path + " failed at snapshot " + std::to_string(bad) + ": " +
            Result(rc));
      }
      continue;
    }
    const bool backward = pass % 4 == 2;
    const uint64_t before = generation();
    const uint32_t rc = StepWalk(session.handle(), backward, &seen, &bad, backward ? 500 : SIZE_MAX);
    // A snapshot build or a truncation between two steps moves or cuts the
    // items (the generation word tells): the position a reader holds is
    // then stale, and the walk starts again.
    if (rc != ZVTS_NOT_FOUND && generation() != before) continue;
    // While writers run, a dead writer's torn tail may end a forward walk
    // and stop a backward one from starting, until the next writer cuts it.
    if (rc != ZVTS_NOT_FOUND && rc != ZVTS_TRUNCATED_RECORD) {
      Die(std::string(lockFree ? "lock-free" : "locked") + (backward ? " backward" : " forward") +
          " reader of " + file.path + " failed at offset " + std::to_string(bad) + ": " + Result(rc));
    }
  }
  return 0;
}

// ---- The supervisor ------------------------------------------------------------

struct Summary {
  uint64_t rounds = 0, processes = 0, kills = 0, rows = 0, tornTails = 0, unacknowledged = 0, faults = 0;
  uint64_t truncations = 0, truncated = 0, snapshots = 0, schemas = 0;
};

// A truncation the next check judges: the rows it was to drop, and whether
// its process reported success.
struct Cut {
  std::set<std::pair<uint32_t, uint32_t>> rows;
  bool done = false;
};

pid_t Start(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

bool KilledByUs(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
bool Clean(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

struct Acknowledged {
  uint32_t writer, sequence;
  uint64_t offset;
};

std::vector<Acknowledged> ReadAcks(const std::string& path) {
  std::vector<Acknowledged> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  uint8_t record[16];
  while (std::fread(record, 1, sizeof record, f) == sizeof record) {
    Acknowledged a{GetU32(record), GetU32(record + 4), 0};
    std::memcpy(&a.offset, record + 8, 8);
    out.push_back(a);
  }
  std::fclose(f);
  return out;
}

class Campaign {
 public:
  explicit Campaign(const StressOptions& options) : o_(options), rng_(options.seed) {
    for (const uint16_t mode : kModes) {
      const std::string base = o_.dir + "/stress-mode" + std::to_string(mode);
      files_.push_back({mode, base + ".log", base + ".acks", base + ".schemas"});
    }
  }

  int Run() {
    if (const int status = NewDirectory(); status != 0) return status;
    for (const StressFile& f : files_) {
      if (const uint32_t rc = Create(f); rc != 0) return Fail("cannot create " + f.path, Result(rc));
    }
    const auto end = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(o_.seconds * 1000));
    while ((o_.rounds == 0 ? Clock::now() < end : s_.rounds < o_.rounds)) {
      ++s_.rounds;
      if (!Round()) break;
    }
    for (const StressFile& f : files_) {
      s_.rows += ReadAcks(f.acks).size();
      s_.schemas += ReadAcks(f.schemas).size();
    }
    for (const auto& [path, n] : snapshots_) s_.snapshots += n;
    std::printf("zvts stress: %llu rounds, %llu processes, %llu kills, %llu rows acknowledged, "
                "%llu torn tails cut, %llu rows written but not acknowledged, %llu snapshots in the files, "
                "%llu truncations dropping %llu rows, %llu schemas added, %llu faults "
                "(seed %llu; --rounds %llu --seed %llu --processes %d%s in a new directory repeats the run)\n",
                U(s_.rounds), U(s_.processes), U(s_.kills), U(s_.rows), U(s_.tornTails), U(s_.unacknowledged),
                U(s_.snapshots), U(s_.truncations), U(s_.truncated), U(s_.schemas), U(s_.faults), U(o_.seed),
                U(s_.rounds), U(o_.seed), o_.processes, o_.kill ? " --kill" : "");
    return s_.faults == 0 ? 0 : 1;
  }

 private:
  static unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

  // Counts and says a fault; false, so that a check can return it.
  bool Fault(const std::string& what) {
    ++s_.faults;
    zv::tools::Say("zvts", "stress test fault in round " + std::to_string(s_.rounds) + " (seed " +
                               std::to_string(o_.seed) + ")",
                   what);
    return false;
  }

  // DIR, new or empty: the files of an earlier run would be checked against
  // acknowledgements this run does not have. 0 or the exit status.
  int NewDirectory() const {
    const std::string what = "cannot run the stress test in " + o_.dir;
    if (const std::string problem = zv::tools::NotADirectory(o_.dir); !problem.empty()) return Fail(what, problem);
    if (mkdir(o_.dir.c_str(), 0755) == 0) return 0;
    if (errno != EEXIST) return Fail(what, Result(SystemResult(errno)));
    DIR* listing = opendir(o_.dir.c_str());
    if (listing == nullptr) return Fail(what, Result(SystemResult(errno)));
    bool empty = true;
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") empty = false;
    }
    closedir(listing);
    return empty ? 0 : Fail(what, "the directory is not empty (give a new or empty one)");
  }

  // A new file of the mode: 0 or the library's result.
  static uint32_t Create(const StressFile& f) {
    const TsGlobalCfg options = OpenOptions(f.mode, false, false);
    SchemaList none{};
    uint32_t error = 0;
    TsHandle* handle = zvTsOpen(f.path.c_str(), &none, &options, &error);
    if (handle == nullptr) return error;
    return zvTsClose(&handle, &error);
  }

  // One round: the processes, the kills, then the checks of both files.
  bool Round() {
    const int roundMs = 100 + static_cast<int>(rng_() % 300);
    const auto deadline = Clock::now() + std::chrono::milliseconds(roundMs);
    std::vector<pid_t> pids;
    std::set<pid_t> tearers;  // die of their own SIGKILL inside an append
    for (int i = 0; i < o_.processes; ++i) {
      const StressFile& file = files_[rng_() % files_.size()];
      const uint32_t writer = nextWriter_++;
      const uint64_t seed = rng_();
      const uint64_t role = rng_() % 100;  // 0-64 writer, 65-89 reader, 90-99 snapshot builder
      const bool tears = o_.kill && role < 65 && rng_() % 100 < 15;
      pids.push_back(Start([&, seed, role, writer, tears] {
        std::mt19937_64 rng(seed);
        if (role < 65) return Writer(o_.dir, file, writer, rng, deadline, tears);
        if (role < 90) return Reader(o_.dir, file, rng, deadline);
        return Snapshotter(o_.dir, file, rng, deadline);
      }));
      if (tears) tearers.insert(pids.back());
      ++s_.processes;
    }
    std::set<pid_t> killed;
    if (o_.kill) {
      std::this_thread::sleep_for(std::chrono::milliseconds(rng_() % (roundMs + 50)));
      const size_t victims = 1 + rng_() % std::max<size_t>(1, pids.size() / 2);
      for (size_t v = 0; v < victims; ++v) {
        const pid_t pid = pids[rng_() % pids.size()];
        if (killed.insert(pid).second && ::kill(pid, SIGKILL) == 0) ++s_.kills;
      }
    }
    bool ok = true;
    for (const pid_t pid : pids) {
      const int status = Wait(pid);
      if (KilledByUs(status) && tearers.count(pid) != 0 && killed.count(pid) == 0) ++s_.kills;
      if (!Clean(status) && !((killed.count(pid) != 0 || tearers.count(pid) != 0) && KilledByUs(status))) {
        ok = false;
        Fault("process " + std::to_string(pid) + " ended with status " + std::to_string(status));
      }
    }
    for (const StressFile& f : files_) ok = ok && Check(f);
    // Now and then a truncation between rounds (killed or not), whose
    // outcome the next check must find whole or not at all.
    if (ok && rng_() % 5 == 0) ok = Truncate(files_[rng_() % files_.size()]);
    return ok;
  }

  bool Truncate(const StressFile& f) {
    const std::vector<Seen>& loose = loose_[f.path];
    if (loose.empty()) return true;
    const size_t cut = rng_() % loose.size();
    Cut planned;
    for (size_t i = cut; i < loose.size(); ++i) {
      if (loose[i].row) planned.rows.insert({loose[i].writer, loose[i].sequence});
    }
    const uint64_t id = loose[cut].offset;
    const pid_t pid = Start([&] {
      Session session(o_.dir, f, false, true);
      uint32_t removed = 0;
      const uint32_t rc = zvTsTruncate(session.handle(), id, &removed);
      if (rc != ZVTS_OK) Die("zvTsTruncate of " + f.path + " at " + std::to_string(id) + ": " + Result(rc));
      return 0;
    });
    bool killed = false;
    if (o_.kill && rng_() % 2 == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(rng_() % 5000));
      killed = ::kill(pid, SIGKILL) == 0;
      if (killed) ++s_.kills;
    }
    const int status = Wait(pid);
    if (!Clean(status) && !(killed && KilledByUs(status))) return Fault("the truncation of " + f.path + " failed");
    planned.done = Clean(status);
    ++s_.truncations;
    cut_[f.path] = planned;
    return Check(f);
  }

  // Opens a file for the supervisor's checks (no transaction cache).
  static TsHandle* OpenForCheck(const StressFile& f, bool lockFree) {
    const TsGlobalCfg options = OpenOptions(f.mode, false, lockFree);
    uint32_t error = 0;
    return zvTsOpenExisting(f.path.c_str(), &options, &error);
  }

  bool Check(const StressFile& f) {
    // A torn tail left by a killed writer shows as 218 at the end.
    {
      TsHandle* h = OpenForCheck(f, false);
      if (h == nullptr) return Fault("cannot open " + f.path);
      std::vector<Seen> seen;
      uint64_t bad = 0;
      const uint32_t rc = StepWalk(h, false, &seen, &bad);
      uint32_t error = 0;
      zvTsClose(&h, &error);
      if (rc == ZVTS_TRUNCATED_RECORD) {
        ++s_.tornTails;
      } else if (rc != ZVTS_NOT_FOUND) {
        return Fault(f.path + ": forward walk before the repair failed at offset " + std::to_string(bad) + ": " +
                     Result(rc));
      }
    }
    // The next lock-taker repairs: one process appends one acknowledged row.
    const uint32_t repairer = nextWriter_++;
    const int status = Wait(Start([&] {
      const int acks = open(f.acks.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
      Session session(o_.dir, f, false, true);
      session.table()->tablePosition = 1;
      Acknowledge(acks, repairer, 1, AppendRow(session.table(), 1, RowData(repairer, 1, 8)));
      close(acks);
      return 0;
    }));
    if (!Clean(status)) return Fault(f.path + ": the repairing append failed");
    return CheckWhole(f);
  }

  bool CheckWhole(const StressFile& f) {
    std::vector<Seen> forward, lockFree, backward;
    uint64_t bad = 0;
    TsHandle* h = OpenForCheck(f, false);
    TsHandle* free = OpenForCheck(f, true);
    if (h == nullptr || free == nullptr) return Fault("cannot open " + f.path);
    struct Closer {
      TsHandle*& a;
      TsHandle*& b;
      ~Closer() {
        uint32_t e = 0;
        zvTsClose(&a, &e);
        zvTsClose(&b, &e);
      }
    } closer{h, free};
    const auto failed = [&](const char* reader, uint32_t rc) {
      return Fault(f.path + ": " + reader + " failed at offset " + std::to_string(bad) + ": " + Result(rc));
    };
    if (const uint32_t rc = StepWalk(h, false, &forward, &bad); rc != ZVTS_NOT_FOUND) return failed("forward steps", rc);
    if (const uint32_t rc = StepWalk(free, false, &lockFree, &bad); rc != ZVTS_NOT_FOUND) {
      return failed("lock-free forward steps", rc);
    }
    if (const uint32_t rc = StepWalk(h, true, &backward, &bad); rc != ZVTS_NOT_FOUND) return failed("backward steps", rc);
    std::reverse(backward.begin(), backward.end());
    std::vector<Seen> snapshotted;
    uint32_t snapshots = 0;
    if (const uint32_t rc = SnapshotWalk(h, &snapshotted, &snapshots, &bad); rc != ZVTS_OK) {
      return failed("snapshot cursors", rc);
    }
    std::vector<uint64_t> paged;
    TsFileHeader header{};
    if (const uint32_t rc = zvTsReadHeader(h, &header); rc != ZVTS_OK) return failed("zvTsReadHeader", rc);
    const HeaderView view = ViewOf(header);
    {
      ItemWalk walk(h, 0, view, 64 << 10);
      uint32_t rc;
      while ((rc = walk.Batch([&](const WalkedItem& w) {
                paged.push_back(w.buffer.id);
                return true;
              })) == ZVTS_OK) {
      }
      if (rc != ZVTS_END_OF_DATA) {
        bad = walk.offset();
        return failed("page batches", rc);
      }
    }
    const auto offsets = [](const std::vector<Seen>& v) {
      std::vector<uint64_t> o;
      for (const Seen& s : v) o.push_back(s.offset);
      return o;
    };
    const std::vector<uint64_t> ids = offsets(forward);
    const auto disagree = [&](const std::vector<uint64_t>& other, const char* reader) {
      size_t i = 0;
      while (i < ids.size() && i < other.size() && ids[i] == other[i]) ++i;
      return Fault(f.path + ": " + reader + " disagree with the forward steps at offset " +
                   std::to_string(i < ids.size() ? ids[i] : (i < other.size() ? other[i] : 0)));
    };
    if (offsets(lockFree) != ids) return disagree(offsets(lockFree), "lock-free steps");
    if (offsets(backward) != ids) return disagree(offsets(backward), "backward steps");
    if (paged != ids) return disagree(paged, "page batches");
    // Rows unique, id numbers rising, acknowledged rows present.
    std::map<std::pair<uint32_t, uint32_t>, uint64_t> rows;
    uint64_t lastId = 0, updates = 0;
    std::vector<Seen> every = snapshotted;
    every.insert(every.end(), forward.begin(), forward.end());
    for (const Seen& s : every) {
      if (f.mode == 3) {
        if (s.idNumber <= lastId) return Fault(f.path + ": id number does not rise at offset " + std::to_string(s.offset));
        lastId = s.idNumber;
      }
      if (zvIsUpdateItem(static_cast<int32_t>(s.kind)) != 0) ++updates;
      if (s.row && !rows.emplace(std::make_pair(s.writer, s.sequence), s.offset).second) {
        return Fault(f.path + ": row written twice at offset " + std::to_string(s.offset));
      }
    }
    // A truncation since the last check: its rows all there, or (when it
    // may have finished) none of them.
    if (auto cut = cut_.find(f.path); cut != cut_.end()) {
      size_t present = 0;
      for (const auto& row : cut->second.rows) present += rows.count(row);
      if (present != 0 && (present != cut->second.rows.size() || cut->second.done)) {
        return Fault(f.path + ": a truncation left " + std::to_string(present) + " of the " +
                     std::to_string(cut->second.rows.size()) + " rows it dropped");
      }
      if (present == 0) {
        removed_.insert(cut->second.rows.begin(), cut->second.rows.end());
        s_.truncated += cut->second.rows.size();
      }
      cut_.erase(cut);
    }
    const std::vector<Acknowledged> acks = ReadAcks(f.acks);
    for (const Acknowledged& a : acks) {
      if (removed_.count({a.writer, a.sequence}) != 0) continue;
      const auto found = rows.find({a.writer, a.sequence});
      // Snapshots move the items after them: offsets are compared only
      // while the file has none (0: an open event whose offset its writer
      // could not learn).
      if (found == rows.end() || (snapshots == 0 && a.offset != 0 && found->second != a.offset)) {
        return Fault(f.path + ": acknowledged row of writer " + std::to_string(a.writer) + " sequence " +
                     std::to_string(a.sequence) + " missing at offset " + std::to_string(a.offset));
      }
    }
    // The statistics agree with the records.
    std::string wrong;
    const auto expect = [&](const char* name, uint64_t got, uint64_t want) {
      if (got != want) wrong += std::string(" ") + name + " " + std::to_string(got) + " (records: " + std::to_string(want) + ")";
    };
    expect("looseItemCount", view.looseItemCount, forward.size());
    expect("snapshotCount", view.snapshotCount, snapshots);
    // The update count runs over the file's life (snapshots and truncations
    // do not recount it): compared while neither has happened.
    if (snapshots == 0 && s_.truncations == 0) expect("updateItemCount", view.updateItemCount, updates);
    expect("lastItemOffset", view.lastItemOffset, forward.empty() ? 0 : forward.back().offset);
    expect("lastItemKind", view.lastItemKind, forward.empty() ? 0 : forward.back().kind);
    if (view.lastItemId < lastId) wrong += " lastItemId below a record's id number";
    // The last schema item still loose; one folded into a snapshot or cut
    // off has no offset to name.
    uint64_t lastSchemaItem = 0;
    for (const Seen& s : forward) {
      if (s.kind != kSchemaItemKind) continue;
      // Each names the one before it, until a snapshot moves them.
      if (snapshots == 0 && s.previousSchemaItem != lastSchemaItem) {
        return Fault(f.path + ": the schema item at offset " + std::to_string(s.offset) + " names " +
                     std::to_string(s.previousSchemaItem) + " as the one before it, not " +
                     std::to_string(lastSchemaItem));
      }
      lastSchemaItem = s.offset;
    }
    expect("lastSchemaItemOffset", view.lastSchemaItemOffset, lastSchemaItem);
    if (!wrong.empty()) return Fault(f.path + ": statistics at offset " + std::to_string(view.statisticsOffset) + ":" + wrong);
    if (!CheckSchemas(f, h, view)) return false;
    loose_[f.path] = forward;
    snapshots_[f.path] = snapshots;
    size_t acknowledged = 0;
    for (const Acknowledged& a : acks) acknowledged += removed_.count({a.writer, a.sequence}) == 0;
    perFile_[f.path] = rows.size() > acknowledged ? rows.size() - acknowledged : 0;
    s_.unacknowledged = 0;
    for (const auto& [path, n] : perFile_) s_.unacknowledged += n;
    return true;
  }

  // The schemas added to the schema blocks: every acknowledged one there
  // once under its id, read back whole by the listing and by its id, ids
  // rising, the last one in the header; truncations and snapshot builds
  // leave them all readable.
  bool CheckSchemas(const StressFile& f, TsHandle* h, const HeaderView& view) {
    SchemaList list{};
    const uint32_t rc = zvTsReadAllSchemas(h, ZVTS_SCHEMAS_ADDED_LATER, ZVTS_SCHEMA_WITH_DEFINITION, &list);
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> listed;
    std::string wrong;
    uint32_t lastId = 0;
    for (const SchemaNode* n = list.first; n != nullptr && wrong.empty(); n = n->next) {
      const SchemaDef& d = *n->schema;
      uint32_t writer = 0, sequence = 0;
      if (!CheckRowData(d.definition, d.definitionLength, &writer, &sequence)) {
        wrong = "schema " + std::to_string(d.id) + " is not whole";
      } else if (d.id <= lastId) {
        wrong = "schema id " + std::to_string(d.id) + " does not rise";
      } else if (!listed.emplace(std::make_pair(writer, sequence), d.id).second) {
        wrong = "schema " + std::to_string(d.id) + " added twice";
      }
      lastId = d.id;
    }
    zvTsFreeSchemas(&list);
    if (rc != ZVTS_OK) return Fault(f.path + ": zvTsReadAllSchemas: " + Result(rc));
    if (!wrong.empty()) return Fault(f.path + ": " + wrong);
    if (lastId != 0 && view.lastSchemaId != lastId) {
      return Fault(f.path + ": lastSchemaId " + std::to_string(view.lastSchemaId) + " (schemas: " +
                   std::to_string(lastId) + ")");
    }
    for (const Acknowledged& a : ReadAcks(f.schemas)) {
      const auto found = listed.find({a.writer, a.sequence});
      if (found == listed.end() || found->second != a.offset) {
        return Fault(f.path + ": acknowledged schema " + std::to_string(a.offset) + " of writer " +
                     std::to_string(a.writer) + " missing from the schema blocks");
      }
      SchemaDef d{};
      const uint32_t got = zvTsGetSchemaById(h, found->second, ZVTS_SCHEMA_WITH_DEFINITION, &d);
      uint32_t writer = 0, sequence = 0;
      const bool whole = got == ZVTS_OK && CheckRowData(d.definition, d.definitionLength, &writer, &sequence) &&
                         writer == a.writer && sequence == a.sequence;
      zvTsFreeSchema(&d);
      if (!whole) return Fault(f.path + ": schema " + std::to_string(a.offset) + " does not read back by its id");
    }
    return true;
  }

  StressOptions o_;
  std::mt19937_64 rng_;
  std::vector<StressFile> files_;
  Summary s_;
  uint32_t nextWriter_ = 1;
  std::map<std::string, uint64_t> perFile_;
  std::map<std::string, std::vector<Seen>> loose_;   // the loose items of the last check
  std::map<std::string, uint32_t> snapshots_;
  std::map<std::string, Cut> cut_;
  std::set<std::pair<uint32_t, uint32_t>> removed_;  // rows a truncation dropped
};

}  // namespace

int Stress(const StressOptions& options) {
  StressOptions o = options;
  if (o.seed == 0) o.seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) | 1;
  return Campaign(o).Run();
}

}  // namespace zvts
