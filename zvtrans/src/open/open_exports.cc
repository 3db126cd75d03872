// The exports of opening, locking and closing Ts files.
#include "base/export_guard.h"
#include "open/file_open.h"
#include "zvtrans.h"

using namespace zv::trans;

extern "C" {

ZVTRANS_API TsHandle* zvTsOpen(const char* path, const SchemaList* initialSchemas, const TsGlobalCfg* options,
                               uint32_t* error) noexcept {
  return GuardedValue<TsHandle*>(nullptr,
                                 [&] { return OpenAndRecord(Opener::kCreate, path, initialSchemas, options, error); });
}

ZVTRANS_API TsHandle* zvTsOpenExisting(const char* path, const TsGlobalCfg* options, uint32_t* error) noexcept {
  return GuardedValue<TsHandle*>(nullptr,
                                 [&] { return OpenAndRecord(Opener::kExisting, path, nullptr, options, error); });
}

ZVTRANS_API uint32_t zvTsClose(TsHandle** handle, uint32_t* error) noexcept {
  return GuardedCode([&] { return CloseFile(handle, error); });
}

ZVTRANS_API uint32_t zvTsLockFile(TsHandle* handle) noexcept {
  return GuardedCode([&] { return LockFile(handle); });
}

ZVTRANS_API uint32_t zvTsUnlockFile(TsHandle* handle) noexcept {
  return GuardedCode([&] { return UnlockFile(handle); });
}

ZVTRANS_API uint32_t zvTsFlush(TsHandle* handle) noexcept {
  return GuardedCode([&] { return FlushFile(handle); });
}

ZVTRANS_API uint32_t zvTsFileSize(TsHandle* handle, uint64_t* size) noexcept {
  return GuardedCode([&] { return FileSize(handle, size); });
}

ZVTRANS_API uint32_t zvTsGetFreeSlotOffset(TsHandle* handle, uint32_t /*ignored*/, uint64_t* offset) noexcept {
  return GuardedCode([&] { return FreeSlotOffset(handle, offset); });
}

}  // extern "C"
