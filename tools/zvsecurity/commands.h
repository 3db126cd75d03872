// The zvsecurity commands: each reads the security file (except create),
// changes its content and writes it back with the same scrypt cost.
#pragma once

#include <string>
#include <vector>

namespace zv::security_tool {

// Runs the command line (without the program name); returns the exit status
// (0 done, 1 failed, 2 bad usage) after printing what it has to say.
int RunCommand(const std::vector<std::string>& arguments);

}  // namespace zv::security_tool
