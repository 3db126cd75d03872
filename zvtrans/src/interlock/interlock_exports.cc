// The exports of the interlock: interlock files and their slots, the
// process's interlocks, the statistics and identifiers drawn from them.
#include <optional>

#include "base/export_guard.h"
#include "interlock/identifiers.h"
#include "interlock/interlock.h"
#include "interlock/interlock_registry.h"
#include "interlock/slot_statistics.h"
#include "zvtrans.h"

using namespace zv::trans;

extern "C" {

ZVTRANS_API InterlockFile* zvCreateInterlockFile(const InterlockSpec* request) noexcept {
  if (request == nullptr) return nullptr;
  return GuardedValue<InterlockFile*>(nullptr, [&] { return CreateInterlock(*request, std::nullopt); });
}

ZVTRANS_API uint32_t zvDestoryInterlockFile(InterlockFile** interlock) noexcept {
  if (interlock == nullptr || *interlock == nullptr) return ZVTS_OK;
  DestroyInterlock(*interlock);
  *interlock = nullptr;
  return ZVTS_OK;
}

ZVTRANS_API uint32_t zvFlushInterlockFile(InterlockFile* interlock) noexcept { return FlushInterlock(interlock); }

ZVTRANS_API uint32_t zvSlotGet(InterlockFile* interlock, int32_t slot, void* out) noexcept {
  return SlotGet(interlock, slot, out);
}

ZVTRANS_API uint32_t zvSlotSet(InterlockFile* interlock, int32_t slot, const void* value) noexcept {
  return SlotSet(interlock, slot, value);
}

ZVTRANS_API uint32_t zvSlotIncrement(InterlockFile* interlock, int32_t slot, void* out) noexcept {
  return SlotIncrement(interlock, slot, out);
}

ZVTRANS_API uint32_t zvSlotDecrement(InterlockFile* interlock, int32_t slot, void* out) noexcept {
  return SlotDecrement(interlock, slot, out);
}

ZVTRANS_API uint32_t zvGetSlotValue(uint32_t handleLow, uint32_t handleHigh, int32_t slot, void* out) noexcept {
  return SlotGet(InterlockFromWords(handleLow, handleHigh), slot, out);
}

ZVTRANS_API int64_t zvAddInterlockFile(const char* path, TsHandle* handle) noexcept {
  return AddInterlock(path, handle);
}

ZVTRANS_API int64_t zvGetInterlockFile(void) noexcept { return ProcessInterlock(); }

ZVTRANS_API uint32_t zvUpdateInterlockFile(uint32_t handleLow, uint32_t handleHigh, uint32_t kind,
                                           uintptr_t payload) noexcept {
  return UpdateInterlock(InterlockFromWords(handleLow, handleHigh), kind, payload);
}

ZVTRANS_API uint32_t zvGenerateTableId(TsHandle* handle, uint64_t* out) noexcept { return NextTableId(handle, out); }

ZVTRANS_API uint32_t zvGenerateSchemaId(TsHandle* handle, uint64_t* out) noexcept { return NextSchemaId(handle, out); }

ZVTRANS_API uint32_t zvGenerateTsChecksum(TsHandle* handle, uint64_t* out) noexcept {
  return NextItemIdNumber(handle, out);
}

}  // extern "C"
