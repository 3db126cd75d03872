// Other programs as the demo runs them: zvsecurity to make the security
// file, zvledger itself for every command a user would type. Each child
// gets its arguments as a vector (no shell) and gives back what it printed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace zvledger {

struct ProgramRun {
  int status = -1;     // the exit status, or 128 + the signal that ended it
  std::string output;  // standard output and standard error
};

// Waits for the program and collects everything it printed.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments);

// A program running beside this one, its standard output on a pipe (its
// standard error goes to errorFile).
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::vector<std::string>& arguments, const std::string& errorFile);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t Pid() const { return pid_; }
  int Output() const { return output_; }
  // Reads what is there (the pipe must be readable); false at its end.
  bool ReadSome(std::string& into);
  void Kill();
  // The exit status, or 128 + the signal.
  int Wait();

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  bool waited_ = false;
  int status_ = -1;
};

// Runs the programs side by side, collecting each one's standard output
// (standard error goes to errorFiles[i]). After every read, watch sees the
// program's index and its output so far, and may kill it.
using Watcher = std::function<void(size_t index, const std::string& output, RunningProgram& program)>;
std::vector<ProgramRun> RunTogether(const std::string& program, const std::vector<std::vector<std::string>>& arguments,
                                    const std::vector<std::string>& errorFiles, const Watcher& watch);

// This program's own path (to run its commands as children).
std::string SelfPath();
// `name` beside this program, else where the build put it, else on PATH;
// empty when it is nowhere.
std::string FindProgram(const std::string& name, const std::string& builtAt);

}  // namespace zvledger
