// CRC-32C (Castagnoli), the checksum of the rewrite journals: reflected
// polynomial 0x82F63B78, initial value and final xor all ones, as iSCSI
// (RFC 3720) and the storage engines' logs use it.
#pragma once

#include <cstdint>
#include <span>

namespace zv::trans {

// The checksum of `bytes` continued from `crc` (0 for the first piece):
// Crc32c(b, Crc32c(a)) is the checksum of a followed by b.
uint32_t Crc32c(std::span<const uint8_t> bytes, uint32_t crc = 0);

}  // namespace zv::trans
