// Tells a test that a blocking byte-range lock request has found its range
// held and begins to wait, so that the test acts on that event instead of
// sleeping and hoping the request got so far.
//
// While a LockWaitSignal lives, every blocking request made through the
// platform's call table (in this process, and in children forked meanwhile,
// which inherit the table and the pipe) is first tried without waiting; when
// that finds the range held, one byte goes into the signal's pipe, and the
// request then waits as asked.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

#include "zv/platform/file.h"

namespace zv::platform::testing {

class LockWaitSignal {
 public:
  LockWaitSignal() {
    if (pipe2(pipe_, O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
    WriteEnd().store(pipe_[1]);
    calls_.emplace(Table());
  }
  ~LockWaitSignal() {
    calls_.reset();
    WriteEnd().store(-1);
    for (const int fd : pipe_) {
      if (fd >= 0) ::close(fd);
    }
  }
  LockWaitSignal(const LockWaitSignal&) = delete;
  LockWaitSignal& operator=(const LockWaitSignal&) = delete;

  // Waits until some request has begun to wait (one report per call); false
  // when none did within the limit, which only keeps a broken test from
  // hanging.
  bool AwaitWaiter(int limit_ms = 60000) {
    pollfd ready{pipe_[0], POLLIN, 0};
    if (::poll(&ready, 1, limit_ms) != 1) return false;
    char byte = 0;
    return ::read(pipe_[0], &byte, 1) == 1;
  }

 private:
  static std::atomic<int>& WriteEnd() {
    static std::atomic<int> fd{-1};
    return fd;
  }

  static const FileSystemCalls& Table() {
    static const FileSystemCalls table = [] {
      FileSystemCalls calls = SystemFileCalls();
      calls.lock = [](int fd, int command, struct flock* range) {
        if (command == F_OFD_SETLKW) {
          struct flock attempt = *range;
          if (SystemFileCalls().lock(fd, F_OFD_SETLK, &attempt) == 0) return 0;
          if (errno == EAGAIN || errno == EACCES) {
            const char byte = 1;
            (void)!::write(WriteEnd().load(), &byte, 1);
          }
        }
        return SystemFileCalls().lock(fd, command, range);
      };
      return calls;
    }();
    return table;
  }

  int pipe_[2] = {-1, -1};
  std::optional<ScopedFileCalls> calls_;
};

}  // namespace zv::platform::testing
