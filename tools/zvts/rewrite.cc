// zvts snapshot and zvts truncate. Both allocate the transaction cache
// before they open the file, so they share the file's interlock (and its
// counters) with every other writer, and compression is bound.
#include "rewrite.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "messages.h"
#include "tool_config.h"
#include "zvtrans.h"
#include "zvtrans_ext.h"

namespace zvts {
namespace {


// A writer's handle on an existing file under a transaction cache of its
// own, both released with the object.
class WriteHandle {
 public:
  ~WriteHandle() {
    uint32_t error = 0;
    if (handle_ != nullptr) zvTsClose(&handle_, &error);
    if (cache_) zvFreeTransCache();
  }

  // 0 or the failing call's result; *what names it.
  uint32_t Open(const std::string& path, std::string* what) {
    const TsConfig config = CacheConfig(DirectoryOf(path), 3);
    if (const uint32_t rc = zvAllocTransCacheEx(&config); rc != 0) {
      *what = "zvAllocTransCacheEx";
      return rc;
    }
    cache_ = true;
    TsGlobalCfg options = OpenOptions(3);
    uint32_t error = 0;
    handle_ = zvTsOpenExisting(path.c_str(), &options, &error);
    *what = "zvTsOpenExisting";
    return handle_ != nullptr ? 0 : error;
  }
  TsHandle* get() const { return handle_; }

 private:
  TsHandle* handle_ = nullptr;
  bool cache_ = false;
};

// A progress bar on standard error, drawn only when it is a terminal.
void DrawProgress(uint64_t done, uint64_t total) {
  if (total == 0) return;
  constexpr int kWidth = 40;
  const int filled = static_cast<int>(done * kWidth / total);
  std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################", kWidth - filled, "",
               static_cast<int>(done * 100 / total));
}

}  // namespace

int Snapshot(const std::string& path, const SnapshotCommand& command) {
  WriteHandle handle;
  std::string what;
  if (const uint32_t rc = handle.Open(path, &what); rc != 0) {
    return Fail("cannot build a snapshot of " + path, what + ": " + Result(rc));
  }
  SnapshotOptions options{};
  options.compress = command.compress ? 1 : 0;
  options.pageSize = command.pageSize != 0 ? command.pageSize : 10485760;
  options.name = command.name.c_str();
  const bool bar = isatty(STDERR_FILENO) != 0;
  if (bar) zvTsSetBuildProgress(DrawProgress);
  SnapshotHeader header{};
  const uint32_t rc = zvTsBuildSnapshot(handle.get(), &options, 0, command.count, &header);
  if (bar) {
    zvTsSetBuildProgress(nullptr);
    std::fputs("\n", stderr);
  }
  if (rc != 0) return Fail("cannot build a snapshot of " + path, "zvTsBuildSnapshot: " + Result(rc));
  std::printf("snapshot %u: %u items in %u pages, %u bytes of pages\n", header.sequenceNumber, header.itemCount,
              header.pageCount, header.payloadLength);
  return 0;
}

int Truncate(const std::string& path, uint64_t id) {
  WriteHandle handle;
  std::string what;
  if (const uint32_t rc = handle.Open(path, &what); rc != 0) {
    return Fail("cannot truncate " + path, what + ": " + Result(rc));
  }
  uint32_t removed = 0;
  if (const uint32_t rc = zvTsTruncate(handle.get(), id, &removed); rc != 0) {
    return Fail("cannot truncate " + path + " at " + std::to_string(id), "zvTsTruncate: " + Result(rc));
  }
  std::printf("removed %u items\n", removed);
  return 0;
}

}  // namespace zvts
