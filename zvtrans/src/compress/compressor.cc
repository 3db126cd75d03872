#include "compress/compressor.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/export_guard.h"
#include "format/path_names.h"
#include "format/snapshot_format.h"
#include "zv/platform/exe_path.h"
#include "zv/platform/library.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

// The entry points with zlib's own types (uLongf is 64-bit on this platform).
using CompressFunction = decltype(&::compress);
using UncompressFunction = decltype(&::uncompress);

struct Binding {
  std::mutex mutex;  // binding and unbinding
  // Held shared by every running compression or expansion and exclusively
  // by the unbinding, so the library is never unloaded under a call into it.
  std::shared_mutex inUse;
  platform::Library module;
  std::atomic<CompressFunction> compress{nullptr};
  std::atomic<UncompressFunction> uncompress{nullptr};
};

Binding& TheBinding() {
  static Binding* binding = new Binding;  // used until the process ends
  return *binding;
}

}  // namespace

std::vector<std::string> CompressorCandidates() {
  std::vector<std::string> candidates;
  // A set-user-id program takes no library from its caller's environment.
  if (const char* named = secure_getenv(kCompressLibraryVariable); named != nullptr && named[0] != '\0') {
    candidates.emplace_back(named);
  }
  const std::string executable = platform::ExecutablePath();
  if (!executable.empty()) candidates.push_back(std::string(DirectoryPrefix(executable)) + "compress.so");
  candidates.emplace_back("libz.so.1");
  return candidates;
}

bool BindCompressor(const std::vector<std::string>& candidates) {
  Binding& binding = TheBinding();
  std::lock_guard guard(binding.mutex);
  if (binding.module.is_loaded()) return true;
  for (const std::string& name : candidates) {
    platform::Library module;
    if (platform::Library::Load(name, &module) != 0) continue;
    auto* compressEntry = reinterpret_cast<CompressFunction>(module.Find("compress"));
    auto* uncompressEntry = reinterpret_cast<UncompressFunction>(module.Find("uncompress"));
    if (compressEntry == nullptr || uncompressEntry == nullptr) continue;  // unloaded on the way
    binding.module = std::move(module);
    binding.compress.store(compressEntry, std::memory_order_release);
    binding.uncompress.store(uncompressEntry, std::memory_order_release);
    return true;
  }
  return false;
}

bool BindDefaultCompressor() noexcept {
  return GuardedValue(false, [] { return BindCompressor(CompressorCandidates()); });
}

void UnbindCompressor() {
  Binding& binding = TheBinding();
  std::lock_guard guard(binding.mutex);
  if (!binding.module.is_loaded()) return;
  std::unique_lock idle(binding.inUse);
  binding.compress.store(nullptr, std::memory_order_release);
  binding.uncompress.store(nullptr, std::memory_order_release);
  binding.module.Unload();
}

bool CompressorBound() { return TheBinding().compress.load(std::memory_order_acquire) != nullptr; }

bool CompressPage(uint8_t* destination, uint32_t capacity, const uint8_t* source, uint32_t sourceLength,
                  uint32_t* storedLength) {
  std::shared_lock running(TheBinding().inUse);
  const CompressFunction compressEntry = TheBinding().compress.load(std::memory_order_acquire);
  if (compressEntry == nullptr || capacity <= CompressedBlockHeader::kSize || destination == nullptr ||
      source == nullptr || storedLength == nullptr) {
    return false;
  }
  uLongf length = capacity - CompressedBlockHeader::kSize;
  if (compressEntry(destination + CompressedBlockHeader::kSize, &length, source, sourceLength) != Z_OK) return false;
  CompressedBlockHeader header;
  header.method = 1;
  header.compressedLength = static_cast<uint32_t>(length);
  header.rawLength = sourceLength;
  const std::vector<uint8_t> bytes = Encode(header);
  std::copy(bytes.begin(), bytes.end(), destination);
  *storedLength = header.compressedLength + static_cast<uint32_t>(CompressedBlockHeader::kSize);
  return true;
}

bool ExpandPage(uint8_t* destination, uint32_t capacity, const uint8_t* block, uint32_t storedLength,
                uint32_t* rawLength) {
  std::shared_lock running(TheBinding().inUse);
  const UncompressFunction uncompressEntry = TheBinding().uncompress.load(std::memory_order_acquire);
  if (uncompressEntry == nullptr || destination == nullptr || capacity == 0 || block == nullptr ||
      rawLength == nullptr || storedLength <= CompressedBlockHeader::kSize) {
    return false;
  }
  CompressedBlockHeader header;
  if (!Decode(std::span<const uint8_t>(block, CompressedBlockHeader::kSize), &header)) return false;
  if (capacity < header.rawLength ||
      uint64_t{storedLength} != uint64_t{header.compressedLength} + CompressedBlockHeader::kSize) {
    return false;
  }
  uLongf length = capacity;
  if (uncompressEntry(destination, &length, block + CompressedBlockHeader::kSize, header.compressedLength) != Z_OK ||
      length != header.rawLength) {
    return false;
  }
  *rawLength = static_cast<uint32_t>(length);
  return true;
}

uint64_t CompressedBound(uint64_t n) { return CompressorBound() ? 2 * n + CompressedBlockHeader::kSize : n; }

}  // namespace zv::trans
