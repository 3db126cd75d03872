// Asks the system, from a descriptor of its own, whether a byte range of a
// file is locked by some other open: what another process would find.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace zv::platform::testing {

// Whether an exclusive lock of [offset, offset + length) would conflict with
// a lock held through any other open of the file, asked without waiting.
inline bool LockedElsewhere(const std::string& path, uint64_t offset, uint64_t length) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = static_cast<off_t>(offset);
  probe.l_len = static_cast<off_t>(length);
  const int rc = ::fcntl(fd, F_OFD_GETLK, &probe);
  ::close(fd);
  return rc == 0 && probe.l_type != F_UNLCK;
}

}  // namespace zv::platform::testing
