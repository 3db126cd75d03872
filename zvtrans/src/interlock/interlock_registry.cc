#include "interlock/interlock_registry.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "base/export_guard.h"
#include "file/ts_handle.h"
#include "format/path_names.h"
#include "interlock/interlock.h"
#include "process/current_cache.h"
#include "zv/platform/file.h"

namespace zv::trans {
namespace {

struct Entry {
  platform::FileIdentity identity;
  std::unique_ptr<platform::File> file;  // the interlock's own open of the Ts file
  InterlockFile* interlock;
  std::vector<TsHandle*> users;  // the handles attached to it, not owned
};

void AddUser(Entry& entry, TsHandle* handle) {
  if (std::find(entry.users.begin(), entry.users.end(), handle) == entry.users.end()) entry.users.push_back(handle);
}

struct Registry {
  std::mutex mutex;
  std::vector<Entry> entries;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: used until the process ends
  return *registry;
}

}  // namespace

InterlockFile* AttachInterlock(const char* path, TsHandle* handle) {
  if (path == nullptr || handle == nullptr || handle->header == nullptr || handle->header->empty()) return nullptr;
  if (IsAutoLogPath(path)) return nullptr;
  TransCache* cache = CurrentTransCache();
  if (cache == nullptr) return nullptr;
  platform::FileIdentity identity;
  if (handle->file.file().Identity(&identity) != 0) return nullptr;

  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.mutex);
  for (Entry& entry : registry.entries) {
    if (entry.identity == identity) {
      AddUser(entry, handle);
      return entry.interlock;
    }
  }
  auto file = std::make_unique<platform::File>();
  if (handle->file.file().Reopen(platform::ShareMode::kShareReadWrite, file.get()) != 0) return nullptr;
  const TsHeaderImage& header = *handle->header;
  const std::vector<SlotDesc> slots = TsSlotTable(header.settings.length, header.statistics.length);
  if (slots.empty()) return nullptr;
  registry.entries.reserve(registry.entries.size() + 1);  // the store below cannot fail
  InterlockSpec request{path, file.get(), kTsMapSize, slots.data(), static_cast<int32_t>(slots.size())};
  InterlockFile* interlock = CreateInterlock(request, TsGuardOffset(header.settings.length));
  if (interlock == nullptr) return nullptr;
  registry.entries.push_back(Entry{identity, std::move(file), interlock, {}});
  if (cache->interlock == nullptr) cache->interlock = interlock;
  AddUser(registry.entries.back(), handle);
  return interlock;
}

int64_t AddInterlock(const char* path, TsHandle* handle) noexcept {
  return GuardedValue<int64_t>(0, [&] { return InterlockHandle(AttachInterlock(path, handle)); });
}

void ReleaseAllInterlocks() {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.mutex);
  for (Entry& entry : registry.entries) {
    for (TsHandle* user : entry.users) user->interlock = 0;
    DestroyInterlock(entry.interlock);
    entry.file->Close();
  }
  registry.entries.clear();
  if (TransCache* cache = CurrentTransCache()) cache->interlock = nullptr;
}

void DetachInterlock(const TsHandle* handle) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.mutex);
  for (Entry& entry : registry.entries) std::erase(entry.users, handle);
}

int64_t ProcessInterlock() {
  const TransCache* cache = CurrentTransCache();
  return cache != nullptr ? InterlockHandle(cache->interlock) : 0;
}

size_t InterlockCount() {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.mutex);
  return registry.entries.size();
}

}  // namespace zv::trans
