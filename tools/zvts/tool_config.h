// The settings the writing commands give the library: a transaction cache
// whose database directory is the file's, and the options of an opener, in
// a given entirety mode (the values a ZvTrans.cfg without keys gives).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "zvtrans.h"

namespace zvts {

// The longest path the transaction cache's settings hold, with its
// terminator: 260 bytes.
inline constexpr size_t kPathLimit = sizeof(TsConfig{}.comDbPath);

// The directory of a file's path ("." for a bare name).
inline std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// The cache of a writer of the files in dir. Its database directory names
// only the database log, which these writers never use: a directory too
// long for the setting is left out rather than cut.
inline TsConfig CacheConfig(const std::string& dir, uint16_t entiretyMode) {
  TsConfig config{};
  if (dir.size() < kPathLimit) std::snprintf(config.comDbPath, sizeof config.comDbPath, "%s", dir.c_str());
  config.fixedWordB = 1;
  config.entiretyMode = entiretyMode;
  config.fixedSize = 10240;
  config.readWithoutLock = 1;
  return config;
}

inline TsGlobalCfg OpenOptions(uint16_t entiretyMode, bool defer = false, bool readWithoutLock = false) {
  TsGlobalCfg options{};
  options.fixedWordB = 1;
  options.entiretyMode = entiretyMode;
  options.fixedSize = 10240;
  options.deferHeaderUpdate = defer ? 1 : 0;
  options.readWithoutLock = readWithoutLock ? 1 : 0;
  return options;
}

}  // namespace zvts
