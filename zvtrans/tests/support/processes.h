// Runs a function in several real child processes at once.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace zv::trans::testing {

// Forks `count` children that each run body(index) and exit with its
// result; waits for all of them. Returns a message per child that did not
// exit with 0 (empty when all succeeded). The children start together: each
// waits at a gate (the end of a pipe) that opens once all of them exist, so
// that their work overlaps instead of running one after another.
inline std::vector<std::string> RunInChildren(int count, const std::function<int(int)>& body) {
  int gate[2];
  if (pipe(gate) != 0) return {"the start gate could not be made"};
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(gate[1]);
      char byte;
      while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
      }
      close(gate[0]);
      _exit(body(i));
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);  // opens the gate: every child reads the end of the pipe
  std::vector<std::string> failures;
  for (size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    if (children[i] < 0 || waitpid(children[i], &status, 0) != children[i]) {
      failures.push_back("child " + std::to_string(i) + " could not be started or waited for");
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      failures.push_back("child " + std::to_string(i) + " ended with status " + std::to_string(status));
    }
  }
  return failures;
}

}  // namespace zv::trans::testing
