#include "process/process_counters.h"

#include <atomic>

#include "process/current_cache.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

std::atomic<uint32_t> g_itemsWritten{0};
std::atomic<uint32_t> g_updateItemsWritten{0};

std::atomic<uint32_t>& CounterOf(ProcessCounter counter) {
  return counter == ProcessCounter::kItemsWritten ? g_itemsWritten : g_updateItemsWritten;
}

// The process counters as a statistics target: they count items and update
// items and keep no values.
struct ProcessCounters {
  void Count(StatisticsCount count) {
    CountInProcess(count == StatisticsCount::kLooseItems ? ProcessCounter::kItemsWritten
                                                          : ProcessCounter::kUpdateItemsWritten);
  }
  void Set(StatisticsValue, uint64_t) {}
};

}  // namespace

uint32_t ProcessCount(ProcessCounter counter) { return CounterOf(counter).load(); }
uint32_t CountInProcess(ProcessCounter counter) { return CounterOf(counter).fetch_add(1) + 1; }

bool IsProcessCounter(uint32_t which) {
  return which == static_cast<uint32_t>(ProcessCounter::kItemsWritten) ||
         which == static_cast<uint32_t>(ProcessCounter::kUpdateItemsWritten);
}

void CountAppendedInProcess(const AppendedRecord& record) {
  ProcessCounters counters;
  ApplyAppended(record, counters);
}

bool IsFirstProcessEvent() {
  const TransCache* cache = CurrentTransCache();
  return cache != nullptr && cache->config.logShareMode == 0 && ProcessCount(ProcessCounter::kItemsWritten) == 0;
}

}  // namespace zv::trans
