/*
 * Builds the native DATHDR and DATTABLEINFO records and keeps each one beside the C++ objects its
 * pointers lead into. A DatHeader owns one TableInfo, which owns the row schema, the encryption
 * settings and the user-defined field set. Constructors fill a local record first and move it into
 * the members last. The header's boolean settings and row type are not in DATHDR but are reached
 * through Info() and EncryptInfo(). After Dispose the accessors raise the disposed error.
 */
#include "Zentrova/Zvfh/ZvIsam/TableInfo.h"

#include <cstring>

#include "native_memory.h"
#include "zv/managed/exceptions.h"

namespace Zentrova::Zvfh::ZvIsam {

using namespace detail;
using zv::managed::ArgumentNullException;

namespace {

// Checks and dereferences in one expression, so a caller can bind the result to a reference. The
// name is the parameter reported in the exception.
template <typename T>
const T& NonNull(const T* pointer, const char* name) {
  if (pointer == nullptr) throw ArgumentNullException::ForParameter(name);
  return *pointer;
}

// Dispose leaves the owning pointers empty, so this test is what separates a disposed object from
// a usable one before the reference is formed.
template <typename T>
T& Live(const std::unique_ptr<T>& object) {
  if (!object) ThrowDisposed();
  return *object;
}

constexpr int16_t kFormatNoHeader = static_cast<int16_t>(FormatNumber::NoHeader);
constexpr int16_t kFormatLatest = static_cast<int16_t>(FormatNumber::Latest);

}  // namespace

TableInfo::TableInfo(const DATROWSCHEMA* rowSchema, const DATENCRYPT* encrypt,
                     const DATUSRFIELDSET* userDefinedFieldSet) {
  NonNull(rowSchema, "rowSchema");
  NonNull(encrypt, "encrypt");
  NonNull(userDefinedFieldSet, "userDefinedFieldSet");
  Adopt(std::make_unique<RowSchema>(rowSchema), std::make_unique<Encrypt>(encrypt),
        std::make_unique<UserDefinedFieldSet>(userDefinedFieldSet));
}

TableInfo::TableInfo(std::unique_ptr<RowSchema> rowSchema, std::unique_ptr<Encrypt> encrypt,
                     std::unique_ptr<UserDefinedFieldSet> userDefinedFieldSet) {
  NonNull(rowSchema.get(), "rowSchema");
  NonNull(encrypt.get(), "encrypt");
  NonNull(userDefinedFieldSet.get(), "userDefinedFieldSet");
  Adopt(std::move(rowSchema), std::move(encrypt), std::move(userDefinedFieldSet));
}

void TableInfo::Adopt(std::unique_ptr<RowSchema> rowSchema, std::unique_ptr<Encrypt> encrypt,
                      std::unique_ptr<UserDefinedFieldSet> userDefinedFieldSet) {
  // The native pointers must be read before the moves below, which leave the parameters empty.
  // Moving a unique_ptr does not move the object it owns, so the pointers stored here stay valid
  // afterwards.
  auto record = NewRecord<DATTABLEINFO>();
  record->rowSchema = rowSchema->NativePointer();
  record->encrypt = encrypt->NativePointer();
  record->userFields = userDefinedFieldSet->NativePointer();
  record_ = std::move(record);
  rowSchema_ = std::move(rowSchema);
  encrypt_ = std::move(encrypt);
  userFields_ = std::move(userDefinedFieldSet);
}

TableInfo::~TableInfo() { Dispose(); }

void TableInfo::Dispose() {
  // The record drops its pointers to the three parts before those parts are destroyed. On a second
  // call record_ is empty and the resets do nothing.
  if (record_) *record_ = DATTABLEINFO{};
  record_.reset();
  userFields_.reset();
  encrypt_.reset();
  rowSchema_.reset();
}

RowSchema& TableInfo::RowDef() const { return Live(rowSchema_); }
Encrypt& TableInfo::EncryptInfo() const { return Live(encrypt_); }
UserDefinedFieldSet& TableInfo::UserDefinedFieldCollection() const { return Live(userFields_); }

DatHeader::DatHeader(const DATHDR* ptdathdr) {
  const DATHDR& src = NonNull(ptdathdr, "ptdathdr");
  // The nested table pointer is tested as well because its members are read on the next line. Null
  // members inside it are reported by the TableInfo constructor.
  const DATTABLEINFO& info = NonNull(src.tableInfo, "ptdathdr->tableInfo");
  auto tableInfo = std::make_unique<TableInfo>(info.rowSchema, info.encrypt, info.userFields);
  auto record = NewRecord<DATHDR>();
  // Bytes 0-11, 16-23 and 32-55: everything but the engine's own bytes and
  // the table pointer.
  std::memcpy(record.get(), &src, offsetof(DATHDR, engine12));
  std::memcpy(record->header16, src.header16, sizeof record->header16);
  // One copy spans every field from fileType up to the table pointer, 24 bytes from 32 to 55. It
  // depends on the declaration order of DATHDR, so moving a field across either end changes what
  // is copied.
  std::memcpy(&record->fileType, &src.fileType, offsetof(DATHDR, tableInfo) - offsetof(DATHDR, fileType));
  // The header points at the TableInfo built here and not at the one of the source header.
  record->tableInfo = tableInfo->NativePointer();
  record_ = std::move(record);
  info_ = std::move(tableInfo);
}

DatHeader::DatHeader(int32_t version, std::unique_ptr<TableInfo> tableInfo)
    : DatHeader(static_cast<int16_t>(version), std::move(tableInfo), 0) {}

// True selects the format number NoHeader, false selects Latest.
DatHeader::DatHeader(bool isNoHeader, std::unique_ptr<TableInfo> tableInfo)
    : DatHeader(isNoHeader ? kFormatNoHeader : kFormatLatest, std::move(tableInfo), 0) {}

// The unnamed int only keeps this overload apart from the int32_t and bool constructors that
// delegate to it. Apart from the format number and the table pointer, the record stays as
// NewRecord returns it.
DatHeader::DatHeader(int16_t formatNumber, std::unique_ptr<TableInfo> tableInfo, int) {
  NonNull(tableInfo.get(), "tableInfo");
  auto record = NewRecord<DATHDR>();
  record->formatNumber = formatNumber;
  record->tableInfo = tableInfo->NativePointer();
  record_ = std::move(record);
  info_ = std::move(tableInfo);
}

DatHeader::~DatHeader() { Dispose(); }

void DatHeader::Dispose() {
  if (record_) record_->tableInfo = nullptr;
  record_.reset();
  info_.reset();
}

TableInfo& DatHeader::Info() const { return Live(info_); }
// Both steps check for disposal, so a disposed header and a disposed table info each raise an
// error here. A setting changed through the header is also seen through Info().EncryptInfo(),
// since both reach the same object.
Encrypt& DatHeader::Settings() const { return Info().EncryptInfo(); }

bool DatHeader::IsAutoGenRID() const { return Settings().IsAutoGenRID(); }
void DatHeader::SetIsAutoGenRID(bool value) { Settings().SetIsAutoGenRID(value); }
bool DatHeader::IsAccurateChecksum() const { return Settings().IsAccurateChecksum(); }
void DatHeader::SetIsAccurateChecksum(bool value) { Settings().SetIsAccurateChecksum(value); }
bool DatHeader::IsInternalEncryption() const { return Settings().IsInternalEncryption(); }
void DatHeader::SetIsInternalEncryption(bool value) { Settings().SetIsInternalEncryption(value); }
bool DatHeader::IsWriteTrans() const { return Settings().IsWriteTrans(); }
void DatHeader::SetIsWriteTrans(bool value) { Settings().SetIsWriteTrans(value); }
uint8_t DatHeader::RowType() const { return Settings().RowType(); }
void DatHeader::SetRowType(uint8_t value) { Settings().SetRowType(value); }

// Unlike the settings above, the file type is a byte of the header record itself, so the disposal
// check is made on record_.
IsamFileType DatHeader::FileType() const { return static_cast<IsamFileType>(LiveRecord(record_)->fileType); }
void DatHeader::SetFileType(IsamFileType value) { LiveRecord(record_)->fileType = static_cast<uint8_t>(value); }

}  // namespace Zentrova::Zvfh::ZvIsam
