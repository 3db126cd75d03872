/*
 * Wraps descriptors in movable handles whose operations go through the call table and report
 * Windows error numbers. Most opens put a non-blocking flock on the whole file as the share mode;
 * OpenForReading takes none. A new handle gets a FileLockTable of its own for byte ranges, and fd_
 * below zero marks a closed one. Transfers name their own offsets, so threads do not disturb each
 * other through a common file position. SharedMapping opens the file a second time through its
 * /proc link, so a view stays valid after the File it came from is closed.
 */
#include "zv/platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "file_lock.h"
#include "file_sys.h"
#include "zv/platform/sync.h"
#include "zv/platform/win_error.h"

namespace zv::platform {
namespace {

constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);

// Takes or converts the flock without waiting; a conflict gives 32. An flock belongs to the open
// file description, so two opens within one process conflict just as two processes do.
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
  // For a /proc/self/fd link the plain errno mapping is used, since FromOpenErrno would judge the
  // link's directory, which says nothing about the file's own.
  if (opened < 0) return path_is_link ? win_error::FromErrno(errno) : win_error::FromOpenErrno(errno, path);
  const uint32_t shared = TakeShareLock(opened, share);
  if (shared != win_error::kSuccess) {
    sys::Close(opened);
    return shared;
  }
  *fd = opened;
  return win_error::kSuccess;
}

// Opening this link yields a new open file description of the same file, even after a rename. dup
// would not do: its copy shares the flock and the range locks of the original.
std::string DescriptorLink(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool IsRegular(const struct stat& info) { return S_ISREG(info.st_mode); }

// How long TakeShare sleeps between tries while another open conflicts.
constexpr uint32_t kShareRetryMs = 10;

}  // namespace

File::File() = default;
File::~File() { Close(); }

// Setting the source's fd_ to -1 keeps its destructor from closing the descriptor that now belongs
// here.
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

// Leaves *out alone on failure; on success the move closes what *out held before. That close comes
// after the new open, so reopening a file into a handle that already holds it exclusively fails
// with 32.
uint32_t File::Open(const std::string& path, OpenDisposition disposition, ShareMode share, File* out,
                    OpenAccess access) {
  if (out == nullptr || path.empty()) return win_error::kInvalidParameter;
  const int flags = (disposition == OpenDisposition::kOpenOrCreate ? O_CREAT : 0) |
                    (access == OpenAccess::kReadOnly ? O_RDONLY : O_RDWR);
  int fd = -1;
  const uint32_t result = OpenShared(path, flags, share, false, &fd);
  if (result != win_error::kSuccess) return result;
  File opened;
  opened.fd_ = fd;
  opened.locks_ = std::make_unique<FileLockTable>();
  *out = std::move(opened);
  return win_error::kSuccess;
}

uint32_t File::OpenForReading(const std::string& path, File* out) {
  // No flock is taken here, so the open succeeds even beside a handle that holds the file
  // exclusively.
  if (out == nullptr || path.empty()) return win_error::kInvalidParameter;
  // The type first, so that a device is not even opened (an open alone may
  // act on one); the descriptor's type after, for a path changed between.
  struct stat info;
  if (sys::Stat(path.c_str(), &info) != 0) return win_error::FromOpenErrno(errno, path);
  if (!IsRegular(info)) return win_error::kBadFileType;
  // O_NONBLOCK keeps the open from hanging if a FIFO has taken the path's place since the Stat,
  // and O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = sys::Open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return win_error::FromOpenErrno(errno, path);
  File opened;
  opened.fd_ = fd;
  opened.locks_ = std::make_unique<FileLockTable>();
  // From here on opened owns fd, so the early returns close it. The error code is computed before
  // that destructor runs and can change errno.
  if (sys::Fstat(fd, &info) != 0) return win_error::FromErrno(errno);
  if (!IsRegular(info)) return win_error::kBadFileType;
  *out = std::move(opened);
  return win_error::kSuccess;
}

// O_EXCL makes the open fail if the name exists at all, even as a dangling link. The process umask
// still takes bits away from the permissions asked for.
uint32_t File::CreateNew(const std::string& path, uint32_t permissions, File* out) {
  if (out == nullptr || path.empty()) return win_error::kInvalidParameter;
  const int flags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC;
  const int fd = sys::Open(path.c_str(), flags, static_cast<mode_t>(permissions & 07777));
  if (fd < 0) return win_error::FromOpenErrno(errno, path);
  File created;
  created.fd_ = fd;
  created.locks_ = std::make_unique<FileLockTable>();
  // The name is visible before the flock is taken, so another opener can lock the file first and
  // make this call fail with 32.
  const uint32_t shared = TakeShareLock(fd, ShareMode::kExclusive);
  if (shared != win_error::kSuccess) {
    created.Close();
    sys::Unlink(path.c_str());  // it was this call's own new file
    return shared;
  }
  *out = std::move(created);
  return win_error::kSuccess;
}

// Gives a second, independent handle to the same file with its own flock and range locks. This
// handle's flock counts against it: if either side is exclusive, the result is 32. The new open is
// for reading and writing whatever access this handle has.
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

// Repeats pread until n bytes are in or the file ends; a short count at the end is still success.
// Reading 10 bytes at offset 4090 of a 4096-byte file gets 6, then 0, and returns success with 6
// in *transferred. After an error *transferred tells how much arrived before it.
uint32_t File::ReadAt(uint64_t offset, void* buffer, size_t n, size_t* transferred) {
  size_t done = 0;
  uint32_t result = win_error::kSuccess;
  if (fd_ < 0) {
    result = win_error::kInvalidHandle;
  } else if (offset > kMaxOffset || n > kMaxOffset - offset) {
    // Testing offset first keeps the subtraction from wrapping, and subtracting instead of adding
    // keeps a huge n from wrapping past the limit.
    result = win_error::kInvalidParameter;
  } else {
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (done < n) {
      const ssize_t got = sys::Pread(fd_, bytes + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0) {
        // An interrupted call moved no bytes, so the same position is tried again.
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

// Unlike ReadAt, this succeeds only when all n bytes are taken. After a failure, the bytes counted
// in *transferred have already gone to the file and are not undone. With n of 0 no system call is
// made.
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
  // Device and inode together name the file itself, so hard links to it compare equal. An inode
  // number can be reused once the file is gone, so the pair is a firm identity only while the file
  // exists.
  identity->device = static_cast<uint64_t>(info.st_dev);
  identity->inode = static_cast<uint64_t>(info.st_ino);
  return win_error::kSuccess;
}

uint32_t File::Access(FileAccess* access) const {
  if (fd_ < 0) return win_error::kInvalidHandle;
  struct stat info;
  if (sys::Fstat(fd_, &info) != 0) return win_error::FromErrno(errno);
  // The mask drops the file-type bits: a mode of 0100644 becomes 0644.
  access->permissions = static_cast<uint32_t>(info.st_mode & 07777);
  access->owner = static_cast<uint32_t>(info.st_uid);
  access->group = static_cast<uint32_t>(info.st_gid);
  return win_error::kSuccess;
}

// The owner is changed before the permissions because chown can clear the set-user-ID and
// set-group-ID bits, which fchmod then puts back. An unchanged owner and group skip Fchown, which
// an unprivileged caller might be refused. If Fchmod fails, a new owner stays in place.
uint32_t File::SetAccess(const FileAccess& access) {
  FileAccess now;
  if (const uint32_t result = Access(&now); result != win_error::kSuccess) return result;
  if ((now.owner != access.owner || now.group != access.group) &&
      sys::Fchown(fd_, static_cast<uid_t>(access.owner), static_cast<gid_t>(access.group)) != 0)
    return win_error::FromErrno(errno);
  if (sys::Fchmod(fd_, static_cast<mode_t>(access.permissions & 07777)) != 0) return win_error::FromErrno(errno);
  return win_error::kSuccess;
}

// Polls for the flock until the deadline; errors other than 32 end the wait at once, and a wait_ms
// of 0 makes one try. With 25 ms the tries come at about 0, 10, 20 and 25 ms. Changing a lock
// already held is not atomic in flock, so after a failure do not count on the earlier one.
uint32_t File::TakeShare(ShareMode share, uint32_t wait_ms) {
  if (fd_ < 0) return win_error::kInvalidHandle;
  const auto deadline = DeadlineAfterMs(wait_ms);
  for (;;) {
    const uint32_t result = TakeShareLock(fd_, share);
    if (result != win_error::kSharingViolation) return result;
    const auto now = MonotonicClock::now();
    if (now >= deadline) return result;
    // Rounding up matters: 0.4 ms left would otherwise become SleepMs(0), and the loop would spin
    // until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    SleepMs(static_cast<uint32_t>(std::min<int64_t>(left, kShareRetryMs)));
  }
}

// A length beyond the present end grows the file, and the added bytes read as zero.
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

// A second call finds fd_ at -1 and succeeds. No other thread may be inside Lock or Unlock on this
// handle, as their table is destroyed here.
uint32_t File::Close() {
  if (fd_ < 0) return win_error::kSuccess;
  const int fd = fd_;
  fd_ = -1;
  locks_.reset();
  // The descriptor is released even when close reports an error, so it is
  // never closed twice (a retry could close another file's descriptor).
  return sys::Close(fd) == 0 ? win_error::kSuccess : win_error::FromErrno(errno);
}

// Blocks until the range is free, unless the calling thread itself has a conflicting hold, which
// fails with 33.
uint32_t File::Lock(uint64_t offset, uint64_t length, LockKind kind) {
  if (fd_ < 0) return win_error::kInvalidHandle;
  return locks_->Lock(fd_, offset, length, kind);
}

uint32_t File::TryLock(uint64_t offset, uint64_t length, LockKind kind) {
  if (fd_ < 0) return win_error::kInvalidHandle;
  return locks_->Lock(fd_, offset, length, kind, FileLockTable::Wait::kNever);
}

uint32_t File::Unlock(uint64_t offset, uint64_t length) {
  if (fd_ < 0) return win_error::kInvalidHandle;
  return locks_->Unlock(fd_, offset, length);
}

// Asks for a hold of exactly this range and kind, whichever thread took it; a larger hold around
// the range does not count.
bool File::HoldsLock(uint64_t offset, uint64_t length, LockKind kind) const {
  return fd_ >= 0 && locks_->IsHeld(offset, length, kind);
}

bool PathExists(const std::string& path) {
  struct stat info;
  return !path.empty() && sys::Stat(path.c_str(), &info) == 0;
}

// Syncs the directory that holds the name, so that a created, renamed or removed entry survives a
// crash; syncing the file alone need not do that. The directory is "a" for "a/b", "/" for "/b" and
// "." for "b".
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

// A null data_ marks an empty mapping, so clearing it in the source leaves one owner to unmap the
// view.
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

// The length may exceed the file's size, but touching a page wholly past the end raises SIGBUS;
// file_size_ keeps the size seen here for comparison.
uint32_t SharedMapping::Create(const File& file, size_t length, SharedMapping* out) {
  if (out == nullptr || length == 0) return win_error::kInvalidParameter;
  if (!file.is_open()) return win_error::kInvalidHandle;
  // The view needs a descriptor open for reading and writing, which the File's own may not be if
  // it was opened read-only.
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

// MS_SYNC returns only after the changed pages have been written out.
uint32_t SharedMapping::Flush() {
  if (data_ == nullptr) return win_error::kInvalidHandle;
  return sys::Msync(data_, length_, MS_SYNC) == 0 ? win_error::kSuccess : win_error::FromErrno(errno);
}

// The fields are cleared before the call, so a second Unmap or the destructor does nothing, even
// when Munmap failed.
uint32_t SharedMapping::Unmap() {
  if (data_ == nullptr) return win_error::kSuccess;
  void* view = data_;
  data_ = nullptr;
  const size_t length = length_;
  length_ = 0;
  return sys::Munmap(view, length) == 0 ? win_error::kSuccess : win_error::FromErrno(errno);
}

}  // namespace zv::platform
