/*
 * Opens and closes table handles and writes the events that go with them. Open settles the class
 * in the caller's own options, draws a table id, writes the events the log mode asks for, and
 * hands the handle out only when all of that succeeded. CloseTable reads the same options again to
 * decide on the close event, so they must outlive the handle.
 */
#include "table/table_handle.h"

#include <cstdlib>
#include <memory>
#include <span>

#include "base/export_guard.h"
#include "file/ts_handle.h"
#include "format/item_format.h"
#include "interlock/identifiers.h"
#include "log/failure_report.h"
#include "process/process_counters.h"
#include "schema/schema_lookup.h"
#include "write/item_write.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

constexpr uint8_t kClassNameBit = 0x02;

// Resolves the table's class id from its name (the caller's options change).
uint32_t ResolveClass(TsHandle& handle, TableOptions& options) {
  const bool hasPath = options.tablePath != nullptr && options.tablePath[0] != '\0';
  const bool nameBit = (options.tableEventFlags & kClassNameBit) != 0;
  if (!hasPath || !(options.classId > 0 || nameBit || options.className != nullptr)) return ZVTS_INVALID_ARGUMENT;
  // A positive id wins over the name and the name bit. After the next test className cannot be
  // null: with no id and no bit, the check above has required it.
  if (options.classId > 0) return ZVTS_OK;
  if (nameBit) {
    options.classId = 0;
    return ZVTS_OK;
  }
  uint32_t id = 0;
  const uint32_t rc = FindSchemaIdByName(handle, options.className, &id);
  if (rc == ZVTS_NOT_FOUND) {
    // An unknown class travels by name in the table's events.
    options.classId = -1;
    options.tableEventFlags |= kClassNameBit;
    return ZVTS_OK;
  }
  if (rc == ZVTS_OK) options.classId = static_cast<int32_t>(id);
  return rc;
}

uint32_t Open(TsHandle* handle, TableOptions* options, TableHandle** out) {
  if (out != nullptr) *out = nullptr;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  if (options == nullptr || out == nullptr) return ZVTS_INVALID_ARGUMENT;
  if (options->openContentFlag != 0 && options->openContentLength > 0 && options->openContent == nullptr) {
    return ZVTS_INVALID_ARGUMENT;
  }
  // calloc sets tableCounter to 0, which the close event in mode 1 depends on. The free deleter
  // releases the handle on each early return and matches the std::free in CloseTable.
  std::unique_ptr<TableHandle, decltype(&std::free)> table(
      static_cast<TableHandle*>(std::calloc(1, sizeof(TableHandle))), &std::free);
  if (table == nullptr) return ZVTS_OUT_OF_MEMORY;
  table->file = handle;
  table->options = options;
  // With logShareMode 2 a table needs neither path nor class, and the options stay as the caller
  // set them.
  if (handle->header->settings.body.logShareMode != 2) {
    if (const uint32_t rc = ResolveClass(*handle, *options); rc != ZVTS_OK) return rc;
  }
  if (options->openTableLogMode != 0) {
    // A failure further down does not give the id back, so ids may have gaps.
    if (const uint32_t rc = NextTableId(handle, &table->tableId); rc != ZVTS_OK) return rc;
    // Mode 1 without content writes nothing here; CloseTable then writes a close event only if
    // tableCounter has risen above 0.
    if (options->openContentFlag != 0 || options->openTableLogMode == 2) {
      // Asked only when an open event will follow, so the process-start item is written just ahead
      // of it.
      if (IsFirstProcessEvent()) {
        if (const uint32_t rc = WriteBuiltItem(table.get(), KindNumber(ItemKind::kProcessStart), nullptr, nullptr);
            rc != ZVTS_OK) {
          return rc;
        }
      }
      uint32_t rc;
      if (options->openContentFlag != 0) {
        const std::span<const uint8_t> content(options->openContent, options->openContentLength);
        rc = WriteBuiltItem(table.get(), KindNumber(ItemKind::kTableOpenWithContent), nullptr, &content);
      } else {
        rc = WriteBuiltItem(table.get(), KindNumber(ItemKind::kTableOpen), nullptr, nullptr);
      }
      if (rc != ZVTS_OK) return rc;
    }
  }
  *out = table.release();
  return ZVTS_OK;
}

}  // namespace

uint32_t OpenTable(TsHandle* handle, TableOptions* options, TableHandle** out) {
  const uint32_t rc = GuardedCode([&] { return Open(handle, options, out); });
  return ReportFailure(rc, kEventOpenTable, handle, [&](FailureEvent& event) {
    event.String(options != nullptr ? options->tablePath : nullptr);
    event.String(options != nullptr ? options->className : nullptr);
    event.U32(options != nullptr ? static_cast<uint32_t>(options->classId) : 0);
  });
}

uint32_t CloseTable(TableHandle** table) {
  if (table == nullptr || *table == nullptr) {
    return ReportFailure(ZVTS_NO_HANDLE, kEventCloseTable, nullptr,
                         [](FailureEvent& event) { event.String(nullptr).String(nullptr).U32(0); });
  }
  TableHandle* open = *table;
  // Mode 0 writes no close event even with content set, just as Open wrote no open event.
  if (const TableOptions* options = open->options; options != nullptr && options->openTableLogMode != 0) {
    const bool always = options->openTableLogMode == 2 || options->openContentFlag != 0;
    if (always || (options->openTableLogMode == 1 && open->tableCounter > 0)) {
      // Its result does not change the close.
      WriteBuiltItem(open, KindNumber(ItemKind::kTableClose), nullptr, nullptr);
    }
  }
  std::free(open);
  *table = nullptr;
  return ZVTS_OK;
}

}  // namespace zv::trans
