#include "process/current_cache.h"

#include <atomic>

namespace zv::trans {
namespace {

std::atomic<TransCache*> g_cache{nullptr};
std::atomic<uint32_t> g_recorded_pid{0};

}  // namespace

TransCache* CurrentTransCache() { return g_cache.load(std::memory_order_acquire); }
void PublishTransCache(TransCache* cache) { g_cache.store(cache, std::memory_order_release); }
TsHandle* CurrentAutoLog() {
  const TransCache* cache = CurrentTransCache();
  return cache != nullptr ? cache->autoLog : nullptr;
}
uint32_t SetAutoLog(TsHandle* log) {
  TransCache* cache = CurrentTransCache();
  if (cache == nullptr) return ZVTS_NO_HANDLE;
  if (log == nullptr) return ZVTS_INVALID_ARGUMENT;
  cache->autoLog = log;
  return ZVTS_OK;
}
uint32_t RecordedProcessId() { return g_recorded_pid.load(std::memory_order_relaxed); }
void RecordProcessId(uint32_t pid) { g_recorded_pid.store(pid, std::memory_order_relaxed); }

}  // namespace zv::trans
