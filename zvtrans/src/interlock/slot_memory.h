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
// process. Such a counter is written with one plain store (plain_access
// below), only by a writer holding the file's exclusive lock, under the
// guard word of count_guard.h.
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

// Plain (unlocked) loads and stores of a 4- or 8-byte little-endian counter
// anywhere in the mapping, for the commit of the counted fields under the
// file's exclusive lock. On x86-64 every core sees one core's stores in
// program order, so the guard word's phases need no barrier beside them;
// a retired store is never lost when its process dies. Inside one cache
// line each access is atomic; one that crosses a line (slot 6) is a single
// instruction all the same, never a locked one, and a reader may see it
// torn, which the guard word tells it.
namespace plain_access {
uint64_t Load(const uint8_t* address, unsigned width);
void Store(uint8_t* address, unsigned width, uint64_t value);
}  // namespace plain_access

}  // namespace zv::trans
