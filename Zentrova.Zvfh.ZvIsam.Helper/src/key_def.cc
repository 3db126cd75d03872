/*
 * Builds the engine's key descriptor sets from big-endian key definition blocks, from row schema
 * records, or with blank descriptors for the setters to fill. A block is read through BlockReader,
 * which checks offsets when the length is known, by SetFromBlock and ParseKey; a schema goes
 * through KeysOfSchema and KeyOfSchema. Both routes check counts and the total key length against
 * the engine's limits before storing them. The set under construction is an OwnedSet, which frees
 * what is already filled if a step throws, and KeyDefSet takes it over once complete.
 */
#include "Zentrova/Zvfh/ZvIsam/KeyDef.h"

#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "Zentrova/Zvfh/ZvIsam/Enumerations.h"
#include "native_memory.h"

namespace Zentrova::Zvfh::ZvIsam {

using namespace detail;

// A virtual method or a second field would change what the engine finds at the object's address,
// so the build stops here.
static_assert(std::is_standard_layout_v<KeyDefSet> && sizeof(KeyDefSet) == sizeof(void*) &&
                  !std::is_polymorphic_v<KeyDefSet>,
              "the engine reads a KeyDefSet as the address of its key descriptor set");

namespace {

// Key definition block.
constexpr size_t kBlockLengthAt = 0;
constexpr size_t kKeyCountAt = 6;
// Key definitions follow one another from here, so key 2 starts at 14 + 16 * 2 = 46.
constexpr size_t kFirstKeyDefAt = 14;
constexpr size_t kKeyDefSize = 16;
// Key definition.
constexpr size_t kComponentCountAt = 0;
// Two bytes holding the offset of the key's first component, counted from the start of the block
// and not of the key definition.
constexpr size_t kFirstComponentAt = 2;
constexpr size_t kCompressionCodeAt = 5;
// Component definition.
constexpr size_t kComponentSize = 10;
constexpr size_t kTypeCodeAt = 1;
// Offset and length take four bytes each, at 2 to 5 and 6 to 9, which fills the 10-byte component.
constexpr size_t kPartOffsetAt = 2;
constexpr size_t kPartLengthAt = 6;

constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();
// The block holds part offsets and lengths in 32 bits but a descriptor keeps them in int16_t, so
// values above 32767 are refused.
constexpr int64_t kPartFieldLimit = std::numeric_limits<int16_t>::max();

// Big-endian reads from a block, bounded by a limit (kUnbounded: the caller
// vouches for the bytes).
class BlockReader {
 public:
  BlockReader(const uint8_t* base, size_t limit) : base_(base), limit_(limit) {
    if (base == nullptr) throw std::invalid_argument("Key definition block is null");
  }

  // A reader whose byte 0 is this one's byte offset.
  BlockReader At(size_t offset) const {
    // The marker is passed on unchanged; subtracting the offset from it would turn it into an
    // ordinary limit.
    if (limit_ == kUnbounded) return BlockReader(base_ + offset, kUnbounded);
    // Size 0 lets an offset equal to the limit through, giving an empty reader whose first read
    // throws.
    Check(offset, 0);
    return BlockReader(base_ + offset, limit_ - offset);
  }
  uint8_t U8(size_t offset) const {
    Check(offset, 1);
    return base_[offset];
  }
  uint16_t U16(size_t offset) const {
    Check(offset, 2);
    // The high byte comes first: 0x01 0x2C gives 256 + 44 = 300.
    return static_cast<uint16_t>(base_[offset] << 8 | base_[offset + 1]);
  }
  uint32_t U32(size_t offset) const {
    Check(offset, 4);
    // The bytes are widened to unsigned before the shift, since a first byte of 0x80 or more
    // shifted by 24 does not fit an int.
    return static_cast<uint32_t>(base_[offset]) << 24 | static_cast<uint32_t>(base_[offset + 1]) << 16 |
           static_cast<uint32_t>(base_[offset + 2]) << 8 | base_[offset + 3];
  }

 private:
  void Check(size_t offset, size_t size) const {
    if (limit_ == kUnbounded) return;
    // Subtracting avoids a sum that could wrap, and the first test keeps the subtraction from
    // going below zero. With limit 20, two bytes at offset 19 fail because 2 > 20 - 19.
    if (offset > limit_ || size > limit_ - offset) {
      throw std::out_of_range("Key definition block: a read passes the block length");
    }
  }

  const uint8_t* base_;
  size_t limit_;
};

// The reader of a block given as a span: bounded by the block's own length,
// which must fit the span.
BlockReader SpanReader(std::span<const uint8_t> block) {
  // The length field must itself be inside the span before it can be read.
  if (block.size() < kBlockLengthAt + 2) throw std::out_of_range("Key definition block: shorter than its length field");
  const BlockReader whole(block.data(), block.size());
  const uint16_t length = whole.U16(kBlockLengthAt);
  if (length > block.size()) throw std::out_of_range("Key definition block: its length passes the buffer");
  // The limit is the block's length, not the span's: in a 100-byte span with a block length of 60,
  // a read past byte 60 throws.
  return BlockReader(block.data(), length);
}

int16_t FlagsOfCompressionCode(uint8_t code) {
  using F = IsamKeyCompressedFlag;
  // The code is matched as a whole value, not bit by bit, and an unlisted code means None rather
  // than an error.
  switch (code) {
    case 1: return static_cast<int16_t>(F::DuplicatedCompress);
    case 2: return static_cast<int16_t>(F::LeadingCompress);
    case 4: return static_cast<int16_t>(F::TrailingCompress);
    case 7: return static_cast<int16_t>(F::LeadingCompress | F::TrailingCompress);
    default: return static_cast<int16_t>(F::None);
  }
}

int16_t TypeOfCode(uint8_t code) {
  using T = IsamDataType;
  // A code not listed below is kept as Char and raises no error.
  T type = T::Char;
  switch (code) {
    case 0x01: type = T::WChar; break;
    case 0x02: type = T::Decimal; break;
    case 0x03: type = T::Date; break;
    case 0x04: type = T::Period; break;
    case 0xE0: type = T::Comp; break;
    case 0xE1: type = T::Comp3; break;
    case 0xE3: type = T::Comp5; break;
    case 0xA0: type = T::UComp; break;
    case 0xA1: type = T::UComp3; break;
    case 0xA3: type = T::UComp5; break;
    default: break;
  }
  return static_cast<int16_t>(type);
}

[[noreturn]] void Fatal(const char* message) { throw std::runtime_error(message); }

void CheckKeyCount(uint64_t count) {
  if (count > ZVISAM_MAX_KEYS) Fatal(kKeyCountFatal);
}
// Only the upper limit is tested here, so a caller whose count can be negative has to check that
// itself, as SetKeyColumnCount does.
void CheckPartCount(int64_t count) {
  if (count > ZVISAM_MAX_KEY_PARTS) Fatal(kKeyColumnCountFatal);
}
// The total in 64 bits: nothing wraps on the way.
void CheckTotal(int64_t total) {
  if (total > ZVISAM_MAX_KEY_LENGTH) Fatal(kTotalKeyLengthFatal);
}

// One key from its definition and its components.
NativeRecord<keydesc> ParseKey(const BlockReader& keyDef, const BlockReader& components) {
  auto key = NewRecord<keydesc>();
  const uint16_t count = keyDef.U16(kComponentCountAt);
  // This must come before the loop, which writes one entry of parts for each component counted.
  CheckPartCount(count);
  key->partCount = static_cast<int16_t>(count);
  int64_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    const BlockReader component = components.At(i * kComponentSize);
    const uint32_t offset = component.U32(kPartOffsetAt);
    const uint32_t length = component.U32(kPartLengthAt);
    if (offset > kPartFieldLimit || length > kPartFieldLimit) Fatal(kKeyPartFatal);
    key->parts[i].type = TypeOfCode(component.U8(kTypeCodeAt));
    key->parts[i].start = static_cast<int16_t>(offset);
    key->parts[i].length = static_cast<int16_t>(length);
    // Parts of 4 and 10 bytes make a keyLength of 14. The sum is narrowed to int16_t only after
    // CheckTotal has passed it.
    total += length;
  }
  key->flags = FlagsOfCompressionCode(keyDef.U8(kCompressionCodeAt));
  CheckTotal(total);
  key->keyLength = static_cast<int16_t>(total);
  return key;
}

NativeRecord<keydesc> ParseKeyInBlock(const BlockReader& block, size_t keyDefOffset) {
  const BlockReader keyDef = block.At(keyDefOffset);
  // Both readers come from the block, because the component offset stored in the key definition is
  // relative to the block's start.
  return ParseKey(keyDef, block.At(keyDef.U16(kFirstComponentAt)));
}

// Frees a set with every descriptor it holds.
struct SetFree {
  void operator()(keydescset* set) const {
    if (set == nullptr) return;
    // After a failed fill the remaining slots are still empty, and std::free does nothing for a
    // null pointer.
    for (int16_t k = 0; k < set->keyCount; ++k) std::free(set->keys[k]);
    std::free(set->keys);
    std::free(set);
  }
};
using OwnedSet = std::unique_ptr<keydescset, SetFree>;

// A set of count empty slots; a failure while they are filled frees the
// ones filled.
OwnedSet NewSet(size_t count) {
  // The array keeps its own owner until the set exists, so it is freed if allocating the set
  // record throws. From the assignment to set->keys on, SetFree is responsible for it.
  auto keys = NewArray<keydesc*>(count);
  OwnedSet set(NewRecord<keydescset>().release());
  set->keys = keys.release();
  set->keyCount = static_cast<int16_t>(count);
  return set;
}

OwnedSet SetFromBlock(const BlockReader& block) {
  const uint16_t count = block.U16(kKeyCountAt);
  // The count is checked before it sizes the array and drives the loop.
  CheckKeyCount(count);
  OwnedSet set = NewSet(count);
  for (size_t k = 0; k < count; ++k) {
    // release() hands the descriptor to its slot, and from then on the set frees it.
    set->keys[k] = ParseKeyInBlock(block, kFirstKeyDefAt + kKeyDefSize * k).release();
  }
  return set;
}

[[noreturn]] void ThrowIncomplete(const char* what) {
  throw std::invalid_argument(std::string("Row schema record without ") + what);
}

NativeRecord<keydesc> KeyOfSchema(const DATROWSCHEMA& schema, const DATKEYDESC* source, int16_t compressedFlag) {
  if (source == nullptr) ThrowIncomplete("a key descriptor");
  CheckPartCount(source->columnCount);
  if (source->columnCount > 0 && source->columns == nullptr) ThrowIncomplete("a key column array");
  auto key = NewRecord<keydesc>();
  key->partCount = source->columnCount;
  int64_t total = 0;
  for (size_t p = 0; p < source->columnCount; ++p) {
    // A key names its columns by index into the schema's column array, so the index is checked
    // before it is used. Type, offset and length are then copied from that column.
    const uint8_t index = source->columns[p];
    if (index >= schema.columnCount) throw std::out_of_range("Key names a column past the column count");
    if (schema.columns == nullptr || schema.columns[index] == nullptr) ThrowIncomplete("a column descriptor");
    const DATCOLUMNDESC& column = *schema.columns[index];
    key->parts[p].type = column.type;
    key->parts[p].start = column.storageOffset;
    key->parts[p].length = column.storageLength;
    total += column.storageLength;
  }
  key->flags = compressedFlag;
  CheckTotal(total);
  key->keyLength = static_cast<int16_t>(total);
  return key;
}

}  // namespace

// Nothing bounds these reads: the caller must supply the key definition and as many 10-byte
// components as its count names.
NativeRecord<keydesc> KeyDef::Parse(const uint8_t* keyDefArea, const uint8_t* columnDefArea) {
  return ParseKey(BlockReader(keyDefArea, kUnbounded), BlockReader(columnDefArea, kUnbounded));
}

// Here keyDefOffset and the component offset are both checked against the block's own length.
NativeRecord<keydesc> KeyDef::Parse(std::span<const uint8_t> block, size_t keyDefOffset) {
  return ParseKeyInBlock(SpanReader(block), keyDefOffset);
}

uint16_t KeyDef::GetFirstColumnDefOffset(const uint8_t* keyDefArea) {
  return BlockReader(keyDefArea, kUnbounded).U16(kFirstComponentAt);
}
uint16_t KeyDef::GetKeyColumnCount(const uint8_t* keyDefArea) {
  return BlockReader(keyDefArea, kUnbounded).U16(kComponentCountAt);
}
int16_t KeyDef::GetCompressedFlag(const uint8_t* keyDefArea) {
  return FlagsOfCompressionCode(BlockReader(keyDefArea, kUnbounded).U8(kCompressionCodeAt));
}
uint32_t KeyDef::GetColumnOffset(const uint8_t* columnDefArea) {
  return BlockReader(columnDefArea, kUnbounded).U32(kPartOffsetAt);
}
uint32_t KeyDef::GetColumnLength(const uint8_t* columnDefArea) {
  return BlockReader(columnDefArea, kUnbounded).U32(kPartLengthAt);
}
int16_t KeyDef::GetColumnType(const uint8_t* columnDefArea) {
  return TypeOfCode(BlockReader(columnDefArea, kUnbounded).U8(kTypeCodeAt));
}

KeyDefSet::KeyDefSet(const uint8_t* keyDefBlock)
    : set_(SetFromBlock(BlockReader(keyDefBlock, kUnbounded)).release()) {}

// release() runs only after the whole set is built. Until then the OwnedSet inside the builder
// cleans up, since a constructor that throws gets no destructor call.
KeyDefSet::KeyDefSet(std::span<const uint8_t> keyDefBlock) : set_(SetFromBlock(SpanReader(keyDefBlock)).release()) {}

namespace {
OwnedSet EmptyKeys(uint16_t keyCount) {
  CheckKeyCount(keyCount);
  OwnedSet set = NewSet(keyCount);
  // Each slot needs a descriptor, because Key() dereferences the slot without testing it for null.
  for (size_t k = 0; k < keyCount; ++k) set->keys[k] = NewRecord<keydesc>().release();
  return set;
}

OwnedSet KeysOfSchema(const DATROWSCHEMA* schema, int16_t compressedFlag) {
  if (schema == nullptr) throw std::invalid_argument("Row schema record is null");
  CheckKeyCount(schema->keyCount);
  // A null key array is accepted when the key count is 0, as the loop then does not run.
  if (schema->keyCount > 0 && schema->keys == nullptr) ThrowIncomplete("its key array");
  OwnedSet set = NewSet(schema->keyCount);
  for (size_t k = 0; k < schema->keyCount; ++k) {
    set->keys[k] = KeyOfSchema(*schema, schema->keys[k], compressedFlag).release();
  }
  return set;
}
}  // namespace

KeyDefSet::KeyDefSet(uint16_t keyCount) : set_(EmptyKeys(keyCount).release()) {}

KeyDefSet::KeyDefSet(const DATROWSCHEMA* schema, int16_t compressedFlag)
    : set_(KeysOfSchema(schema, compressedFlag).release()) {}

KeyDefSet::~KeyDefSet() { SetFree()(set_); }

// The reference points into the set, so it is valid only while this KeyDefSet lives.
keydesc& KeyDefSet::Key(uint16_t keyIndex) const {
  if (keyIndex >= set_->keyCount) throw std::out_of_range("Key index past the key count");
  return *set_->keys[keyIndex];
}

keypartdesc& KeyDefSet::Part(uint16_t keyIndex, uint16_t keyColumnIndex) const {
  keydesc& key = Key(keyIndex);
  // The bound is the part limit, not the key's partCount, so parts can be filled in before
  // SetKeyColumnCount is called.
  if (keyColumnIndex >= ZVISAM_MAX_KEY_PARTS) throw std::out_of_range("Key part index past the part limit");
  return key.parts[keyColumnIndex];
}

void KeyDefSet::SetCompressedFlag(uint16_t keyIndex, int16_t value) { Key(keyIndex).flags = value; }

// This is the only setter that changes keyLength; SetColumnLength does not add up the parts again,
// so callers keep the two in step.
void KeyDefSet::SetMaxKeyLength(uint16_t keyIndex, int16_t value) {
  keydesc& key = Key(keyIndex);
  if (value > ZVISAM_MAX_KEY_LENGTH) Fatal(kMaxKeyLengthFatal);
  key.keyLength = value;
}

// Both checks run before the assignment, so a refused value leaves the old count. The entries in
// parts are not cleared or moved.
void KeyDefSet::SetKeyColumnCount(uint16_t keyIndex, int16_t value) {
  keydesc& key = Key(keyIndex);
  CheckPartCount(value);
  if (value < 0) throw std::out_of_range("Key column count is negative");
  key.partCount = value;
}

void KeyDefSet::SetColumnOffset(uint16_t keyIndex, uint16_t keyColumnIndex, int16_t value) {
  Part(keyIndex, keyColumnIndex).start = value;
}
void KeyDefSet::SetColumnLength(uint16_t keyIndex, uint16_t keyColumnIndex, int16_t value) {
  Part(keyIndex, keyColumnIndex).length = value;
}
void KeyDefSet::SetColumnType(uint16_t keyIndex, uint16_t keyColumnIndex, int16_t value) {
  Part(keyIndex, keyColumnIndex).type = value;
}

uint16_t KeyDefSet::GetKeyDefBlockLength(const uint8_t* keyDefBlock) {
  return BlockReader(keyDefBlock, kUnbounded).U16(kBlockLengthAt);
}
// The count occupies bytes 6 and 7, so the caller must have at least eight readable bytes. It is
// returned as stored, without the limit check that the constructors make.
uint16_t KeyDefSet::GetKeyCount(const uint8_t* keyDefBlock) {
  return BlockReader(keyDefBlock, kUnbounded).U16(kKeyCountAt);
}

}  // namespace Zentrova::Zvfh::ZvIsam
