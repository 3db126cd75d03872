// ZvTrans.cfg: the INI file read into a TsConfig, and the names of log files.
#pragma once

#include <string>
#include <string_view>

#include "zv/platform/ini.h"
#include "zv/platform/local_time.h"
#include "zvtrans.h"

namespace zv::trans {

inline constexpr std::string_view kConfigFileName = "ZvTrans.cfg";
// Longest path (without NUL) the configuration keeps.
inline constexpr size_t kMaxPath = 259;

// zvLoadTsConfig: reads the file at `path` (ZvTrans.cfg beside the host
// executable when null) into *config: 0, 102, or 105 when it does not exist.
uint32_t LoadTsConfig(const char* path, TsConfig* config);

// Fills *config from the settings as zvLoadTsConfig does once the file is
// known to exist (comDbPath first set empty; fields without a key keep what
// the caller had in them).
void ReadTsConfig(const platform::IniFile& ini, TsConfig* config);

// "Failure Log Limit" of the file's [Configuration] section: the most bytes a
// failure log grows to (0 when the key is missing, not positive, or the file
// cannot be read: the default then holds).
uint64_t FailureLogLimitOf(const char* path);

// ZvTrans.cfg beside the host executable; empty when that path would reach
// 260 characters or the executable's path is unknown.
std::string DefaultConfigPath();

// ".log", or with the date ".YYYYMMDD.log".
std::string LogSuffix(bool withDate, const platform::LocalDateTime& today);

// zvTsGetTBGlobalCfg: the seven event bytes of the configuration, with the
// table-id bit of row events set whenever tables get ids. 0, 101 without a
// transaction cache, 102 for a null out.
uint32_t TableEventDefaults(TsTBGlobalCfg* out);

// zvTsGetLogPath: the log file name of `kind` (0 the database log, 1 the
// directory's log of path, 2 the table's log of path) into out: 0, 102, or
// 104 with *needed the size wanted.
uint32_t GetLogPath(const char* path, uint16_t kind, char* out, int32_t size, uint32_t* needed);

// zvTsGetGlobalCfg and zvTsGetCommonCfg: the cache's configuration as the
// openers' options and the common settings (their defaults without a cache,
// then 101).
uint32_t GlobalOptions(TsGlobalCfg* out);
uint32_t CommonOptions(TsCommonCfg* out);

}  // namespace zv::trans
