/*
 * Keeps a table's key descriptors and its DAT header together and gives access to both. IndexSet
 * passes its setters on to one KeyDefSet, turning enum values into the int16_t that the
 * descriptors store. Header owns an IndexSet and a DatHeader, and its row, schema and encryption
 * properties go through Dat(), which refuses a missing or invalid header. A default Header is
 * filled by SetDetails.
 */
#include "Zentrova/Zvfh/ZvIsam/Header.h"

#include "zv/managed/exceptions.h"

namespace Zentrova::Zvfh::ZvIsam {

IndexSet::IndexSet(const DATROWSCHEMA* ptschema, int16_t keyCompressedFlag)
    : keys_(std::make_unique<KeyDefSet>(ptschema, keyCompressedFlag)) {}
IndexSet::IndexSet(uint16_t keyCount) : keys_(std::make_unique<KeyDefSet>(keyCount)) {}
IndexSet::IndexSet(const uint8_t* keyDefBlockPtr) : keys_(std::make_unique<KeyDefSet>(keyDefBlockPtr)) {}
IndexSet::IndexSet(std::span<const uint8_t> keyDefBlock) : keys_(std::make_unique<KeyDefSet>(keyDefBlock)) {}
IndexSet::~IndexSet() = default;

KeyDefSet& IndexSet::Keys() const {
  if (!keys_) detail::ThrowDisposed();
  return *keys_;
}

void IndexSet::SetKeyCompressedFlag(uint16_t keyIndex, IsamKeyCompressedFlag value) {
  Keys().SetCompressedFlag(keyIndex, static_cast<int16_t>(value));
}
void IndexSet::SetMaxKeyLength(uint16_t keyIndex, int16_t value) { Keys().SetMaxKeyLength(keyIndex, value); }
void IndexSet::SetKeyColumnCount(uint16_t keyIndex, int16_t value) { Keys().SetKeyColumnCount(keyIndex, value); }
void IndexSet::SetColumnOffset(uint16_t keyIndex, uint16_t keyColumnIndex, int16_t value) {
  Keys().SetColumnOffset(keyIndex, keyColumnIndex, value);
}
void IndexSet::SetColumnLength(uint16_t keyIndex, uint16_t keyColumnIndex, int16_t value) {
  Keys().SetColumnLength(keyIndex, keyColumnIndex, value);
}
void IndexSet::SetColumnType(uint16_t keyIndex, uint16_t keyColumnIndex, IsamDataType value) {
  Keys().SetColumnType(keyIndex, keyColumnIndex, static_cast<int16_t>(value));
}

Header::Header(std::unique_ptr<IndexSet> indexSet, std::unique_ptr<DatHeader> datHeader)
    : indexSet_(std::move(indexSet)), datHeader_(std::move(datHeader)) {}
Header::Header() = default;
Header::~Header() { Dispose(); }

void Header::Dispose() {
  indexSet_.reset();
  datHeader_.reset();
}

// A DatHeader that reports itself invalid counts as disposed too. The reference lasts only until
// the next Dispose or SetDetails, which destroy the object behind it.
DatHeader& Header::Dat() const {
  if (!datHeader_ || datHeader_->IsInvalid()) detail::ThrowDisposed();
  return *datHeader_;
}

int32_t Header::MaxRowLength() const { return Dat().Info().RowDef().MaxRowLength(); }
bool Header::IsWriteTrans() const { return Dat().IsWriteTrans(); }
// Null, rather than an error, when no header is held, unlike the properties that go through Dat().
DATHDR* Header::TableInfoPtr() const { return datHeader_ ? datHeader_->Pointer() : nullptr; }
KeyDefSet* Header::KeyDefSetPtr() const { return indexSet_ ? indexSet_->KeyDefSetPtr() : nullptr; }

IEncrypt& Header::IEncryptInfo() const { return Dat().Info().EncryptInfo(); }
IRowSchema& Header::ISchema() const { return Dat().Info().RowDef(); }
IUserDefinedFieldSet& Header::IUserDefinedFieldCollection() const {
  return Dat().Info().UserDefinedFieldCollection();
}

void Header::SetDetails(const DATHDR* datHdrPtr, int16_t keyCompressedFlag) {
  auto datHeader = std::make_unique<DatHeader>(datHdrPtr);
  // Both parts are built before Dispose, so an exception from either leaves the Header with what
  // it held. The one keyCompressedFlag goes to every key of the schema.
  auto indexSet = std::make_unique<IndexSet>(datHdrPtr->tableInfo->rowSchema, keyCompressedFlag);
  Dispose();
  indexSet_ = std::move(indexSet);
  datHeader_ = std::move(datHeader);
}

}  // namespace Zentrova::Zvfh::ZvIsam
