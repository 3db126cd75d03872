// The full path of the running program, from the process's own exe link,
// and the process's current directory.
#pragma once

#include <string>

namespace zv::platform {

// Empty when the link cannot be read.
std::string ExecutablePath();

// The absolute path of the current directory; empty when it cannot be had.
std::string CurrentDirectory();

}  // namespace zv::platform
