// The security file's format: the plaintext header and the encoding of the
// content, one codec for the reader and the writer. Pure functions over
// bytes; the encryption around the content is in security_file_seal.h.
//
// Header, 64 bytes, little-endian:
//   0  magic "ZvSecur1"          8
//   8  version (1)               u16
//  10  header length (64)        u16
//  12  scrypt log2 N             u8
//  13  zero                      3
//  16  scrypt r                  u32
//  20  scrypt p                  u32
//  24  salt                      16
//  40  nonce                     12
//  52  ciphertext length         u32
//  56  zero                      8
// then the ciphertext (that many bytes) and the 16-byte GCM tag.
//
// Content (the plaintext), strictly in this order with nothing after it:
//   last-modified time (ticks)   i64, 0 .. DateTime::kMaxTicks
//   options                      i32
//   user count                   u32, then per user:
//     presence flags             u8 (bit 0 name, bit 1 password; others zero)
//     name, password             text (u32 length + UTF-8 bytes), each only when present
//     mode                       i32 (0 or 1)
//   cipher count                 u32, then per cipher:
//     id                         text
//     algorithm                  i32 (0 .. 6)
//     key, iv                    bytes (u32 length + bytes)
//     is history                 u8 (0 or 1)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Zentrova/Security/Cryptography/EncryptReadWriter.h"
#include "Zentrova/Security/Cryptography/SecurityConfig.h"

namespace Zentrova::Security::Cryptography::detail {

inline constexpr size_t kHeaderSize = 64;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kSaltSize = 16;
inline constexpr size_t kNonceSize = 12;
inline constexpr uint16_t kFormatVersion = 1;

struct FileHeader {
  ScryptCost cost;
  std::array<uint8_t, kSaltSize> salt{};
  std::array<uint8_t, kNonceSize> nonce{};
  uint32_t cipherTextLength = 0;
};

std::array<uint8_t, kHeaderSize> EncodeHeader(const FileHeader& header);
// Strict: magic, version, length, zero fields and the cost limits
// (CheckScryptCost with maxScryptMemory).
bool DecodeHeader(std::span<const uint8_t> bytes, uint64_t maxScryptMemory, FileHeader* header,
                  std::string* error);

// The cost is refused, before any memory is taken, unless 1 <= log2 N <= 30,
// 1 <= r <= 64, 1 <= p <= 16, 128 * r * N <= maxScryptMemory and
// N * r * p <= EncryptReadWriter::kMaxScryptWork.
bool CheckScryptCost(const ScryptCost& cost, uint64_t maxScryptMemory, std::string* error);

std::vector<uint8_t> EncodeContent(const DataEncryptHeader& header, const DataConfig& config);
bool DecodeContent(std::span<const uint8_t> bytes, DataEncryptHeader* header, DataConfig* config,
                   std::string* error);

}  // namespace Zentrova::Security::Cryptography::detail
