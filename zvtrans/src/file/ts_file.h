// The file-access layer under every Ts operation: one open file with the
// operating-system error of its last call (0 after a successful one), the
// two access-flag combinations of the openers, and the lock protocol shared
// by every process that uses the file.
#pragma once

#include <cstdint>
#include <string>

#include "zv/platform/file.h"

namespace zv::trans {

// C run-time open bits as the openers pass them (0x0001 write-only, 0x0100
// create, 0x0400 exclusive create, 0x8000 binary). Only the two combinations
// below are used: access is always read and write, and the create bit
// decides whether a missing file is created.
inline constexpr uint32_t kAccessCreate = 0x0100;
// Read and write access, open the file or create it when missing.
inline constexpr uint32_t kOpenOrCreate = 0x8102;
// Read and write access, open an existing file only.
inline constexpr uint32_t kOpenExisting = 0x8002;
// shareFlags bit: no sharing (otherwise read and write sharing).
inline constexpr uint32_t kShareNone = 0x0400;

// A whole-file lock: from offset 0, length 0x3FFFFFFF'FFFFFFFF.
inline constexpr uint64_t kWholeFileLockLength = 0x3FFFFFFFFFFFFFFFull;

// Which bytes the locks of a handle cover: the whole file, or with the
// "Read Without Lock" option bytes 0 to 3 only.
enum class LockSpan { kWholeFile, kFirstWord };

// What an open does when the system refuses write access (EACCES, EPERM,
// EROFS): fail with the refusal, or open the file for reading only.
enum class WhenWriteRefused { kFail, kOpenReadOnly };

class TsFile {
 public:
  // Opens path; the result is the operating-system error (0 on success),
  // also kept as last_os_error(). With kOpenReadOnly an existing file whose
  // write access is refused is opened for reading: every write, cut and
  // exclusive lock of it then fails with the refusal (5 or 19).
  uint32_t Open(const std::string& path, uint32_t accessFlags, uint32_t shareFlags,
                WhenWriteRefused refused = WhenWriteRefused::kFail);
  bool is_open() const { return file_.is_open(); }
  // Opened for reading only: the Windows code of the refused write access
  // (5 access denied, 19 write-protected), else 0.
  uint32_t write_refusal() const { return writeRefusal_; }
  bool read_only() const { return writeRefusal_ != 0; }
  // The value a failure record gives the file handle.
  uint32_t handle_value() const;

  // Bytes read at offset (fewer at the end of the file), or -1. Reading no
  // bytes at all records error 38 (end of file).
  int64_t ReadAt(uint64_t offset, void* buffer, uint32_t n);
  // n, or -1 when not every byte could be written.
  int64_t WriteAt(uint64_t offset, const void* buffer, uint32_t n);
  bool Size(uint64_t* size);
  // Sets the end of the file at `length`.
  bool SetEnd(uint64_t length);
  bool Flush();
  // 0 or the operating-system error; closing a file that is not open
  // succeeds. The descriptor is gone afterwards in either case.
  uint32_t Close();

  // Blocking lock of the span: 0; 201 for a lock violation; 0xFFFFFFFF for
  // any other failure.
  uint32_t Lock(bool exclusive, LockSpan span);
  // The same lock only when it is granted at once: 201 when another handle
  // holds a conflicting one.
  uint32_t TryLock(bool exclusive, LockSpan span);
  // 0; 134 when the span is not locked by this handle; 0xFFFFFFFF otherwise.
  uint32_t Unlock(LockSpan span);
  // Whether this handle holds the exclusive lock of the span (taken by a
  // caller that brackets several calls).
  bool HoldsExclusive(LockSpan span) const;

  uint32_t last_os_error() const { return last_os_error_; }
  platform::File& file() { return file_; }
  const platform::File& file() const { return file_; }

 private:
  uint32_t Record(uint32_t error) {
    last_os_error_ = error;
    return error;
  }

  platform::File file_;
  uint32_t last_os_error_ = 0;
  uint32_t writeRefusal_ = 0;
};

}  // namespace zv::trans
