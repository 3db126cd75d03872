// The row schema of a table: columns (type, sizes, place in the row, name,
// encryption), keys (the columns each uses, in key order), row lengths,
// three hash values and the data set name, in the native records the
// engine reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Zentrova/Zvfh/ZvIsam/Enumerations.h"
#include "Zentrova/Zvfh/ZvIsam/NativeRecord.h"
#include "zv/platform/export.h"
#include "zvisam/records.h"

namespace Zentrova::Zvfh::ZvIsam {

class ZV_EXPORT IRowSchema {
 public:
  virtual ~IRowSchema();
  virtual int16_t RowLength() const = 0;
  virtual int16_t ColumnCount() const = 0;
  virtual int16_t IndexCount() const = 0;
  virtual uint64_t HashValue1() const = 0;
  virtual uint64_t HashValue2() const = 0;
  virtual uint32_t HashValue3() const = 0;
  virtual bool IsKeyColumn(uint8_t columnIndex) const = 0;
  virtual std::string GetColumnName(uint8_t columnIndex) const = 0;
  virtual IsamDataType GetColumnType(uint8_t columnIndex) const = 0;
  virtual bool GetColumnEncrypted(uint8_t columnIndex) const = 0;
  virtual int16_t GetColumnFrontSize(uint8_t columnIndex) const = 0;
  virtual int16_t GetColumnBackSize(uint8_t columnIndex) const = 0;
  virtual int16_t GetColumnStorageOffset(uint8_t columnIndex) const = 0;
  virtual int16_t GetColumnStorageLength(uint8_t columnIndex) const = 0;
  virtual uint8_t GetColumnDiffLength(uint8_t columnIndex) const = 0;
  virtual uint8_t GetKeyColumnCount(uint8_t keyIndex) const = 0;
  virtual uint8_t GetKeyColumnIndex(uint8_t keyIndex, uint8_t keyColumnIndex) const = 0;
  virtual std::string GetDataSetName() const = 0;
};

// Owns a row schema record with its column and key descriptors, their
// names and index arrays, and the data set name.
//
// The descriptor arrays keep the size they were built with (their
// capacity). A column, key or key-part index at or past its capacity, and
// a count above it, raise IndexOutOfRangeException, so nothing is ever
// written past a record. A failing setter leaves the record as it was.
class ZV_EXPORT RowSchema : public IRowSchema, private Pinned {
 public:
  static constexpr int kColumnLimit = ZVISAM_MAX_COLUMNS;
  static constexpr int kIndexLimit = ZVISAM_MAX_KEYS;
  static constexpr int kKeyColumnLimit = ZVISAM_MAX_KEY_PARTS;
  static constexpr int kDiffLengthLimit = 32;

  // No columns, no keys.
  RowSchema();
  // columnCount zeroed columns (type Char, no name) and keyCount keys with
  // no columns; ArgumentException above 255 columns or 32 keys.
  RowSchema(uint16_t columnCount, uint16_t keyCount);
  // A deep copy of srcSchema. The key-column marks are recomputed from the
  // keys. ArgumentNullException for null; ArgumentException for a record
  // whose arrays are missing; ArgumentOutOfRangeException for a negative
  // data set name length; IndexOutOfRangeException for a key naming a
  // column past the column count, or an identifier column past it (0 stays
  // valid with no columns).
  explicit RowSchema(const DATROWSCHEMA* srcSchema);
  ~RowSchema() override;

  DATROWSCHEMA* NativePointer() const { return LiveRecord(record_); }

  int16_t MaxRowLength() const;
  int16_t RowLength() const override { return MaxRowLength(); }
  int16_t MinRowLength() const;
  int16_t ColumnCount() const override;
  int16_t IndexCount() const override;
  uint64_t HashValue1() const override;
  uint64_t HashValue2() const override;
  uint32_t HashValue3() const override;
  void SetHashValue1(uint64_t value);
  void SetHashValue2(uint64_t value);
  void SetHashValue3(uint32_t value);
  // The column named AID_ (without regard to case); 0 until one is named.
  uint8_t IdentifierColumn() const;

  bool IsKeyColumn(uint8_t columnIndex) const override;
  std::string GetColumnName(uint8_t columnIndex) const override;
  IsamDataType GetColumnType(uint8_t columnIndex) const override;
  bool GetColumnEncrypted(uint8_t columnIndex) const override;
  int16_t GetColumnFrontSize(uint8_t columnIndex) const override;
  int16_t GetColumnBackSize(uint8_t columnIndex) const override;
  int16_t GetColumnStorageOffset(uint8_t columnIndex) const override;
  int16_t GetColumnStorageLength(uint8_t columnIndex) const override;
  // ArgumentException when the stored value is above 32.
  uint8_t GetColumnDiffLength(uint8_t columnIndex) const override;
  uint8_t GetKeyColumnCount(uint8_t keyIndex) const override;
  uint8_t GetKeyColumnIndex(uint8_t keyIndex, uint8_t keyColumnIndex) const override;
  std::string GetDataSetName() const override;

  // The counts the engine reads; at most the capacity.
  void SetColumnCount(uint16_t value);
  void SetKeyCount(uint16_t value);
  void SetMinRowLength(int16_t value);
  void SetMaxRowLength(int16_t value);
  // The name in ASCII; naming a column AID_ (without regard to case) makes
  // it the identifier column.
  void SetColumnName(uint8_t columnIndex, std::string_view columnName);
  void SetColumnFrontSize(uint8_t columnIndex, int16_t value);
  // Stored as its low 8 bits.
  void SetColumnBackSize(uint8_t columnIndex, int16_t value);
  void SetColumnOffset(uint8_t columnIndex, int16_t value);
  void SetColumnLength(uint8_t columnIndex, int16_t value);
  void SetColumnType(uint8_t columnIndex, IsamDataType value);
  // Marks the column encrypted; nothing clears the mark.
  void SetColumnEncrypted(uint8_t columnIndex);
  // ORs value into the column's difference length; ArgumentException above
  // 32.
  void SetColumnDiffLength(uint8_t columnIndex, uint8_t value);
  // A new, zeroed index array of value entries; ArgumentException above 17.
  void SetKeyColumnCount(uint8_t keyIndex, uint8_t value);
  // Makes column value the key's keyColumnIndex-th column and marks it a key
  // column; NullReferenceException while the key's column count was never
  // set.
  void SetKeyColumnIndex(uint8_t keyIndex, uint8_t keyColumnIndex, uint8_t value);
  // ASCII; an empty name leaves no buffer. ArgumentException for a name
  // longer than 32,767 bytes.
  void SetDataSetName(std::string_view name);

  bool IsInvalid() const { return !record_; }
  void Dispose();

 private:
  DATCOLUMNDESC& Column(uint8_t columnIndex) const;
  DATKEYDESC& KeyAt(uint8_t keyIndex) const;

  NativeRecord<DATROWSCHEMA> record_;
  size_t columnCapacity_ = 0;
  size_t keyCapacity_ = 0;
};

}  // namespace Zentrova::Zvfh::ZvIsam
