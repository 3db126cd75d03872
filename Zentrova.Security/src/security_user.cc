#include "Zentrova/Security/SecurityUser.h"

namespace Zentrova::Security {

using Cryptography::LogonStatus;

namespace {

// Leaves the lock on every way out, a throwing check included.
class HeldLock {
 public:
  explicit HeldLock(Cryptography::ZvLock& lock) : lock_(lock) {}
  ~HeldLock() { lock_.Exit(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  Cryptography::ZvLock& lock_;
};

}  // namespace

SecurityUser::SecurityUser(const Cryptography::UserConfig& logonInfo) : logonInfo_(logonInfo) {}

SecurityUser::~SecurityUser() {
  // A thread still checking this user finishes before the user goes away.
  lock_.Enter(Cryptography::ZvLock::kInfinite);
  status_.store(LogonStatus::NotChecked, std::memory_order_release);
  lock_.Exit();
  Cryptography::WipeSecrets(logonInfo_);
}

LogonStatus SecurityUser::SetLogonStatus() {
  LogonStatus status = UserLogonStatus();
  if (!lock_.Enter(kLogonWaitMilliseconds)) return status;
  HeldLock held(lock_);
  // Read again under the lock: another thread may have checked meanwhile,
  // and the outside check must not run twice.
  status = UserLogonStatus();
  if (status == LogonStatus::NotChecked) {
    status = Cryptography::ZvSecurity::CheckLogon(logonInfo_.Name.value_or(std::string()),
                                                  logonInfo_.Password.value_or(std::string()),
                                                  Cryptography::LogonType::Database);
    status_.store(status, std::memory_order_release);
  }
  return status;
}

}  // namespace Zentrova::Security
