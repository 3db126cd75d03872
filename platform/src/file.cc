#include "zv/platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "file_lock.h"
#include "file_sys.h"
#include "zv/platform/win_error.h"

namespace zv::platform {
namespace {

constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);

uint32_t TakeShareLock(int fd, ShareMode share) {
  const int operation = (share == ShareMode::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int rc;
  do {
    rc = sys::Flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return win_error::kSuccess;
  if (errno == EWOULDBLOCK) return win_error::kSharingViolation;
  return win_error::FromErrno(errno);
}

// Opens `path` with `flags` and the share-mode flock; the descriptor in *fd.
uint32_t OpenShared(const std::string& path, int flags, ShareMode share, bool path_is_link, int* fd) {
  const int opened = sys::Open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (opened < 0) return path_is_link ? win_error::FromErrno(errno) : win_error::FromOpenErrno(errno, path);
  const uint32_t shared = TakeShareLock(opened, share);
  if (shared != win_error::kSuccess) {
    sys::Close(opened);
    return shared;
  }
  *fd = opened;
  return win_error::kSuccess;
}

std::string DescriptorLink(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

File::File() = default;
File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(other.fd_), locks_(std::move(other.locks_)) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    locks_ = std::move(other.locks_);
    other.fd_ = -1;
  }
  return *this;
}

uint32_t File::Open(const std::string& path, OpenDisposition disposition, ShareMode share, File* out,
                    Access access) {
  if (out == nullptr || path.empty()) return win_error::kInvalidParameter;
  const int flags = (disposition == OpenDisposition::kOpenOrCreate ? O_CREAT : 0) |
                    (access == Access::kReadOnly ? O_RDONLY : O_RDWR);
  int fd = -1;
  const uint32_t result = OpenShared(path, flags, share, false, &fd);
  if (result != win_error::kSuccess) return result;
  File opened;
  opened.fd_ = fd;
  opened.locks_ = std::make_unique<FileLockTable>();
  *out = std::move(opened);
  return win_error::kSuccess;
}

uint32_t File::Reopen(ShareMode share, File* out) const {
  if (out == nullptr) return win_error::kInvalidParameter;
  if (fd_ < 0) return win_error::kInvalidHandle;
  int fd = -1;
  const uint32_t result = OpenShared(DescriptorLink(fd_), O_RDWR, share, true, &fd);
  if (result != win_error::kSuccess) return result;
  File opened;
  opened.fd_ = fd;
  opened.locks_ = std::make_unique<FileLockTable>();
  *out = std::move(opened);
  return win_error::kSuccess;
}

uint32_t File::ReadAt(uint64_t offset, void* buffer, size_t n, size_t* transferred) {
  size_t done = 0;
  uint32_t result = win_error::kSuccess;
  if (fd_ < 0) {
    result = win_error::kInvalidHandle;
  } else if (offset > kMaxOffset || n > kMaxOffset - offset) {
    result = win_error::kInvalidParameter;
  } else {
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (done < n) {
      const ssize_t got = sys::Pread(fd_, bytes + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        result = win_error::FromErrno(errno);
        break;
      }
      if (got == 0) break;  // end of file
      done += static_cast<size_t>(got);
    }
  }
  if (transferred != nullptr) *transferred = done;
  return result;
}

uint32_t File::WriteAt(uint64_t offset, const void* buffer, size_t n, size_t* transferred) {
  size_t done = 0;
  uint32_t result = win_error::kSuccess;
  if (fd_ < 0) {
    result = win_error::kInvalidHandle;
  } else if (offset > kMaxOffset || n > kMaxOffset - offset) {
    result = win_error::kInvalidParameter;
  } else {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (done < n) {
      const ssize_t put = sys::Pwrite(fd_, bytes + done, n - done, static_cast<off_t>(offset + done));
      if (put < 0) {
        if (errno == EINTR) continue;
        result = win_error::FromErrno(errno);
        break;
      }
      if (put == 0) {  // no progress: the device takes no more
        result = win_error::kDiskFull;
        break;
      }
      done += static_cast<size_t>(put);
    }
  }
  if (transferred != nullptr) *transferred = done;
  return result;
}

// The end of the file through lseek, which is cheaper than fstat; every
// transfer is positional, so the descriptor's own offset means nothing.
uint32_t File::Size(uint64_t* size) const {
  if (fd_ < 0) return win_error::kInvalidHandle;
  const off_t end = sys::SeekEnd(fd_);
  if (end < 0) return win_error::FromErrno(errno);
  *size = static_cast<uint64_t>(end);
  return win_error::kSuccess;
}

uint32_t File::Identity(FileIdentity* identity) const {
  if (fd_ < 0) return win_error::kInvalidHandle;
  struct stat info;
  if (sys::Fstat(fd_, &info) != 0) return win_error::FromErrno(errno);
  identity->device = static_cast<uint64_t>(info.st_dev);
  identity->inode = static_cast<uint64_t>(info.st_ino);
  return win_error::kSuccess;
}

uint32_t File::Truncate(uint64_t length) {
  if (fd_ < 0) return win_error::kInvalidHandle;
  if (length > kMaxOffset) return win_error::kInvalidParameter;
  int rc;
  do {
    rc = sys::Ftruncate(fd_, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? win_error::kSuccess : win_error::FromErrno(errno);
}

uint32_t File::Sync() {
  if (fd_ < 0) return win_error::kInvalidHandle;
  int rc;
  do {
    rc = sys::Fsync(fd_);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? win_error::kSuccess : win_error::FromErrno(errno);
}

uint32_t File::Close() {
  if (fd_ < 0) return win_error::kSuccess;
  const int fd = fd_;
  fd_ = -1;
  locks_.reset();
  // The descriptor is released even when close reports an error, so it is
  // never closed twice (a retry could close another file's descriptor).
  return sys::Close(fd) == 0 ? win_error::kSuccess : win_error::FromErrno(errno);
}

uint32_t File::Lock(uint64_t offset, uint64_t length, LockKind kind) {
  if (fd_ < 0) return win_error::kInvalidHandle;
  return locks_->Lock(fd_, offset, length, kind);
}

uint32_t File::Unlock(uint64_t offset, uint64_t length) {
  if (fd_ < 0) return win_error::kInvalidHandle;
  return locks_->Unlock(fd_, offset, length);
}

bool File::HoldsLock(uint64_t offset, uint64_t length, LockKind kind) const {
  return fd_ >= 0 && locks_->IsHeld(offset, length, kind);
}

bool PathExists(const std::string& path) {
  struct stat info;
  return !path.empty() && sys::Stat(path.c_str(), &info) == 0;
}

uint32_t SyncDirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = sys::Open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return win_error::FromErrno(errno);
  int rc;
  do {
    rc = sys::Fsync(fd);
  } while (rc != 0 && errno == EINTR);
  const uint32_t result = rc == 0 ? win_error::kSuccess : win_error::FromErrno(errno);
  sys::Close(fd);
  return result;
}

uint32_t RemoveFile(const std::string& path) {
  return sys::Unlink(path.c_str()) == 0 ? 0 : win_error::FromErrno(errno);
}

// ---- SharedMapping -------------------------------------------------------------

SharedMapping::~SharedMapping() { Unmap(); }

SharedMapping::SharedMapping(SharedMapping&& other) noexcept
    : data_(other.data_), length_(other.length_), file_size_(other.file_size_) {
  other.data_ = nullptr;
  other.length_ = 0;
}

SharedMapping& SharedMapping::operator=(SharedMapping&& other) noexcept {
  if (this != &other) {
    Unmap();
    data_ = other.data_;
    length_ = other.length_;
    file_size_ = other.file_size_;
    other.data_ = nullptr;
    other.length_ = 0;
  }
  return *this;
}

uint32_t SharedMapping::Create(const File& file, size_t length, SharedMapping* out) {
  if (out == nullptr || length == 0) return win_error::kInvalidParameter;
  if (!file.is_open()) return win_error::kInvalidHandle;
  const int fd = sys::Open(DescriptorLink(file.descriptor()).c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return win_error::FromErrno(errno);
  uint32_t result = win_error::kSuccess;
  struct stat info;
  void* view = MAP_FAILED;
  if (sys::Fstat(fd, &info) != 0) {
    result = win_error::FromErrno(errno);
  } else if (info.st_size == 0) {
    result = win_error::kFileInvalid;  // mapping would have to grow the file
  } else {
    view = sys::Mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) result = win_error::FromErrno(errno);
  }
  sys::Close(fd);  // the mapping keeps the file open by itself
  if (result != win_error::kSuccess) return result;
  SharedMapping mapping;
  mapping.data_ = static_cast<uint8_t*>(view);
  mapping.length_ = length;
  mapping.file_size_ = static_cast<uint64_t>(info.st_size);
  *out = std::move(mapping);
  return win_error::kSuccess;
}

uint32_t SharedMapping::Flush() {
  if (data_ == nullptr) return win_error::kInvalidHandle;
  return sys::Msync(data_, length_, MS_SYNC) == 0 ? win_error::kSuccess : win_error::FromErrno(errno);
}

uint32_t SharedMapping::Unmap() {
  if (data_ == nullptr) return win_error::kSuccess;
  void* view = data_;
  data_ = nullptr;
  const size_t length = length_;
  length_ = 0;
  return sys::Munmap(view, length) == 0 ? win_error::kSuccess : win_error::FromErrno(errno);
}

}  // namespace zv::platform
