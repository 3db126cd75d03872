/*
 * Wraps the transaction library's C calls for one ledger log: writing its configuration, creating
 * and opening it, reading it back and appending to it. Both readers take the snapshots first and
 * the loose items after them, and pass each item to VisitItem, which decodes it, counts it and
 * hands row events to the caller's visitor. Check turns failure codes into LedgerError, so library
 * memory has to be freed on the throwing paths too. A log must stay open for as long as a
 * TableWriter uses it.
 */
#include "log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "errors.h"
#include "zvtrans_format.h"

namespace zvledger {
namespace {

// The requested type of every item: a payload with an id number, and a
// trailer where the file's entirety mode gives one.
constexpr uint32_t kItemWithIdNumber = 2;

// Page batches of loose items.
constexpr uint32_t kPageBytes = 1u << 20;
// Room for 8192 offsets of 8 bytes at the start.
constexpr uint32_t kOffsetTableBytes = 64u << 10;

// Copies the value out, since a field in a raw header block need not be aligned for T. The caller
// must keep at + sizeof(T) within the block.
template <typename T>
T Field(const uint8_t* bytes, size_t at) {
  T value;
  std::memcpy(&value, bytes + at, sizeof value);
  return value;
}

// Throws on every code but ZVTS_OK, so callers first sort out the codes that mean a normal end,
// such as ZVTS_NOT_FOUND.
void Check(const std::string& call, uint32_t result) {
  if (result != ZVTS_OK) throw LedgerError(CallFailed(call, result));
}

// An item buffer for file reads. The library may replace its record by a
// larger one, freeing the old: whatever it holds at the end is freed here.
struct StepBuffer {
  explicit StepBuffer(uint32_t size) {
    item.record = static_cast<uint8_t*>(std::malloc(size));
    if (item.record == nullptr) throw LedgerError("out of memory for a read buffer");
    item.available = size;
    item.length = 64;  // the first read of each item; most rows fit
  }
  ~StepBuffer() { std::free(item.record); }
  StepBuffer(const StepBuffer&) = delete;
  StepBuffer& operator=(const StepBuffer&) = delete;
  ItemBuffer item{};
};

// Decodes one item and hands its row event on; counts what it met.
void VisitItem(const ItemBuffer& item, ItemCounts& counts, const LoggedRowVisitor& visit) {
  ItemContent content{};
  Check("zvTsGetItemContent", zvTsGetItemContent(&item, &content));
  switch (content.kind) {
    case 1:
    case 2:
    case 3: {
      const auto event = static_cast<RowEvent>(content.kind);
      ++(event == RowEvent::Insert ? counts.inserts : event == RowEvent::Update ? counts.updates : counts.deletes);
      // The row is a view of content.data and is valid only during the call, as the content is
      // freed whether the visitor returns or throws. A visitor that keeps the row must copy it.
      try {
        visit(LoggedRow{event, content.itemIdNumber, item.id, Row(content.data, content.dataLength)});
      } catch (...) {
        zvTsFreeItemContent(&content);
        throw;
      }
      break;
    }
    case 4:
    case 8:
    case 9: ++counts.tableEvents; break;
    // An unknown kind is counted, not refused, so the read goes on past it.
    default: ++counts.otherItems; break;
  }
  zvTsFreeItemContent(&content);
}

}  // namespace

std::string ConfigurationPath(const std::string& directory) { return directory + "/ZvTrans.cfg"; }

// The directory must be in the form Absolute gives, since LogPathIn later compares the log's
// parent with it as text. An existing file is overwritten.
void WriteConfiguration(const std::string& directory) {
  // Entirety mode 3: every item has an id number (an order's id is its
  // insert's) and a trailer. Open and close events frame each writer's
  // changes; reads below the last committed item take no lock.
  std::ofstream out(ConfigurationPath(directory), std::ios::trunc);
  out << "; written by zvledger init\n"
         "[Main]\n"
         "COM DB Path=" << directory << "\n"
         "[Configuration]\n"
         "Log Share Mode=0\n"
         "Entirety Mode=3\n"
         "Read Without Lock=TRUE\n"
         "[Event Setting]\n"
         "Log Open Table Event Mode=2\n"
         "Log Table Event With Process ID=TRUE\n"
         "Log Row Event With Time=TRUE\n"
         "[Snapshot]\n"
         "Compress Mode=1\n";
  if (!out.flush()) throw LedgerError("cannot write " + ConfigurationPath(directory));
}

TransactionCache::TransactionCache(const std::string& configurationPath) {
  Check("zvAllocTransCache " + configurationPath, zvAllocTransCache(configurationPath.c_str()));
}

TransactionCache::~TransactionCache() { zvFreeTransCache(); }

std::string TransactionCache::LogPath() const {
  uint32_t needed = 0;
  std::string path(512, '\0');
  // Two calls at most: a path that does not fit in 512 bytes is asked for again with the size the
  // library put in needed.
  uint32_t result = zvTsGetLogPath(nullptr, 0, path.data(), static_cast<int32_t>(path.size()), &needed);
  if (result == ZVTS_BUFFER_TOO_SMALL) {
    path.resize(needed);
    result = zvTsGetLogPath(nullptr, 0, path.data(), static_cast<int32_t>(path.size()), &needed);
  }
  Check("zvTsGetLogPath", result);
  // Cuts the unused NUL bytes: a 30-character path in the 512-byte buffer leaves a string of 30,
  // which LogPathIn can compare.
  path.resize(std::strlen(path.c_str()));
  return path;
}

void LedgerLog::Create(const std::string& path, const std::string& schemaName, const std::string& definition) {
  TsGlobalCfg options{};
  Check("zvTsGetGlobalCfg", zvTsGetGlobalCfg(&options));
  uint32_t error = 0;
  const SchemaList noInitialSchemas{};
  TsHandle* handle = zvTsOpen(path.c_str(), &noInitialSchemas, &options, &error);
  if (handle == nullptr) throw LedgerError(CallFailed("zvTsOpen " + path, error));
  std::vector<uint8_t> bytes(definition.begin(), definition.end());
  std::string name = schemaName;
  SchemaDef schema{};
  schema.name = name.data();
  schema.definition = bytes.data();
  schema.definitionLength = static_cast<uint16_t>(bytes.size());
  // The result is checked only after the close, so that a failure does not leave the handle open.
  const uint32_t added = zvTsAddSchema(handle, &schema);
  zvTsClose(&handle, &error);
  Check("zvTsAddSchema " + path, added);
}

LedgerLog::LedgerLog(const std::string& path) : path_(path) {
  TsGlobalCfg options{};
  Check("zvTsGetGlobalCfg", zvTsGetGlobalCfg(&options));
  uint32_t error = 0;
  // An existing file only: opening a path that is not a ledger must not
  // leave an empty file behind.
  handle_ = zvTsOpenExisting(path.c_str(), &options, &error);
  if (handle_ == nullptr) {
    if (error == 2 || error == 3) throw LedgerError("no ledger log " + path + " (zvledger init makes one)");
    throw LedgerError(CallFailed("zvTsOpenExisting " + path, error));
  }
  const TsFileHeader header = Header();
  const uint16_t mode = Field<uint16_t>(header.settings, ZVTS_SETTINGS_ENTIRETY_MODE_AT);
  // Only entirety modes 2 and 3 are let in, and a header length of 0 is refused whatever the mode.
  if (header.headerLength == 0 || (mode != 2 && mode != 3)) {
    // A destructor does not run for an object whose constructor throws, so the handle is closed
    // here.
    zvTsClose(&handle_, &error);
    throw LedgerError(path + " is not a ledger log: its items carry no id numbers (entirety mode " +
                      std::to_string(mode) + ")");
  }
}

LedgerLog::~LedgerLog() {
  uint32_t error = 0;
  if (handle_ != nullptr) zvTsClose(&handle_, &error);
}

// Asks the library at each call and keeps no copy: Rebuild's comparison of two snapshot counts
// depends on that.
TsFileHeader LedgerLog::Header() const {
  TsFileHeader header{};
  Check("zvTsReadHeader " + path_, zvTsReadHeader(handle_, &header));
  return header;
}

LedgerLog::Definition LedgerLog::ReadDefinition(const std::string& schemaName) const {
  SchemaList list{};
  const uint32_t result = zvTsReadAllSchemas(handle_, ZVTS_SCHEMAS_ADDED_LATER, ZVTS_SCHEMA_WITH_DEFINITION, &list);
  Definition found;
  bool present = false;
  for (const SchemaNode* node = list.first; node != nullptr && !present; node = node->next) {
    const SchemaDef& schema = *node->schema;
    if (schema.name != nullptr && schemaName == schema.name) {
      found = {schema.id, std::string(reinterpret_cast<const char*>(schema.definition), schema.definitionLength)};
      present = true;
    }
  }
  // Freed before the two checks below, as either may throw; found holds its own copy of the text.
  zvTsFreeSchemas(&list);
  Check("zvTsReadAllSchemas " + path_, result);
  if (!present) throw LedgerError(path_ + " holds no table definition \"" + schemaName + "\"");
  return found;
}

// Reading and building snapshots use the same options. Without a cache, compression falls back to
// 1 and the page size to 0.
SnapshotOptions LedgerLog::Options() const {
  const TransCache* cache = zvGetTransCache();
  SnapshotOptions options{};
  options.compress = cache != nullptr ? cache->config.compressMode : 1;
  options.pageSize = cache != nullptr ? cache->config.pageSize : 0;
  options.name = "zvledger compact";
  return options;
}

void LedgerLog::ReadSnapshots(const std::function<void(const ItemBuffer&)>& visit) const {
  const SnapshotOptions options = Options();
  SnapshotPosition position{};
  uint32_t result = zvTsReadFirstSnapshot(handle_, &position);
  // One result drives both loops: the inner one ends with ZVTS_NOT_FOUND after a snapshot's last
  // item, the outer one after the last snapshot. A log without snapshots ends at once, with no
  // visit.
  while (result == ZVTS_OK) {
    // The deleter frees the cursor also when visit or a check throws.
    std::unique_ptr<SnapshotCursor, void (*)(SnapshotCursor*)> cursor(
        zvSnapshotAllocCursor(handle_, &position, &options), [](SnapshotCursor* c) { zvSnapshotFreeCursor(&c); });
    if (!cursor) throw LedgerError("out of memory for a snapshot cursor");
    ItemBuffer item{};
    for (result = zvSnapshotReadFirst(cursor.get(), &item); result == ZVTS_OK;
         result = zvSnapshotReadNext(cursor.get(), &item))
      visit(item);
    if (result != ZVTS_NOT_FOUND) Check("zvSnapshotReadNext " + path_, result);
    result = zvTsReadNextSnapshot(handle_, &position);
  }
  if (result != ZVTS_NOT_FOUND) Check("zvTsReadNextSnapshot " + path_, result);
}

ItemCounts LedgerLog::ReadRows(const LoggedRowVisitor& visit) const {
  ItemCounts counts;
  ReadSnapshots([&](const ItemBuffer& item) {
    ++counts.snapshotItems;
    VisitItem(item, counts, visit);
  });
  // The library may replace both buffers by larger ones; the cursor holds
  // the ones to free.
  PageCursor page{};
  page.buffer = static_cast<uint8_t*>(std::malloc(kPageBytes));
  page.bufferCapacity = kPageBytes;
  page.offsetTable = static_cast<uint64_t*>(std::malloc(kOffsetTableBytes));
  page.offsetTableCapacity = kOffsetTableBytes;
  // page is captured by reference, so this frees the pointers it holds at the time of the call,
  // not necessarily those allocated above.
  const auto release = [&page] {
    std::free(page.buffer);
    std::free(page.offsetTable);
  };
  if (page.buffer == nullptr || page.offsetTable == nullptr) {
    release();
    throw LedgerError("out of memory for a page batch");
  }
  try {
    // zvTsStepPage fetches the first batch, zvTsGetNextEx takes the items out of it one by one,
    // and zvTsStep fetches the next batch into the same cursor until ZVTS_END_OF_DATA.
    uint32_t result = zvTsStepPage(handle_, 0, &page);
    while (result == ZVTS_OK) {
      ItemBuffer item{};
      while (zvTsGetNextEx(&page, &item) == ZVTS_OK) {
        ++counts.looseItems;
        VisitItem(item, counts, visit);
      }
      result = zvTsStep(handle_, 0, &page);
    }
    if (result != ZVTS_END_OF_DATA) Check("zvTsStep " + path_, result);
  } catch (...) {
    release();
    throw;
  }
  release();
  return counts;
}

ItemCounts LedgerLog::StepRows(const LoggedRowVisitor& visit) const {
  ItemCounts counts;
  ReadSnapshots([&](const ItemBuffer& item) {
    ++counts.snapshotItems;
    VisitItem(item, counts, visit);
  });
  // One buffer serves all loose items, each read replacing the item before it.
  StepBuffer buffer(256);
  StepPosition position{};
  uint32_t result = zvTsStepFirst(handle_, &position, &buffer.item);
  while (result == ZVTS_OK) {
    ++counts.looseItems;
    VisitItem(buffer.item, counts, visit);
    result = zvTsStepNext(handle_, &position, &buffer.item);
  }
  if (result != ZVTS_NOT_FOUND) Check("zvTsStepNext " + path_, result);
  return counts;
}

uint32_t LedgerLog::SnapshotCount() const {
  return Field<uint32_t>(Header().statistics, ZVTS_STATISTICS_SNAPSHOT_COUNT_AT);
}

LogFacts LedgerLog::Facts() const {
  const TsFileHeader header = Header();
  LogFacts facts;
  facts.path = path_;
  zvTsFileSize(handle_, &facts.fileSize);
  facts.created = header.created;
  facts.entiretyMode = Field<uint16_t>(header.settings, ZVTS_SETTINGS_ENTIRETY_MODE_AT);
  facts.snapshotCount = Field<uint32_t>(header.statistics, ZVTS_STATISTICS_SNAPSHOT_COUNT_AT);
  facts.looseItemCount = Field<uint32_t>(header.statistics, ZVTS_STATISTICS_LOOSE_ITEM_COUNT_AT);
  facts.lastItemIdNumber = Field<uint64_t>(header.statistics, ZVTS_STATISTICS_LAST_ITEM_ID_AT);
  facts.updateItemCount = Field<uint32_t>(header.statistics, ZVTS_STATISTICS_UPDATE_ITEM_COUNT_AT);
  SnapshotPosition position{};
  uint32_t result = zvTsReadFirstSnapshot(handle_, &position);
  for (; result == ZVTS_OK; result = zvTsReadNextSnapshot(handle_, &position)) {
    const SnapshotHeader& snapshot = position.header;
    // The stored name may fill its whole array with no closing NUL, hence strnlen with the array's
    // size as the bound.
    facts.snapshots.push_back(SnapshotFacts{snapshot.sequenceNumber,
                                            std::string(snapshot.name, strnlen(snapshot.name, sizeof snapshot.name)),
                                            snapshot.created, snapshot.pageCount, snapshot.itemCount,
                                            snapshot.payloadLength});
  }
  if (result != ZVTS_NOT_FOUND) Check("zvTsReadNextSnapshot " + path_, result);
  return facts;
}

bool LedgerLog::Compact(SnapshotHeader* built) {
  const SnapshotOptions options = Options();
  // Every loose item (count -1): start-up then reads one snapshot through
  // its cursor instead of stepping through the items.
  const uint32_t result = zvTsBuildSnapshot(handle_, &options, 0, -1, built);
  // Having nothing to fold is an ordinary outcome, told apart from a failure.
  if (result == ZVTS_NOT_FOUND) return false;
  Check("zvTsBuildSnapshot " + path_, result);
  return true;
}

TableWriter::TableWriter(LedgerLog& log, const std::string& tablePath, uint32_t classId,
                         const std::string& className)
    : tablePath_(tablePath), className_(className) {
  TsTBGlobalCfg events{};
  Check("zvTsGetTBGlobalCfg", zvTsGetTBGlobalCfg(&events));
  static_assert(sizeof events == 7, "the first seven bytes of TableOptions are the event settings");
  // Fills only the first seven bytes; the other fields stay zero from options_{} but for the three
  // set next.
  std::memcpy(&options_, &events, sizeof events);
  // The pointers lead into the member copies, not the arguments, so they stay valid for as long as
  // the table handle uses options_.
  options_.tablePath = tablePath_.c_str();
  options_.classId = static_cast<int32_t>(classId);
  options_.className = className_.c_str();
  Check("zvTsOpenTable " + tablePath_, zvTsOpenTable(log.Handle(), &options_, &table_));
}

TableWriter::~TableWriter() { zvTsCloseTable(&table_); }

uint64_t TableWriter::Append(RowEvent event, Row row) {
  const auto kind = static_cast<uint32_t>(event);
  const auto length = static_cast<uint32_t>(row.size());
  uint32_t dataAt = 0;
  // Gives the whole item's size and, in dataAt, the offset of the row within it. For a 100-byte
  // row and a dataAt of 40, the row would fill bytes 40 to 139.
  const uint32_t size = zvTsGetItemSize(table_, kItemWithIdNumber, kind, nullptr, length, &dataAt);
  if (size == 0) throw LedgerError("zvTsGetItemSize gave no size for a row event");
  if (buffer_.size() != size) buffer_.assign(size, 0);
  Item item{};
  // Prepares the item for a payload of the given length but gets no data: the row is copied in
  // afterwards and has to be there before zvTsWrite.
  Check("zvTsSetItem", zvTsSetItem(table_, kItemWithIdNumber, kind, nullptr, 0, 0, length, buffer_.data(), size, &item));
  std::memcpy(buffer_.data() + dataAt, row.data(), row.size());
  Check("zvTsWrite " + tablePath_, zvTsWrite(table_, &item));
  return table_->lastItemIdNumber;
}

ChangeLock::ChangeLock(const std::string& directory) {
  const std::string path = directory + "/ledger.lock";
  // The file is made on first use. O_CLOEXEC keeps a program started from here from inheriting the
  // descriptor and so holding the lock on.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) throw LedgerError("cannot open " + path + ": " + std::strerror(errno));
  // A whole-file lock of its own file: the Ts file's byte-range locks stay
  // the library's.
  while (::flock(fd_, LOCK_EX) != 0) {
    // flock waits until the holder lets go; a signal can interrupt the wait (EINTR), and then it
    // is tried again.
    if (errno != EINTR) {
      ::close(fd_);
      throw LedgerError("cannot lock " + path + ": " + std::strerror(errno));
    }
  }
}

// Closing the descriptor releases the flock; the file itself stays for the next command.
ChangeLock::~ChangeLock() { ::close(fd_); }

}  // namespace zvledger
