/*
 * Keeps one logon checker for the process, which SetLogonChecker replaces and CheckLogon calls.
 * The mutex guards only the pointer: CheckLogon copies it under the lock and runs the checker
 * outside, so a checker may itself call SetLogonChecker. The copy also keeps a replaced checker
 * alive until running calls end.
 */
#include <memory>
#include <mutex>

#include "Zentrova/Security/Cryptography/ZvSecurity.h"

namespace Zentrova::Security::Cryptography {
namespace {

struct InstalledChecker {
  std::mutex mutex;
  std::shared_ptr<const LogonChecker> checker;
};

// Never destroyed: a host may check logons from its static destructors.
InstalledChecker& Installed() {
  static InstalledChecker* const installed = new InstalledChecker();
  return *installed;
}

}  // namespace

LogonStatus ZvSecurity::CheckLogon(std::string_view name, std::string_view password, LogonType type) {
  std::shared_ptr<const LogonChecker> checker;
  {
    std::lock_guard<std::mutex> hold(Installed().mutex);
    checker = Installed().checker;
  }
  if (checker == nullptr) return LogonStatus::NoChecker;
  return (*checker)(name, password, type);
}

void ZvSecurity::SetLogonChecker(LogonChecker checker) {
  std::shared_ptr<const LogonChecker> installed;
  // An empty function leaves the pointer null, which removes the checker and makes CheckLogon
  // answer NoChecker.
  if (checker) installed = std::make_shared<const LogonChecker>(std::move(checker));
  std::lock_guard<std::mutex> hold(Installed().mutex);
  Installed().checker = std::move(installed);
}

}  // namespace Zentrova::Security::Cryptography
