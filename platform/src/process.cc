#include "zv/platform/process.h"

#include <sys/types.h>

#include <cerrno>

#include "file_sys.h"
#include "zv/platform/win_error.h"

namespace zv::platform {

ProcessState QueryProcess(uint32_t pid) {
  // Process ids fit the positive range of pid_t; 0 and the negative values
  // would name process groups instead.
  if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return ProcessState::kGone;
  if (sys::ProbeProcess(static_cast<pid_t>(pid)) == 0) return ProcessState::kAlive;
  switch (errno) {
    case ESRCH:
      return ProcessState::kGone;
    case EPERM:
      return ProcessState::kAlive;  // there, but not ours to signal
    default:
      return ProcessState::kUnknown;
  }
}

uint32_t RegisterForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) {
  const int error = sys::AtFork(prepare, parent, child);
  return error == 0 ? win_error::kSuccess : win_error::FromErrno(error);
}

}  // namespace zv::platform
