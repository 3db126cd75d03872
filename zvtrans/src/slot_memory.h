// Atomic access to the interlock's counters, which sit at any byte offset of
// a shared file mapping.
//
// Most 64-bit counters of a Ts header lie 4 bytes off an 8-byte boundary, so
// std::atomic_ref on them is undefined. On x86-64 an ordinary or a locked
// access is still atomic, for every process that maps the page, as long as
// it stays inside one 64-byte cache line; that is what LineAtomic does, in
// explicit instructions. A counter that crosses a cache line (slot 6 of a Ts
// header, bytes 124 to 131) must never get a locked instruction: that would
// be a split lock, which some kernels punish by throttling or killing the
// process. Such counters are guarded by a sequence word instead (SplitGuard):
// writers take it with a compare-exchange inside its own cache line, change
// the counter byte by byte and release it; readers retry until they saw the
// same even sequence before and after reading.
#pragma once

#include <cstdint>

namespace zv::trans {

inline constexpr uintptr_t kCacheLine = 64;

inline bool CrossesCacheLine(const uint8_t* address, unsigned width) {
  return (reinterpret_cast<uintptr_t>(address) & (kCacheLine - 1)) + width > kCacheLine;
}

// Atomic operations on a 4- or 8-byte little-endian counter that lies in
// one cache line. Every operation is a full barrier.
namespace line_atomic {
uint64_t Load(const uint8_t* address, unsigned width);
void Store(uint8_t* address, unsigned width, uint64_t value);
// Adds delta (modulo the width) and returns the new value.
uint64_t Add(uint8_t* address, unsigned width, uint64_t delta);
// Replaces *address by desired when it holds expected; otherwise expected
// receives what it holds.
bool CompareExchange(uint8_t* address, unsigned width, uint64_t& expected, uint64_t desired);
}  // namespace line_atomic

// The sequence word that guards counters crossing a cache line: an 8-byte
// word inside one cache line, the low half a sequence (odd while a writer is
// inside) and the high half the writer's process id. A writer that dies
// inside is detected by its process id and the guard taken over, so no
// process waits forever on a dead one.
class SplitGuard {
 public:
  explicit SplitGuard(uint8_t* word) : word_(word) {}

  uint64_t Read(const uint8_t* address, unsigned width) const;
  void Store(uint8_t* address, unsigned width, uint64_t value) const;
  // Adds delta and returns the new value.
  uint64_t Add(uint8_t* address, unsigned width, uint64_t delta) const;
  // Replaces the value v by next(v); returns the new value.
  uint64_t Update(uint8_t* address, unsigned width, uint64_t (*next)(uint64_t)) const;

 private:
  uint64_t Enter() const;
  void Leave(uint64_t entered) const;

  uint8_t* word_;
};

}  // namespace zv::trans
