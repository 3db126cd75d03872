/*
 * Computes CRC-32C with the processor's instruction where there is one and through a table
 * otherwise, both giving the same value and both able to continue from an earlier piece.
 */
#include "format/crc32c.h"

#include <array>
#include <cstring>

namespace zv::trans {
namespace {

constexpr uint32_t kPolynomial = 0x82F63B78;  // 0x1EDC6F41 reflected

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) != 0 ? (value >> 1) ^ kPolynomial : value >> 1;
    table[i] = value;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

// The instruction's running value over the bytes: eight at a time, the
// rest one by one.
__attribute__((target("sse4.2"))) uint32_t ByInstruction(const uint8_t* bytes, size_t n, uint32_t value) {
  // The instruction leaves the upper 32 bits zero, so the narrowing after the loop loses nothing.
  uint64_t wide = value;
  for (; n >= 8; n -= 8, bytes += 8) {
    uint64_t word;
    // The copy allows bytes at any alignment.
    std::memcpy(&word, bytes, sizeof word);
    wide = __builtin_ia32_crc32di(wide, word);
  }
  auto narrow = static_cast<uint32_t>(wide);
  for (; n > 0; --n, ++bytes) narrow = __builtin_ia32_crc32qi(narrow, *bytes);
  return narrow;
}

bool HasInstruction() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}

}  // namespace

uint32_t Crc32cByTable(std::span<const uint8_t> bytes, uint32_t crc) {
  // Inverting undoes the final xor of the previous piece; a crc of 0 becomes the all-ones start
  // value.
  uint32_t value = ~crc;
  for (const uint8_t byte : bytes) value = kTable[(value ^ byte) & 0xFF] ^ (value >> 8);
  return ~value;
}

uint32_t Crc32c(std::span<const uint8_t> bytes, uint32_t crc) {
  if (!HasInstruction()) return Crc32cByTable(bytes, crc);
  return ~ByInstruction(bytes.data(), bytes.size(), ~crc);
}

}  // namespace zv::trans
