// Small helpers the zvtrans tests share: a scratch directory, Ts files with
// real headers, handles over them, and a transaction cache for one test.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cache/schema_cache.h"
#include "file/ts_handle.h"
#include "format/format.h"
#include "format/path_names.h"
#include "interlock/interlock_registry.h"
#include "process/current_cache.h"
#include "zv/platform/file.h"
#include "zvtrans.h"

namespace zv::trans::testing {

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zvtrans.XXXXXX";
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    const std::string command = "rm -rf '" + path_ + "'";
    (void)!std::system(command.c_str());
  }
  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline TsGlobalCfg DefaultOptions() {
  TsGlobalCfg options{};
  options.fixedWordB = 1;
  options.entiretyMode = 3;
  options.fixedSize = 10240;
  return options;
}

// Writes a new Ts file with the given initial schemas.
inline void WriteTsFile(const std::string& path, const std::vector<NewSchema>& schemas = {},
                        const TsGlobalCfg& options = DefaultOptions()) {
  TsHeaderImage image;
  std::vector<uint8_t> bytes;
  ASSERT_EQ(LayOutNewHeader(schemas, options, LastComponent(path), 1234, &image, &bytes), 0u);
  platform::File file;
  ASSERT_EQ(platform::File::Open(path, platform::OpenDisposition::kOpenOrCreate, platform::ShareMode::kShareReadWrite,
                                 &file),
            0u);
  ASSERT_EQ(file.WriteAt(0, bytes.data(), bytes.size(), nullptr), 0u);
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  platform::File file;
  if (platform::File::Open(path, platform::OpenDisposition::kOpenExisting, platform::ShareMode::kShareReadWrite,
                           &file) != 0) {
    return {};
  }
  uint64_t size = 0;
  file.Size(&size);
  std::vector<uint8_t> bytes(size);
  file.ReadAt(0, bytes.data(), bytes.size(), nullptr);
  return bytes;
}

// The files of a directory, by name, with their bytes.
inline std::map<std::string, std::vector<uint8_t>> FilesOf(const std::string& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") files[name] = ReadFileBytes(dir + "/" + name);
    }
    closedir(d);
  }
  return files;
}

// A handle over an existing Ts file with its header read, as an opener
// leaves it (without an interlock yet).
inline std::unique_ptr<TsHandle> OpenHandle(const std::string& path) {
  auto handle = std::make_unique<TsHandle>();
  if (handle->file.Open(path, kOpenExisting, 0) != 0) return nullptr;
  handle->path = path;
  handle->options = DefaultOptions();
  handle->header = std::make_unique<TsHeaderImage>(DefaultHeaderImage(handle->options));
  std::vector<uint8_t> first(kHeaderReadSize);
  const int64_t got = handle->file.ReadAt(0, first.data(), static_cast<uint32_t>(first.size()));
  uint64_t size = 0;
  if (got < 0 || !handle->file.Size(&size)) return nullptr;
  first.resize(static_cast<size_t>(got));
  if (ParseHeader(first, size, handle->header.get()) != 0) return nullptr;
  return handle;
}

// A page cursor over malloc'd buffers (its record buffer `capacity` bytes),
// freed at the end: the batch calls may replace them with larger ones.
struct OwnedCursor {
  explicit OwnedCursor(uint32_t capacity) {
    cursor.buffer = static_cast<uint8_t*>(std::malloc(capacity));
    cursor.bufferCapacity = capacity;
    cursor.offsetTable = static_cast<uint64_t*>(std::malloc(64));
    cursor.offsetTableCapacity = 64;
  }
  ~OwnedCursor() {
    std::free(cursor.buffer);
    std::free(cursor.offsetTable);
  }
  OwnedCursor(const OwnedCursor&) = delete;
  OwnedCursor& operator=(const OwnedCursor&) = delete;
  PageCursor cursor{};
};

// A transaction cache published for the lifetime of the object; released
// with its interlocks and schema caches.
class ScopedTransCache {
 public:
  explicit ScopedTransCache(const char* comDbPath = "/data/db", bool withSchemaCaches = false, bool shared = false) {
    cache_ = static_cast<TransCache*>(std::calloc(1, sizeof(TransCache)));
    std::strncpy(cache_->config.comDbPath, comDbPath, sizeof cache_->config.comDbPath - 1);
    cache_->config.fixedWordB = 1;
    cache_->config.entiretyMode = 3;
    cache_->config.fixedSize = 10240;
    if (withSchemaCaches) {
      uint32_t error = 0;
      cache_->schemaCache1 = CreateSchemaCache(1, shared, &error);
      EXPECT_EQ(error, 0u);
      cache_->schemaCache2 = CreateSchemaCache(2, shared, &error);
      EXPECT_EQ(error, 0u);
    }
    PublishTransCache(cache_);
  }
  ~ScopedTransCache() {
    ReleaseAllInterlocks();
    DestroySchemaCache(&cache_->schemaCache1);
    DestroySchemaCache(&cache_->schemaCache2);
    PublishTransCache(nullptr);
    std::free(cache_);
  }
  ScopedTransCache(const ScopedTransCache&) = delete;
  ScopedTransCache& operator=(const ScopedTransCache&) = delete;
  TransCache* get() { return cache_; }
  TransCache* operator->() { return cache_; }

 private:
  TransCache* cache_;
};

}  // namespace zv::trans::testing
