// The interlock file: a shared mapping of a file's first bytes and a table
// of slots, each one 32- or 64-bit counter inside it, read and changed only
// atomically, so that every process mapping the same file shares them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "zvtrans.h"

namespace zv::trans {

inline constexpr uint32_t kSlot64 = 0;
inline constexpr uint32_t kSlot32 = 1;
inline constexpr uint32_t kSlot32Down = 2;  // its increment decrements

// Builds an interlock over request (the checks and steps of
// zvCreateInterlockFile). `guardOffset` names an 8-byte word of the mapping
// that guards the counters crossing a cache line (count_guard.h); the slot
// at exactly that offset may be read but not changed. Without a usable
// guard word, a descriptor whose counter crosses a cache line is refused, as
// is one that extends past mapSize or past the end of the file.
InterlockFile* CreateInterlock(const InterlockSpec& request, std::optional<uint32_t> guardOffset);
void DestroyInterlock(InterlockFile* interlock);
// Flushes the mapped bytes to the file: 0, 102 for a null interlock, or the
// system's error.
uint32_t FlushInterlock(InterlockFile* interlock);
// The guard word of the counters that cross a cache line, null when the
// interlock has none (then no counter crosses one).
uint8_t* GuardWordOf(InterlockFile* interlock);
// The `width` bytes at `offset` of the mapping (a shared word of the file's
// header outside the slot table), null when the mapping does not hold them.
uint8_t* MappedBytes(InterlockFile* interlock, uint64_t offset, uint32_t width);
// The last item's length word of a Ts interlock whose header has a full
// section 2 (its guard word then lies where that of such a header does),
// else null.
uint8_t* LastItemLengthWordOf(InterlockFile* interlock);

// The slot operations: 0, or 102 for a null interlock or pointer, a slot
// out of range or an unknown slot type (and for changing the guard word).
// Changing a counted field of a Ts header (slots 4, 6 to 10 and 12: the
// loose and update counts, the last item, its kind, the last update id,
// process start and schema item) takes the file's exclusive lock through the
// interlock's own open file and first finishes a commit a dead writer left
// in the guard word, since only lock holders may change them: a caller that
// holds the file's lock must not change such a counter through them.
uint32_t SlotGet(InterlockFile* interlock, int32_t slot, void* out);
uint32_t SlotSet(InterlockFile* interlock, int32_t slot, const void* value);
uint32_t SlotIncrement(InterlockFile* interlock, int32_t slot, void* out);
uint32_t SlotDecrement(InterlockFile* interlock, int32_t slot, void* out);

// Typed helpers over the same operations for callers inside the library.
uint32_t SlotRead(InterlockFile* interlock, int32_t slot, uint64_t* value);
uint32_t SlotWrite(InterlockFile* interlock, int32_t slot, uint64_t value);
uint32_t SlotAdd(InterlockFile* interlock, int32_t slot, int64_t delta, uint64_t* value);
// Replaces a counter's value v by next(v), atomically; *value receives the
// new value.
uint32_t SlotUpdate(InterlockFile* interlock, int32_t slot, uint64_t (*next)(uint64_t), uint64_t* value);

// The slot table of a Ts header whose sections 2 and 3 have the lengths L2
// and L3: slots 0 to 14 over the statistics (8 slots when L3 is below 63),
// ending early where a counter would lie beyond the L3 bytes of section 3.
std::vector<SlotDesc> TsSlotTable(uint16_t settingsLength, uint16_t statisticsLength);
// The guard word of a Ts slot table: the reserved slot 1 (L2 + 74).
uint32_t TsGuardOffset(uint16_t settingsLength);
// Bytes of a Ts file the interlock maps.
inline constexpr uint32_t kTsMapSize = 352;

// The handle form of an interlock (the pointer as a 64-bit value).
inline int64_t InterlockHandle(InterlockFile* interlock) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(interlock));
}
inline InterlockFile* InterlockFromHandle(uint64_t handle) {
  return reinterpret_cast<InterlockFile*>(static_cast<uintptr_t>(handle));
}
inline InterlockFile* InterlockFromWords(uint32_t low, uint32_t high) {
  return InterlockFromHandle(static_cast<uint64_t>(high) << 32 | low);
}

}  // namespace zv::trans
