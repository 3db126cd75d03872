/*
 * Keeps the table of system calls that the file_sys.h wrappers use and the fault schedules they
 * consult first. Both are process-wide, so a replaced table or an armed fault reaches every
 * thread. ScopedFileCalls restores the table it found, so nested scopes must end in reverse order,
 * and a replacement must outlive its scope.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "file_sys.h"

namespace zv::platform {
namespace {

// open and fcntl are variadic, so the table needs these fixed signatures to point to.
int SystemOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int SystemLock(int fd, int command, struct flock* range) { return ::fcntl(fd, command, range); }

constexpr FileSystemCalls kSystemCalls = {
    SystemOpen, ::close,  ::pread,   ::pwrite, ::fstat, ::stat,           ::ftruncate, ::fsync,
    SystemLock, ::flock,  ::mmap,    ::munmap, ::msync, ::lseek,          ::dlopen,    ::dlsym,
    ::dlclose,  ::kill,   ::pthread_atfork, ::unlink, ::rename,          ::fchmod,    ::fchown,
    ::lstat,    ::realpath, ::clock_nanosleep,
};

// A function-local static is ready even when another file's static initialiser makes the first
// call.
std::atomic<const FileSystemCalls*>& CurrentTable() {
  static std::atomic<const FileSystemCalls*> table{&kSystemCalls};
  return table;
}

// One slot for each value up to kAny, so kAny must stay the highest enumerator.
constexpr int kKinds = static_cast<int>(FileCall::kAny) + 1;

FileFault* Faults() {
  static FileFault faults[kKinds];
  return faults;
}

bool Fire(FileFault& fault) {
  if (!fault.schedule.ShouldFail()) return false;
  const int error = fault.error.load(std::memory_order_relaxed);
  // A stored error of 0 stands for EIO, so that an injected failure never leaves errno at 0.
  errno = error != 0 ? error : EIO;
  return true;
}

}  // namespace

const FileSystemCalls& SystemFileCalls() { return kSystemCalls; }
const FileSystemCalls& FileCalls() { return *CurrentTable().load(std::memory_order_acquire); }

ScopedFileCalls::ScopedFileCalls(const FileSystemCalls& replacement)
    : previous_(CurrentTable().exchange(&replacement, std::memory_order_acq_rel)) {}
ScopedFileCalls::~ScopedFileCalls() { CurrentTable().store(previous_, std::memory_order_release); }

FileFault& FileFaultOf(FileCall kind) { return Faults()[static_cast<int>(kind)]; }

ScopedFileFault::ScopedFileFault(FileCall kind, int error) : fault_(FileFaultOf(kind)) {
  fault_.error.store(error, std::memory_order_relaxed);
}
ScopedFileFault::~ScopedFileFault() { fault_.schedule.Disarm(); }

namespace sys {

bool Injected(FileCall kind) {
  // The order of FileCall matters: kinds declared after kMapSync are not counted by the kAny
  // schedule.
  if (kind > FileCall::kMapSync) return Fire(FileFaultOf(kind));  // not a file call
  // Both schedules count the call, whichever of them fires; the errno of
  // the call's own kind wins when both do.
  const bool of_any = Fire(FileFaultOf(FileCall::kAny));
  const bool of_kind = Fire(FileFaultOf(kind));
  return of_kind || of_any;
}

}  // namespace sys
}  // namespace zv::platform
