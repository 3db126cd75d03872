// The page compressor of snapshots: the system zlib, bound at run time.
// Compression is available exactly while it is bound.
//
// The library is looked for, in this order, under the name the environment
// variable ZV_COMPRESS_LIBRARY gives, as compress.so beside the executable,
// and as the system's libz.so.1; the first that loads and has both entry
// points is kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zv::trans {

inline constexpr char kCompressLibraryVariable[] = "ZV_COMPRESS_LIBRARY";

// The libraries zvZipInitial tries, in order.
std::vector<std::string> CompressorCandidates();

// Binds the first candidate that loads and has both "compress" and
// "uncompress"; true when bound (also when it already was).
bool BindCompressor(const std::vector<std::string>& candidates);
// zvZipInitial: binds the first of CompressorCandidates() that will; true
// when bound. Never throws.
bool BindDefaultCompressor() noexcept;
// Unbinds it, when bound.
void UnbindCompressor();
bool CompressorBound();

// Compresses source into a CompressedBlock at destination (its 16-byte
// header, then the compressed bytes); *storedLength = compressed length + 16.
// False when not bound, capacity is 16 or less, an argument is missing or the
// compressor fails (for instance, the output does not fit).
bool CompressPage(uint8_t* destination, uint32_t capacity, const uint8_t* source, uint32_t sourceLength,
                  uint32_t* storedLength);

// Expands the CompressedBlock `block` of storedLength bytes into
// destination; *rawLength = the bytes produced. False when not bound, an
// argument is missing, storedLength is 16 or less or disagrees with the
// block's header, the capacity is smaller than the block's raw length, or
// the data does not expand to exactly that length.
bool ExpandPage(uint8_t* destination, uint32_t capacity, const uint8_t* block, uint32_t storedLength,
                uint32_t* rawLength);

// Room a compressed page may need: 2n + 16 while bound, else n.
uint64_t CompressedBound(uint64_t n);

}  // namespace zv::trans
