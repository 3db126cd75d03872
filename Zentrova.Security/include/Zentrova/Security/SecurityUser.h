// A registered user: the configuration it was registered with and the cached
// result of its outside logon check, which runs once per user at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "Zentrova/Security/Cryptography/SecurityConfig.h"
#include "Zentrova/Security/Cryptography/ZvSecurity.h"
#include "zv/platform/export.h"

namespace Zentrova::Security {

class ZV_EXPORT SecurityUser {
 public:
  // How long SetLogonStatus waits for another thread's check of this user.
  static constexpr int32_t kLogonWaitMilliseconds = 30'000;

  // Keeps a copy of logonInfo (its password wiped when the user goes).
  explicit SecurityUser(const Cryptography::UserConfig& logonInfo);
  // Waits until no thread is inside SetLogonStatus: neither the one running
  // the check nor those still waiting to enter it.
  ~SecurityUser();
  SecurityUser(const SecurityUser&) = delete;
  SecurityUser& operator=(const SecurityUser&) = delete;

  const Cryptography::UserConfig& LogonInfo() const { return logonInfo_; }
  // NotChecked until a check has run.
  Cryptography::LogonStatus UserLogonStatus() const { return status_.load(std::memory_order_acquire); }

  // Under the user's lock: when the status is still NotChecked, runs
  // ZvSecurity::CheckLogon (logon type Database) and caches its answer.
  // Returns the status; the cached one when the lock could not be entered
  // in time. What the check throws reaches the caller, and the lock is left.
  Cryptography::LogonStatus SetLogonStatus();

 private:
  class Caller;

  Cryptography::UserConfig logonInfo_;
  std::atomic<Cryptography::LogonStatus> status_{Cryptography::LogonStatus::NotChecked};
  Cryptography::ZvLock lock_;
  // The threads inside SetLogonStatus, counted from before they wait for
  // lock_ until they are done with it; the destructor waits for none.
  std::mutex callersMutex_;
  std::condition_variable callersLeft_;
  int callers_ = 0;
};

}  // namespace Zentrova::Security
