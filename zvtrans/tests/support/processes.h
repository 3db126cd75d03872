// Runs a function in several real child processes at once.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace zv::trans::testing {

// Forks `count` children that each run body(index) and exit with its
// result; waits for all of them. Returns a message per child that did not
// exit with 0 (empty when all succeeded).
inline std::vector<std::string> RunInChildren(int count, const std::function<int(int)>& body) {
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body(i));
    children.push_back(pid);
  }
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
