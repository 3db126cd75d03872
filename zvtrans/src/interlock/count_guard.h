// Which records a Ts file's statistics count, and how a writer changes that
// in the interlock so that a writer killed half-way can be finished exactly:
// the guard word (the reserved slot 1) says how far the commit of the
// counted fields got, idle, counting or placing, and marks a plain write of
// section 3 by a process without the interlock. Its bits, the order of a
// commit, how a lock-taker finishes one and what a lock-free reader takes
// from it are in zvtrans/FORMAT.md, "The guard word". Nothing is ever taken
// over by time or by asking whether a process lives: a lock-taker that
// finds a commit half done knows its writer is dead, since it could not
// hold the lock otherwise.
#pragma once

#include <cstdint>
#include <optional>

#include "format/header_format.h"
#include "zvtrans.h"

namespace zv::trans {

// The statistics fields that say which records are counted.
struct CountedFields {
  uint32_t looseItemCount = 0;
  uint32_t updateItemCount = 0;
  uint64_t lastItemOffset = 0;
  uint32_t lastItemKind = 0;
  uint64_t lastUpdateItemId = 0;
  uint64_t lastProcessStartId = 0;
  uint64_t lastSchemaItemOffset = 0;

  bool operator==(const CountedFields&) const = default;
};

CountedFields CountedOf(const StatisticsBody& body);
void StoreCounted(const CountedFields& fields, StatisticsBody* body);

// The guard word's three states (and kUnset: a word this protocol never
// wrote, as in a file written before it).
class CountGuard {
 public:
  enum class Phase { kUnset, kIdle, kCounting, kPlacing, kPlain };

  static uint64_t Idle(uint64_t lastItemOffset);
  static uint64_t Counting(uint32_t looseBefore, uint32_t updateBefore);
  static uint64_t Placing(uint64_t previousOffset);
  // The byte that holds the phase (byte 7 of the little-endian word) of
  // `word` with the plain mark set: writing it alone marks a plain write.
  static uint8_t PlainMarkByte(uint64_t word);
  static constexpr size_t kPhaseByte = 7;

  explicit CountGuard(uint64_t word) : word_(word) {}
  uint64_t word() const { return word_; }
  Phase phase() const;
  // Idle and placing: the offset the word repeats, when it fits 56 bits.
  std::optional<uint64_t> offset() const;
  // Counting: the counts from before, where they fit the journal (a count
  // at or above the ceiling never changes, so the slot's value stands).
  std::optional<uint32_t> looseBefore() const;
  std::optional<uint32_t> updateBefore() const;

 private:
  uint64_t word_;
};

// Offsets from 2^56 on cannot be repeated in the guard word.
inline constexpr uint64_t kGuardOffsetLimit = uint64_t{1} << 56;

// The counted fields and the guard word of an interlock's file (slots that
// a short slot table lacks read as 0).
struct CountedSlots {
  CountedFields fields;
  uint64_t guard = 0;
};
CountedSlots ReadCountedSlots(InterlockFile* interlock);

// Replaces the counted fields `base` by `target` in the interlock, in the
// three phases above. The caller holds the file's exclusive lock and `base`
// is what the slots hold (or, after a dead writer, what they held before it
// began). With slot 6 the commit places the last item's length word:
// `lastItemLength` is the length of the record at target.lastItemOffset (0
// when not known); without it the word stays while slot 6 does, and is
// cleared when slot 6 moves.
void CommitCounted(InterlockFile* interlock, const CountedFields& base, const CountedFields& target,
                   std::optional<uint64_t> lastItemLength = std::nullopt);

// The last item's length word (section 2's reserved word, in the mapping),
// read and written only by holders of the file's exclusive lock: the length
// of the record at slot 6 in its low 24 bits (0: not known, as for a
// record of 16 MiB or more), and a tag of slot 6's value in its high 8
// bits, so that a word left beside a slot 6 that a writer without the
// interlock moved does not pass for its. The end of the counted records
// it tells, when it tells one for `lastItemOffset`.
uint32_t LastItemLengthWord(uint64_t lastItemOffset, uint64_t length);
std::optional<uint64_t> CountedRecordsEnd(InterlockFile* interlock, uint64_t lastItemOffset);

// What a lock-taker finds in the slots before it checks the file's end:
// the counted fields to start from and whether the records after their last
// item are already counted (a writer died while placing slot 6: only the
// last item's offset is missing).
struct CountedStart {
  CountedFields base;
  bool recordsCounted = false;
  // The fields as the slots hold them differ from `base` (a writer died
  // while counting or placing, or the guard word was never set).
  bool repairNeeded = false;
};
CountedStart ResolveCounted(const CountedFields& stored, uint64_t guardWord);

// The last committed item for a lock-free reader (every record that starts
// below it is whole and stays so until a rewrite moves the generation
// word): never torn, never waiting; nothing while the guard word is plain
// or was never set.
std::optional<uint64_t> CommittedLastItem(InterlockFile* interlock);

// A counter that crosses a cache line (slot 6 of a Ts header) for the slot
// calls: never torn. Slot 6 is the last committed item where the slot may
// hold a later one a plain write is still moving; while the word is plain
// the call waits for the file's shared lock (that writer's end) and reads
// the slot under it.
uint64_t ReadGuardedCounter(InterlockFile* interlock, int32_t slot);
inline uint64_t ReadLastItemOffset(InterlockFile* interlock) {
  return ReadGuardedCounter(interlock, kSlotLastItemOffset);
}
// Sets such a counter alone (the slot calls; the caller holds the file's
// exclusive lock).
void StoreGuardedCounter(InterlockFile* interlock, int32_t slot, uint64_t value);

// Under the file's exclusive lock, for the slot calls and kind 11: a commit
// a dead writer left in the counting or plain phase is finished (the counts
// it journalled set back, the word idle again), so that a change made now
// is not undone or lost. A placing phase stays: its counts are complete and
// the next lock-taker finds the last record again from the word.
void FinishDeadCommit(InterlockFile* interlock);

// Test hook: called at each step of a commit: the guard word set counting,
// the counts and kinds stored, the guard word set placing, slot 6 stored.
enum class CommitStep { kCounting, kCounted, kPlacing, kPlaced };
using CommitStepHook = void (*)(CommitStep step);
void SetCommitStepHook(CommitStepHook hook);

}  // namespace zv::trans
