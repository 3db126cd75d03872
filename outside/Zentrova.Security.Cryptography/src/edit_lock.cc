/*
 * Guards an edit of a file with an exclusive lock on an open handle to it. Acquire resolves the
 * path, opens the file, waits for the lock until a deadline and then checks that the path still
 * names the file it locked; if not, it starts over with the file that is there now. On success
 * held_ keeps the open file and target_ its resolved path, until Release drops both.
 */
#include "Zentrova/Security/Cryptography/EditLock.h"

#include <algorithm>
#include <chrono>

#include "zv/platform/file.h"
#include "zv/platform/sync.h"
#include "zv/platform/win_error.h"

namespace Zentrova::Security::Cryptography {

namespace platform = zv::platform;
namespace win_error = zv::platform::win_error;

struct EditLock::Held {
  platform::File file;
};

EditLock::EditLock() = default;
EditLock::~EditLock() = default;

namespace {

std::string Duration(uint32_t milliseconds) {
  if (milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " s";
  return std::to_string(milliseconds) + " ms";
}

bool Refuse(std::string* error, std::string message) {
  *error = std::move(message);
  return false;
}

}  // namespace

bool EditLock::Acquire(const std::string& filePath, uint32_t waitMilliseconds, std::string* error) {
  // Comes before anything can fail, so a refused Acquire leaves this object holding nothing, not
  // its earlier lock.
  Release();
  std::string target;
  if (const uint32_t resolved = platform::ResolvePath(filePath, &target); resolved != win_error::kSuccess)
    return Refuse(error, win_error::Describe(resolved));
  // Set once, outside the loop, so a retry gets only what is left of the caller's time.
  const auto deadline = platform::DeadlineAfterMs(waitMilliseconds);
  for (;;) {
    auto held = std::make_unique<Held>();
    if (const uint32_t opened = platform::File::OpenForReading(target, &held->file); opened != win_error::kSuccess)
      return Refuse(error, win_error::Describe(opened));
    // Rounded up, so 0.4 ms left waits 1 ms and not 0. Past the deadline the count is negative,
    // and max makes it 0 before the unsigned cast.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - platform::MonotonicClock::now());
    const uint32_t taken = held->file.TakeShare(platform::ShareMode::kExclusive,
                                                static_cast<uint32_t>(std::max<int64_t>(left.count(), 0)));
    if (taken == win_error::kSharingViolation)
      return Refuse(error, "another edit still holds it after " + Duration(waitMilliseconds));
    if (taken != win_error::kSuccess) return Refuse(error, win_error::Describe(taken));
    // The file held must still be the one at the path: an edit that held it
    // before may have replaced it while this one waited.
    platform::FileIdentity mine, named;
    const uint32_t identified = held->file.Identity(&mine);
    if (identified != win_error::kSuccess) return Refuse(error, win_error::Describe(identified));
    const uint32_t looked_up = platform::PathIdentity(target, &named);
    if (looked_up == win_error::kSuccess && mine == named) {
      held_ = std::move(held);
      target_ = std::move(target);
      return true;
    }
    // A missing file goes round again: the next open finds a new one or reports the failure.
    if (looked_up != win_error::kSuccess && looked_up != win_error::kFileNotFound)
      return Refuse(error, win_error::Describe(looked_up));
  }
}

void EditLock::Release() {
  held_.reset();
  target_.clear();
}

}  // namespace Zentrova::Security::Cryptography
