// Little-endian integers at fixed offsets, and the two cursors every record
// codec of the Ts formats is written with. Nothing here ever copies a struct
// to or from file bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace zv::trans {

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t GetU64(const uint8_t* p) { return GetU32(p) | static_cast<uint64_t>(GetU32(p + 4)) << 32; }

inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutU64(uint8_t* p, uint64_t v) {
  PutU32(p, static_cast<uint32_t>(v));
  PutU32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Reads fields in order from a span; any read past the end fails and leaves
// the reader failed, so a decoder checks ok() once at the end.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  size_t position() const { return position_; }
  size_t remaining() const { return bytes_.size() - position_; }

  void operator()(uint8_t& v) {
    if (const uint8_t* p = Take(1)) v = *p;
  }
  void operator()(uint16_t& v) {
    if (const uint8_t* p = Take(2)) v = GetU16(p);
  }
  void operator()(uint32_t& v) {
    if (const uint8_t* p = Take(4)) v = GetU32(p);
  }
  void operator()(uint64_t& v) {
    if (const uint8_t* p = Take(8)) v = GetU64(p);
  }
  template <size_t N>
  void operator()(std::array<char, N>& v) {
    if (const uint8_t* p = Take(N)) std::memcpy(v.data(), p, N);
  }
  template <size_t N>
  void operator()(std::array<uint8_t, N>& v) {
    if (const uint8_t* p = Take(N)) std::memcpy(v.data(), p, N);
  }
  // n bytes as a view into the source.
  std::span<const uint8_t> Bytes(size_t n) {
    const uint8_t* p = Take(n);
    return p != nullptr ? std::span<const uint8_t>(p, n) : std::span<const uint8_t>();
  }
  void Skip(size_t n) { Take(n); }

 private:
  const uint8_t* Take(size_t n) {
    if (!ok_ || n > remaining()) {
      ok_ = false;
      return nullptr;
    }
    const uint8_t* p = bytes_.data() + position_;
    position_ += n;
    return p;
  }

  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
  bool ok_ = true;
};

// Appends fields in order to a byte vector.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}

  size_t size() const { return out_.size(); }

  void operator()(const uint8_t& v) { out_.push_back(v); }
  void operator()(const uint16_t& v) { Put(v, 2); }
  void operator()(const uint32_t& v) { Put(v, 4); }
  void operator()(const uint64_t& v) { Put(v, 8); }
  template <size_t N>
  void operator()(const std::array<char, N>& v) {
    out_.insert(out_.end(), v.begin(), v.end());
  }
  template <size_t N>
  void operator()(const std::array<uint8_t, N>& v) {
    out_.insert(out_.end(), v.begin(), v.end());
  }
  void Bytes(std::span<const uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void Bytes(std::string_view text) { out_.insert(out_.end(), text.begin(), text.end()); }
  void Zeros(size_t n) { out_.insert(out_.end(), n, 0); }

 private:
  void Put(uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }

  std::vector<uint8_t>& out_;
};

// Copies text into a fixed, NUL-padded name field (no terminator when it
// fills the field).
template <size_t N>
void SetName(std::array<char, N>& field, std::string_view text) {
  field.fill('\0');
  std::memcpy(field.data(), text.data(), text.size() < N ? text.size() : N);
}

// The text of a NUL-padded name field.
template <size_t N>
std::string_view NameOf(const std::array<char, N>& field) {
  size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return std::string_view(field.data(), n);
}

}  // namespace zv::trans
