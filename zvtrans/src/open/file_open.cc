#include "open/file_open.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/export_guard.h"
#include "cache/schema_cache.h"
#include "file/header_read.h"
#include "file/schema_block.h"
#include "format/path_names.h"
#include "interlock/interlock.h"
#include "interlock/interlock_registry.h"
#include "lock/handle_lock.h"
#include "lock/writers_first.h"
#include "log/failure_report.h"
#include "process/current_cache.h"
#include "statistics/counted_check.h"
#include "statistics/statistics.h"
#include "zv/platform/local_time.h"
#include "zv/platform/win_error.h"
#include "zvtrans.h"

TsHandle::~TsHandle() { zv::trans::DetachInterlock(this); }

namespace zv::trans {

namespace {

// The initial schemas of a list as header creation takes them; 102 for a
// node without schema or name, or a definition length without bytes.
uint32_t InitialSchemas(const SchemaList& list, std::vector<NewSchema>* out) {
  const SchemaNode* node = list.first;
  for (uint32_t i = 0; i < list.count; ++i, node = node->next) {
    if (node == nullptr || node->schema == nullptr || node->schema->name == nullptr) return ZVTS_INVALID_ARGUMENT;
    const SchemaDef& schema = *node->schema;
    if (schema.definitionLength > 0 && schema.definition == nullptr) return ZVTS_INVALID_ARGUMENT;
    out->push_back(NewSchema{schema.name, std::span<const uint8_t>(schema.definition, schema.definitionLength)});
  }
  return ZVTS_OK;
}

// Lays out and writes the header of an empty file (under the exclusive
// lock). A write that fails cuts the file back to empty, so it never keeps
// half a header (it was empty before).
uint32_t CreateHeader(TsHandle& handle, const SchemaList& list, const char* path) {
  std::vector<NewSchema> schemas;
  if (const uint32_t rc = InitialSchemas(list, &schemas); rc != ZVTS_OK) return rc;
  TsHeaderImage image;
  std::vector<uint8_t> bytes;
  if (const uint32_t rc = LayOutNewHeader(schemas, handle.options, LastComponent(path), platform::LocalTicksNow(),
                                          &image, &bytes);
      rc != ZVTS_OK) {
    return rc;
  }
  if (handle.file.WriteAt(0, bytes.data(), static_cast<uint32_t>(bytes.size())) < 0) {
    const uint32_t rc = handle.last_os_error();
    handle.file.SetEnd(0);
    return rc;
  }
  *handle.header = std::move(image);
  return ZVTS_OK;
}

// Hands block A's schemas (ids and names) to the kind-1 schema cache.
void CacheBlockA(TsHandle& handle) {
  std::vector<BlockASchema> schemas;
  if (BlockASchemas(*handle.header, &schemas) != ZVTS_OK || schemas.empty()) return;
  std::vector<SchemaDef> defs(schemas.size());
  std::vector<SchemaNode> nodes(schemas.size());
  for (size_t i = 0; i < schemas.size(); ++i) {
    defs[i].id = schemas[i].id;
    defs[i].name = schemas[i].name.data();
    nodes[i].schema = &defs[i];
    nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
  }
  const SchemaList list{static_cast<uint32_t>(nodes.size()), &nodes.front(), &nodes.back()};
  // A schema already cached (the file opened before) is no failure here,
  // nor is a cache that cannot take them.
  GuardedCode([&] { return CacheSchemas(handle.path_text(), kBlockASchemaCache, &list); });
}

}  // namespace

uint32_t CompleteAttach(TsHandle& handle, const char* path) {
  if (SchemaShareMode(kBlockASchemaCache) == 1) handle.path = path;
  if (!IsAutoLogPath(path)) {
    handle.autoLog = CurrentAutoLog();
    if (handle.header->settings.body.logShareMode != 2) {
      if (const uint32_t rc = LoadBlockA(handle); rc != ZVTS_OK) return rc;
      CacheBlockA(handle);
    }
    // A handle that may not write shares no counters it could not change.
    if (!handle.file.read_only()) handle.interlock = static_cast<uint64_t>(AddInterlock(path, &handle));
  }
  ClearPending(handle);
  return ZVTS_OK;
}

namespace {

uint32_t OpenFile(Opener opener, const char* path, const SchemaList* schemas, const TsGlobalCfg* options,
                  TsHandle** out) {
  *out = nullptr;
  if (path == nullptr || path[0] == '\0' || options == nullptr) return ZVTS_INVALID_ARGUMENT;
  auto handle = std::make_unique<TsHandle>();
  const uint32_t share = opener == Opener::kExisting && options->openExclusive != 0 ? kShareNone : 0;
  // A file the caller may read but not write opens for reading.
  if (const uint32_t rc = handle->file.Open(path, opener == Opener::kCreate ? kOpenOrCreate : kOpenExisting, share,
                                            WhenWriteRefused::kOpenReadOnly);
      rc != 0) {
    return rc;
  }
  handle->options = *options;
  handle->openedPath = path;
  handle->header = std::make_unique<TsHeaderImage>(DefaultHeaderImage(*options));
  uint32_t rc = ZVTS_OK;
  {
    const bool readOnly = handle->file.read_only();
    HandleLock lock(*handle, !readOnly);
    rc = lock.result();
    if (rc == ZVTS_OK) rc = ReadHeader(*handle, handle->header.get());
    if (rc == ZVTS_OK && handle->header->empty() && opener == Opener::kCreate && schemas != nullptr) {
      rc = readOnly ? handle->file.write_refusal() : CreateHeader(*handle, *schemas, path);
    }
    if (rc == ZVTS_OK && !handle->header->empty()) rc = CompleteAttach(*handle, path);
    const uint32_t unlocked = lock.Release();
    if (rc == ZVTS_OK) rc = unlocked;
  }
  if (rc != ZVTS_OK) return rc;  // the handle and its file are closed on the way out
  *out = handle.release();
  return ZVTS_OK;
}

}  // namespace

TsHandle* OpenAndRecord(Opener opener, const char* path, const SchemaList* schemas, const TsGlobalCfg* options,
                        uint32_t* error) {
  if (error == nullptr) return nullptr;
  TsHandle* handle = nullptr;
  *error = GuardedCode([&] { return OpenFile(opener, path, schemas, options, &handle); });
  if (*error != ZVTS_OK) {
    // A missing file is an answer of zvTsOpenExisting, not a failure.
    const bool missing = *error == platform::win_error::kFileNotFound;
    if (opener == Opener::kCreate || !missing) {
      GuardedValue(false, [&] {
        FailureEvent event(opener == Opener::kCreate ? kEventOpen : kEventOpenExisting);
        event.String(path);
        return RecordFailure(event, *error, ConcernedPath(nullptr, path));
      });
    }
    return nullptr;
  }
  // A handle that may not write creates no failure log.
  if (opener == Opener::kCreate && !handle->file.read_only()) TouchFailureLog(path);
  return handle;
}

namespace {

uint32_t Failed(uint8_t event, const TsHandle* handle, uint32_t code) { return ReportFailure(code, event, handle); }

// A caller that takes the exclusive lock itself appends at the end it then
// reads (a schema item at zvTsGetFreeSlotOffset): what a dead writer left is
// mended first, as inside every append, so that end follows whole, counted
// records.
uint32_t SettleLockedEnd(TsHandle& handle) {
  if (const uint32_t rc = SettleAfterLock(handle, true); rc != ZVTS_OK) return rc;
  if (handle.header == nullptr || handle.header->empty()) return ZVTS_OK;
  uint64_t end = 0;
  return CountEveryRecord(handle, &end);
}

}  // namespace

uint32_t CloseFile(TsHandle** handle, uint32_t* error) {
  if (error == nullptr) return Failed(kEventClose, handle != nullptr ? *handle : nullptr, ZVTS_INVALID_ARGUMENT);
  *error = ZVTS_OK;
  if (handle == nullptr || *handle == nullptr) return *error = Failed(kEventClose, nullptr, ZVTS_NO_HANDLE);
  TsHandle& open = **handle;
  // Statistics still pending (a handle that defers them, or a rewrite
  // that failed before) are written back first. A rewrite that fails is
  // reported, but the file is closed all the same: its items are on disk,
  // and a handle that could never be closed would only leak.
  uint32_t rewrite = open.unreportedRewriteError;
  if (open.file.is_open() && !open.header->empty() && open.pending.dirty) {
    HandleLock lock(open, true);
    if (lock.held()) {
      // Counting first drops what others counted of this handle's records.
      uint64_t end = 0;
      rewrite = CountEveryRecord(open, &end);
      if (rewrite == ZVTS_OK) rewrite = RewriteStatistics(open);
      lock.Release();
    } else {
      // The statistics cannot be written without the lock: they are lost
      // with the handle, which the caller must learn.
      rewrite = lock.result();
    }
  }
  FailureEvent event(kEventClose);
  event.Desc(&open);
  const std::string concerned = ConcernedPath(&open, nullptr);
  // The descriptor is gone even when close reports an error: the error is
  // reported once, and the caller's retry finds nothing left to close.
  if (const uint32_t rc = open.file.Close(); rc != 0) {
    open.unreportedRewriteError = rewrite;
    RecordFailure(event, rc, concerned);
    return *error = rc;
  }
  delete *handle;
  *handle = nullptr;
  if (rewrite != ZVTS_OK) {
    RecordFailure(event, rewrite, concerned);
    return *error = rewrite;
  }
  return ZVTS_OK;
}

uint32_t LockFile(TsHandle* handle) {
  if (handle == nullptr) return Failed(kEventLockFile, nullptr, ZVTS_NO_HANDLE);
  // A writer first like any other, that holds the lock past this call: it
  // takes itself off the writers' word at once.
  WriterTurn turn;
  uint32_t rc = LockForWriting(*handle, handle->lock_span(), &turn);
  EndWaiting(*handle, &turn);
  if (rc == ZVTS_OK && (rc = SettleLockedEnd(*handle)) != ZVTS_OK) handle->file.Unlock(handle->lock_span());
  return rc == ZVTS_OK ? rc : Failed(kEventLockFile, handle, rc);
}

uint32_t UnlockFile(TsHandle* handle) {
  if (handle == nullptr) return Failed(kEventUnlockFile, nullptr, ZVTS_NO_HANDLE);
  const uint32_t rc = handle->file.Unlock(handle->lock_span());
  return rc == ZVTS_OK ? rc : Failed(kEventUnlockFile, handle, rc);
}

uint32_t FlushFile(TsHandle* handle) {
  if (handle == nullptr) return Failed(kEventFlush, nullptr, ZVTS_NO_HANDLE);
  return handle->file.Flush() ? ZVTS_OK : Failed(kEventFlush, handle, ZVTS_OTHER_FAILURE);
}

uint32_t FileSize(TsHandle* handle, uint64_t* size) {
  if (size == nullptr) return ZVTS_INVALID_ARGUMENT;
  *size = UINT64_MAX;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  HandleLock lock(*handle, false);
  if (lock.result() != ZVTS_OK) return lock.result();
  uint64_t value = 0;
  if (!handle->file.Size(&value)) return handle->last_os_error();
  *size = value;
  return lock.Release();
}

uint32_t FreeSlotOffset(TsHandle* handle, uint64_t* offset) {
  if (handle == nullptr) return Failed(kEventGetFreeSlotOffset, nullptr, ZVTS_NO_HANDLE);
  if (offset == nullptr) return Failed(kEventGetFreeSlotOffset, handle, ZVTS_INVALID_ARGUMENT);
  uint64_t end = 0;
  if (!handle->file.Size(&end)) return Failed(kEventGetFreeSlotOffset, handle, handle->last_os_error());
  *offset = end;
  return ZVTS_OK;
}

}  // namespace zv::trans
