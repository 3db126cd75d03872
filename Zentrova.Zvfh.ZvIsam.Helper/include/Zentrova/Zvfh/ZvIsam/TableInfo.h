// The table information record (row schema, encryption settings and
// user-defined fields) and the data-file header that carries it.
#pragma once

#include <cstdint>
#include <memory>

#include "Zentrova/Zvfh/ZvIsam/Encrypt.h"
#include "Zentrova/Zvfh/ZvIsam/Enumerations.h"
#include "Zentrova/Zvfh/ZvIsam/NativeRecord.h"
#include "Zentrova/Zvfh/ZvIsam/RowSchema.h"
#include "Zentrova/Zvfh/ZvIsam/UserDefinedField.h"
#include "zv/platform/export.h"
#include "zvisam/records.h"

namespace Zentrova::Zvfh::ZvIsam {

// Owns a table information record and the three objects whose records it
// points to.
class ZV_EXPORT TableInfo : private Pinned {
 public:
  // Deep copies of the three records. ArgumentNullException for a null
  // one.
  TableInfo(const DATROWSCHEMA* rowSchema, const DATENCRYPT* encrypt, const DATUSRFIELDSET* userDefinedFieldSet);
  // Adopts the three objects. ArgumentNullException for a null one.
  TableInfo(std::unique_ptr<RowSchema> rowSchema, std::unique_ptr<Encrypt> encrypt,
            std::unique_ptr<UserDefinedFieldSet> userDefinedFieldSet);
  ~TableInfo();

  DATTABLEINFO* NativePointer() const { return LiveRecord(record_); }
  RowSchema& RowDef() const;
  Encrypt& EncryptInfo() const;
  UserDefinedFieldSet& UserDefinedFieldCollection() const;

  bool IsInvalid() const { return !record_; }
  // Clears the three pointers and frees the record, then disposes the
  // user-defined fields, the encryption settings and the row schema.
  void Dispose();

 private:
  void Adopt(std::unique_ptr<RowSchema> rowSchema, std::unique_ptr<Encrypt> encrypt,
             std::unique_ptr<UserDefinedFieldSet> userDefinedFieldSet);

  NativeRecord<DATTABLEINFO> record_;
  std::unique_ptr<RowSchema> rowSchema_;
  std::unique_ptr<Encrypt> encrypt_;
  std::unique_ptr<UserDefinedFieldSet> userFields_;
};

// Owns a data-file header record and its table information.
class ZV_EXPORT DatHeader : private Pinned {
 public:
  // A deep copy: the table information (its three records), the header
  // bytes 0-11, 16-23 and 32-55; bytes 12-15 and 24-31 (the engine's own)
  // are zero; the table pointer designates the new table information.
  // ArgumentNullException for a null header or a header without table
  // information.
  explicit DatHeader(const DATHDR* ptdathdr);
  // Format number version (its low 16 bits); adopts tableInfo.
  DatHeader(int32_t version, std::unique_ptr<TableInfo> tableInfo);
  // Format number 0 (no header) or 1005 (the latest); adopts tableInfo.
  DatHeader(bool isNoHeader, std::unique_ptr<TableInfo> tableInfo);
  ~DatHeader();

  TableInfo& Info() const;
  // The record's address; null once disposed.
  DATHDR* Pointer() const { return record_.get(); }

  // Forwarded to Info().EncryptInfo().
  bool IsAutoGenRID() const;
  void SetIsAutoGenRID(bool value);
  bool IsAccurateChecksum() const;
  void SetIsAccurateChecksum(bool value);
  bool IsInternalEncryption() const;
  void SetIsInternalEncryption(bool value);
  bool IsWriteTrans() const;
  void SetIsWriteTrans(bool value);
  uint8_t RowType() const;
  void SetRowType(uint8_t value);

  IsamFileType FileType() const;
  void SetFileType(IsamFileType value);

  bool IsInvalid() const { return !record_; }
  // Clears the table pointer, frees the record, then disposes the table
  // information.
  void Dispose();

 private:
  DatHeader(int16_t formatNumber, std::unique_ptr<TableInfo> tableInfo, int);
  Encrypt& Settings() const;

  NativeRecord<DATHDR> record_;
  std::unique_ptr<TableInfo> info_;
};

}  // namespace Zentrova::Zvfh::ZvIsam
