// A Ts file holding one item of every shape the writer builds (row events
// with and without notes, every table event, the close event, kinds 10, 21,
// 22 and 26), written through the public writer, with what each item was
// written with, so that readers can be checked field for field.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zvtrans.h"

namespace zv::trans::testing {

struct WrittenShape {
  uint32_t kind = 0;
  uint32_t noteCode = 0;
  uint32_t noteSuppress = 0;
  std::string noteText;
  std::vector<uint8_t> data;  // the caller's data part (for kinds 9 and 26 the counted content's bytes)
  uint64_t offset = 0;        // where it went
  uint64_t idNumber = 0;
  uint64_t recordLength = 0;
};

inline const char* kShapeTablePath = "C:\\db\\sales\\orders.dat";
inline const char* kShapeClassName = "Orders";

// CountedString bytes, built here by hand (1- and 3-byte prefixes).
inline std::vector<uint8_t> Counted(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  if (bytes.size() < 255) {
    out.push_back(static_cast<uint8_t>(bytes.size()));
  } else {
    out = {0xFF, static_cast<uint8_t>(bytes.size()), static_cast<uint8_t>(bytes.size() >> 8)};
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// Every shape, in writing order.
inline std::vector<WrittenShape> AllShapes() {
  auto bytes = [](size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
  };
  return {
      {1, 5, 0, "five", bytes(20, 1)},
      {2, 0, 0, "", bytes(300, 2)},
      {3, 9, 1, "hidden", bytes(1, 3)},  // a suppressed note: bit 7 without the field
      {11, 0, 0, "", {}},
      {4, 0, 0, "", {}},
      {5, 0x8001, 0, "negative", bytes(12, 5)},  // read back sign-extended
      {6, 0, 0, "", bytes(3, 6)},
      {7, 0, 0, "", bytes(40, 7)},
      {8, 2, 0, "closing", {}},
      {9, 0, 0, "", bytes(260, 9)},
      {10, 0, 0, "", {}},
      {12, 0, 0, "", bytes(8, 12)},
      {21, 0, 0, "", {}},
      {22, 0, 0, "", {}},
      {26, 0, 0, "", bytes(33, 26)},
  };
}

// The table options every shape is written with: every optional field on.
inline TableOptions ShapeOptions() {
  TableOptions options{};
  options.openTableLogMode = 0;
  options.tableEventFlags = 0x2E;  // class name, thread, process, position
  options.closeEventFlags = 0x26;  // thread, counter, position
  options.kind10Flags = 0x0E;
  options.rowEventFlags = 0x2E;    // table id, ticks, thread, position
  options.processEventFlags = 0x06;
  options.schemaItemFlags = 0;
  options.tablePath = kShapeTablePath;
  options.classId = 7;
  options.className = kShapeClassName;
  return options;
}

inline constexpr uint64_t kShapeTableId = 0x1122334455667788ull;
inline constexpr uint64_t kShapeTablePosition = 0x0102030405060708ull;
inline constexpr uint32_t kShapeTableCounter = 0x0A0B0C0D;

// Appends one shape through the table and fills in where it went.
inline uint32_t WriteShape(TableHandle* table, WrittenShape& shape) {
  ItemNote note{shape.noteCode, shape.noteText.c_str(), shape.noteSuppress};
  const ItemNote* notePtr = shape.noteCode != 0 ? &note : nullptr;
  const std::vector<uint8_t> data =
      shape.kind == 9 || shape.kind == 26 ? Counted(shape.data) : shape.data;
  uint32_t at = 0;
  const uint32_t size = zvTsGetItemSize(table, 2, shape.kind, notePtr, static_cast<uint32_t>(data.size()), &at);
  if (size == 0) return 0xDEAD;
  std::vector<uint8_t> buffer(size + 1);
  Item item{};
  if (const uint32_t rc = zvTsSetItem(table, 2, shape.kind, notePtr, 0, 0, static_cast<uint32_t>(data.size()),
                                      buffer.data(), size + 1, &item);
      rc != 0) {
    return rc;
  }
  if (!data.empty()) std::memcpy(buffer.data() + at, data.data(), data.size());
  if (const uint32_t rc = zvTsWrite(table, &item); rc != 0) return rc;
  shape.offset = item.offset;
  shape.idNumber = table->lastItemIdNumber;
  shape.recordLength = size;
  return 0;
}

// Opens path (a new file of the entirety mode) and writes every shape; the
// caller provides the transaction cache when ids are needed (modes 2, 3).
inline std::vector<WrittenShape> WriteShapesFile(const std::string& path, uint16_t entiretyMode) {
  TsGlobalCfg options{};
  options.fixedWordB = 1;
  options.entiretyMode = entiretyMode;
  options.fixedSize = 10240;
  SchemaList none{};
  uint32_t error = 0;
  TsHandle* handle = zvTsOpen(path.c_str(), &none, &options, &error);
  EXPECT_NE(handle, nullptr) << error;
  if (handle == nullptr) return {};
  TableOptions tableOptions = ShapeOptions();
  TableHandle* table = nullptr;
  EXPECT_EQ(zvTsOpenTable(handle, &tableOptions, &table), 0u);
  table->tableId = kShapeTableId;
  table->tablePosition = kShapeTablePosition;
  table->tableCounter = kShapeTableCounter;
  std::vector<WrittenShape> shapes = AllShapes();
  for (WrittenShape& shape : shapes) {
    EXPECT_EQ(WriteShape(table, shape), 0u) << "kind " << shape.kind;
    if (entiretyMode < 2) shape.idNumber = 0;
  }
  zvTsCloseTable(&table);
  zvTsClose(&handle, &error);
  return shapes;
}

}  // namespace zv::trans::testing
