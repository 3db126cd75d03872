/*
 * Writes one fuzz input to a scratch file, opens it as a Ts file and, if that succeeds, passes the
 * one handle through several groups of reader calls before closing it. Returned values are mostly
 * ignored: an error only ends a walk or skips a step that depends on the result. Each walk keeps
 * its place in a position or cursor that starts zeroed and is handed back to the next call.
 */
#include "read_input.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_files.h"
#include "zvtrans.h"

namespace zv::trans::fuzzing {
namespace {

// Readers walk at most this many items per direction.
constexpr int kMaxSteps = 4096;

// Owns the record memory of one item. The destructor frees whatever pointer item.record holds by
// then, so it must be null or a malloc block, and a Buffer must not be copied.
struct Buffer {
  explicit Buffer(uint32_t capacity) {
    item.record = static_cast<uint8_t*>(std::malloc(capacity));
    item.available = capacity;
    item.length = 6;
  }
  ~Buffer() { std::free(item.record); }
  ItemBuffer item{};
};

// The filter is built from the item's own table id and points at a local, so it is valid only
// during this call. The content is freed only after it was filled successfully.
void Decode(const ItemBuffer& buffer) {
  ItemContent content{};
  if (zvTsGetItemContent(&buffer, &content) == ZVTS_OK) {
    const uint64_t table = content.tableId;
    const TableFilter filter{1, &table};
    zvTsEvaluteItemContent(&content, &filter);
    zvTsFreeItemContent(&content);
  }
}

void Forwards(TsHandle* h) {
  Buffer b(16);
  StepPosition position{};
  uint32_t rc = zvTsStepFirst(h, &position, &b.item);
  for (int i = 0; rc == ZVTS_OK && i < kMaxSteps; ++i) {
    Decode(b.item);
    // Each item is read a second time by its id, into a separate, smaller buffer, so the walk's
    // own buffer and position are left alone.
    Buffer again(8);
    if (zvTsRead(h, position.id, nullptr, &again.item) == ZVTS_OK) Decode(again.item);
    rc = zvTsStepNext(h, &position, &b.item);
  }
}

void Backwards(TsHandle* h) {
  Buffer b(16);
  StepPosition position{};
  uint32_t rc = zvTsStepLast(h, &position, &b.item);
  for (int i = 0; rc == ZVTS_OK && i < kMaxSteps; ++i) {
    Decode(b.item);
    rc = zvTsStepPrevious(h, &position, &b.item);
  }
  const uint8_t kind = 1;
  const KindFilter byKind{2, &kind};
  Buffer f(32);
  StepPosition filtered{};
  // The filtered walk has no separate starting call: the zeroed position makes the first step, and
  // the same function continues from it.
  rc = zvTsStepPrevWithFilter(h, &byKind, &filtered, &f.item);
  for (int i = 0; rc == ZVTS_OK && i < kMaxSteps; ++i) rc = zvTsStepPrevWithFilter(h, &byKind, &filtered, &f.item);
}

void Pages(TsHandle* h) {
  PageCursor cursor{};
  cursor.buffer = static_cast<uint8_t*>(std::malloc(64));
  cursor.bufferCapacity = 64;
  cursor.offsetTable = static_cast<uint64_t*>(std::malloc(8));
  cursor.offsetTableCapacity = 8;
  uint32_t rc = zvTsStepPage(h, 0, &cursor);
  uint64_t firstId = 0;
  for (int i = 0; rc == ZVTS_OK && i < kMaxSteps; ++i) {
    ItemBuffer item{};
    while (zvTsGetNextEx(&cursor, &item) == ZVTS_OK) {
      if (firstId == 0) firstId = item.id;
      Decode(item);
    }
    uint8_t* base = nullptr;
    uint64_t zero = 0;
    uint32_t end = 0, count = 0;
    zvTsGetItems(&cursor, &base, &zero, &end, &count);
    rc = zvTsStep(h, 0, &cursor);
  }
  // An id of 0 stands for no item seen, in which case there is no place to start the next page
  // from.
  if (firstId != 0) zvTsStepNextPage(h, firstId, &cursor);
  std::free(cursor.buffer);
  std::free(cursor.offsetTable);
}

void HeaderAndSchemas(TsHandle* h) {
  TsFileHeader header{};
  zvTsReadHeader(h, &header);
  TsHeaderStream stream{static_cast<uint8_t*>(std::malloc(16)), 16, 0};
  zvTsReadHeaderStream(h, 0, &stream);
  std::free(stream.data);
  for (const int32_t which : {1, 15, 16, 17}) {
    uint64_t value = 0;
    zvTsGetHistory(h, which, &value);
  }
  for (const uint32_t which : {ZVTS_SCHEMAS_OF_BLOCK_A, ZVTS_SCHEMAS_ADDED_LATER}) {
    // The list starts zeroed because it is freed whatever the read returned; the single schema
    // below is freed only after success.
    SchemaList list{};
    zvTsReadAllSchemas(h, which, ZVTS_SCHEMA_WITH_DEFINITION, &list);
    zvTsFreeSchemas(&list);
  }
  for (uint32_t id = 1; id <= 3; ++id) {
    SchemaDef schema{};
    if (zvTsGetSchemaById(h, id, ZVTS_SCHEMA_WITH_DEFINITION, &schema) == ZVTS_OK) zvTsFreeSchema(&schema);
  }
}

void LookUps(TsHandle* h) {
  uint64_t count = 0;
  zvTsGetItemsCount(h, &count);
  uint64_t id = 0;
  for (const int32_t n : {1, 2, 3}) zvTsGetIdBySeqNo(h, n, &id);
  // The last number, 2 to the power 40, does not fit in 32 bits.
  for (const uint64_t number : {uint64_t{1}, uint64_t{2}, uint64_t{1} << 40}) zvTsGetIdByChecksum(h, number, &id);
}

}  // namespace

void ReadAsTsFile(const uint8_t* data, size_t size) {
  // Made once per process, on the first input; later inputs overwrite the same file.
  static const std::string dir = MakeScratchDir("zvtrans-fuzz");
  const std::string path = dir + "/input.log";
  if (!WriteWholeFile(path, data, size)) return;
  TsGlobalCfg options{};
  options.fixedWordB = 1;
  options.entiretyMode = 3;
  options.fixedSize = 10240;
  uint32_t error = 0;
  TsHandle* h = zvTsOpenExisting(path.c_str(), &options, &error);
  if (h != nullptr) {
    HeaderAndSchemas(h);
    LookUps(h);
    Forwards(h);
    Backwards(h);
    Pages(h);
    zvTsClose(&h, &error);
  }
}

}  // namespace zv::trans::fuzzing
