#include "interlock/count_guard.h"

#include <atomic>

#include "interlock/interlock.h"
#include "interlock/slot_memory.h"
#include "zv/platform/file.h"
#include "zv/platform/sync.h"

namespace zv::trans {
namespace {

// The guard word: bit 63 marks a word of this protocol; bit 59 a plain
// write (whatever else the word holds); bit 62 the counting phase (then
// bits 61..31 and 30..0 hold the update and loose counts from before,
// bit 59 never set by them: the update count's bit 28); otherwise bit 61
// the placing phase, bit 60 an offset beyond 56 bits, and bits 55..0 the
// offset.
constexpr uint64_t kSet = uint64_t{1} << 63;
constexpr uint64_t kCountingBit = uint64_t{1} << 62;
constexpr uint64_t kPlacingBit = uint64_t{1} << 61;
constexpr uint64_t kWideBit = uint64_t{1} << 60;
constexpr uint64_t kPlainBit = uint64_t{1} << 59;
constexpr uint64_t kOffsetMask = kGuardOffsetLimit - 1;
constexpr uint32_t kJournalMask = 0x7FFFFFFF;  // also "at or above the ceiling"

uint64_t OffsetWord(uint64_t offset) { return offset < kGuardOffsetLimit ? offset : (kWideBit | (offset & kOffsetMask)); }

std::atomic<CommitStepHook> g_stepHook{nullptr};

void Step(CommitStep step) {
  if (CommitStepHook hook = g_stepHook.load(std::memory_order_relaxed)) hook(step);
}

unsigned WidthOf(uint32_t slotType) { return slotType == kSlot64 ? 8 : 4; }

// The address and width of a slot, or null when the slot table lacks it.
struct Counter {
  uint8_t* address = nullptr;
  unsigned width = 0;
};

Counter CounterOf(InterlockFile* interlock, int slot) {
  if (slot >= interlock->slotCount) return {};
  const InterlockSlot* record = interlock->slots[slot];
  return Counter{record->address, WidthOf(record->slotType)};
}

// Plain loads and stores (slot_memory.h): the commit runs under the file's
// exclusive lock, and the guard word's phases tell readers when a counter
// may be half written; none of them is ever a locked instruction, so slot 6,
// which crosses a cache line, is one store like the others.
uint64_t LoadCounter(const Counter& c) { return c.address != nullptr ? plain_access::Load(c.address, c.width) : 0; }

void StoreCounter(const Counter& c, uint64_t value) {
  if (c.address != nullptr) plain_access::Store(c.address, c.width, value);
}

// Stores only what changes: a commit touches the counters one item moves.
void StoreChanged(const Counter& c, uint64_t value) {
  if (c.address != nullptr && LoadCounter(c) != value) StoreCounter(c, value);
}

uint64_t LoadGuard(InterlockFile* interlock) {
  uint8_t* guard = GuardWordOf(interlock);
  return guard != nullptr ? line_atomic::Load(guard, 8) : 0;
}

void StoreGuard(InterlockFile* interlock, uint64_t word) {
  if (uint8_t* guard = GuardWordOf(interlock)) plain_access::Store(guard, 8, word);
}

}  // namespace

CountedFields CountedOf(const StatisticsBody& body) {
  return CountedFields{body.looseItemCount,   body.updateItemCount,    body.lastItemOffset,      body.lastItemKind,
                       body.lastUpdateItemId, body.lastProcessStartId, body.lastSchemaItemOffset};
}

void StoreCounted(const CountedFields& fields, StatisticsBody* body) {
  body->looseItemCount = fields.looseItemCount;
  body->updateItemCount = fields.updateItemCount;
  body->lastItemOffset = fields.lastItemOffset;
  body->lastItemKind = fields.lastItemKind;
  body->lastUpdateItemId = fields.lastUpdateItemId;
  body->lastProcessStartId = fields.lastProcessStartId;
  body->lastSchemaItemOffset = fields.lastSchemaItemOffset;
}

uint64_t CountGuard::Idle(uint64_t lastItemOffset) { return kSet | OffsetWord(lastItemOffset); }

uint64_t CountGuard::Counting(uint32_t looseBefore, uint32_t updateBefore) {
  const auto journal = [](uint32_t count) { return uint64_t{count < kJournalMask ? count : kJournalMask}; };
  return kSet | kCountingBit | journal(updateBefore) << 31 | journal(looseBefore);
}

uint64_t CountGuard::Placing(uint64_t previousOffset) { return kSet | kPlacingBit | OffsetWord(previousOffset); }

uint8_t CountGuard::PlainMarkByte(uint64_t word) { return static_cast<uint8_t>((word | kSet | kPlainBit) >> 56); }

CountGuard::Phase CountGuard::phase() const {
  if ((word_ & kSet) == 0) return Phase::kUnset;
  if ((word_ & kCountingBit) != 0) return Phase::kCounting;
  if ((word_ & kPlainBit) != 0) return Phase::kPlain;
  return (word_ & kPlacingBit) != 0 ? Phase::kPlacing : Phase::kIdle;
}

std::optional<uint64_t> CountGuard::offset() const {
  const Phase p = phase();
  if ((p != Phase::kIdle && p != Phase::kPlacing) || (word_ & kWideBit) != 0) return std::nullopt;
  return word_ & kOffsetMask;
}

std::optional<uint32_t> CountGuard::looseBefore() const {
  if (phase() != Phase::kCounting) return std::nullopt;
  const auto value = static_cast<uint32_t>(word_ & kJournalMask);
  return value == kJournalMask ? std::nullopt : std::optional<uint32_t>(value);
}

std::optional<uint32_t> CountGuard::updateBefore() const {
  if (phase() != Phase::kCounting) return std::nullopt;
  const auto value = static_cast<uint32_t>((word_ >> 31) & kJournalMask);
  return value == kJournalMask ? std::nullopt : std::optional<uint32_t>(value);
}

CountedSlots ReadCountedSlots(InterlockFile* interlock) {
  CountedSlots out;
  CountedFields& f = out.fields;
  out.guard = LoadGuard(interlock);
  f.looseItemCount = static_cast<uint32_t>(LoadCounter(CounterOf(interlock, kSlotLooseItems)));
  f.lastItemOffset = LoadCounter(CounterOf(interlock, kSlotLastItemOffset));
  f.lastItemKind = static_cast<uint32_t>(LoadCounter(CounterOf(interlock, kSlotLastItemKind)));
  f.updateItemCount = static_cast<uint32_t>(LoadCounter(CounterOf(interlock, kSlotUpdateItems)));
  f.lastUpdateItemId = LoadCounter(CounterOf(interlock, kSlotLastUpdateItemId));
  f.lastProcessStartId = LoadCounter(CounterOf(interlock, kSlotProcessStart));
  f.lastSchemaItemOffset = LoadCounter(CounterOf(interlock, kSlotLastSchemaItem));
  return out;
}

uint32_t LastItemLengthWord(uint64_t lastItemOffset, uint64_t length) {
  constexpr uint64_t kLengthLimit = uint64_t{1} << 24;
  if (length == 0 || length >= kLengthLimit) return 0;
  const auto tag = static_cast<uint32_t>((lastItemOffset * 0x9E3779B97F4A7C15ull) >> 56);
  return tag << 24 | static_cast<uint32_t>(length);
}

std::optional<uint64_t> CountedRecordsEnd(InterlockFile* interlock, uint64_t lastItemOffset) {
  const uint8_t* word = LastItemLengthWordOf(interlock);
  if (word == nullptr || lastItemOffset == 0) return std::nullopt;
  const auto value = static_cast<uint32_t>(plain_access::Load(word, 4));
  const uint64_t length = value & 0xFFFFFF;
  if (value == 0 || LastItemLengthWord(lastItemOffset, length) != value) return std::nullopt;
  return lastItemOffset + length;
}

void CommitCounted(InterlockFile* interlock, const CountedFields& base, const CountedFields& target,
                   std::optional<uint64_t> lastItemLength) {
  // Each counter is compared with what its slot holds (after a dead writer
  // that may be neither base nor target) and stored only when it differs.
  StoreGuard(interlock, CountGuard::Counting(base.looseItemCount, base.updateItemCount));
  Step(CommitStep::kCounting);
  StoreChanged(CounterOf(interlock, kSlotLooseItems), target.looseItemCount);
  StoreChanged(CounterOf(interlock, kSlotUpdateItems), target.updateItemCount);
  StoreChanged(CounterOf(interlock, kSlotLastItemKind), target.lastItemKind);
  StoreChanged(CounterOf(interlock, kSlotLastUpdateItemId), target.lastUpdateItemId);
  StoreChanged(CounterOf(interlock, kSlotProcessStart), target.lastProcessStartId);
  StoreChanged(CounterOf(interlock, kSlotLastSchemaItem), target.lastSchemaItemOffset);
  Step(CommitStep::kCounted);
  StoreGuard(interlock, CountGuard::Placing(base.lastItemOffset));
  Step(CommitStep::kPlacing);
  const Counter lastItem = CounterOf(interlock, kSlotLastItemOffset);
  const bool moved = LoadCounter(lastItem) != target.lastItemOffset;
  StoreChanged(lastItem, target.lastItemOffset);
  if (uint8_t* word = LastItemLengthWordOf(interlock); word != nullptr && (lastItemLength || moved)) {
    StoreChanged(Counter{word, 4}, LastItemLengthWord(target.lastItemOffset, lastItemLength.value_or(0)));
  }
  Step(CommitStep::kPlaced);
  StoreGuard(interlock, CountGuard::Idle(target.lastItemOffset));
}

CountedStart ResolveCounted(const CountedFields& stored, uint64_t guardWord) {
  const CountGuard guard(guardWord);
  CountedStart start{stored, false, false};
  switch (guard.phase()) {
    case CountGuard::Phase::kUnset:
      start.repairNeeded = true;  // the word is set from the slots as they are
      break;
    case CountGuard::Phase::kIdle:
      // A writer without the interlock moves slot 6 by a plain write: the
      // word then still repeats the offset before it.
      start.repairNeeded = (guard.word() & kOffsetMask) != (stored.lastItemOffset & kOffsetMask);
      break;
    case CountGuard::Phase::kCounting:
      if (const auto loose = guard.looseBefore()) start.base.looseItemCount = *loose;
      if (const auto update = guard.updateBefore()) start.base.updateItemCount = *update;
      start.repairNeeded = true;
      break;
    case CountGuard::Phase::kPlacing:
      if (const auto previous = guard.offset()) {
        start.base.lastItemOffset = *previous;
        start.recordsCounted = true;
      }
      start.repairNeeded = true;
      break;
    case CountGuard::Phase::kPlain:
      // Each plain write of the dead writer is whole: the counted fields,
      // written together, are as it left them.
      start.repairNeeded = true;
      break;
  }
  return start;
}

std::optional<uint64_t> CommittedLastItem(InterlockFile* interlock) {
  const Counter lastItem = CounterOf(interlock, kSlotLastItemOffset);
  for (;;) {
    const uint64_t before = LoadGuard(interlock);
    const CountGuard guard(before);
    switch (guard.phase()) {
      case CountGuard::Phase::kIdle:
      case CountGuard::Phase::kPlacing:
        return guard.offset();
      case CountGuard::Phase::kCounting: {
        const uint64_t value = LoadCounter(lastItem);
        if (LoadGuard(interlock) == before) return value;
        continue;
      }
      case CountGuard::Phase::kUnset:
      case CountGuard::Phase::kPlain:
        return std::nullopt;
    }
  }
}

uint64_t ReadGuardedCounter(InterlockFile* interlock, int32_t slot) {
  const Counter counter = CounterOf(interlock, slot);
  for (;;) {
    const uint64_t before = LoadGuard(interlock);
    const CountGuard guard(before);
    if (guard.phase() == CountGuard::Phase::kPlain) {
      // A plain write may be tearing the slot: it ends before the file's
      // shared lock is granted (or its writer is dead and wrote whole).
      auto* file = static_cast<platform::File*>(interlock->fileHandle);
      if (file->Lock(0, 4, platform::LockKind::kShared) != 0) {
        platform::YieldThread();
        continue;
      }
      const uint64_t value = LoadCounter(counter);
      file->Unlock(0, 4);
      return value;
    }
    if (guard.phase() == CountGuard::Phase::kPlacing) {
      const auto previous = guard.offset();
      if (slot == kSlotLastItemOffset && previous) return *previous;
      // Another crossing counter, or an offset beyond 56 bits: only its
      // writer can finish it.
      platform::YieldThread();
      continue;
    }
    const uint64_t value = LoadCounter(counter);
    if (LoadGuard(interlock) != before) continue;
    // Slot 6 moved by a plain write past the item the word repeats may be
    // torn: the word's item is committed and whole.
    if (slot == kSlotLastItemOffset && guard.phase() == CountGuard::Phase::kIdle) {
      if (const auto repeated = guard.offset(); repeated && (*repeated & kOffsetMask) != (value & kOffsetMask)) {
        return *repeated;
      }
    }
    return value;
  }
}

void StoreGuardedCounter(InterlockFile* interlock, int32_t slot, uint64_t value) {
  const Counter lastItem = CounterOf(interlock, kSlotLastItemOffset);
  // The previous offset a reader takes meanwhile: the one a dead writer's
  // placing word journals, else the slot's (whole under the lock).
  const CountGuard guard(LoadGuard(interlock));
  const bool deadPlacing = guard.phase() == CountGuard::Phase::kPlacing && guard.offset().has_value();
  const uint64_t previous = deadPlacing ? guard.offset().value_or(0) : LoadCounter(lastItem);
  StoreGuard(interlock, CountGuard::Placing(previous));
  StoreCounter(CounterOf(interlock, slot), value);
  // A dead writer's placing phase stays unless slot 6 itself was set.
  if (deadPlacing && slot != kSlotLastItemOffset) {
    StoreGuard(interlock, CountGuard::Placing(previous));
    return;
  }
  StoreGuard(interlock, CountGuard::Idle(LoadCounter(lastItem)));
}

void FinishDeadCommit(InterlockFile* interlock) {
  const CountedSlots slots = ReadCountedSlots(interlock);
  const CountGuard::Phase phase = CountGuard(slots.guard).phase();
  if (phase != CountGuard::Phase::kCounting && phase != CountGuard::Phase::kPlain) return;
  const CountedStart start = ResolveCounted(slots.fields, slots.guard);
  CommitCounted(interlock, start.base, start.base);
}

void SetCommitStepHook(CommitStepHook hook) { g_stepHook.store(hook, std::memory_order_relaxed); }

}  // namespace zv::trans
