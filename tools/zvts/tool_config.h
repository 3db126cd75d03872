// The settings the writing commands give the library: a transaction cache
// whose database directory is the file's, and the options of an opener, in
// a given entirety mode (the values a ZvTrans.cfg without keys gives).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "zvtrans.h"

namespace zvts {

inline TsConfig CacheConfig(const std::string& dir, uint16_t entiretyMode) {
  TsConfig config{};
  std::snprintf(config.comDbPath, sizeof config.comDbPath, "%s", dir.c_str());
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
