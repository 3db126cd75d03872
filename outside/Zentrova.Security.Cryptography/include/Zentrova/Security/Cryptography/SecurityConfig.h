// The content of the security file: users, security options and the
// configured ciphers, and the file's header values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Zentrova/Security/Cryptography/AlgorithmID.h"
#include "zv/managed/date_time.h"
#include "zv/platform/export.h"

namespace Zentrova::Security::Cryptography {

enum class UserMode : int32_t {
  DebugTools = 0,  // the debug-tools account
  Registered = 1,  // a user the security manager registers
};

struct UserConfig {
  std::optional<std::string> Name;
  std::optional<std::string> Password;
  UserMode Mode = UserMode::Registered;
};

struct DataEncryptConfig {
  std::string ID;
  AlgorithmID AlgoID = AlgorithmID::None;
  std::vector<uint8_t> Key;
  std::vector<uint8_t> IV;
  bool IsHistory = false;  // an old cipher kept for reading old data only
};

struct SecurityConfig {
  int32_t Options = 0;  // 0: security disabled; otherwise SecurityOptions flags
  friend bool operator==(const SecurityConfig&, const SecurityConfig&) = default;
};

class ZV_EXPORT SecurityOptions {
 public:
  SecurityOptions() = delete;
  static constexpr int32_t Enabled = 1;               // security is on
  static constexpr int32_t AllowDebugToolsAccess = 2;  // the debug-tools account may log on

  // True when flag's bits are set in options.
  static bool IsChecked(int32_t options, int32_t flag) { return flag != 0 && (options & flag) == flag; }
};

struct DataConfig {
  std::vector<UserConfig> UserList;
  SecurityConfig Security;
  std::vector<DataEncryptConfig> AlgorithmList;
};

struct DataEncryptHeader {
  zv::managed::DateTime LastModifiedTime;  // when the file was last written
};

// Stand-in extras, for the managed libraries and the tools: the secrets of a
// record (passwords, keys, IVs) overwritten with zeros and emptied, before a
// record that held them is dropped. The records are plain structures, so
// whoever decodes or copies one wipes it.
ZV_EXPORT void WipeSecrets(UserConfig& user);
ZV_EXPORT void WipeSecrets(DataEncryptConfig& cipher);
ZV_EXPORT void WipeSecrets(DataConfig& config);

// Wipes a configuration's secrets when the scope ends, on every way out.
class WipeOnExit {
 public:
  explicit WipeOnExit(DataConfig& config) : config_(config) {}
  ~WipeOnExit() { WipeSecrets(config_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  DataConfig& config_;
};

}  // namespace Zentrova::Security::Cryptography
