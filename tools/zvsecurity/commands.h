// The zvsecurity commands: each reads the security file (except create),
// changes its content and writes it back with the same scrypt cost.
#pragma once

namespace zv::security_tool {

// Runs the command line (argv[0] the program's name); returns the exit
// status (0 done, 1 failed, 2 bad usage) after printing what it has to say.
int RunCommand(int argc, char** argv);

}  // namespace zv::security_tool
