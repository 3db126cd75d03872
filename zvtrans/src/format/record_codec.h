// How every fixed record of the Ts formats is encoded and decoded.
//
// Each record lists its fields once, in file order (a static Fields
// function), and the same list drives encoding (ByteWriter), decoding
// (ByteReader) and the compile-time check of the record's size (FieldWidths):
// a record's kSize is asserted, in its format's source, to be the sum of the
// widths of its fields. Integers are little-endian and records packed;
// sections that carry their own length (header sections 2 to 4 and the
// schema block descriptors) keep that length and only that many body bytes
// are read or written.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "format/byte_codec.h"

namespace zv::trans {

// The magic of Ts files and failure logs alike.
inline constexpr uint32_t kTsMagic = 0x00410001;

template <class Record>
std::vector<uint8_t> Encode(const Record& record) {
  std::vector<uint8_t> out;
  if constexpr (requires { Record::kSize; }) out.reserve(Record::kSize);  // one allocation for fixed records
  ByteWriter writer(out);
  Record::Fields(writer, record);
  return out;
}

template <class Record>
void EncodeTo(ByteWriter& writer, const Record& record) {
  Record::Fields(writer, record);
}

template <class Record>
bool Decode(std::span<const uint8_t> bytes, Record* record) {
  ByteReader reader(bytes);
  Record::Fields(reader, *record);
  return reader.ok();
}

template <class Record>
bool DecodeFrom(ByteReader& reader, Record* record) {
  Record::Fields(reader, *record);
  return reader.ok();
}

// Adds up the widths of a field list, at compile time.
class FieldWidths {
 public:
  constexpr void operator()(const uint8_t&) { size_ += 1; }
  constexpr void operator()(const uint16_t&) { size_ += 2; }
  constexpr void operator()(const uint32_t&) { size_ += 4; }
  constexpr void operator()(const uint64_t&) { size_ += 8; }
  template <size_t N>
  constexpr void operator()(const std::array<char, N>&) {
    size_ += N;
  }
  template <size_t N>
  constexpr void operator()(const std::array<uint8_t, N>&) {
    size_ += N;
  }
  constexpr size_t size() const { return size_; }

 private:
  size_t size_ = 0;
};

// The sum of the widths of Record's fields.
template <class Record>
constexpr size_t FieldListSize() {
  FieldWidths widths;
  const Record record{};
  Record::Fields(widths, record);
  return widths.size();
}

// The width of one field.
template <class Field>
constexpr size_t FieldWidth() {
  FieldWidths widths;
  widths(Field{});
  return widths.size();
}

// Finds one field in a record's field list: its offset is the sum of the
// widths of the fields listed before it.
template <class Member>
class FieldFinder {
 public:
  constexpr explicit FieldFinder(const Member* target) : target_(target) {}
  template <class Field>
  constexpr void operator()(const Field& field) {
    if constexpr (std::is_same_v<Field, Member>) {
      if (&field == target_) {
        offset_ = at_;
        found_ = true;
      }
    }
    at_ += FieldWidth<Field>();
  }
  constexpr bool found() const { return found_; }
  constexpr size_t offset() const { return offset_; }

 private:
  const Member* target_;
  size_t at_ = 0;
  size_t offset_ = 0;
  bool found_ = false;
};

// The offset of a field in its record as the record's field list lays it
// out (FieldOffset(&StatisticsBody::snapshotCount) is 30), at compile time;
// a member the list does not name does not compile.
template <class Record, class Member>
constexpr size_t FieldOffset(Member Record::*member) {
  const Record record{};
  FieldFinder<Member> finder(&(record.*member));
  Record::Fields(finder, record);
  if (!finder.found()) throw "the member is not in the record's field list";
  return finder.offset();
}

// True when a record's declared size is what its fields add up to.
template <class Record>
constexpr bool SizeMatchesFields() {
  return Record::kSize == FieldListSize<Record>();
}

// A section whose length field comes first: Length (u16 or u32), then at
// most Body::kSize bytes of Body. A reader refuses a length above kSize;
// fields beyond a shorter length read as 0 and are not written.
template <class Body, class Length>
struct LengthPrefixed {
  static constexpr size_t kMaxSize = sizeof(Length) + Body::kSize;
  Length length = static_cast<Length>(Body::kSize);
  Body body{};

  size_t EncodedSize() const { return sizeof(Length) + length; }
};

template <class Body, class Length>
void EncodeTo(ByteWriter& writer, const LengthPrefixed<Body, Length>& section) {
  writer(section.length);
  std::vector<uint8_t> body = Encode(section.body);
  body.resize(Body::kSize);
  const size_t n = section.length < Body::kSize ? section.length : Body::kSize;
  writer.Bytes(std::span<const uint8_t>(body.data(), n));
}

template <class Body, class Length>
std::vector<uint8_t> Encode(const LengthPrefixed<Body, Length>& section) {
  std::vector<uint8_t> out;
  ByteWriter writer(out);
  EncodeTo(writer, section);
  return out;
}

// False when the length exceeds the body's size or runs past the bytes.
template <class Body, class Length>
bool DecodeFrom(ByteReader& reader, LengthPrefixed<Body, Length>* section) {
  Length length = 0;
  reader(length);
  if (!reader.ok() || length > Body::kSize) return false;
  const std::span<const uint8_t> bytes = reader.Bytes(length);
  if (!reader.ok()) return false;
  std::array<uint8_t, Body::kSize> padded{};
  std::copy(bytes.begin(), bytes.end(), padded.begin());
  section->length = length;
  section->body = Body{};
  return Decode(std::span<const uint8_t>(padded), &section->body);
}

template <class Body, class Length>
bool Decode(std::span<const uint8_t> bytes, LengthPrefixed<Body, Length>* section) {
  ByteReader reader(bytes);
  return DecodeFrom(reader, section);
}

}  // namespace zv::trans
