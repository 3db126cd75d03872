// The file layer's way to the system: each call counts against the fault
// schedules of its kind and of every call, then goes through the current
// table. A failure, injected or real, leaves the errno in errno.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "zv/platform/file.h"

namespace zv::platform::sys {

// True (with errno set) when an armed schedule says this call fails.
bool Injected(FileCall kind);

inline int Open(const char* path, int flags, mode_t mode) {
  return Injected(FileCall::kOpen) ? -1 : FileCalls().open(path, flags, mode);
}
inline int Close(int fd) { return Injected(FileCall::kClose) ? -1 : FileCalls().close(fd); }
inline ssize_t Pread(int fd, void* buffer, size_t n, off_t offset) {
  return Injected(FileCall::kRead) ? -1 : FileCalls().pread(fd, buffer, n, offset);
}
inline ssize_t Pwrite(int fd, const void* buffer, size_t n, off_t offset) {
  return Injected(FileCall::kWrite) ? -1 : FileCalls().pwrite(fd, buffer, n, offset);
}
inline int Fstat(int fd, struct stat* info) {
  return Injected(FileCall::kStat) ? -1 : FileCalls().fstat(fd, info);
}
inline off_t SeekEnd(int fd) { return Injected(FileCall::kStat) ? -1 : FileCalls().lseek(fd, 0, SEEK_END); }
inline int Stat(const char* path, struct stat* info) {
  return Injected(FileCall::kStat) ? -1 : FileCalls().stat(path, info);
}
inline int Ftruncate(int fd, off_t length) {
  return Injected(FileCall::kTruncate) ? -1 : FileCalls().ftruncate(fd, length);
}
inline int Fsync(int fd) { return Injected(FileCall::kSync) ? -1 : FileCalls().fsync(fd); }
inline int Lock(int fd, int command, struct flock* range) {
  return Injected(FileCall::kLock) ? -1 : FileCalls().lock(fd, command, range);
}
inline int Flock(int fd, int operation) {
  return Injected(FileCall::kShare) ? -1 : FileCalls().flock(fd, operation);
}
inline void* Mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  return Injected(FileCall::kMap) ? MAP_FAILED
                                  : FileCalls().mmap(address, length, protection, flags, fd, offset);
}
inline int Munmap(void* address, size_t length) {
  return Injected(FileCall::kUnmap) ? -1 : FileCalls().munmap(address, length);
}
inline int Unlink(const char* path) { return Injected(FileCall::kRemove) ? -1 : FileCalls().unlink(path); }
inline int Rename(const char* from, const char* to) {
  return Injected(FileCall::kRename) ? -1 : FileCalls().rename(from, to);
}
inline int Fchmod(int fd, mode_t mode) { return Injected(FileCall::kSetAccess) ? -1 : FileCalls().fchmod(fd, mode); }
inline int Fchown(int fd, uid_t owner, gid_t group) {
  return Injected(FileCall::kSetAccess) ? -1 : FileCalls().fchown(fd, owner, group);
}
inline int Lstat(const char* path, struct stat* info) {
  return Injected(FileCall::kStat) ? -1 : FileCalls().lstat(path, info);
}
inline char* Realpath(const char* path, char* resolved) {
  return Injected(FileCall::kStat) ? nullptr : FileCalls().realpath(path, resolved);
}
inline int Msync(void* address, size_t length, int flags) {
  return Injected(FileCall::kMapSync) ? -1 : FileCalls().msync(address, length, flags);
}

// The services beside the files. A failed (or failing) load or lookup has
// no errno of its own: an injected one leaves the schedule's errno.
inline void* LoadLibrary(const char* name, int flags) {
  return Injected(FileCall::kLoadLibrary) ? nullptr : FileCalls().dlopen(name, flags);
}
inline void* FindSymbol(void* module, const char* symbol) {
  return Injected(FileCall::kFindSymbol) ? nullptr : FileCalls().dlsym(module, symbol);
}
inline int UnloadLibrary(void* module) {
  return Injected(FileCall::kUnloadLibrary) ? -1 : FileCalls().dlclose(module);
}
inline int ProbeProcess(pid_t pid) { return Injected(FileCall::kProcessQuery) ? -1 : FileCalls().kill(pid, 0); }
// pthread_atfork answers with an error number instead of setting errno.
inline int AtFork(void (*prepare)(), void (*parent)(), void (*child)()) {
  return Injected(FileCall::kForkHandler) ? errno : FileCalls().atfork(prepare, parent, child);
}

}  // namespace zv::platform::sys
