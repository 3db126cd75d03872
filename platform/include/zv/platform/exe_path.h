// The full path of the running program, from the process's own exe link.
#pragma once

#include <string>

namespace zv::platform {

// Empty when the link cannot be read.
std::string ExecutablePath();

}  // namespace zv::platform
