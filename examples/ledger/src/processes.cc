/*
 * Runs child programs with fork and execv and collects their output through pipes. Start makes the
 * pipe and the child; RunningProgram owns the process id and the reading end, and its destructor
 * ends and reaps a child nobody waited for. RunProgram drives one child to its end, RunTogether
 * polls several at once. Both read a pipe to its end before they wait, since a child blocked on a
 * full pipe would not exit. SelfPath and FindProgram locate the executables.
 */
#include "processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include "errors.h"

namespace zvledger {
namespace {

// The pointers lead into the caller's strings, which must outlive the result. execv wants the
// program as the first entry and a null pointer as the last.
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// A child ended by SIGKILL (9) gives 137, the way shells report it.
int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Forks program with its standard output on a new pipe, standard error on
// that pipe too or in errorFile; returns the pipe's reading end.
pid_t Start(const std::string& program, const std::vector<std::string>& arguments, const std::string& errorFile,
            int* output) {
  int fds[2];
  // Close-on-exec keeps one child from inheriting another's pipe; a stray writing end would hold
  // off the end of that pipe. The copies dup2 makes do not carry the flag and survive execv.
  if (pipe2(fds, O_CLOEXEC) != 0) throw LedgerError("no pipe for " + program);
  // Built before fork, so the child need not allocate memory between fork and execv.
  std::vector<char*> argv = Argv(program, arguments);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    const int error = errorFile.empty() ? fds[1] : open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // If the error file cannot be opened, standard error joins the pipe instead of being lost.
    dup2(error < 0 ? fds[1] : error, STDERR_FILENO);
    const int none = open("/dev/null", O_RDONLY);
    dup2(none, STDIN_FILENO);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent; the parent sees status 127.
    _exit(127);
  }
  // The parent must drop its writing end, or read would never report the end of the output.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    throw LedgerError("cannot start " + program);
  }
  *output = fds[0];
  return pid;
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
  RunningProgram running(program, arguments, "");
  ProgramRun run;
  while (running.ReadSome(run.output)) {
  }
  run.status = running.Wait();
  return run;
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& arguments,
                               const std::string& errorFile) {
  pid_ = Start(program, arguments, errorFile, &output_);
}

RunningProgram::~RunningProgram() {
  if (output_ >= 0) close(output_);
  // Wait after the kill reaps the child, so no zombie remains.
  if (!waited_) {
    kill(pid_, SIGKILL);
    Wait();
  }
}

bool RunningProgram::ReadSome(std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(output_, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
      // Returns after one successful read, so a caller can look at the output between pieces.
      return true;
    }
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Does not reap: Wait is still needed. Call it before Wait, since a reaped process id may be given
// to another process.
void RunningProgram::Kill() { kill(pid_, SIGKILL); }

int RunningProgram::Wait() {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (waited_) return status_;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  waited_ = true;
  status_ = StatusOf(status);
  return status_;
}

std::vector<ProgramRun> RunTogether(const std::string& program, const std::vector<std::vector<std::string>>& arguments,
                                    const std::vector<std::string>& errorFiles, const Watcher& watch) {
  std::vector<std::unique_ptr<RunningProgram>> running;
  for (size_t i = 0; i < arguments.size(); ++i)
    running.push_back(std::make_unique<RunningProgram>(program, arguments[i], errorFiles.at(i)));
  std::vector<ProgramRun> runs(arguments.size());
  std::vector<bool> open(arguments.size(), true);
  for (size_t left = arguments.size(); left > 0;) {
    // Rebuilt each round from the pipes still open; which maps a position back to its program.
    // With program 1 of 0 to 2 finished, fds[1] belongs to program 2.
    std::vector<pollfd> fds;
    std::vector<size_t> which;
    for (size_t i = 0; i < running.size(); ++i) {
      if (!open[i]) continue;
      fds.push_back({running[i]->Output(), POLLIN, 0});
      which.push_back(i);
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw LedgerError("poll failed");
    }
    for (size_t f = 0; f < fds.size(); ++f) {
      // A closed pipe may report POLLHUP without POLLIN; it must still be read, as that read finds
      // the end and lowers left.
      if ((fds[f].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const size_t i = which[f];
      if (!running[i]->ReadSome(runs[i].output)) {
        open[i] = false;
        --left;
      } else {
        watch(i, runs[i].output, *running[i]);
      }
    }
  }
  for (size_t i = 0; i < running.size(); ++i) runs[i].status = running[i]->Wait();
  return runs;
}

std::string SelfPath() {
  char path[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) throw LedgerError("cannot find this program's own path");
  return std::string(path, static_cast<size_t>(n));
}

std::string FindProgram(const std::string& name, const std::string& builtAt) {
  namespace fs = std::filesystem;
  const auto runnable = [](const fs::path& path) { return access(path.c_str(), X_OK) == 0; };
  const fs::path beside = fs::path(SelfPath()).parent_path() / name;
  if (runnable(beside)) return beside.string();
  if (!builtAt.empty() && runnable(builtAt)) return builtAt;
  const char* path = std::getenv("PATH");
  // An unset PATH counts as empty; the loop below also skips empty entries.
  std::stringstream directories(path != nullptr ? path : "");
  for (std::string directory; std::getline(directories, directory, ':');) {
    if (!directory.empty() && runnable(fs::path(directory) / name)) return (fs::path(directory) / name).string();
  }
  return "";
}

}  // namespace zvledger
