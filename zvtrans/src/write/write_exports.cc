// The exports of the writers.
#include "base/export_guard.h"
#include "write/header_write.h"
#include "write/item_write.h"
#include "zvtrans.h"

using namespace zv::trans;

extern "C" {

// The result is a size and 0 means failure, so no error code from GuardedCode may be mixed into
// it.
ZVTRANS_API uint32_t zvTsGetItemSize(TableHandle* table, uint32_t requestedType, uint32_t kind, const ItemNote* note,
                                     uint32_t dataLength, uint32_t* headAndPrefix) noexcept {
  return ItemSize(table, requestedType, kind, note, dataLength, headAndPrefix);
}

// WritePrefix fills a vector, which can throw; an exception that left this noexcept function would
// end the process.
ZVTRANS_API uint32_t zvTsSetItem(TableHandle* table, uint32_t requestedType, uint32_t kind, const ItemNote* note,
                                 uint32_t offsetLow, uint32_t offsetHigh, uint32_t dataLength, uint8_t* buffer,
                                 uint32_t bufferSize, Item* out) noexcept {
  return GuardedCode(
      [&] { return SetItem(table, requestedType, kind, note, offsetLow, offsetHigh, dataLength, buffer, bufferSize, out); });
}

// AppendItem guards the write itself so that it can record the outcome; this guard covers the
// recording.
ZVTRANS_API uint32_t zvTsWrite(TableHandle* table, Item* item) noexcept {
  return GuardedCode([&] { return AppendItem(table, item); });
}

// Gives the item no data part; an item with data goes through zvTsSetItem and zvTsWrite.
ZVTRANS_API uint32_t zvTsWriteEx(TableHandle* table, uint32_t kind, const ItemNote* note) noexcept {
  return GuardedCode([&] { return WriteBuiltItem(table, kind, note, nullptr); });
}

// The buffer must hold whole records end to end; one that runs past the length fails the call
// before a byte is written.
ZVTRANS_API uint32_t zvTsWriteEx2(TsHandle* handle, Item* item) noexcept {
  return GuardedCode([&] { return AppendRecords(handle, item); });
}

ZVTRANS_API uint32_t zvTsWriteHeaderStream(TsHandle* handle, uint32_t /*ignored*/,
                                           const TsHeaderStream* stream) noexcept {
  return GuardedCode([&] { return WriteHeaderStream(handle, stream); });
}

ZVTRANS_API uint32_t zvTsSetHistory(TsHandle* handle, int32_t which, int32_t value) noexcept {
  return GuardedCode([&] { return SetHistory(handle, which, value); });
}

}  // extern "C"
