// CRC-32C (Castagnoli), the checksum of the rewrite journals: reflected
// polynomial 0x82F63B78, initial value and final xor all ones, as iSCSI
// (RFC 3720) and the storage engines' logs use it.
#pragma once

#include <cstdint>
#include <span>

namespace zv::trans {

// The checksum of `bytes` continued from `crc` (0 for the first piece):
// Crc32c(b, Crc32c(a)) is the checksum of a followed by b. With the
// processor's CRC-32C instruction (SSE 4.2) where it has one: a journal of
// 100 MB is summed in a few milliseconds instead of a few hundred.
uint32_t Crc32c(std::span<const uint8_t> bytes, uint32_t crc = 0);
// The same one byte at a time through a table, as processors without the
// instruction compute it (the tests set the two side by side).
uint32_t Crc32cByTable(std::span<const uint8_t> bytes, uint32_t crc = 0);

}  // namespace zv::trans
