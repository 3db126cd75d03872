// Key descriptors for the engine, built from a key definition block, from a
// row schema, or from counts filled in afterwards. The engine's limits (32
// keys, 17 parts per key, 1016 bytes per key) are enforced here; breaking
// one is a fatal error, raised as std::runtime_error with a fixed message.
//
// Key definition block (big-endian): block length (2 bytes at 0), key count
// (2 at 6), then from byte 14 one 16-byte definition per key: component
// count (2 at 0), position of the first component in the block (2 at 2),
// compression code (1 at 5). Components are 10 bytes each, one after the
// other: type code (1 at 1), part offset in the row (4 at 2), part length
// (4 at 6).
//
// Two forms read a block. The span forms read only inside the block: the
// block length must fit the span, and every definition and component must
// lie within the block length, else std::out_of_range. The pointer forms
// trust the caller to pass a complete block and read wherever its
// positions point.
#pragma once

#include <cstdint>
#include <span>

#include "Zentrova/Zvfh/ZvIsam/NativeRecord.h"
#include "zv/platform/export.h"
#include "zvisam/records.h"

namespace Zentrova::Zvfh::ZvIsam {

// The four fatal messages.
inline constexpr const char* kKeyCountFatal = "Fatal Error: KeyCount exceeds ZvIsam Limit";
inline constexpr const char* kKeyColumnCountFatal = "Fatal Error: KeyColumnCount exceeds ZvIsam Limit";
inline constexpr const char* kTotalKeyLengthFatal = "Fatal Error: TotalKeyLength exceeds ZvIsam Key Limit";
inline constexpr const char* kMaxKeyLengthFatal = "Fatal Error: MaxKeyLength exceeds ZvIsam Limit";
// A part start or length its 16-bit field cannot hold.
inline constexpr const char* kKeyPartFatal = "Fatal Error: KeyColumn offset or length exceeds ZvIsam Limit";

class ZV_EXPORT KeyDef {
 public:
  KeyDef() = delete;

  // A new key descriptor from a 16-byte key definition and the first of
  // its 10-byte component definitions: the parts in order, the flags of the
  // compression code and the key length (the sum of the part lengths).
  // Fatal: more than 17 components, a part start or length above 32,767, a
  // total above 1016.
  static NativeRecord<keydesc> Parse(const uint8_t* keyDefArea, const uint8_t* columnDefArea);
  // The same inside block: the definition at keyDefOffset, its components
  // from the position it names.
  static NativeRecord<keydesc> Parse(std::span<const uint8_t> block, size_t keyDefOffset);

  static uint16_t GetFirstColumnDefOffset(const uint8_t* keyDefArea);
  static uint16_t GetKeyColumnCount(const uint8_t* keyDefArea);
  // Code 1 DuplicatedCompress, 2 LeadingCompress, 4 TrailingCompress, 7
  // Leading and Trailing, anything else none.
  static int16_t GetCompressedFlag(const uint8_t* keyDefArea);
  static uint32_t GetColumnOffset(const uint8_t* columnDefArea);
  static uint32_t GetColumnLength(const uint8_t* columnDefArea);
  // An IsamDataType value: 0x01 WChar, 0x02 Decimal, 0x03 Date, 0x04
  // Period, 0xE0/E1/E3 Comp/Comp3/Comp5, 0xA0/A1/A3 UComp/UComp3/UComp5,
  // anything else Char.
  static int16_t GetColumnType(const uint8_t* columnDefArea);
};

// Owns a key descriptor set, its array and every descriptor. The engine
// takes the object's address and reads its only member, the address of the
// set, so the class is standard-layout, one pointer wide and has no virtual
// functions; it is neither copyable nor movable. Constructors that fail free
// what they built; setters that fail change nothing. Key and part indexes
// at or past the key count or 17 raise std::out_of_range.
class ZV_EXPORT KeyDefSet {
 public:
  // Fatal above 32 keys; std::out_of_range when the block is not within
  // the span (span form).
  explicit KeyDefSet(const uint8_t* keyDefBlock);
  explicit KeyDefSet(std::span<const uint8_t> keyDefBlock);
  // keyCount zeroed descriptors; fatal above 32.
  explicit KeyDefSet(uint16_t keyCount);
  // One descriptor per key of schema: its columns' types, storage offsets
  // and lengths, flags compressedFlag. Fatal above 32 keys, 17 parts or 1016
  // bytes; std::out_of_range for a key naming a column past the column
  // count; std::invalid_argument for a record without its arrays.
  KeyDefSet(const DATROWSCHEMA* schema, int16_t compressedFlag);
  ~KeyDefSet();
  KeyDefSet(const KeyDefSet&) = delete;
  KeyDefSet& operator=(const KeyDefSet&) = delete;

  const keydescset* Set() const { return set_; }

  void SetCompressedFlag(uint16_t keyIndex, int16_t value);
  // Fatal above 1016.
  void SetMaxKeyLength(uint16_t keyIndex, int16_t value);
  // Fatal above 17; std::out_of_range below 0.
  void SetKeyColumnCount(uint16_t keyIndex, int16_t value);
  void SetColumnOffset(uint16_t keyIndex, uint16_t keyColumnIndex, int16_t value);
  void SetColumnLength(uint16_t keyIndex, uint16_t keyColumnIndex, int16_t value);
  void SetColumnType(uint16_t keyIndex, uint16_t keyColumnIndex, int16_t value);

  static uint16_t GetKeyDefBlockLength(const uint8_t* keyDefBlock);
  static uint16_t GetKeyCount(const uint8_t* keyDefBlock);

 private:
  keydesc& Key(uint16_t keyIndex) const;
  keypartdesc& Part(uint16_t keyIndex, uint16_t keyColumnIndex) const;

  // Owned; a plain pointer because the engine reads this object's first
  // word as the set's address.
  keydescset* set_;
};

}  // namespace Zentrova::Zvfh::ZvIsam
