#include <chrono>

#include "Zentrova/Security/Cryptography/ZvSecurity.h"

namespace Zentrova::Security::Cryptography {

ZvLock::ZvLock() = default;
ZvLock::~ZvLock() = default;

bool ZvLock::Enter(int32_t millisecondsTimeout) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> hold(mutex_);
  if (depth_ > 0 && owner_ == self) {
    ++depth_;
    return true;
  }
  const auto free = [this] { return depth_ == 0; };
  if (millisecondsTimeout < 0) {
    released_.wait(hold, free);
  } else if (!released_.wait_for(hold, std::chrono::milliseconds(millisecondsTimeout), free)) {
    return false;
  }
  owner_ = self;
  depth_ = 1;
  return true;
}

bool ZvLock::Exit() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
  if (--depth_ == 0) {
    owner_ = std::thread::id();
    // Notified while the mutex is held: a waiter that then destroys the
    // lock cannot do so before this thread is done with it.
    released_.notify_one();
  }
  return true;
}

}  // namespace Zentrova::Security::Cryptography
