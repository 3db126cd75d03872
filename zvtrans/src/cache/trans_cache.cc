#include "cache/trans_cache.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "cache/config.h"
#include "cache/schema_cache.h"
#include "compress/compressor.h"
#include "format/path_names.h"
#include "interlock/interlock_registry.h"
#include "log/failure_log.h"
#include "process/current_cache.h"
#include "zv/platform/sync.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

struct CacheDeleter {
  void operator()(TransCache* cache) const { std::free(cache); }
};

// Copies a configured path without one trailing separator: 116 when the
// result reaches 260 characters or the path was a lone separator.
uint32_t CopyPath(const char (&from)[260], char (&to)[260]) {
  std::string_view path(from, strnlen(from, sizeof from));
  if (!path.empty() && IsPathSeparator(path.back())) {
    if (path.size() == 1) return ZVTS_OUT_OF_MEMORY;
    path.remove_suffix(1);
  }
  if (path.size() > kMaxPath) return ZVTS_OUT_OF_MEMORY;
  std::memcpy(to, path.data(), path.size());
  to[path.size()] = '\0';
  return ZVTS_OK;
}

// The database log's name: comDbPath, its last component and ".log"
// (without ".log" when the date goes in first). Empty when it cannot be
// formed.
std::string LogBasePath(const TsConfig& config) {
  const std::string_view db(config.comDbPath);
  const std::string_view name = LastComponent(db);
  if (name.empty()) return {};
  std::string base = JoinPath(db, name);
  if (config.dateSuffix != 1) base += ".log";
  return base.size() > kMaxPath ? std::string() : base;
}

}  // namespace

uint32_t AllocTransCache(const TsConfig* config) {
  RecordProcessId(platform::CurrentProcessId());
  if (config == nullptr) return ZVTS_INVALID_ARGUMENT;
  if (config->comDbPath[0] == '\0' && config->logShareMode != 2) return ZVTS_INVALID_ARGUMENT;
  if (CurrentTransCache() != nullptr) return ZVTS_EXISTS;
  std::unique_ptr<TransCache, CacheDeleter> cache(static_cast<TransCache*>(std::calloc(1, sizeof(TransCache))));
  if (cache == nullptr) return ZVTS_OUT_OF_MEMORY;
  TsConfig& copy = cache->config;
  if (const uint32_t rc = CopyPath(config->comDbPath, copy.comDbPath); rc != ZVTS_OK) return rc;
  if (const uint32_t rc = CopyPath(config->orvixFilePath, copy.orvixFilePath); rc != ZVTS_OK) return rc;
  copy.logShareMode = config->logShareMode;
  copy.fixedSize = config->fixedSize;
  copy.fixedWordA = config->fixedWordA;
  copy.fixedWordB = config->fixedWordB;
  copy.dateSuffix = config->dateSuffix;
  copy.entiretyMode = config->entiretyMode;
  copy.readWithoutLock = config->readWithoutLock;
  copy.enableDatFileMapping = config->enableDatFileMapping;
  copy.datFileMappingSize = config->datFileMappingSize;
  copy.logOpenTableEventMode = config->logOpenTableEventMode;
  copy.tableEventFlags1 = config->tableEventFlags1;
  copy.tableEventFlags2 = config->tableEventFlags2;
  copy.tableEventFlags3 = config->tableEventFlags3;
  copy.rowEventFlags = config->rowEventFlags;
  copy.eventSetting6 = config->eventSetting6;
  copy.eventSetting7 = config->eventSetting7;
  copy.compressMode = config->compressMode;
  copy.outputToExternalFile = config->outputToExternalFile;
  copy.pageSize = config->pageSize;

  if (copy.logShareMode != 2) {
    const std::string base = LogBasePath(copy);
    std::memcpy(cache->logBasePath, base.c_str(), base.size() + 1);
    // The schema caches exist only beside a database log; one that cannot
    // be created is simply missing.
    if (!base.empty()) {
      const bool shared = copy.logShareMode != 0 || copy.dateSuffix != 0;
      uint32_t error = 0;
      cache->schemaCache1 = CreateSchemaCache(1, shared, &error);
      cache->schemaCache2 = CreateSchemaCache(2, shared, &error);
    }
  }
  PublishTransCache(cache.release());
  BindDefaultCompressor();
  return ZVTS_OK;
}

uint32_t AllocTransCacheFrom(const char* path) {
  TsConfig config{};
  if (const uint32_t rc = LoadTsConfig(path, &config); rc != ZVTS_OK) return rc;
  if (const uint32_t rc = AllocTransCache(&config); rc != ZVTS_OK) return rc;
  SetFailureLogLimit(FailureLogLimitOf(path));
  return ZVTS_OK;
}

uint32_t FreeTransCache() {
  TransCache* cache = CurrentTransCache();
  if (cache == nullptr) return ZVTS_NO_HANDLE;
  DestroySchemaCache(&cache->schemaCache1);
  DestroySchemaCache(&cache->schemaCache2);
  ReleaseAllInterlocks();
  PublishTransCache(nullptr);
  std::free(cache);
  UnbindCompressor();
  return ZVTS_OK;
}

}  // namespace zv::trans
