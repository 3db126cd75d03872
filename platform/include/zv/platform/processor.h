// The processor the calling thread runs on, for spreading work over cache
// lines. The thread may move to another processor at any moment, so the
// answer is a hint, never a promise.
#pragma once

#include <sched.h>
#include <sys/rseq.h>

#include <cstdint>

namespace zv::platform {

// Read from the area the kernel keeps up to date for restartable sequences,
// which glibc registers for every thread: a load, where sched_getcpu is a
// call. The read is volatile, as the kernel writes the field behind the
// compiler's back; no order is needed, the answer being a hint. Where the area
// is not registered (its processor field then says so), from sched_getcpu.
inline uint32_t CurrentProcessor() {
#if defined(__x86_64__)
  const char* thread_pointer;
  asm("mov %%fs:0, %0" : "=r"(thread_pointer));  // the thread control block's own address
  const auto* area = reinterpret_cast<const volatile struct rseq*>(thread_pointer + __rseq_offset);
  const auto registered = static_cast<int32_t>(area->cpu_id);
  if (registered >= 0) return static_cast<uint32_t>(registered);
#endif
  const int cpu = sched_getcpu();
  return cpu < 0 ? 0 : static_cast<uint32_t>(cpu);
}

}  // namespace zv::platform
