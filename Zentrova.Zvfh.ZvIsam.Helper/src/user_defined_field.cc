/*
 * Builds native user-defined field records with their own copies of name and data, and links them
 * into a chain for a field set. The set owns the fields in a vector, and the next pointers of the
 * records repeat the order of that vector. Add links a field behind the last one, while Remove and
 * the copying constructor rebuild the chain with Relink. Lookups by name go from the back, so the
 * latest of several equal names wins.
 */
#include "Zentrova/Zvfh/ZvIsam/UserDefinedField.h"

#include <algorithm>
#include <limits>

#include "native_memory.h"
#include "record_text.h"
#include "zv/managed/exceptions.h"

namespace Zentrova::Zvfh::ZvIsam {

using namespace detail;
using zv::managed::ArgumentException;
using zv::managed::ArgumentNullException;

namespace {

enum class FieldType : uint8_t { Other = 0, ClassID = 1, CreateDate = 2, Mapping = 3, Owner = 4 };

// The match is exact, and every other name gives Other. Only Build derives the type this way; a
// field copied from a native record keeps the type stored there.
FieldType FieldTypeOf(std::string_view name) {
  if (name == UserDefinedField::ClassIDName) return FieldType::ClassID;
  if (name == UserDefinedField::CreateDateName) return FieldType::CreateDate;
  if (name == UserDefinedField::ClassMapping) return FieldType::Mapping;
  if (name == UserDefinedField::OwnerName) return FieldType::Owner;
  return FieldType::Other;
}

// The span does not own the bytes. The constructors pass a temporary vector, which lives until the
// call to Build has returned, and Build copies from it.
std::span<const uint8_t> AsBytes(const std::vector<uint8_t>& bytes) { return {bytes.data(), bytes.size()}; }

}  // namespace

IUserDefinedField::~IUserDefinedField() = default;

UserDefinedField::UserDefinedField(std::string_view name, std::span<const uint8_t> data) { Build(name, data); }

UserDefinedField::UserDefinedField(std::string_view name, const zv::managed::DateTime& data) {
  // The date is stored as text of 17 characters, such as 20240305 14:07:09.
  Build(name, AsBytes(AsciiBytes(data.ToString("yyyyMMdd HH:mm:ss"))));
}

UserDefinedField::UserDefinedField(std::string_view name, std::string_view data) {
  Build(name, AsBytes(AsciiBytes(data)));
}

UserDefinedField::UserDefinedField(const DATUSRFIELD* srcField) {
  if (srcField == nullptr) throw ArgumentNullException::ForParameter("srcField");
  // A null data pointer counts as zero bytes whatever dataLength says, so the copy does not read
  // through it.
  const size_t length = srcField->data == nullptr ? 0 : srcField->dataLength;
  auto record = NewRecord<DATUSRFIELD>();
  auto name = CopyText(srcField->name == nullptr ? std::string_view() : std::string_view(srcField->name));
  auto data = CopyBytes({srcField->data, length});
  name_ = ReadAsciiText(srcField->name);
  record->leadingWord = srcField->leadingWord;
  record->fieldType = srcField->fieldType;
  // Ownership leaves the holders only here, after the calls that can throw. The source's next
  // pointer is not copied, because it belongs to the source's chain; the set links the new field
  // itself.
  record->name = name.release();
  record->dataLength = static_cast<uint16_t>(length);
  record->data = data.release();
  record_ = std::move(record);
}

void UserDefinedField::Build(std::string_view name, std::span<const uint8_t> data) {
  // The record keeps the length in 16 bits, so 65535 bytes is the most a field can hold.
  const uint16_t length = CheckedLength<uint16_t>(data.size(), "The data of a user-defined field exceeds 65535 bytes");
  auto record = NewRecord<DATUSRFIELD>();
  auto stored_name = CopyAsciiText(name);
  auto stored_data = CopyBytes(data);
  // This assignment may allocate and throw, so it comes before the releases, while the holders can
  // still free both copies.
  name_ = name;
  record->fieldType = static_cast<uint8_t>(FieldTypeOf(name));
  record->name = stored_name.release();
  record->dataLength = length;
  record->data = stored_data.release();
  record_ = std::move(record);
}

UserDefinedField::~UserDefinedField() { Dispose(); }

void UserDefinedField::Dispose() {
  if (!record_) return;
  // The record holds name and data as raw pointers, so both must be freed before the record goes.
  // They have to come from the malloc family to match std::free.
  std::free(record_->data);
  std::free(record_->name);
  record_.reset();
}

void UserDefinedField::SetNextFieldNativePointer(DATUSRFIELD* next) { LiveRecord(record_)->next = next; }

const std::string& UserDefinedField::Name() const {
  // Called only for its disposal check, since name_ keeps its text after Dispose.
  LiveRecord(record_);
  return name_;
}

std::any UserDefinedField::Data() const {
  const DATUSRFIELD* record = LiveRecord(record_);
  // Only the class ID field is returned as text; any other field gives an empty std::any, although
  // its bytes remain in the native record.
  if (name_ != ClassIDName) return {};
  return ReadAsciiText(record->data, record->dataLength);
}

IUserDefinedFieldSet::~IUserDefinedFieldSet() = default;

UserDefinedFieldSet::UserDefinedFieldSet() : record_(NewRecord<DATUSRFIELDSET>()) {}

UserDefinedFieldSet::UserDefinedFieldSet(const DATUSRFIELDSET* srcUsrfieldset) {
  if (srcUsrfieldset == nullptr) throw ArgumentNullException::ForParameter("srcUsrfieldset");
  auto record = NewRecord<DATUSRFIELDSET>();
  std::vector<std::unique_ptr<UserDefinedField>> fields;
  fields.reserve(srcUsrfieldset->count);
  const DATUSRFIELD* source = srcUsrfieldset->first;
  // The count decides how far the chain is followed. With a count of 3 and only two fields the
  // exception comes at i = 2, while fields beyond the count are not copied.
  for (uint16_t i = 0; i < srcUsrfieldset->count; ++i, source = source->next) {
    if (source == nullptr) {
      throw ArgumentException("The chain of user-defined fields is shorter than the count of the set",
                              "srcUsrfieldset");
    }
    fields.push_back(std::make_unique<UserDefinedField>(source));
  }
  record_ = std::move(record);
  fields_ = std::move(fields);
  Relink();
  record_->count = srcUsrfieldset->count;
  record_->reserved = srcUsrfieldset->reserved;
}

UserDefinedFieldSet::~UserDefinedFieldSet() { Dispose(); }

void UserDefinedFieldSet::Dispose() {
  record_.reset();
  while (!fields_.empty()) fields_.pop_back();
}

uint16_t UserDefinedFieldSet::Count() const { return LiveRecord(record_)->count; }

bool UserDefinedFieldSet::Add(std::unique_ptr<UserDefinedField> field) {
  DATUSRFIELDSET* record = LiveRecord(record_);
  if (!field) throw ArgumentNullException::ForParameter("field");
  // The count has 16 bits, so one more field after 65535 would wrap it to 0.
  if (record->count == std::numeric_limits<uint16_t>::max()) {
    throw zv::managed::ArgumentOutOfRangeException("A user-defined field set holds at most 65535 fields", "field");
  }
  // The new field becomes the tail, so a link left from elsewhere is cleared. A disposed field
  // raises its error here, before the set is changed.
  field->SetNextFieldNativePointer(nullptr);
  // Space is reserved before any link is written, so push_back cannot fail once the chain already
  // points at the new field.
  fields_.reserve(fields_.size() + 1);
  if (fields_.empty()) {
    record->first = field->NativePointer();
  } else {
    fields_.back()->SetNextFieldNativePointer(field->NativePointer());
  }
  fields_.push_back(std::move(field));
  ++record->count;
  return true;
}

bool UserDefinedFieldSet::Remove(std::string_view name) {
  DATUSRFIELDSET* record = LiveRecord(record_);
  auto last = std::find_if(fields_.rbegin(), fields_.rend(), [&](const auto& f) { return f->Name() == name; });
  if (last == fields_.rend()) return false;
  // The base of a reverse iterator lies one past its element. For a match at index 2, last.base()
  // is index 3 and std::next(last).base() is index 2, the element to erase.
  fields_.erase(std::next(last).base());
  // The erased field's record is gone, and the field before it, or the set's first pointer, still
  // refers to it until the chain is rebuilt.
  Relink();
  --record->count;
  return true;
}

// The set keeps ownership, so the pointer is valid only until the field is removed or the set is
// disposed.
UserDefinedField* UserDefinedFieldSet::Get(std::string_view name) const {
  LiveRecord(record_);
  auto last = std::find_if(fields_.rbegin(), fields_.rend(), [&](const auto& f) { return f->Name() == name; });
  return last == fields_.rend() ? nullptr : last->get();
}

// Walks from the back so that the record following each field is already known; the last field
// gets null. The final value of next is the first field, or null for an empty set. The count is
// left to the caller.
void UserDefinedFieldSet::Relink() {
  DATUSRFIELD* next = nullptr;
  for (auto it = fields_.rbegin(); it != fields_.rend(); ++it) {
    (*it)->SetNextFieldNativePointer(next);
    next = (*it)->NativePointer();
  }
  record_->first = next;
}

}  // namespace Zentrova::Zvfh::ZvIsam
