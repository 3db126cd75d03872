// The outside logon check and the lock that serializes it per user.
//
// CheckLogon asks the logon checker the host installed. With none installed
// it fails closed: it returns NoChecker, which is neither LoggedOn nor
// NotChecked, so nobody logs on and nobody retries.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "zv/platform/export.h"

namespace Zentrova::Security::Cryptography {

enum class LogonStatus : int32_t {
  Failed = 0,
  LoggedOn = 1,
  NotChecked = 2,
  NoChecker = 3,  // no logon checker is installed
};

enum class LogonType : int32_t {
  Interactive = 1,
  Database = 2,  // a user opening the database; the security manager's checks
};

using LogonChecker = std::function<LogonStatus(std::string_view name, std::string_view password, LogonType type)>;

class ZV_EXPORT ZvSecurity {
 public:
  ZvSecurity() = delete;

  // The installed checker's answer; NoChecker when none is installed.
  // Whatever the checker throws reaches the caller.
  static LogonStatus CheckLogon(std::string_view name, std::string_view password, LogonType type);

  // Installs the host's checker (an empty function removes it). Safe to call
  // while other threads check; a check already running keeps the checker it
  // started with.
  static void SetLogonChecker(LogonChecker checker);
};

// A mutual-exclusion lock in the manner of a monitor: the holding thread may
// enter again (each Enter needs its Exit), Enter may time out, and Exit by a
// thread that does not hold it returns false and changes nothing.
class ZV_EXPORT ZvLock {
 public:
  static constexpr int32_t kInfinite = -1;

  ZvLock();
  ~ZvLock();
  ZvLock(const ZvLock&) = delete;
  ZvLock& operator=(const ZvLock&) = delete;

  // Waits at most millisecondsTimeout (kInfinite: without end; 0: not at
  // all); true when the calling thread now holds the lock.
  bool Enter(int32_t millisecondsTimeout = kInfinite);
  bool Exit();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id owner_;
  uint32_t depth_ = 0;
};

}  // namespace Zentrova::Security::Cryptography
