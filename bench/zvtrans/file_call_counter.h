// Counts the file layer's system calls through its replaceable call table,
// for the benchmarks' "system calls per item" lines.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "zv/platform/file.h"

namespace zv::bench {

enum FileCallKind { kLockCalls, kSizeCalls, kWriteCalls, kReadCalls, kOtherCalls, kFileCallKinds };

// The calls counted since the last Reset, by kind.
inline std::array<std::atomic<uint64_t>, kFileCallKinds> g_file_calls;

inline void ResetFileCalls() {
  for (auto& count : g_file_calls) count = 0;
}

inline double FileCallsPer(FileCallKind kind, int items) {
  return static_cast<double>(g_file_calls[kind].load()) / items;
}

// The system's calls, each counted on its way.
inline const platform::FileSystemCalls& CountingFileCalls() {
  static const platform::FileSystemCalls table = [] {
    platform::FileSystemCalls t = platform::SystemFileCalls();
    t.lock = [](int fd, int command, struct flock* range) {
      ++g_file_calls[kLockCalls];
      return platform::SystemFileCalls().lock(fd, command, range);
    };
    t.fstat = [](int fd, struct stat* info) {
      ++g_file_calls[kSizeCalls];
      return platform::SystemFileCalls().fstat(fd, info);
    };
    t.lseek = [](int fd, off_t offset, int whence) {
      ++g_file_calls[kSizeCalls];
      return platform::SystemFileCalls().lseek(fd, offset, whence);
    };
    t.pwrite = [](int fd, const void* b, size_t n, off_t o) {
      ++g_file_calls[kWriteCalls];
      return platform::SystemFileCalls().pwrite(fd, b, n, o);
    };
    t.pread = [](int fd, void* b, size_t n, off_t o) {
      ++g_file_calls[kReadCalls];
      return platform::SystemFileCalls().pread(fd, b, n, o);
    };
    t.ftruncate = [](int fd, off_t l) {
      ++g_file_calls[kOtherCalls];
      return platform::SystemFileCalls().ftruncate(fd, l);
    };
    t.fsync = [](int fd) {
      ++g_file_calls[kOtherCalls];
      return platform::SystemFileCalls().fsync(fd);
    };
    return t;
  }();
  return table;
}

}  // namespace zv::bench
