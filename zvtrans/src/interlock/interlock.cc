#include "interlock/interlock.h"

#include <cstring>
#include <memory>
#include <new>

#include "format/header_format.h"
#include "interlock/count_guard.h"
#include "interlock/slot_memory.h"
#include "zv/platform/file.h"

namespace zv::trans {
namespace {

// Everything an interlock owns; its public record comes first and its
// mappingHandle points back here.
struct InterlockBody {
  InterlockFile record{};
  std::unique_ptr<platform::File> ownFile;  // when the interlock opened the file itself
  platform::SharedMapping mapping;
  std::vector<std::unique_ptr<InterlockSlot>> slots;
  std::vector<InterlockSlot*> slotPointers;
  uint8_t* guard = nullptr;  // sequence word for counters crossing a cache line
};

InterlockBody* BodyOf(InterlockFile* interlock) { return static_cast<InterlockBody*>(interlock->mappingHandle); }

unsigned WidthOf(uint32_t slotType) { return slotType == kSlot64 ? 8 : 4; }
bool KnownType(uint32_t slotType) { return slotType <= kSlot32Down; }

bool Overlaps(uint64_t a, uint64_t aWidth, uint64_t b, uint64_t bWidth) { return a < b + bWidth && b < a + aWidth; }

// The guard word is usable when it lies in the mapping and the file, inside
// one cache line, and no slot overlaps it other than one at exactly its
// offset (which then only reads it).
bool GuardUsable(const InterlockSpec& request, uint32_t offset, uint64_t fileSize) {
  const uint64_t end = uint64_t{offset} + 8;
  if (end > request.mapSize || end > fileSize || (offset % kCacheLine) + 8 > kCacheLine) return false;
  for (int32_t i = 0; i < request.slotCount; ++i) {
    const SlotDesc& slot = request.slots[i];
    if (slot.slotOffset != offset && Overlaps(slot.slotOffset, WidthOf(slot.slotType), offset, 8)) return false;
  }
  return true;
}

struct SlotRef {
  InterlockFile* interlock;
  int32_t slot;
  uint8_t* address;
  uint32_t type;
  unsigned width;
  const uint8_t* guard;
};

// Resolves a slot, or 102.
uint32_t Resolve(InterlockFile* interlock, int32_t slot, SlotRef* ref) {
  if (interlock == nullptr || slot < 0 || slot >= interlock->slotCount) return ZVTS_INVALID_ARGUMENT;
  const InterlockSlot* record = interlock->slots[slot];
  if (!KnownType(record->slotType)) return ZVTS_INVALID_ARGUMENT;
  *ref = SlotRef{interlock, slot, record->address, record->slotType, WidthOf(record->slotType),
                 BodyOf(interlock)->guard};
  return ZVTS_OK;
}

bool IsGuard(const SlotRef& ref) { return ref.guard != nullptr && ref.address == ref.guard; }
bool Crosses(const SlotRef& ref) { return CrossesCacheLine(ref.address, ref.width); }

// A counter the guard word's commits change (a Ts interlock's counted
// fields): only lock holders change it, after finishing what a dead
// writer's commit left.
bool Counted(const SlotRef& ref) {
  if (ref.guard == nullptr) return false;
  switch (ref.slot) {
    case kSlotLooseItems:
    case kSlotLastItemOffset:
    case kSlotLastItemKind:
    case kSlotUpdateItems:
    case kSlotLastUpdateItemId:
    case kSlotProcessStart:
    case kSlotLastSchemaItem:
      return true;
    default:
      return false;
  }
}

// A counted counter, and one that crosses a cache line, is changed only
// under the file's exclusive lock (count_guard.h); the slot calls take it
// through the interlock's own open file, over the first word, which every
// lock of the file covers.
class FileLockForSlots {
 public:
  explicit FileLockForSlots(InterlockFile* interlock)
      : file_(static_cast<platform::File*>(interlock->fileHandle)) {
    result_ = file_->Lock(0, 4, platform::LockKind::kExclusive);
  }
  ~FileLockForSlots() {
    if (result_ == 0) file_->Unlock(0, 4);
  }
  // 0 when the lock is held, else the system's error.
  uint32_t result() const { return result_; }
  FileLockForSlots(const FileLockForSlots&) = delete;
  FileLockForSlots& operator=(const FileLockForSlots&) = delete;

 private:
  platform::File* file_;
  uint32_t result_ = 0;
};

uint64_t ReadRef(const SlotRef& ref) {
  if (Crosses(ref)) return ReadGuardedCounter(ref.interlock, ref.slot);
  return line_atomic::Load(ref.address, ref.width);
}

// Replaces a counted or crossing counter's value v by next(v) under the
// file lock, after a dead writer's commit is finished: 0 and *value, or the
// lock's error (the counter is then left alone, since without the lock a
// commit of another process may be under way).
template <class Next>
uint32_t ChangeLocked(const SlotRef& ref, Next next, uint64_t* value) {
  FileLockForSlots lock(ref.interlock);
  if (lock.result() != 0) return lock.result();
  if (ref.guard != nullptr) FinishDeadCommit(ref.interlock);
  *value = next(Crosses(ref) ? ReadGuardedCounter(ref.interlock, ref.slot) : line_atomic::Load(ref.address, ref.width));
  if (ref.width == 4) *value = static_cast<uint32_t>(*value);
  if (Crosses(ref)) {
    StoreGuardedCounter(ref.interlock, ref.slot, *value);
  } else {
    line_atomic::Store(ref.address, ref.width, *value);
  }
  return ZVTS_OK;
}

bool NeedsLock(const SlotRef& ref) { return Crosses(ref) || Counted(ref); }

uint32_t WriteRef(const SlotRef& ref, uint64_t value) {
  if (NeedsLock(ref)) {
    uint64_t stored = 0;
    return ChangeLocked(ref, [&](uint64_t) { return value; }, &stored);
  }
  line_atomic::Store(ref.address, ref.width, value);
  return ZVTS_OK;
}

uint32_t AddRef(const SlotRef& ref, int64_t delta, uint64_t* now) {
  if (NeedsLock(ref)) return ChangeLocked(ref, [&](uint64_t v) { return v + static_cast<uint64_t>(delta); }, now);
  *now = line_atomic::Add(ref.address, ref.width, static_cast<uint64_t>(delta));
  return ZVTS_OK;
}

uint32_t UpdateRef(const SlotRef& ref, uint64_t (*next)(uint64_t), uint64_t* now) {
  if (NeedsLock(ref)) return ChangeLocked(ref, next, now);
  uint64_t seen = line_atomic::Load(ref.address, ref.width);
  for (;;) {
    const uint64_t wanted = next(seen);
    if (wanted == seen || line_atomic::CompareExchange(ref.address, ref.width, seen, wanted)) {
      *now = wanted;
      return ZVTS_OK;
    }
  }
}

void CopyOut(const SlotRef& ref, uint64_t value, void* out) {
  if (ref.width == 8) {
    std::memcpy(out, &value, 8);
  } else {
    const auto narrow = static_cast<uint32_t>(value);
    std::memcpy(out, &narrow, 4);
  }
}

}  // namespace

InterlockFile* CreateInterlock(const InterlockSpec& request, std::optional<uint32_t> guardOffset) {
  if ((request.fileName == nullptr && request.fileHandle == nullptr) || request.mapSize == 0 || request.slots == nullptr ||
      request.slotCount < 1) {
    return nullptr;
  }
  // A counter must lie inside the mapping.
  for (int32_t i = 0; i < request.slotCount; ++i) {
    const SlotDesc& slot = request.slots[i];
    if (uint64_t{slot.slotOffset} + WidthOf(slot.slotType) > request.mapSize) return nullptr;
  }

  auto body = std::make_unique<InterlockBody>();
  body->record.mappingHandle = body.get();
  const platform::File* file = static_cast<const platform::File*>(request.fileHandle);
  if (file == nullptr) {
    body->ownFile = std::make_unique<platform::File>();
    if (platform::File::Open(request.fileName, platform::OpenDisposition::kOpenExisting,
                             platform::ShareMode::kShareReadWrite, body->ownFile.get()) != 0) {
      return nullptr;
    }
    file = body->ownFile.get();
    body->record.ownsHandle = 1;
  }
  body->record.fileHandle = const_cast<platform::File*>(file);
  if (platform::SharedMapping::Create(*file, request.mapSize, &body->mapping) != 0) return nullptr;
  uint8_t* view = body->mapping.data();
  const uint64_t fileSize = body->mapping.file_size();
  if (guardOffset && GuardUsable(request, *guardOffset, fileSize)) body->guard = view + *guardOffset;

  for (int32_t i = 0; i < request.slotCount; ++i) {
    const SlotDesc& slot = request.slots[i];
    uint8_t* address = view + slot.slotOffset;
    if (KnownType(slot.slotType)) {
      // The mapping never grows the file, so a counter must lie inside it;
      // one crossing a cache line needs the guard word.
      if (uint64_t{slot.slotOffset} + WidthOf(slot.slotType) > fileSize) return nullptr;
      if (CrossesCacheLine(address, WidthOf(slot.slotType)) && body->guard == nullptr) return nullptr;
    }
    body->slots.push_back(std::make_unique<InterlockSlot>(InterlockSlot{slot.slotType, address}));
    body->slotPointers.push_back(body->slots.back().get());
  }
  body->record.view = view;
  body->record.mapSize = request.mapSize;
  body->record.slots = body->slotPointers.data();
  body->record.slotCount = static_cast<int32_t>(body->slotPointers.size());
  return &body.release()->record;
}

uint8_t* GuardWordOf(InterlockFile* interlock) { return interlock != nullptr ? BodyOf(interlock)->guard : nullptr; }

uint8_t* LastItemLengthWordOf(InterlockFile* interlock) {
  const uint8_t* guard = GuardWordOf(interlock);
  if (guard == nullptr || guard != MappedBytes(interlock, TsGuardOffset(SettingsBody::kSize), 8)) return nullptr;
  return MappedBytes(interlock, kLastItemLengthAt, 4);
}

uint8_t* MappedBytes(InterlockFile* interlock, uint64_t offset, uint32_t width) {
  if (interlock == nullptr || interlock->view == nullptr || offset > interlock->mapSize ||
      width > interlock->mapSize - offset) {
    return nullptr;
  }
  return static_cast<uint8_t*>(interlock->view) + offset;
}

void DestroyInterlock(InterlockFile* interlock) {
  if (interlock == nullptr) return;
  // The mapping is unmapped and an owned file closed with the body.
  delete BodyOf(interlock);
}

uint32_t FlushInterlock(InterlockFile* interlock) {
  if (interlock == nullptr) return ZVTS_INVALID_ARGUMENT;
  return BodyOf(interlock)->mapping.Flush();
}

uint32_t SlotRead(InterlockFile* interlock, int32_t slot, uint64_t* value) {
  SlotRef ref;
  if (const uint32_t rc = Resolve(interlock, slot, &ref); rc != ZVTS_OK) return rc;
  *value = ReadRef(ref);
  return ZVTS_OK;
}

uint32_t SlotWrite(InterlockFile* interlock, int32_t slot, uint64_t value) {
  SlotRef ref;
  if (const uint32_t rc = Resolve(interlock, slot, &ref); rc != ZVTS_OK) return rc;
  if (IsGuard(ref)) return ZVTS_INVALID_ARGUMENT;
  return WriteRef(ref, value);
}

uint32_t SlotAdd(InterlockFile* interlock, int32_t slot, int64_t delta, uint64_t* value) {
  SlotRef ref;
  if (const uint32_t rc = Resolve(interlock, slot, &ref); rc != ZVTS_OK) return rc;
  if (IsGuard(ref)) return ZVTS_INVALID_ARGUMENT;
  uint64_t now = 0;
  if (const uint32_t rc = AddRef(ref, delta, &now); rc != ZVTS_OK) return rc;
  if (value != nullptr) *value = now;
  return ZVTS_OK;
}

uint32_t SlotUpdate(InterlockFile* interlock, int32_t slot, uint64_t (*next)(uint64_t), uint64_t* value) {
  SlotRef ref;
  if (const uint32_t rc = Resolve(interlock, slot, &ref); rc != ZVTS_OK) return rc;
  if (IsGuard(ref)) return ZVTS_INVALID_ARGUMENT;
  uint64_t now = 0;
  if (const uint32_t rc = UpdateRef(ref, next, &now); rc != ZVTS_OK) return rc;
  if (value != nullptr) *value = now;
  return ZVTS_OK;
}

uint32_t SlotGet(InterlockFile* interlock, int32_t slot, void* out) {
  if (out == nullptr) return ZVTS_INVALID_ARGUMENT;
  SlotRef ref;
  if (const uint32_t rc = Resolve(interlock, slot, &ref); rc != ZVTS_OK) return rc;
  CopyOut(ref, ReadRef(ref), out);
  return ZVTS_OK;
}

uint32_t SlotSet(InterlockFile* interlock, int32_t slot, const void* value) {
  if (value == nullptr) return ZVTS_INVALID_ARGUMENT;
  SlotRef ref;
  if (const uint32_t rc = Resolve(interlock, slot, &ref); rc != ZVTS_OK) return rc;
  if (IsGuard(ref)) return ZVTS_INVALID_ARGUMENT;
  uint64_t v = 0;
  if (ref.width == 8) {
    std::memcpy(&v, value, 8);
  } else {
    uint32_t narrow;
    std::memcpy(&narrow, value, 4);
    v = narrow;
  }
  return WriteRef(ref, v);
}

uint32_t SlotIncrement(InterlockFile* interlock, int32_t slot, void* out) {
  if (out == nullptr) return ZVTS_INVALID_ARGUMENT;
  SlotRef ref;
  if (const uint32_t rc = Resolve(interlock, slot, &ref); rc != ZVTS_OK) return rc;
  if (IsGuard(ref)) return ZVTS_INVALID_ARGUMENT;
  uint64_t now = 0;
  if (const uint32_t rc = AddRef(ref, ref.type == kSlot32Down ? -1 : 1, &now); rc != ZVTS_OK) return rc;
  CopyOut(ref, now, out);
  return ZVTS_OK;
}

uint32_t SlotDecrement(InterlockFile* interlock, int32_t slot, void* out) {
  if (out == nullptr) return ZVTS_INVALID_ARGUMENT;
  SlotRef ref;
  if (const uint32_t rc = Resolve(interlock, slot, &ref); rc != ZVTS_OK) return rc;
  if (IsGuard(ref)) return ZVTS_INVALID_ARGUMENT;
  uint64_t now = 0;
  if (const uint32_t rc = AddRef(ref, -1, &now); rc != ZVTS_OK) return rc;
  CopyOut(ref, now, out);
  return ZVTS_OK;
}

namespace {

// Where section 3's body starts in a file whose section 2 is L2 bytes long.
uint32_t StatisticsBodyAt(uint16_t settingsLength) {
  return static_cast<uint32_t>(zvTsStatisticsAt(settingsLength) + sizeof(uint16_t));
}

// Slots 8 to 14 exist only in a section 3 of at least this many bytes.
constexpr uint16_t kFullSlotTableLength = 63;
constexpr size_t kShortSlotTable = 8;

}  // namespace

std::vector<SlotDesc> TsSlotTable(uint16_t settingsLength, uint16_t statisticsLength) {
  const size_t wanted = statisticsLength >= kFullSlotTableLength ? kStatisticsSlots.size() : kShortSlotTable;
  const uint32_t bodyStart = StatisticsBodyAt(settingsLength);
  std::vector<SlotDesc> table;
  for (size_t i = 0; i < wanted; ++i) {
    const StatisticsSlotField& field = kStatisticsSlots[i];
    // A counter beyond the recorded section would overwrite what follows it.
    if (field.bodyOffset + field.width() > statisticsLength) break;
    table.push_back(SlotDesc{field.type, bodyStart + field.bodyOffset});
  }
  return table;
}

uint32_t TsGuardOffset(uint16_t settingsLength) {
  return StatisticsBodyAt(settingsLength) + kStatisticsSlots[kSlotReserved].bodyOffset;
}

}  // namespace zv::trans

