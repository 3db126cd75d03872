// The indexes of a table as the engine takes them (IndexSet, the owner of
// one KeyDefSet) and the table header that pairs them with the data-file
// header (Header).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "Zentrova/Zvfh/ZvIsam/Enumerations.h"
#include "Zentrova/Zvfh/ZvIsam/KeyDef.h"
#include "Zentrova/Zvfh/ZvIsam/NativeRecord.h"
#include "Zentrova/Zvfh/ZvIsam/TableInfo.h"
#include "zv/platform/export.h"
#include "zvisam/records.h"

namespace Zentrova::Zvfh::ZvIsam {

// Owns one KeyDefSet; its errors are those of KeyDefSet. Once disposed,
// KeyDefSetPtr is null and the setters raise NullReferenceException.
class ZV_EXPORT IndexSet : private Pinned {
 public:
  IndexSet(const DATROWSCHEMA* ptschema, int16_t keyCompressedFlag);
  explicit IndexSet(uint16_t keyCount);
  // A complete block (see KeyDef.h).
  explicit IndexSet(const uint8_t* keyDefBlockPtr);
  // A block read only within its length (see KeyDef.h).
  explicit IndexSet(std::span<const uint8_t> keyDefBlock);
  ~IndexSet();

  KeyDefSet* KeyDefSetPtr() const { return keys_.get(); }

  void SetKeyCompressedFlag(uint16_t keyIndex, IsamKeyCompressedFlag value);
  void SetMaxKeyLength(uint16_t keyIndex, int16_t value);
  void SetKeyColumnCount(uint16_t keyIndex, int16_t value);
  void SetColumnOffset(uint16_t keyIndex, uint16_t keyColumnIndex, int16_t value);
  void SetColumnLength(uint16_t keyIndex, uint16_t keyColumnIndex, int16_t value);
  void SetColumnType(uint16_t keyIndex, uint16_t keyColumnIndex, IsamDataType value);

  bool IsInvalid() const { return !keys_; }
  void Dispose() { keys_.reset(); }

 private:
  KeyDefSet& Keys() const;

  std::unique_ptr<KeyDefSet> keys_;
};

// Pairs a DatHeader with an IndexSet, owning both. The members that read
// them raise NullReferenceException when the header holds none.
class ZV_EXPORT Header : private Pinned {
 public:
  Header(std::unique_ptr<IndexSet> indexSet, std::unique_ptr<DatHeader> datHeader);
  Header();
  ~Header();

  int32_t MaxRowLength() const;
  bool IsWriteTrans() const;
  // The data-file header record, or null without a header.
  DATHDR* TableInfoPtr() const;
  // The KeyDefSet, or null without an index set.
  KeyDefSet* KeyDefSetPtr() const;

  IEncrypt& IEncryptInfo() const;
  IRowSchema& ISchema() const;
  IUserDefinedFieldSet& IUserDefinedFieldCollection() const;

  // A deep copy of the header record datHdrPtr and a new index set built
  // from its row schema with keyCompressedFlag for every key. Both are
  // built before the ones held are disposed: a failure keeps them, and
  // datHdrPtr may be this header's own record.
  void SetDetails(const DATHDR* datHdrPtr, int16_t keyCompressedFlag);

  // Disposes the index set, then the header.
  void Dispose();

 private:
  DatHeader& Dat() const;

  std::unique_ptr<IndexSet> indexSet_;
  std::unique_ptr<DatHeader> datHeader_;
};

}  // namespace Zentrova::Zvfh::ZvIsam
