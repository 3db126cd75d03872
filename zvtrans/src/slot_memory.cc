#include "slot_memory.h"

#include <atomic>
#include <chrono>

#include "zv/platform/process.h"
#include "zv/platform/sync.h"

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
    // An exchange with memory locks by itself, so no lock prefix is needed; the old value it
    // brings back is dropped.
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
    // xadd leaves the previous value in the register, so delta is added again to return the new
    // one.
    return old + delta;
  }
  uint32_t old = static_cast<uint32_t>(delta);
  asm volatile("lock xaddl %0, (%1)" : "+r"(old) : "r"(address) : "memory", "cc");
  // The 4-byte sum wraps: 0xFFFFFFFF plus 2 returns 1.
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
  // Written back on success too, so the upper half of expected is zero afterwards.
  expected = seen;
  return swapped;
}

}  // namespace line_atomic

namespace {

uint32_t Sequence(uint64_t word) { return static_cast<uint32_t>(word); }
uint32_t Owner(uint64_t word) { return static_cast<uint32_t>(word >> 32); }
uint64_t Word(uint32_t sequence, uint32_t owner) { return static_cast<uint64_t>(owner) << 32 | sequence; }

// Byte-wise access to a counter that crosses a cache line; only ever done
// inside the guard (or re-checked against it), one aligned byte at a time.
uint64_t ReadBytes(const uint8_t* address, unsigned width) {
  uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    value |= static_cast<uint64_t>(__atomic_load_n(address + i, __ATOMIC_RELAXED)) << (8 * i);
  }
  return value;
}

void WriteBytes(uint8_t* address, unsigned width, uint64_t value) {
  for (unsigned i = 0; i < width; ++i) {
    __atomic_store_n(address + i, static_cast<uint8_t>(value >> (8 * i)), __ATOMIC_RELAXED);
  }
}

// This process's id, asked of the system once per process (getpid is a
// real system call on every append otherwise); a forked child asks again.
std::atomic<uint32_t> g_processId{0};

uint32_t ProcessId() {
  static const bool registered =
      platform::RegisterForkHandlers(nullptr, nullptr, [] { g_processId.store(0, std::memory_order_relaxed); }) == 0;
  // Without the handler a forked child would keep its parent's id: ask
  // every time instead.
  if (!registered) return platform::CurrentProcessId();
  uint32_t pid = g_processId.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = platform::CurrentProcessId();
    g_processId.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

bool ProcessGone(uint32_t pid) {
  if (pid == 0) return true;  // an odd sequence nobody claims
  if (pid == ProcessId()) return false;
  // A process the system cannot vouch for is taken to be alive: its guard
  // is still released once it has stayed unchanged for a second.
  return platform::QueryProcess(pid) == platform::ProcessState::kGone;
}

// Waits while the guard shows an odd (busy) word. When the same busy word
// stays for a while, its owner is checked: a dead owner's guard is released
// on its behalf, and a word that does not change for a whole second is taken
// to be a stale copy and released too, so nobody waits forever.
class BusyWait {
 public:
  explicit BusyWait(uint8_t* word) : word_(word) {}

  void Pause(uint64_t busy) {
    if (busy != busy_) {
      busy_ = busy;
      spins_ = 0;
      since_ = std::chrono::steady_clock::now();
    }
    ++spins_;
    if (spins_ < 128) {
      asm volatile("pause" ::: "memory");
      return;
    }
    platform::YieldThread();
    if (spins_ % 64 != 0) return;
    const bool stale = std::chrono::steady_clock::now() - since_ > std::chrono::seconds(1);
    if (stale || ProcessGone(Owner(busy))) {
      uint64_t expected = busy;
      line_atomic::CompareExchange(word_, 8, expected, Word(Sequence(busy) + 1, 0));
    }
  }

 private:
  uint8_t* word_;
  uint64_t busy_ = 0;
  uint64_t spins_ = 0;
  std::chrono::steady_clock::time_point since_{};
};

}  // namespace

uint64_t SplitGuard::Enter() const {
  const uint32_t me = ProcessId();
  BusyWait wait(word_);
  for (;;) {
    uint64_t seen = line_atomic::Load(word_, 8);
    if (Sequence(seen) % 2 == 0) {
      const uint64_t entered = Word(Sequence(seen) + 1, me);
      if (line_atomic::CompareExchange(word_, 8, seen, entered)) return entered;
      continue;
    }
    wait.Pause(seen);
  }
}

void SplitGuard::Leave(uint64_t entered) const {
  // Only the holder's own word is released: when the guard was taken over
  // meanwhile, its new sequence must not be rolled back.
  uint64_t expected = entered;
  line_atomic::CompareExchange(word_, 8, expected, Word(Sequence(entered) + 1, 0));
}

uint64_t SplitGuard::Read(const uint8_t* address, unsigned width) const {
  BusyWait wait(word_);
  for (;;) {
    const uint64_t before = line_atomic::Load(word_, 8);
    if (Sequence(before) % 2 != 0) {
      wait.Pause(before);
      continue;
    }
    const uint64_t value = ReadBytes(address, width);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (line_atomic::Load(word_, 8) == before) return value;
  }
}

void SplitGuard::Store(uint8_t* address, unsigned width, uint64_t value) const {
  const uint64_t entered = Enter();
  WriteBytes(address, width, value);
  std::atomic_thread_fence(std::memory_order_release);
  Leave(entered);
}

uint64_t SplitGuard::Add(uint8_t* address, unsigned width, uint64_t delta) const {
  const uint64_t entered = Enter();
  uint64_t value = ReadBytes(address, width) + delta;
  if (width == 4) value = static_cast<uint32_t>(value);
  WriteBytes(address, width, value);
  std::atomic_thread_fence(std::memory_order_release);
  Leave(entered);
  return value;
}

uint64_t SplitGuard::Update(uint8_t* address, unsigned width, uint64_t (*next)(uint64_t)) const {
  const uint64_t entered = Enter();
  uint64_t value = next(ReadBytes(address, width));
  if (width == 4) value = static_cast<uint32_t>(value);
  WriteBytes(address, width, value);
  std::atomic_thread_fence(std::memory_order_release);
  Leave(entered);
  return value;
}

}  // namespace zv::trans
