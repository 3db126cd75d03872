// The security manager: loads the security file, authenticates the opening
// user, grants access rights to user security objects and keeps the
// configured encryptors.
//
// User names are looked up lower-cased, code point by code point and
// independently of the process locale; an absent name is no user. The maps
// and flags are not synchronized: Open, ReOpen, Close and user changes run
// while no access check runs. Only each user's logon check is serialized.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Zentrova/Security/Cryptography/SecurityConfig.h"
#include "Zentrova/Security/EncryptorList.h"
#include "Zentrova/Security/SecurityInfo.h"
#include "Zentrova/Security/SecuritySettings.h"
#include "Zentrova/Security/SecurityUser.h"
#include "Zentrova/Security/UserRightInfo.h"
#include "Zentrova/Security/UserSecurity.h"
#include "Zentrova/ZvAccess.h"
#include "zv/managed/date_time.h"
#include "zv/platform/export.h"

namespace Zentrova::Security {

using OptionalText = std::optional<std::string>;

// The key a user name is registered under: lower-cased code point by code
// point (Unicode simple case mapping, whatever the process locale); bytes
// that are not UTF-8 stay as they are.
ZV_EXPORT std::string UserNameKey(std::string_view name);

class ZV_EXPORT SecurityManager {
 public:
  // With the settings of the environment (SecuritySettings::FromEnvironment).
  explicit SecurityManager(std::string filePath);
  SecurityManager(std::string filePath, SecuritySettings settings);
  // Close.
  ~SecurityManager();
  SecurityManager(const SecurityManager&) = delete;
  SecurityManager& operator=(const SecurityManager&) = delete;

  const std::string& FilePath() const { return filePath_; }
  int32_t EncryptorCount() const { return encryptors_.Count(); }
  int32_t RegisteredUserCount() const { return static_cast<int32_t>(users_.size()); }
  const std::optional<Cryptography::SecurityConfig>& Config() const { return config_; }
  bool EnableSecurity() const { return enableSecurity_; }
  bool AllowDebugAccess() const { return allowDebugAccess_; }

  // Loads the file and authenticates: FileNotFound (3) when there is no
  // file; OpenFailed (-1) when it exists but cannot be opened or read;
  // otherwise Granted (0), or with security enabled CredentialsRequired
  // (10), InvalidUser (4) or Denied (8), after which nothing stays loaded.
  // A second Open adds to what the first loaded: Close first.
  ZvAccess Open(const OptionalText& userName, const OptionalText& password);
  // Removes every encryptor and user and disables security.
  void Close();
  // Re-reads only the security options.
  bool ReOpen();

  Cryptography::DataEncryptor* GetEncryptor(const OptionalText& id) const { return encryptors_.Get(id); }

  // False (nothing changed) when the name is absent or already registered.
  bool AddUser(const Cryptography::UserConfig& logonInfo);
  SecurityUser* GetUser(const OptionalText& userName) const;
  bool DeleteUser(const OptionalText& userName);
  void SetConfig(const std::optional<Cryptography::SecurityConfig>& config);
  // Registers "ZvDebugTools" (mode DebugTools) with the debug-tools password
  // setting, unless it is registered or the setting is unset.
  void AddDefaultUser();
  ZvAccess SetUserRight(const UserRightInfo& requireRight, UserSecurity& userSecurity);
  SecurityInfo GetSecurityInfo() const;

 private:
  static const char* const debugToolsName;

  // The debug-tools account: "ZvDebugTools" in any case, or a user
  // registered with the debug-tools mode under another name. While the
  // debug-tools option is off it gets no grade above Grade0 on any path.
  bool IsDebugToolsAccount(const OptionalText& userName) const;
  ZvAccess CheckSecurity(const OptionalText& userName, const OptionalText& password);
  ZvAccess IsValidUser(const OptionalText& userName, const OptionalText& password) const;
  ZvAccess DefaultRule(const UserRightInfo& requireRight, UserSecurity& userSecurity) const;
  ZvAccess MiddleRule(const UserRightInfo& requireRight, UserSecurity& userSecurity) const;
  ZvAccess HighRule(const UserRightInfo& requireRight, UserSecurity& userSecurity);
  std::string OptionsText() const;

  std::string filePath_;
  SecuritySettings settings_;
  EncryptorList encryptors_;
  std::map<std::string, std::unique_ptr<SecurityUser>> users_;
  std::optional<Cryptography::SecurityConfig> config_;
  bool enableSecurity_ = false;
  bool allowDebugAccess_ = true;
  std::optional<zv::managed::DateTime> fileLastModified_;
};

}  // namespace Zentrova::Security
