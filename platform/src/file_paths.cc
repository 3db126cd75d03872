// Services on paths rather than on open files: links, identities, renames
// and directory syncs, each through the call table.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "file_sys.h"
#include "zv/platform/file.h"
#include "zv/platform/win_error.h"

namespace zv::platform {

// Lstat looks at the link itself, so a dangling link still counts. A failed lookup gives false.
bool IsSymbolicLink(const std::string& path) {
  struct stat info;
  return !path.empty() && sys::Lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

uint32_t ResolvePath(const std::string& path, std::string* resolved) {
  if (path.empty()) return win_error::kInvalidParameter;
  // With a null buffer realpath allocates the result by malloc, hence the free as deleter. Each
  // part of the path must exist.
  const std::unique_ptr<char, decltype(&std::free)> absolute(sys::Realpath(path.c_str(), nullptr), &std::free);
  if (absolute == nullptr) return win_error::FromOpenErrno(errno, path);
  *resolved = absolute.get();
  return win_error::kSuccess;
}

// Stat follows links, so a link and its target give the same identity, comparable with that of an
// open File.
uint32_t PathIdentity(const std::string& path, FileIdentity* identity) {
  struct stat info;
  if (path.empty()) return win_error::kInvalidParameter;
  if (sys::Stat(path.c_str(), &info) != 0) return win_error::FromOpenErrno(errno, path);
  identity->device = static_cast<uint64_t>(info.st_dev);
  identity->inode = static_cast<uint64_t>(info.st_ino);
  return win_error::kSuccess;
}

// An existing target is replaced in one step. A move to another file system fails, as nothing is
// copied.
uint32_t RenameFile(const std::string& from, const std::string& to) {
  return sys::Rename(from.c_str(), to.c_str()) == 0 ? win_error::kSuccess : win_error::FromErrno(errno);
}

// Makes earlier renames, creations and removals in this directory durable.
uint32_t SyncDirectory(const std::string& directory) {
  const int fd = sys::Open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return win_error::FromOpenErrno(errno, directory);
  int rc;
  do {
    rc = sys::Fsync(fd);
  } while (rc != 0 && errno == EINTR);
  // The code is taken before Close, which may change errno.
  const uint32_t result = rc == 0 ? win_error::kSuccess : win_error::FromErrno(errno);
  sys::Close(fd);
  return result;
}

}  // namespace zv::platform
