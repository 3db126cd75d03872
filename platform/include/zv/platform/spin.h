// Busy-wait help for short spins before a thread gives up and sleeps.
#pragma once

namespace zv::platform {

// Tells the processor that the caller is spinning, so that it eases off the
// memory bus and lets a sibling hardware thread run.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

}  // namespace zv::platform
