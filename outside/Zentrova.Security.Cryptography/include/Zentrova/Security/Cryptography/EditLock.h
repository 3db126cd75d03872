// Stand-in extra, for the tools that edit a security file: an exclusive hold
// of the file for a whole read, change and write, so that two edits at once
// are done one after the other and neither is lost.
//
// The hold is an exclusive flock on the file that the path names (symbolic
// links followed). Readers (the security manager, listing commands) never
// take it and never wait for it: a write replaces the file whole, so they
// read the old file or the new one. An edit that waited while another one
// replaced the file takes the hold on the new file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zv/platform/export.h"

namespace Zentrova::Security::Cryptography {

class ZV_EXPORT EditLock {
 public:
  EditLock();
  // Releases the hold.
  ~EditLock();
  EditLock(const EditLock&) = delete;
  EditLock& operator=(const EditLock&) = delete;

  // Takes the hold of the regular file that filePath names, waiting at most
  // waitMilliseconds for another edit to release it. False, with *error
  // saying why, when the file does not exist, is not a regular file, or the
  // other edit still holds it at the end of the wait.
  bool Acquire(const std::string& filePath, uint32_t waitMilliseconds, std::string* error);
  // The path of the file held, every link resolved: read and write that.
  const std::string& Target() const { return target_; }
  void Release();

 private:
  struct Held;
  std::unique_ptr<Held> held_;
  std::string target_;
};

}  // namespace Zentrova::Security::Cryptography
