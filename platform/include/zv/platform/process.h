// Other processes and this one's forks: whether a process is still alive,
// and handlers run around fork(). Both go through the platform's call table
// (file.h), so tests can make the question or the registration fail.
#pragma once

#include <cstdint>

namespace zv::platform {

enum class ProcessState {
  kAlive,    // it exists (perhaps belonging to someone else)
  kGone,     // no process has that id
  kUnknown,  // the system could not say
};

ProcessState QueryProcess(uint32_t pid);

// Registers handlers run before fork() and after it in the parent and in
// the child (any may be null): 0, or the operating-system error.
uint32_t RegisterForkHandlers(void (*prepare)(), void (*parent)(), void (*child)());

}  // namespace zv::platform
