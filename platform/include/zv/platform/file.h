// File services: open with share modes, positional read and write, size, set
// end, flush, close, byte-range locks per handle, and shared mappings of a
// file's first bytes.
//
// Every result is a Windows error number (win_error.h), 0 on success.
//
// Byte-range locks belong to the handle that took them, as on Windows: they
// are open-file-description locks (F_OFD_SETLKW), so two handles of one
// process exclude each other, closing some other descriptor of the file never
// drops them, and they vanish with the handle or its process. The kernel
// merges the ranges of one description silently, so each handle also keeps
// its own list of what it holds: unlocking a range it does not hold is 158, a
// second thread asking the same handle for a conflicting range waits for the
// first to unlock, and a thread asking for a range that conflicts with its
// own hold fails with 33 instead of waiting for itself.
//
// Share modes: every open for writing takes a shared flock, an exclusive
// open an exclusive one, never waiting; a conflict is 32 (sharing
// violation). TakeShare changes a handle's flock, waiting a bounded time; an
// open for reading only takes none.
//
// Every system call of this layer goes through one replaceable table
// (FileCalls), and each kind of call can be made to fail through a
// FaultSchedule with a chosen errno: the seam tests use to show what a
// failing read, write, lock, truncate or flush does. The other services of
// the platform layer (loading libraries, asking after processes, fork
// handlers: library.h, process.h) go through the same table and seam.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zv/platform/fault.h"

struct flock;

namespace zv::platform {

// ---- The system-call table -------------------------------------------------

struct FileSystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*pread)(int fd, void* buffer, size_t n, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t n, off_t offset);
  int (*fstat)(int fd, struct stat* info);
  int (*stat)(const char* path, struct stat* info);
  int (*ftruncate)(int fd, off_t length);
  int (*fsync)(int fd);
  int (*lock)(int fd, int command, struct flock* range);  // fcntl with a struct flock
  int (*flock)(int fd, int operation);
  void* (*mmap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
  int (*munmap)(void* address, size_t length);
  int (*msync)(void* address, size_t length, int flags);
  off_t (*lseek)(int fd, off_t offset, int whence);  // the end of the file, for Size
  // The services beside the files.
  void* (*dlopen)(const char* name, int flags);
  void* (*dlsym)(void* module, const char* symbol);
  int (*dlclose)(void* module);
  int (*kill)(pid_t pid, int signal);  // signal 0 only: whether the process exists
  int (*atfork)(void (*prepare)(), void (*parent)(), void (*child)());  // pthread_atfork
  int (*unlink)(const char* path);
  // Replacing a file whole and keeping who may read it.
  int (*rename)(const char* from, const char* to);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*lstat)(const char* path, struct stat* info);
  char* (*realpath)(const char* path, char* resolved);
  // clock_nanosleep (SleepMs): tests see or hold a caller's sleeps through it
  // instead of timing them. Returns 0 or the error number, as that call does.
  int (*sleep)(clockid_t clock, int flags, const struct timespec* request, struct timespec* remaining);
};

// The kinds of call, for fault injection; kAny counts every file call (the
// services after kMapSync count only under their own kind).
enum class FileCall {
  kOpen,
  kClose,
  kRead,
  kWrite,
  kStat,  // fstat, stat, lstat, realpath, and the lseek to the end that Size asks
  kTruncate,
  kSync,
  kLock,
  kShare,
  kMap,
  kUnmap,
  kRemove,
  kRename,
  kSetAccess,  // fchmod, fchown
  kMapSync,
  kLoadLibrary,
  kFindSymbol,
  kUnloadLibrary,
  kProcessQuery,
  kForkHandler,
  kAny,
};

// The table of the real system calls.
const FileSystemCalls& SystemFileCalls();
// The table in use.
const FileSystemCalls& FileCalls();

// Replaces the table for the lifetime of a scope (tests only).
class ScopedFileCalls {
 public:
  explicit ScopedFileCalls(const FileSystemCalls& replacement);
  ~ScopedFileCalls();
  ScopedFileCalls(const ScopedFileCalls&) = delete;
  ScopedFileCalls& operator=(const ScopedFileCalls&) = delete;

 private:
  const FileSystemCalls* previous_;
};

// The failure schedule of one kind of call and the errno it fails with.
struct FileFault {
  FaultSchedule schedule;
  std::atomic<int> error{0};
};
FileFault& FileFaultOf(FileCall kind);

// Arms the schedule of one kind of call (kAny: of every call) for a scope:
//   ScopedFileFault fault(FileCall::kWrite, ENOSPC);
//   fault.schedule().FailNth(2);
class ScopedFileFault {
 public:
  ScopedFileFault(FileCall kind, int error);
  ~ScopedFileFault();
  ScopedFileFault(const ScopedFileFault&) = delete;
  ScopedFileFault& operator=(const ScopedFileFault&) = delete;
  FaultSchedule& schedule() { return fault_.schedule; }

 private:
  FileFault& fault_;
};

// ---- Files -------------------------------------------------------------------

enum class OpenDisposition { kOpenExisting, kOpenOrCreate };
enum class OpenAccess { kReadWrite, kReadOnly };
enum class ShareMode { kShareReadWrite, kExclusive };
enum class LockKind { kShared, kExclusive };

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Who may do what with a file.
struct FileAccess {
  uint32_t permissions = 0;  // the mode's permission bits (07777)
  uint32_t owner = 0;
  uint32_t group = 0;
  friend bool operator==(const FileAccess&, const FileAccess&) = default;
};

class FileLockTable;

class File {
 public:
  File();
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens `path` for reading and writing (O_CLOEXEC), or for reading only,
  // creating it when the disposition says so, and takes the share-mode
  // flock. A handle for reading only can take shared byte-range locks only.
  static uint32_t Open(const std::string& path, OpenDisposition disposition, ShareMode share, File* out,
                       OpenAccess access = OpenAccess::kReadWrite);
  // Opens an existing regular file for reading only, without a share-mode
  // flock, and never waits: anything else at the path (a FIFO, device,
  // socket or directory) is refused with 222, judged by its type before the
  // open and again on the open descriptor (which is opened non-blocking, so
  // a FIFO put there meanwhile is not waited on either).
  static uint32_t OpenForReading(const std::string& path, File* out);
  // Creates a new file for reading and writing with the permission bits
  // `permissions` (less the umask) and an exclusive share-mode flock; 80 when
  // anything, a dangling symbolic link included, is at the path.
  static uint32_t CreateNew(const std::string& path, uint32_t permissions, File* out);
  // A new, independent open of the same file (its own open file description
  // and locks, not a duplicate of this one), taking a share-mode flock.
  uint32_t Reopen(ShareMode share, File* out) const;

  bool is_open() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }

  // Reads up to n bytes at offset, looping over short transfers; stops early
  // only at the end of the file (*transferred tells how far it got).
  uint32_t ReadAt(uint64_t offset, void* buffer, size_t n, size_t* transferred);
  // Writes all n bytes at offset, looping over short transfers; on failure
  // *transferred tells how many bytes reached the file.
  uint32_t WriteAt(uint64_t offset, const void* buffer, size_t n, size_t* transferred);
  uint32_t Size(uint64_t* size) const;
  uint32_t Identity(FileIdentity* identity) const;
  uint32_t Access(FileAccess* access) const;
  // Gives the file the owner and group of `access` (changing them only where
  // they differ, since another owner needs privilege), then its permission
  // bits (after the owner, which may clear set-id bits).
  uint32_t SetAccess(const FileAccess& access);
  // Takes the share-mode flock of `share` for this handle (in place of the
  // one it holds), waiting at most wait_ms milliseconds while other opens
  // hold a conflicting one: 32 when they still do.
  uint32_t TakeShare(ShareMode share, uint32_t wait_ms);
  // Sets the end of the file at `length` (shrinking or growing it).
  uint32_t Truncate(uint64_t length);
  uint32_t Sync();
  // Closes the handle; the descriptor is gone afterwards even when the
  // system reports an error. Closing a closed handle succeeds.
  uint32_t Close();

  // Blocking byte-range lock of [offset, offset + length) for this handle.
  uint32_t Lock(uint64_t offset, uint64_t length, LockKind kind);
  // The same lock only when it can be granted at once: 33 (lock violation)
  // when another handle, or another thread of this one, holds a range that
  // conflicts.
  uint32_t TryLock(uint64_t offset, uint64_t length, LockKind kind);
  // Releases a range this handle locked with exactly this offset and length.
  uint32_t Unlock(uint64_t offset, uint64_t length);
  // Whether this handle holds a granted lock of `kind` over exactly this
  // offset and length (for calls that run inside a caller's lock).
  bool HoldsLock(uint64_t offset, uint64_t length, LockKind kind) const;

 private:
  int fd_ = -1;
  std::unique_ptr<FileLockTable> locks_;
};

// Whether a path names an existing file system object.
bool PathExists(const std::string& path);
// Makes the directory entries of the directory that holds `path` durable
// (a file created or removed there survives a power cut as it is now):
// 0 or the operating-system error.
uint32_t SyncDirectoryOf(const std::string& path);
// Removes a file: 0 or the operating-system error (Windows numbers).
uint32_t RemoveFile(const std::string& path);
// Whether the path itself (not what it may link to) is a symbolic link.
bool IsSymbolicLink(const std::string& path);
// The absolute path of what `path` names, with every symbolic link followed;
// 2 when it names nothing, a dangling link included.
uint32_t ResolvePath(const std::string& path, std::string* resolved);
// The identity of the file `path` names now, links followed.
uint32_t PathIdentity(const std::string& path, FileIdentity* identity);
// Moves `from` over `to` in one step: a reader of `to` finds either file.
uint32_t RenameFile(const std::string& from, const std::string& to);
// Makes the directory's entries (a file created, renamed or removed in it)
// durable.
uint32_t SyncDirectory(const std::string& directory);

// ---- Shared mappings -----------------------------------------------------------

// A read-write shared mapping of a file's first `length` bytes. It maps a
// descriptor of its own (a new open of the file, never locked), so that no
// lock of the file's handle is kept alive by the mapping. The file is never
// grown: an empty file cannot be mapped (1006), and bytes past the end of a
// shorter file are not part of the file.
class SharedMapping {
 public:
  SharedMapping() = default;
  ~SharedMapping();
  SharedMapping(SharedMapping&& other) noexcept;
  SharedMapping& operator=(SharedMapping&& other) noexcept;
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  static uint32_t Create(const File& file, size_t length, SharedMapping* out);

  uint8_t* data() const { return data_; }
  size_t length() const { return length_; }
  // Size of the file when the mapping was made.
  uint64_t file_size() const { return file_size_; }
  // Writes the mapped bytes back to the file and waits for it.
  uint32_t Flush();
  uint32_t Unmap();

 private:
  uint8_t* data_ = nullptr;
  size_t length_ = 0;
  uint64_t file_size_ = 0;
};

}  // namespace zv::platform
