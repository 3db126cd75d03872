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

// One thread inside SetLogonStatus, for the length of the call.
class SecurityUser::Caller {
 public:
  explicit Caller(SecurityUser& user) : user_(user) {
    std::lock_guard<std::mutex> hold(user_.callersMutex_);
    ++user_.callers_;
  }
  ~Caller() {
    std::lock_guard<std::mutex> hold(user_.callersMutex_);
    // Notified under the mutex: the destructor, once woken, cannot destroy
    // the condition before this thread is done with it.
    if (--user_.callers_ == 0) user_.callersLeft_.notify_all();
  }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

 private:
  SecurityUser& user_;
};

SecurityUser::SecurityUser(const Cryptography::UserConfig& logonInfo) : logonInfo_(logonInfo) {}

SecurityUser::~SecurityUser() {
  // Threads still checking this user, or waiting to, finish before the user
  // and its lock go away.
  std::unique_lock<std::mutex> hold(callersMutex_);
  callersLeft_.wait(hold, [this] { return callers_ == 0; });
  status_.store(LogonStatus::NotChecked, std::memory_order_release);
  Cryptography::WipeSecrets(logonInfo_);
}

LogonStatus SecurityUser::SetLogonStatus() {
  const Caller caller(*this);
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
