// User-defined fields of a table: named values (the table's class
// identifier, creation date, mapping, owner, ...) that the engine reads as a
// chain of native field records hanging from a set record.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Zentrova/Zvfh/ZvIsam/NativeRecord.h"
#include "zv/managed/date_time.h"
#include "zv/platform/export.h"
#include "zvisam/records.h"

namespace Zentrova::Zvfh::ZvIsam {

class ZV_EXPORT IUserDefinedField {
 public:
  virtual ~IUserDefinedField();
  virtual const std::string& Name() const = 0;
  virtual std::any Data() const = 0;
};

// Owns one field record with its name and data buffers; never the field its
// next pointer designates.
class ZV_EXPORT UserDefinedField : public IUserDefinedField, private Pinned {
 public:
  static constexpr std::string_view ClassIDName = "ClassID";
  static constexpr std::string_view CreateDateName = "CreateDate";
  static constexpr std::string_view ClassMapping = "Mapping";
  static constexpr std::string_view OwnerName = "Owner";
  static constexpr std::string_view OtherName = "Other";

  // The name is stored as ASCII with a NUL; the field type follows from it
  // (exact, case-sensitive: ClassID 1, CreateDate 2, Mapping 3, Owner 4,
  // anything else 0). Data longer than 65,535 bytes raises ArgumentException.
  UserDefinedField(std::string_view name, std::span<const uint8_t> data);
  // Data: the date-time as ASCII "yyyyMMdd HH:mm:ss" (17 bytes).
  UserDefinedField(std::string_view name, const zv::managed::DateTime& data);
  // Data: the ASCII bytes of the text.
  UserDefinedField(std::string_view name, std::string_view data);
  UserDefinedField(std::string_view name, const char* data) : UserDefinedField(name, std::string_view(data)) {}
  // A deep copy of srcField: field type, leading word, name and data; next
  // is none. ArgumentNullException for null.
  explicit UserDefinedField(const DATUSRFIELD* srcField);
  ~UserDefinedField() override;

  DATUSRFIELD* NativePointer() const { return LiveRecord(record_); }
  void SetNextFieldNativePointer(DATUSRFIELD* next);

  const std::string& Name() const override;
  // For a field named ClassID its data as ASCII text (a std::string); for
  // every other name an empty value.
  std::any Data() const override;

  bool IsInvalid() const { return !record_; }
  void Dispose();

 private:
  void Build(std::string_view name, std::span<const uint8_t> data);

  NativeRecord<DATUSRFIELD> record_;
  std::string name_;
};

class ZV_EXPORT IUserDefinedFieldSet {
 public:
  virtual ~IUserDefinedFieldSet();
  virtual uint16_t Count() const = 0;
  virtual bool Add(std::unique_ptr<UserDefinedField> field) = 0;
  virtual bool Remove(std::string_view name) = 0;
  virtual UserDefinedField* Get(std::string_view name) const = 0;
};

// Owns one set record and its fields, which it chains in insertion order.
class ZV_EXPORT UserDefinedFieldSet : public IUserDefinedFieldSet, private Pinned {
 public:
  UserDefinedFieldSet();
  // A copy of each of the source's count fields along its chain, chained in
  // the same order; then the count and the second word of the source.
  // ArgumentNullException for null; ArgumentException when the chain ends
  // before count fields.
  explicit UserDefinedFieldSet(const DATUSRFIELDSET* srcUsrfieldset);
  ~UserDefinedFieldSet() override;

  DATUSRFIELDSET* NativePointer() const { return LiveRecord(record_); }
  uint16_t Count() const override;
  // Appends field at the end of the chain and takes over its disposal;
  // true. No check for duplicate names. ArgumentNullException for null;
  // ArgumentOutOfRangeException when the set already holds 65,535 fields.
  bool Add(std::unique_ptr<UserDefinedField> field) override;
  // Removes and disposes the last field named name (case-sensitive) and
  // relinks the chain; false when no field has that name.
  bool Remove(std::string_view name) override;
  // The last field added whose name is name (case-sensitive), or null.
  UserDefinedField* Get(std::string_view name) const override;

  bool IsInvalid() const { return !record_; }
  // Frees the set record, then disposes the fields from the last added to
  // the first.
  void Dispose();

 private:
  void Relink();

  NativeRecord<DATUSRFIELDSET> record_;
  std::vector<std::unique_ptr<UserDefinedField>> fields_;
};

}  // namespace Zentrova::Zvfh::ZvIsam
