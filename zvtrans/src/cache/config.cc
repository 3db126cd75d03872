/*
 * Reads an ini file into a TsConfig, hands out parts of the configuration the current transaction
 * cache holds, and builds log file names. The two halves meet only through that cache:
 * LoadTsConfig fills the caller's struct and nothing else, while the option getters and GetLogPath
 * read what CurrentTransCache returns. A freshly loaded config therefore has no effect on them
 * until a cache carries it. FailureLogLimitOf stands apart and reads its key from the file at each
 * call.
 */
#include "cache/config.h"

#include <cstdio>
#include <cstring>

#include "format/path_names.h"
#include "process/current_cache.h"
#include "zv/platform/exe_path.h"
#include "zv/platform/file.h"
#include "zv/platform/fold.h"

namespace zv::trans {
namespace {

constexpr char kMain[] = "Main";
constexpr char kConfiguration[] = "Configuration";
constexpr char kEvents[] = "Event Setting";
constexpr char kSnapshot[] = "Snapshot";

// A boolean of the true form: 1 when its first four characters are "TRUE"
// in any case.
bool TrueForm(const platform::IniFile& ini, const char* section, const char* key, const char* fallback) {
  char value[100];
  const size_t n = ini.GetString(section, key, fallback, value, sizeof value);
  // Anything else counts as false, including "1" and "yes".
  return n >= 4 && platform::AsciiFoldEquals(std::string_view(value, 4), "TRUE");
}

// The false form: 0 when the first four characters are those of "FALSE".
bool FalseForm(const platform::IniFile& ini, const char* section, const char* key, const char* fallback) {
  char value[100];
  const size_t n = ini.GetString(section, key, fallback, value, sizeof value);
  // The reverse of TrueForm for odd values: "0" and "no" count as true here, so the form chosen
  // for a key decides how an unexpected value reads.
  return !(n >= 4 && platform::AsciiFoldEquals(std::string_view(value, 4), "FALS"));
}

// A path value: kept only when it is neither empty, nor cut by the reader
// (511 characters), nor 260 characters or longer.
void ReadPath(const platform::IniFile& ini, const char* section, const char* key, const char* fallback,
              char (&field)[260]) {
  char value[512];
  const size_t n = ini.GetString(section, key, fallback, value, sizeof value);
  // A rejected value leaves field as it was; it is not cleared.
  if (n == 0 || n == sizeof value - 1 || n > kMaxPath) return;
  std::memcpy(field, value, n + 1);
}

}  // namespace

void ReadTsConfig(const platform::IniFile& ini, TsConfig* config) {
  // ReadPath writes nothing for an empty value, and the fallback here is empty, so a missing key
  // relies on this line.
  config->comDbPath[0] = '\0';
  ReadPath(ini, kMain, "COM DB Path", "", config->comDbPath);
  ReadPath(ini, kMain, "Orvix File Path", "orvix.ddf", config->orvixFilePath);
  config->logShareMode = static_cast<uint16_t>(ini.GetInt(kConfiguration, "Log Share Mode", 0));
  config->dateSuffix = TrueForm(ini, kConfiguration, "Date Suffix", "FALSE") ? 1 : 0;
  config->entiretyMode = static_cast<uint16_t>(ini.GetInt(kConfiguration, "Entirety Mode", 3));
  // No key sets these three, so a config read here carries 0, 1 and 10240.
  config->fixedWordA = 0;
  config->fixedWordB = 1;
  config->fixedSize = 10240;
  config->readWithoutLock = FalseForm(ini, kConfiguration, "Read Without Lock", "TRUE") ? 1 : 0;
  config->enableDatFileMapping = TrueForm(ini, kConfiguration, "Enable DAT File Mapping", "FALSE") ? 1 : 0;
  const int32_t mappingSize = ini.GetInt(kConfiguration, "DAT File Mapping Size", 1048576);
  // Checked before the cast, which would turn -1 into 4294967295.
  config->datFileMappingSize = mappingSize < 1 ? 1048576u : static_cast<uint32_t>(mappingSize);

  config->logOpenTableEventMode = static_cast<uint8_t>(ini.GetInt(kEvents, "Log Open Table Event Mode", 1));
  // The flags start from fixed values and the keys below only add bits. With thread and process
  // ids both on, tableEventFlags1 becomes 0x21 | 0x04 | 0x08 = 0x2D.
  config->tableEventFlags1 = 0x21;
  config->tableEventFlags2 = 0x23;
  config->tableEventFlags3 = 0x01;
  config->rowEventFlags = 0x21;
  config->eventSetting6 = 5;
  config->eventSetting7 = 1;
  if (TrueForm(ini, kEvents, "Log Table Event With Thread ID", "FALSE")) {
    config->tableEventFlags1 |= 0x04;
    config->tableEventFlags2 |= 0x04;
    config->tableEventFlags3 |= 0x04;
  }
  // tableEventFlags2 takes no process bit: it stays 0x23, or 0x27 with thread ids.
  if (TrueForm(ini, kEvents, "Log Table Event With Process ID", "FALSE")) {
    config->tableEventFlags1 |= 0x08;
    config->tableEventFlags3 |= 0x08;
  }
  // Share mode 2 ignores this key, so logShareMode must be read before this point.
  if (config->logShareMode != 2 && TrueForm(ini, kEvents, "Log Table Event With ClassID", "FALSE")) {
    config->tableEventFlags1 |= 0x02;
    config->tableEventFlags3 |= 0x02;
  }
  // The bits differ from the table flags: here the thread id is 0x08, and 0x04 is the time. With
  // neither key in the file the result is 0x21 | 0x04 = 0x25.
  if (TrueForm(ini, kEvents, "Log Row Event With Thread ID", "FALSE")) config->rowEventFlags |= 0x08;
  if (TrueForm(ini, kEvents, "Log Row Event With Time", "TRUE")) config->rowEventFlags |= 0x04;

  config->compressMode = static_cast<uint32_t>(ini.GetInt(kSnapshot, "Compress Mode", 1));
  const int32_t pageSize = ini.GetInt(kSnapshot, "Page Size", 10485760);
  config->pageSize = pageSize < 1 ? 10485760u : static_cast<uint32_t>(pageSize);
  config->outputToExternalFile = TrueForm(ini, kSnapshot, "Output To External File", "FALSE") ? 1 : 0;
}

std::string DefaultConfigPath() {
  const std::string exe = platform::ExecutablePath();
  if (exe.empty()) return {};
  const std::string_view dir = DirectoryPrefix(exe);
  // Leaves room for the NUL in 260 characters. LoadTsConfig answers the empty path with
  // ZVTS_MISSING.
  if (dir.size() + kConfigFileName.size() >= 260) return {};
  std::string path(dir);
  path += kConfigFileName;
  return path;
}

std::string LogSuffix(bool withDate, const platform::LocalDateTime& today) {
  if (!withDate) return ".log";
  char text[32];
  // 7 March 2024 gives ".20240307.log".
  std::snprintf(text, sizeof text, ".%04d%02d%02d%s", today.year, today.month, today.day, ".log");
  return text;
}

uint32_t GetLogPath(const char* path, uint16_t kind, char* out, int32_t size, uint32_t* needed) {
  if (needed == nullptr) return ZVTS_INVALID_ARGUMENT;
  *needed = 0xFFFFFFFF;
  if (out == nullptr || size < 1) return ZVTS_INVALID_ARGUMENT;
  const TransCache* cache = CurrentTransCache();
  // Without a cache the name simply gets no date, so kinds 1 and 2 work before one exists; kind 0
  // needs the cache for its base name.
  const bool withDate = cache != nullptr && cache->config.dateSuffix == 1;
  const std::string suffix = LogSuffix(withDate, withDate ? platform::LocalNow() : platform::LocalDateTime{});
  std::string name;
  switch (kind) {
    case 0:
      if (cache == nullptr) return ZVTS_INVALID_ARGUMENT;
      name = cache->logBasePath;
      if (withDate) name += suffix;  // the base then carries no ".log" of its own
      break;
    case 1: {
      if (path == nullptr) return ZVTS_INVALID_ARGUMENT;
      const std::string_view text(path);
      // No separator means no folder to name the log after, so the text itself is the base:
      // "sales" gives "sales.log" when undated.
      if (LastSeparator(text) == std::string_view::npos) {
        name = text;
      } else {
        name = DirectoryPrefix(text);
        name += FolderName(text);
      }
      name += suffix;
      break;
    }
    case 2: {
      if (path == nullptr) return ZVTS_INVALID_ARGUMENT;
      std::string_view text(path);
      // The match is case-sensitive and needs a name before the ending: "a.dat" gives "a.log", but
      // "a.DAT" gives "a.DAT.log".
      if (text.size() > 4 && text.substr(text.size() - 4) == ".dat") text.remove_suffix(4);
      name = text;
      name += suffix;
      break;
    }
    default:
      return ZVTS_INVALID_ARGUMENT;
  }
  *needed = static_cast<uint32_t>(name.size() + 1);
  // The cast relies on the size < 1 test above, since a negative size would become huge. *needed
  // already holds the real length for a retry.
  if (static_cast<uint64_t>(size) < name.size() + 1) return ZVTS_BUFFER_TOO_SMALL;
  std::memcpy(out, name.c_str(), name.size() + 1);
  return ZVTS_OK;
}

uint32_t LoadTsConfig(const char* path, TsConfig* config) {
  if (config == nullptr) return ZVTS_INVALID_ARGUMENT;
  const std::string file = path != nullptr ? std::string(path) : DefaultConfigPath();
  // Returns before config is touched, so the caller's struct keeps its contents.
  if (file.empty() || !platform::PathExists(file)) return ZVTS_MISSING;
  // A file that exists but cannot be read gives the defaults, as the
  // profile reader would.
  const auto ini = platform::IniFile::Load(file);
  ReadTsConfig(ini ? *ini : platform::IniFile::Parse(""), config);
  return ZVTS_OK;
}

// Reports no errors: a missing or unreadable file, an absent key and a negative number all give 0.
uint64_t FailureLogLimitOf(const char* path) {
  const std::string file = path != nullptr ? std::string(path) : DefaultConfigPath();
  if (file.empty()) return 0;
  const auto ini = platform::IniFile::Load(file);
  if (!ini) return 0;
  const int32_t limit = ini->GetInt(kConfiguration, "Failure Log Limit", 0);
  return limit > 0 ? static_cast<uint64_t>(limit) : 0;
}

uint32_t TableEventDefaults(TsTBGlobalCfg* out) {
  if (out == nullptr) return ZVTS_INVALID_ARGUMENT;
  const TransCache* cache = CurrentTransCache();
  // out is still untouched here, unlike in GlobalOptions and CommonOptions, which store defaults
  // before this test.
  if (cache == nullptr) return ZVTS_NO_HANDLE;
  const TsConfig& c = cache->config;
  out->logOpenTableEventMode = c.logOpenTableEventMode;
  out->tableEventFlags1 = c.tableEventFlags1;
  out->tableEventFlags2 = c.tableEventFlags2;
  out->tableEventFlags3 = c.tableEventFlags3;
  out->rowEventFlags = c.rowEventFlags;
  out->eventSetting6 = c.eventSetting6;
  out->eventSetting7 = c.eventSetting7;
  // Row events carry the table id (bit 0x02) whenever tables get ids: always
  // unless the log is shared by mode 2, where only with open-table logging.
  if (c.logShareMode != 2) {
    // Changes only the caller's copy; the cache keeps the configured 0.
    if (out->logOpenTableEventMode == 0) out->logOpenTableEventMode = 1;
    out->rowEventFlags |= 0x02;
  } else if (out->logOpenTableEventMode != 0) {
    out->rowEventFlags |= 0x02;
  }
  return ZVTS_OK;
}

uint32_t GlobalOptions(TsGlobalCfg* out) {
  if (out == nullptr) return ZVTS_INVALID_ARGUMENT;
  // Set before the cache is looked up, so a caller that gets ZVTS_NO_HANDLE still finds 1 here,
  // with the other fields unchanged.
  out->readWithoutLock = 1;
  const TransCache* cache = CurrentTransCache();
  if (cache == nullptr) return ZVTS_NO_HANDLE;
  const TsConfig& c = cache->config;
  out->logShareMode = c.logShareMode;
  out->fixedWordA = c.fixedWordA;
  out->fixedWordB = c.fixedWordB;
  out->dateSuffix = c.dateSuffix;
  out->entiretyMode = c.entiretyMode;
  // ReadTsConfig sets fixedWordB to 1, so the 0 appears only for a config filled in some other
  // way.
  out->fixedSize = c.fixedWordB == 2 ? 0 : c.fixedSize;
  out->readWithoutLock = c.readWithoutLock;
  return ZVTS_OK;
}

uint32_t CommonOptions(TsCommonCfg* out) {
  if (out == nullptr) return ZVTS_INVALID_ARGUMENT;
  // These defaults stand when there is no cache. readWithoutLock is 0 here but 1 in GlobalOptions,
  // so the two cannot share one set of defaults.
  out->readWithoutLock = 0;
  out->enableDatFileMapping = 0;
  out->datFileMappingSize = 1048576;
  const TransCache* cache = CurrentTransCache();
  if (cache == nullptr) return ZVTS_NO_HANDLE;
  out->readWithoutLock = cache->config.readWithoutLock;
  out->enableDatFileMapping = cache->config.enableDatFileMapping;
  out->datFileMappingSize = cache->config.datFileMappingSize;
  return ZVTS_OK;
}

}  // namespace zv::trans
