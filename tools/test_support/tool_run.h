// Runs a command-line tool of this project as a user would, through the
// shell, and collects its exit status and everything it printed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace zv::tool_testing {

struct ToolRun {
  int status;
  std::string output;  // standard output and standard error
};

// Starts the tool without waiting for it (FinishTool collects it), so that
// several runs can be under way at once. `input`, when not empty, is the
// tool's standard input. Null when the shell cannot be started.
inline FILE* StartTool(const std::string& tool, const std::string& arguments, const std::string& input = "") {
  std::string command = "'" + tool + "' " + arguments + " 2>&1";
  if (!input.empty()) command = "printf '%s' '" + input + "' | " + command;
  return popen(command.c_str(), "r");
}

// Everything a started tool printed, once it has ended, and its status.
inline ToolRun FinishTool(FILE* pipe) {
  if (pipe == nullptr) return {-1, ""};
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

inline ToolRun RunTool(const std::string& tool, const std::string& arguments, const std::string& input = "") {
  return FinishTool(StartTool(tool, arguments, input));
}

}  // namespace zv::tool_testing
