#include "Zentrova/Security/SecurityManager.h"

#include <openssl/crypto.h>

#include "Zentrova/Security/Cryptography/EncryptReadWriter.h"
#include "user_name.h"
#include "zv/managed/path.h"

namespace Zentrova::Security {

using Cryptography::DataConfig;
using Cryptography::DataEncryptHeader;
using Cryptography::EncryptReadWriter;
using Cryptography::LogonStatus;
using Cryptography::SecurityConfig;
using Cryptography::SecurityOptions;
using Cryptography::UserConfig;
using Cryptography::UserMode;

std::string UserNameKey(std::string_view name) { return detail::LowerUserName(name); }

namespace {

constexpr char kDebugToolsName[] = "ZvDebugTools";

// Equal texts, compared in time that does not depend on where they differ.
// An absent password matches nothing, not even another absent one.
bool SamePassword(const OptionalText& stored, const OptionalText& given) {
  // The sizes must match first, because the comparison reads stored->size() bytes from both texts.
  if (!stored || !given || stored->size() != given->size()) return false;
  return CRYPTO_memcmp(stored->data(), given->data(), stored->size()) == 0;
}

}  // namespace

const char* const SecurityManager::debugToolsName = kDebugToolsName;

SecurityManager::SecurityManager(std::string filePath)
    : SecurityManager(std::move(filePath), SecuritySettings::FromEnvironment()) {}

SecurityManager::SecurityManager(std::string filePath, SecuritySettings settings)
    : filePath_(std::move(filePath)), settings_(std::move(settings)) {
  SetConfig(std::nullopt);
}

SecurityManager::~SecurityManager() { Close(); }

ZvAccess SecurityManager::Open(const OptionalText& userName, const OptionalText& password) {
  if (!zv::managed::FileExists(filePath_)) return ZvAccess::FileNotFound;
  if (!settings_.Identity) return ZvAccess::OpenFailed;
  EncryptReadWriter reader(filePath_);  // closed on every way out
  if (!reader.Open(*settings_.Identity)) return ZvAccess::OpenFailed;
  DataEncryptHeader header;
  DataConfig config;
  const Cryptography::WipeOnExit wipe(config);  // the users' passwords and the keys, once copied
  if (!reader.Read(header, config)) return ZvAccess::OpenFailed;

  for (const UserConfig& user : config.UserList) {
    if (user.Mode == UserMode::Registered) AddUser(user);
  }
  SetConfig(config.Security);
  if (enableSecurity_) {
    const ZvAccess result = (!userName || !password) ? ZvAccess::CredentialsRequired : CheckSecurity(userName, password);
    if (result != ZvAccess::Granted) {
      SetConfig(std::nullopt);
      users_.clear();
      return result;
    }
  }
  fileLastModified_ = header.LastModifiedTime;
  encryptors_.SetEncryption(config.AlgorithmList);
  return ZvAccess::Granted;
}

// Pointers obtained from GetUser and GetEncryptor are invalid afterwards. Destroying a user waits
// for a logon check still running on it, so this call can block.
void SecurityManager::Close() {
  encryptors_.Clear();
  users_.clear();
  enableSecurity_ = false;
  SetConfig(std::nullopt);
}

bool SecurityManager::ReOpen() {
  if (!settings_.Identity) return false;
  EncryptReadWriter reader(filePath_);
  if (!reader.Open(*settings_.Identity)) return false;
  DataEncryptHeader header;
  DataConfig config;
  const Cryptography::WipeOnExit wipe(config);
  if (!reader.Read(header, config)) return false;
  SetConfig(config.Security);
  return true;
}

bool SecurityManager::AddUser(const UserConfig& logonInfo) {
  if (!logonInfo.Name) return false;
  std::string key = detail::LowerUserName(*logonInfo.Name);
  if (users_.contains(key)) return false;
  users_.emplace(std::move(key), std::make_unique<SecurityUser>(logonInfo));
  return true;
}

// The manager keeps ownership: the pointer is valid until the user is deleted, Close runs or an
// Open is refused.
SecurityUser* SecurityManager::GetUser(const OptionalText& userName) const {
  if (!userName) return nullptr;
  const auto found = users_.find(detail::LowerUserName(*userName));
  return found == users_.end() ? nullptr : found->second.get();
}

bool SecurityManager::DeleteUser(const OptionalText& userName) {
  if (!userName) return false;
  return users_.erase(detail::LowerUserName(*userName)) == 1;
}

void SecurityManager::SetConfig(const std::optional<SecurityConfig>& config) {
  config_ = config;
  // Options of 0 count as security disabled, the same as no configuration, though config_ still
  // holds them. Any other value enables security, and debug access then depends on its own bit.
  if (config_ && config_->Options != 0) {
    enableSecurity_ = true;
    allowDebugAccess_ = SecurityOptions::IsChecked(config_->Options, SecurityOptions::AllowDebugToolsAccess);
  } else {
    enableSecurity_ = false;
    allowDebugAccess_ = true;
  }
}

void SecurityManager::AddDefaultUser() {
  if (!settings_.DebugToolsPassword || GetUser(std::string(debugToolsName)) != nullptr) return;
  UserConfig account{std::string(debugToolsName), settings_.DebugToolsPassword, UserMode::DebugTools};
  AddUser(account);
  Cryptography::WipeSecrets(account);
}

bool SecurityManager::IsDebugToolsAccount(const OptionalText& userName) const {
  if (!userName) return false;
  static const std::string kKey = detail::LowerUserName(kDebugToolsName);
  if (detail::LowerUserName(*userName) == kKey) return true;
  const SecurityUser* user = GetUser(userName);
  return user != nullptr && user->LogonInfo().Mode == UserMode::DebugTools;
}

ZvAccess SecurityManager::CheckSecurity(const OptionalText& userName, const OptionalText& password) {
  SecurityUser* user = GetUser(userName);
  if (user == nullptr) return ZvAccess::InvalidUser;
  // While the option is off the debug-tools account logs on nowhere (Open,
  // the high rule), whatever its password.
  if (!allowDebugAccess_ && IsDebugToolsAccount(userName)) return ZvAccess::Denied;
  if (!SamePassword(user->LogonInfo().Password, password)) return ZvAccess::InvalidUser;
  LogonStatus status = user->UserLogonStatus();
  if (status == LogonStatus::NotChecked) status = user->SetLogonStatus();
  return status == LogonStatus::LoggedOn ? ZvAccess::Granted : ZvAccess::Denied;
}

// Compares only with the registered password, without the outside logon check of CheckSecurity,
// and tells a wrong password apart from an unknown user.
ZvAccess SecurityManager::IsValidUser(const OptionalText& userName, const OptionalText& password) const {
  const SecurityUser* user = GetUser(userName);
  if (user == nullptr) return ZvAccess::InvalidUser;
  return SamePassword(user->LogonInfo().Password, password) ? ZvAccess::Granted : ZvAccess::WrongPassword;
}

ZvAccess SecurityManager::SetUserRight(const UserRightInfo& requireRight, UserSecurity& userSecurity) {
  switch (requireRight.Right) {
    case AccessRight::None:
      return DefaultRule(requireRight, userSecurity);
    case AccessRight::Grade0:
      // Dropping to Grade0 needs no credentials. MiddleRule then refuses to raise the session
      // under an ordinary name, so a way back up is HighRule with valid credentials.
      userSecurity.AssignedRight().Right = AccessRight::Grade0;
      return ZvAccess::Granted;
    case AccessRight::Grade1:
    case AccessRight::Grade2:
      return MiddleRule(requireRight, userSecurity);
    case AccessRight::Grade3:
    case AccessRight::Grade4:
      return HighRule(requireRight, userSecurity);
  }
  return ZvAccess::WrongPassword;  // a right value no rule handles
}

ZvAccess SecurityManager::DefaultRule(const UserRightInfo& requireRight, UserSecurity& userSecurity) const {
  if (!IsDebugToolsAccount(requireRight.Name)) return ZvAccess::Granted;
  if (!allowDebugAccess_) {
    userSecurity.AssignedRight().Right = AccessRight::Grade0;
  } else if (IsValidUser(requireRight.Name, requireRight.Password) == ZvAccess::Granted) {
    userSecurity.IsDebugTools = true;
  }
  return ZvAccess::Granted;
}

ZvAccess SecurityManager::MiddleRule(const UserRightInfo& requireRight, UserSecurity& userSecurity) const {
  if (IsDebugToolsAccount(requireRight.Name)) {
    if (!allowDebugAccess_) return ZvAccess::Denied;
    if (!userSecurity.IsDebugTools) {
      const ZvAccess valid = IsValidUser(requireRight.Name, requireRight.Password);
      if (valid != ZvAccess::Granted) return valid;
    }
    UserRightInfo& right = userSecurity.AssignedRight();
    userSecurity.IsDebugTools = true;
    right.Right = requireRight.Right;
    return ZvAccess::Granted;
  }
  UserRightInfo& right = userSecurity.AssignedRight();
  if (right.Right == AccessRight::Grade0) return ZvAccess::Denied;
  if (requireRight.Right == AccessRight::Grade2 && right.Right == AccessRight::Grade1) return ZvAccess::Denied;
  right.Right = requireRight.Right;
  return ZvAccess::Granted;
}

ZvAccess SecurityManager::HighRule(const UserRightInfo& requireRight, UserSecurity& userSecurity) {
  // Credentials are checked on each request, whatever right the session holds now. A refusal
  // leaves userSecurity untouched; a grant records the right and the name but not the password.
  const ZvAccess result = CheckSecurity(requireRight.Name, requireRight.Password);
  if (result == ZvAccess::Granted) {
    UserRightInfo& right = userSecurity.AssignedRight();
    right.Right = requireRight.Right;
    right.Name = requireRight.Name;
  }
  return result;
}

std::string SecurityManager::OptionsText() const {
  if (!enableSecurity_) return "Disable";
  std::string names;
  if (config_ && SecurityOptions::IsChecked(config_->Options, SecurityOptions::AllowDebugToolsAccess))
    names += "AllowDebugToolsAccess|";
  // "None" means security is enabled but the one option named here is not set, unlike "Disable"
  // above.
  if (names.empty()) return "None";
  names.pop_back();
  return names;
}

SecurityInfo SecurityManager::GetSecurityInfo() const {
  SecurityInfo info;
  info.Options = OptionsText();
  info.FileLastModifiedDate = fileLastModified_;
  for (const auto& [key, user] : users_) {
    info.RegisteredUsers.push_back(
        std::make_unique<SecurityUser>(UserConfig{user->LogonInfo().Name, std::nullopt, user->LogonInfo().Mode}));
  }
  info.Encryptors = encryptors_.GetAll();
  return info;
}

}  // namespace Zentrova::Security
