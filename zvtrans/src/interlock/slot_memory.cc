#include "interlock/slot_memory.h"

#if !defined(__x86_64__)
#error "the interlock's counters rely on x86-64 atomicity inside a cache line"
#endif

namespace zv::trans {
namespace line_atomic {

// The address is passed in a register and never dereferenced as a C++
// object, so no alignment is assumed anywhere.

uint64_t Load(const uint8_t* address, unsigned width) {
  if (width == 8) {
    uint64_t value;
    asm volatile("movq (%1), %0" : "=r"(value) : "r"(address) : "memory");
    return value;
  }
  uint32_t value;
  asm volatile("movl (%1), %0" : "=r"(value) : "r"(address) : "memory");
  return value;
}

void Store(uint8_t* address, unsigned width, uint64_t value) {
  if (width == 8) {
    asm volatile("xchgq %0, (%1)" : "+r"(value) : "r"(address) : "memory");
    return;
  }
  uint32_t narrow = static_cast<uint32_t>(value);
  asm volatile("xchgl %0, (%1)" : "+r"(narrow) : "r"(address) : "memory");
}

uint64_t Add(uint8_t* address, unsigned width, uint64_t delta) {
  if (width == 8) {
    uint64_t old = delta;
    asm volatile("lock xaddq %0, (%1)" : "+r"(old) : "r"(address) : "memory", "cc");
    return old + delta;
  }
  uint32_t old = static_cast<uint32_t>(delta);
  asm volatile("lock xaddl %0, (%1)" : "+r"(old) : "r"(address) : "memory", "cc");
  return static_cast<uint32_t>(old + static_cast<uint32_t>(delta));
}

bool CompareExchange(uint8_t* address, unsigned width, uint64_t& expected, uint64_t desired) {
  bool swapped;
  if (width == 8) {
    asm volatile("lock cmpxchgq %3, (%2)" : "+a"(expected), "=@ccz"(swapped) : "r"(address), "r"(desired) : "memory");
    return swapped;
  }
  uint32_t seen = static_cast<uint32_t>(expected);
  asm volatile("lock cmpxchgl %3, (%2)"
               : "+a"(seen), "=@ccz"(swapped)
               : "r"(address), "r"(static_cast<uint32_t>(desired))
               : "memory");
  expected = seen;
  return swapped;
}

}  // namespace line_atomic

namespace plain_access {

uint64_t Load(const uint8_t* address, unsigned width) { return line_atomic::Load(address, width); }

void Store(uint8_t* address, unsigned width, uint64_t value) {
  if (width == 8) {
    asm volatile("movq %0, (%1)" : : "r"(value) , "r"(address) : "memory");
    return;
  }
  asm volatile("movl %0, (%1)" : : "r"(static_cast<uint32_t>(value)), "r"(address) : "memory");
}

}  // namespace plain_access

}  // namespace zv::trans
