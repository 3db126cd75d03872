// How zvledger fails: one line for the user and an exit status that says
// what kind of failure it was.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zvledger {

enum ExitStatus : int {
  kExitDone = 0,
  kExitFailed = 1,   // the ledger, the log or an argument value is wrong
  kExitUsage = 2,    // the command line is wrong
  kExitRefused = 3,  // the security manager said no
};

// A failure the user can act on; what() is the whole line after "zvledger: ".
class LedgerError : public std::runtime_error {
 public:
  explicit LedgerError(const std::string& message, ExitStatus status = kExitFailed)
      : std::runtime_error(message), status_(status) {}
  ExitStatus status() const { return status_; }

 private:
  ExitStatus status_;
};

// An access decision against the user.
class Refused : public LedgerError {
 public:
  explicit Refused(const std::string& message) : LedgerError(message, kExitRefused) {}
};

// "zvTsOpen /x/y.log failed: result 3 (path not found)". The library's own
// table of result names is not public, so the example keeps the few words
// it needs beside the public codes.
std::string CallFailed(const std::string& call, uint32_t result);

}  // namespace zvledger
