// Key definition blocks written by hand from a model of their keys, big-
// endian as the caller's file description holds them, and the descriptors
// the engine should get for them.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace zv_tests {

struct ComponentModel {
  uint8_t typeCode = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};

struct KeyModel {
  uint8_t compressionCode = 0;
  std::vector<ComponentModel> components;
};

inline void PutU16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
inline void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Header, key definitions, then each key's components; `noise` fills the
// bytes the parser must not read. With reverseComponents the components of
// the last key come first, so positions are not in key order.
inline std::vector<uint8_t> SerializeKeyBlock(const std::vector<KeyModel>& keys, uint8_t noise = 0xEE,
                                              bool reverseComponents = false) {
  size_t size = 14 + 16 * keys.size();
  for (const KeyModel& k : keys) size += 10 * k.components.size();
  std::vector<uint8_t> b(size, noise);
  PutU16(b, 0, static_cast<uint32_t>(size));
  PutU16(b, 6, static_cast<uint32_t>(keys.size()));
  size_t at = 14 + 16 * keys.size();
  std::vector<size_t> first(keys.size());
  for (size_t n = 0; n < keys.size(); ++n) {
    const size_t k = reverseComponents ? keys.size() - 1 - n : n;
    first[k] = at;
    at += 10 * keys[k].components.size();
  }
  for (size_t k = 0; k < keys.size(); ++k) {
    const size_t def = 14 + 16 * k;
    PutU16(b, def, static_cast<uint32_t>(keys[k].components.size()));
    PutU16(b, def + 2, static_cast<uint32_t>(first[k]));
    b[def + 5] = keys[k].compressionCode;
    for (size_t c = 0; c < keys[k].components.size(); ++c) {
      const size_t comp = first[k] + 10 * c;
      b[comp + 1] = keys[k].components[c].typeCode;
      PutU32(b, comp + 2, keys[k].components[c].offset);
      PutU32(b, comp + 6, keys[k].components[c].length);
    }
  }
  return b;
}

// The flags and the part type the engine expects (the published tables).
inline int16_t ExpectedFlags(uint8_t code) {
  static const std::map<uint8_t, int16_t> flags{{1, 2}, {2, 4}, {4, 8}, {7, 12}};
  auto it = flags.find(code);
  return it == flags.end() ? 0 : it->second;
}
inline int16_t ExpectedType(uint8_t code) {
  static const std::map<uint8_t, int16_t> types{{0x01, 6},  {0x02, 7},  {0x03, 8},  {0x04, 9},  {0xE0, 10},
                                                {0xE1, 11}, {0xE3, 12}, {0xA0, 13}, {0xA1, 14}, {0xA3, 15}};
  auto it = types.find(code);
  return it == types.end() ? 0 : it->second;
}

}  // namespace zv_tests
