/*
 * Builds, deep-copies, edits and frees a native row schema: a record with arrays of column and key
 * descriptors and a data set name. Accessors go through LiveRecord, and those for a single column
 * or key go through Column or KeyAt, which also check the index. Two sizes are kept apart: the
 * capacities say how many descriptors were allocated and drive bounds checks and freeing, while
 * the counts in the record can be lowered later. A key's column array must be sized with
 * SetKeyColumnCount before SetKeyColumnIndex fills it. Setters that replace a buffer build the new
 * one first, so a failed allocation leaves the schema unchanged.
 */
#include "Zentrova/Zvfh/ZvIsam/RowSchema.h"

#include <cstring>

#include "native_memory.h"
#include "record_text.h"
#include "zv/managed/exceptions.h"
#include "zv/managed/format.h"

namespace Zentrova::Zvfh::ZvIsam {

using namespace detail;
using zv::managed::ArgumentException;
using zv::managed::FormatMessage;
using zv::managed::IndexOutOfRangeException;

namespace {

// The flags byte of a column holds two things: the top bit marks encryption and the low six bits
// hold the difference length. Flags of 0x85 mean encrypted with a stored length of 5.
constexpr uint8_t kEncrypted = 0x80;
constexpr uint8_t kDiffLengthMask = 0x3F;
constexpr uint8_t kKeyColumn = 1;
constexpr std::string_view kIdentifierColumnName = "AID_";

std::string Num(int64_t value) { return std::to_string(value); }

// Compares without regard to ASCII case and without the locale: "aid_" and "Aid_" match, while
// "AID" fails on its length.
bool IsIdentifierName(const char* ascii) {
  if (std::strlen(ascii) != kIdentifierColumnName.size()) return false;
  for (size_t i = 0; i < kIdentifierColumnName.size(); ++i) {
    const char c = ascii[i] >= 'a' && ascii[i] <= 'z' ? static_cast<char>(ascii[i] - 'a' + 'A') : ascii[i];
    if (c != kIdentifierColumnName[i]) return false;
  }
  return true;
}

void CheckIndex(size_t index, size_t capacity) {
  if (index >= capacity) throw IndexOutOfRangeException();
}

[[noreturn]] void ThrowIncomplete(const char* what) {
  throw ArgumentException(std::string("The row schema record has no ") + what, "srcSchema");
}

// Everything a deep copy reads, checked before anything is allocated.
void CheckSource(const DATROWSCHEMA& src) {
  if (src.columnCount > 0 && src.columns == nullptr) ThrowIncomplete("column array");
  for (size_t c = 0; c < src.columnCount; ++c) {
    if (src.columns[c] == nullptr) ThrowIncomplete("column descriptor");
  }
  if (src.keyCount > 0 && src.keys == nullptr) ThrowIncomplete("key array");
  for (size_t k = 0; k < src.keyCount; ++k) {
    const DATKEYDESC* key = src.keys[k];
    if (key == nullptr) ThrowIncomplete("key descriptor");
    if (key->columnCount > 0 && key->columns == nullptr) ThrowIncomplete("key column array");
    // The copy constructor later uses these positions to index the new column array with no check
    // of its own, so each must lie below columnCount here.
    for (size_t p = 0; p < key->columnCount; ++p) CheckIndex(key->columns[p], src.columnCount);
  }
  // 0 is also what a zero-filled record holds, so it passes unchecked; otherwise a schema without
  // columns would be refused.
  if (src.identifierColumn != 0) CheckIndex(src.identifierColumn, src.columnCount);
  if (src.dataSetNameLength > 0 && src.dataSetName == nullptr) ThrowIncomplete("data set name");
  // Called only for its exception on a negative length; the returned length is not needed here.
  SourceLength(src.dataSetName, src.dataSetNameLength, "dataSetNameLength");
}

}  // namespace

IRowSchema::~IRowSchema() = default;

// The record starts zero-filled: null pointers and zero counts, a state that Dispose can free at
// any point of construction.
RowSchema::RowSchema() : record_(NewRecord<DATROWSCHEMA>()) {}

// The constructors below build into a constructed, empty schema, so that a
// failure part way frees what was built (by capacity) in the destructor.
RowSchema::RowSchema(uint16_t columnCount, uint16_t keyCount) : RowSchema() {
  if (columnCount > kColumnLimit) {
    throw ArgumentException(FormatMessage("ColumnCount exceeds ZvIsam Column Limit. ColumnCount: {0}, ColumnLimit: {1}",
                                          {Num(columnCount), Num(kColumnLimit)}));
  }
  if (keyCount > kIndexLimit) {
    throw ArgumentException(FormatMessage("KeyCount exceeds ZvIsam Index Limit. KeyCount: {0}, IndexLimit: {1}",
                                          {Num(keyCount), Num(kIndexLimit)}));
  }
  DATROWSCHEMA* record = record_.get();
  record->columns = NewArray<DATCOLUMNDESC*>(columnCount).release();
  // Set only once the array is attached, because Dispose indexes the array up to this capacity.
  // The slots are still null at this moment, so if the third of five descriptors cannot be
  // allocated, two are freed and three null slots are passed over.
  columnCapacity_ = columnCount;
  for (size_t c = 0; c < columnCount; ++c) record->columns[c] = NewRecord<DATCOLUMNDESC>().release();
  record->keys = NewArray<DATKEYDESC*>(keyCount).release();
  keyCapacity_ = keyCount;
  for (size_t k = 0; k < keyCount; ++k) record->keys[k] = NewRecord<DATKEYDESC>().release();
  record->columnCount = static_cast<uint8_t>(columnCount);
  record->keyCount = static_cast<uint8_t>(keyCount);
}

RowSchema::RowSchema(const DATROWSCHEMA* srcSchema) : RowSchema() {
  if (srcSchema == nullptr) throw zv::managed::ArgumentNullException::ForParameter("srcSchema");
  const DATROWSCHEMA& src = *srcSchema;
  // Runs before any array is allocated, and the copying below relies on it: descriptors are
  // dereferenced and key positions used without further tests.
  CheckSource(src);
  DATROWSCHEMA* record = record_.get();
  record->hashValue1 = src.hashValue1;
  record->hashValue2 = src.hashValue2;
  record->hashValue3 = src.hashValue3;
  record->minRowLength = src.minRowLength;
  record->maxRowLength = src.maxRowLength;

  record->columns = NewArray<DATCOLUMNDESC*>(src.columnCount).release();
  columnCapacity_ = src.columnCount;
  for (size_t c = 0; c < src.columnCount; ++c) {
    const DATCOLUMNDESC& from = *src.columns[c];
    auto column = NewRecord<DATCOLUMNDESC>();
    // A null source name becomes an allocated empty string. The bytes are taken over as they are,
    // not passed through the ASCII encoding as in SetColumnName.
    column->name = CopyText(from.name == nullptr ? std::string_view() : std::string_view(from.name)).release();
    column->type = from.type;
    column->backSize = from.backSize;
    column->frontSize = from.frontSize;
    column->flags = from.flags;
    column->storageOffset = from.storageOffset;
    column->storageLength = from.storageLength;
    // The descriptor joins the schema only when complete. Nothing after the name's allocation can
    // throw, so the name is not lost while the descriptor is still held by its block.
    record->columns[c] = column.release();
  }

  record->keys = NewArray<DATKEYDESC*>(src.keyCount).release();
  keyCapacity_ = src.keyCount;
  for (size_t k = 0; k < src.keyCount; ++k) {
    const DATKEYDESC& from = *src.keys[k];
    auto key = NewRecord<DATKEYDESC>();
    // An absent array stays null, which SetKeyColumnIndex reports differently from an array of
    // zero entries.
    if (from.columns != nullptr) key->columns = CopyBytes({from.columns, from.columnCount}).release();
    key->columnCount = from.columnCount;
    record->keys[k] = key.release();
    // The key mark is rebuilt from the keys and not copied from the source columns. A key over
    // columns 2 and 0 marks just those two, and a column shared by several keys is simply marked
    // again.
    for (size_t p = 0; p < from.columnCount; ++p) record->columns[from.columns[p]]->keyColumn = kKeyColumn;
  }

  // Without a positive length the new record keeps its null name and zero length, even if the
  // source has a name pointer.
  if (src.dataSetNameLength > 0) {
    record->dataSetName =
        CopyText({src.dataSetName, static_cast<size_t>(src.dataSetNameLength)}).release();
    record->dataSetNameLength = src.dataSetNameLength;
  }
  record->identifierColumn = src.identifierColumn;
  record->columnCount = src.columnCount;
  record->keyCount = src.keyCount;
}

RowSchema::~RowSchema() { Dispose(); }

void RowSchema::Dispose() {
  // Makes a second call harmless, such as the destructor running after an explicit Dispose.
  if (!record_) return;
  DATROWSCHEMA* record = record_.get();
  // Runs to the capacity, not to columnCount: a schema built with 4 columns and lowered to 2 by
  // SetColumnCount still owns 4 descriptors.
  for (size_t c = 0; c < columnCapacity_; ++c) {
    // A slot is null when construction stopped part way; free accepts null, but reading its name
    // would not work.
    if (record->columns[c] != nullptr) std::free(record->columns[c]->name);
    std::free(record->columns[c]);
  }
  std::free(record->columns);
  for (size_t k = 0; k < keyCapacity_; ++k) {
    if (record->keys[k] != nullptr) std::free(record->keys[k]->columns);
    std::free(record->keys[k]);
  }
  std::free(record->keys);
  std::free(record->dataSetName);
  // The record goes last, since the arrays are reached through it. The empty record_ is what marks
  // the schema as disposed.
  record_.reset();
  columnCapacity_ = 0;
  keyCapacity_ = 0;
}

// Returns a writable reference although the method is const, so getters and setters share one
// check. The bound is the capacity, so a descriptor beyond a lowered columnCount can still be
// reached.
DATCOLUMNDESC& RowSchema::Column(uint8_t columnIndex) const {
  const DATROWSCHEMA* record = LiveRecord(record_);
  CheckIndex(columnIndex, columnCapacity_);
  return *record->columns[columnIndex];
}

DATKEYDESC& RowSchema::KeyAt(uint8_t keyIndex) const {
  const DATROWSCHEMA* record = LiveRecord(record_);
  CheckIndex(keyIndex, keyCapacity_);
  return *record->keys[keyIndex];
}

int16_t RowSchema::MaxRowLength() const { return LiveRecord(record_)->maxRowLength; }
int16_t RowSchema::MinRowLength() const { return LiveRecord(record_)->minRowLength; }
int16_t RowSchema::ColumnCount() const { return LiveRecord(record_)->columnCount; }
int16_t RowSchema::IndexCount() const { return LiveRecord(record_)->keyCount; }
uint64_t RowSchema::HashValue1() const { return LiveRecord(record_)->hashValue1; }
uint64_t RowSchema::HashValue2() const { return LiveRecord(record_)->hashValue2; }
uint32_t RowSchema::HashValue3() const { return LiveRecord(record_)->hashValue3; }
void RowSchema::SetHashValue1(uint64_t value) { LiveRecord(record_)->hashValue1 = value; }
void RowSchema::SetHashValue2(uint64_t value) { LiveRecord(record_)->hashValue2 = value; }
void RowSchema::SetHashValue3(uint32_t value) { LiveRecord(record_)->hashValue3 = value; }
// 0 names the first column, and is also the value while no identifier column has been recorded.
uint8_t RowSchema::IdentifierColumn() const { return LiveRecord(record_)->identifierColumn; }

bool RowSchema::IsKeyColumn(uint8_t columnIndex) const { return Column(columnIndex).keyColumn == kKeyColumn; }

std::string RowSchema::GetColumnName(uint8_t columnIndex) const { return ReadAsciiText(Column(columnIndex).name); }

IsamDataType RowSchema::GetColumnType(uint8_t columnIndex) const {
  return static_cast<IsamDataType>(Column(columnIndex).type);
}

bool RowSchema::GetColumnEncrypted(uint8_t columnIndex) const { return (Column(columnIndex).flags & kEncrypted) != 0; }
int16_t RowSchema::GetColumnFrontSize(uint8_t columnIndex) const { return Column(columnIndex).frontSize; }
int16_t RowSchema::GetColumnBackSize(uint8_t columnIndex) const { return Column(columnIndex).backSize; }
int16_t RowSchema::GetColumnStorageOffset(uint8_t columnIndex) const { return Column(columnIndex).storageOffset; }
int16_t RowSchema::GetColumnStorageLength(uint8_t columnIndex) const { return Column(columnIndex).storageLength; }

uint8_t RowSchema::GetColumnDiffLength(uint8_t columnIndex) const {
  const uint8_t value = Column(columnIndex).flags & kDiffLengthMask;
  // The six-bit field can hold up to 63, and a copied record brings its flags in unexamined, so
  // the limit is tested on reading as well as in SetColumnDiffLength.
  if (value > kDiffLengthLimit) {
    throw ArgumentException(
        FormatMessage("Encrypted length of column exceed the limit. ColumnIndex: {0}, ColumnDifferenceLength: {1}",
                      {Num(columnIndex), Num(value)}));
  }
  return value;
}

uint8_t RowSchema::GetKeyColumnCount(uint8_t keyIndex) const { return KeyAt(keyIndex).columnCount; }

uint8_t RowSchema::GetKeyColumnIndex(uint8_t keyIndex, uint8_t keyColumnIndex) const {
  const DATKEYDESC& key = KeyAt(keyIndex);
  // The array is null until SetKeyColumnCount has been called for this key or a copied record
  // supplied one.
  if (key.columns == nullptr) throw IndexOutOfRangeException();
  CheckIndex(keyColumnIndex, key.columnCount);
  return key.columns[keyColumnIndex];
}

std::string RowSchema::GetDataSetName() const {
  const DATROWSCHEMA* record = LiveRecord(record_);
  // The stored length decides how much is read, not the NUL that follows the name.
  if (record->dataSetName == nullptr || record->dataSetNameLength <= 0) return {};
  return ReadAsciiText(reinterpret_cast<const uint8_t*>(record->dataSetName),
                       static_cast<size_t>(record->dataSetNameLength));
}

void RowSchema::SetColumnCount(uint16_t value) {
  DATROWSCHEMA* record = LiveRecord(record_);
  // Only the visible count changes; no descriptor is allocated or freed. With a capacity of 4, the
  // count can drop to 2 and rise to 4 again, but 5 is refused.
  if (value > columnCapacity_) throw IndexOutOfRangeException();
  record->columnCount = static_cast<uint8_t>(value);
}

void RowSchema::SetKeyCount(uint16_t value) {
  DATROWSCHEMA* record = LiveRecord(record_);
  if (value > keyCapacity_) throw IndexOutOfRangeException();
  record->keyCount = static_cast<uint8_t>(value);
}

void RowSchema::SetMinRowLength(int16_t value) { LiveRecord(record_)->minRowLength = value; }
void RowSchema::SetMaxRowLength(int16_t value) { LiveRecord(record_)->maxRowLength = value; }

void RowSchema::SetColumnName(uint8_t columnIndex, std::string_view columnName) {
  DATCOLUMNDESC& column = Column(columnIndex);
  // Copied before the old name is freed, so a failed allocation leaves the column as it was. The
  // identifier test also uses this copy, while the local block still owns it.
  auto name = CopyAsciiText(columnName);
  const bool isIdentifier = IsIdentifierName(name.get());
  std::free(column.name);
  column.name = name.release();
  // A later column given this name takes over as the identifier column.
  if (isIdentifier) record_->identifierColumn = columnIndex;
}

void RowSchema::SetColumnFrontSize(uint8_t columnIndex, int16_t value) { Column(columnIndex).frontSize = value; }
void RowSchema::SetColumnBackSize(uint8_t columnIndex, int16_t value) {
  Column(columnIndex).backSize = static_cast<uint8_t>(value);
}
void RowSchema::SetColumnOffset(uint8_t columnIndex, int16_t value) { Column(columnIndex).storageOffset = value; }
void RowSchema::SetColumnLength(uint8_t columnIndex, int16_t value) { Column(columnIndex).storageLength = value; }
void RowSchema::SetColumnType(uint8_t columnIndex, IsamDataType value) {
  Column(columnIndex).type = static_cast<uint8_t>(value);
}
// Sets the top bit alone, so a difference length already in the low bits survives.
void RowSchema::SetColumnEncrypted(uint8_t columnIndex) { Column(columnIndex).flags |= kEncrypted; }

void RowSchema::SetColumnDiffLength(uint8_t columnIndex, uint8_t value) {
  DATCOLUMNDESC& column = Column(columnIndex);
  // Tested before flags is touched, so a refused value changes nothing.
  if (value > kDiffLengthLimit) {
    throw ArgumentException(
        FormatMessage("Encrypted length of column exceeds the ZvIsam limit. ColumnIndex: {0}, ColumnDifferenceLength: {1}",
                      {Num(columnIndex), Num(value)}));
  }
  column.flags |= value;
}

void RowSchema::SetKeyColumnCount(uint8_t keyIndex, uint8_t value) {
  DATKEYDESC& key = KeyAt(keyIndex);
  if (value > kKeyColumnLimit) {
    throw ArgumentException(FormatMessage("KeyColumnCount exceeds ZvIsam Limit. KeyIndex: {0}, RowSize: {1}, Limit: {2}",
                                          {Num(keyIndex), Num(value), Num(kKeyColumnLimit)}));
  }
  // The new array replaces the old one whole: earlier positions are dropped and each entry is 0
  // until SetKeyColumnIndex sets it. A value of 0 still gives a non-null block, so a later
  // SetKeyColumnIndex fails on the index and not on a missing array.
  auto columns = NewArray<uint8_t>(value);
  std::free(key.columns);
  key.columns = columns.release();
  key.columnCount = value;
}

void RowSchema::SetKeyColumnIndex(uint8_t keyIndex, uint8_t keyColumnIndex, uint8_t value) {
  DATKEYDESC& key = KeyAt(keyIndex);
  if (key.columns == nullptr) {
    throw zv::managed::NullReferenceException(
        FormatMessage("Not define key's column count. KeyIndex: {0}, KeyColumnIndex: {1}, KeyPart: {2}",
                      {Num(keyIndex), Num(keyColumnIndex), Num(key.columnCount)}));
  }
  CheckIndex(keyColumnIndex, key.columnCount);
  // Looked up before the key is changed, because it throws when value is no allocated column; the
  // key entry and the column's mark are then set together.
  DATCOLUMNDESC& column = Column(value);
  key.columns[keyColumnIndex] = value;
  column.keyColumn = kKeyColumn;
}

void RowSchema::SetDataSetName(std::string_view name) {
  DATROWSCHEMA* record = LiveRecord(record_);
  // Stays null for an empty name, which therefore clears the data set name and sets its length to
  // 0.
  CBlock<char> stored;
  int16_t length = 0;
  if (!name.empty()) {
    const std::vector<uint8_t> ascii = AsciiBytes(name);
    // The length excludes the NUL that CopyText appends: "abc" is stored as length 3 in a block of
    // 4 bytes. 32767 bytes pass and 32768 are refused.
    length = CheckedLength<int16_t>(ascii.size(), "The data set name exceeds 32767 bytes");
    stored = CopyText({reinterpret_cast<const char*>(ascii.data()), ascii.size()});
  }
  // Everything that can throw is behind this point, so the old name is given up only when its
  // replacement is ready.
  std::free(record->dataSetName);
  record->dataSetName = stored.release();
  record->dataSetNameLength = length;
}

}  // namespace Zentrova::Zvfh::ZvIsam
