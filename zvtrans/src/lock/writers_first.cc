#include "lock/writers_first.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "format/header_format.h"
#include "interlock/interlock.h"
#include "interlock/slot_memory.h"
#include "zv/platform/sync.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

constexpr unsigned kWordWidth = 4;
// The word: the number of counted writers in its low half, the turn of the
// count in its high half (one more each time a reader clears the word).
constexpr uint32_t kCountMask = 0xFFFF;
constexpr uint32_t kTurnUnit = 0x10000;

std::atomic<uint32_t> g_yieldLimitUs{10'000};

// The writers' word in the handle's mapping: null without an interlock, and
// for a handle that may not write (it has none either).
uint8_t* WritersWord(const TsHandle& handle) {
  if (handle.interlock == 0 || handle.file.read_only()) return nullptr;
  return MappedBytes(InterlockFromHandle(handle.interlock), kWritersWordAt, kWordWidth);
}

uint32_t Load(const uint8_t* word) { return static_cast<uint32_t>(line_atomic::Load(word, kWordWidth)); }
uint32_t Counted(uint32_t value) { return value & kCountMask; }

// Replaces the word's `seen` value by `next`: false when it held another.
bool Replace(uint8_t* word, uint32_t seen, uint32_t next) {
  uint64_t expected = seen;
  return line_atomic::CompareExchange(word, kWordWidth, expected, next);
}

// The pause between two looks at the word: a few yields, then sleeps that
// double from 20 microseconds to half a millisecond.
void Pause(int round) {
  if (round < 3) {
    platform::YieldThread();
    return;
  }
  platform::SleepUs(std::min(20u << std::min(round - 3, 5), 500u));
}

// Waits until no writer is counted or the yield limit has passed. A reader
// that waited the whole limit clears the word (a new turn, nobody
// counted): every writer counted then had the limit to get the lock, so
// what is left is writers that died counted, or that wait behind a long
// hold; those take themselves off a turn that has passed by doing nothing.
void YieldToWriters(uint8_t* word) {
  const auto limit = std::chrono::microseconds(g_yieldLimitUs.load(std::memory_order_relaxed));
  const auto deadline = platform::MonotonicClock::now() + limit;
  for (int round = 0;; ++round) {
    const uint32_t value = Load(word);
    if (Counted(value) == 0) return;
    if (platform::MonotonicClock::now() >= deadline) {
      Replace(word, value, (value & ~kCountMask) + kTurnUnit);
      return;
    }
    Pause(round);
  }
}

}  // namespace

uint32_t LockForWriting(TsHandle& handle, LockSpan span, WriterTurn* turn) {
  turn->counted = false;
  uint8_t* word = WritersWord(handle);
  if (word == nullptr) return handle.file.Lock(true, span);
  // While other writers are counted this one will wait too; otherwise it
  // may be granted the lock at once, and then it is never counted.
  if (Counted(Load(word)) == 0) {
    const uint32_t granted = handle.file.TryLock(true, span);
    if (granted != ZVTS_LOCK_VIOLATION) return granted;
  }
  // About to wait: counted, in the word's turn of the moment.
  const auto value = static_cast<uint32_t>(line_atomic::Add(word, kWordWidth, 1));
  turn->counted = true;
  turn->turn = value & ~kCountMask;
  const uint32_t rc = handle.file.Lock(true, span);
  if (rc != ZVTS_OK) EndWaiting(handle, turn);
  return rc;
}

void EndWaiting(TsHandle& handle, WriterTurn* turn) {
  if (!turn->counted) return;
  turn->counted = false;
  uint8_t* word = WritersWord(handle);
  if (word == nullptr) return;
  // Off the count, unless a reader cleared the word since (another turn).
  for (uint32_t value = Load(word); (value & ~kCountMask) == turn->turn && Counted(value) != 0;
       value = Load(word)) {
    if (Replace(word, value, value - 1)) return;
  }
}

uint32_t LockForReading(TsHandle& handle, LockSpan span) {
  if (uint8_t* word = WritersWord(handle); word != nullptr && Counted(Load(word)) != 0) YieldToWriters(word);
  return handle.file.Lock(false, span);
}

void SetWriterYieldLimit(uint32_t microseconds) { g_yieldLimitUs.store(microseconds, std::memory_order_relaxed); }

}  // namespace zv::trans
