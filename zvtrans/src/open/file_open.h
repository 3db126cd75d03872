// Opening, locking and closing Ts files: the two openers with header
// creation, what a handle gets once its file has a header, the close, and
// the lock, flush and size calls around them (the functions behind zvTsOpen,
// zvTsOpenExisting, zvTsClose, zvTsLockFile, zvTsUnlockFile, zvTsFlush,
// zvTsFileSize and zvTsGetFreeSlotOffset; each records its own failures).
#pragma once

#include <cstdint>

#include "file/ts_handle.h"
#include "zvtrans.h"

namespace zv::trans {

// What an opener does once the file has a header (under the exclusive
// lock): keep the path when the schema caches want it, link the automatic
// log, cache block A's schemas and attach the file's interlock (none of
// these for the automatic log), and clear the pending statistics.
uint32_t CompleteAttach(TsHandle& handle, const char* path);

enum class Opener { kCreate, kExisting };

// Opens (kCreate: creating the file and its header from `schemas` when it is
// empty) and records a failure; null with *error set on failure (a missing
// file is no failure record for kExisting).
TsHandle* OpenAndRecord(Opener opener, const char* path, const SchemaList* schemas, const TsGlobalCfg* options,
                        uint32_t* error);

uint32_t CloseFile(TsHandle** handle, uint32_t* error);
uint32_t LockFile(TsHandle* handle);
uint32_t UnlockFile(TsHandle* handle);
uint32_t FlushFile(TsHandle* handle);
uint32_t FileSize(TsHandle* handle, uint64_t* size);
uint32_t FreeSlotOffset(TsHandle* handle, uint64_t* offset);

}  // namespace zv::trans
