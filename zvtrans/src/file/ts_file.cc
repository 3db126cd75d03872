/*
 * Wraps one platform file and passes the outcome of its open, read, write, size, sync, close and
 * lock calls through Record, so last_os_error() keeps the system's code even where the method
 * returns only -1, false or a library code. Open decides whether the file is writable; if it falls
 * back to reading only, the stored refusal makes WriteAt, SetEnd and exclusive locks fail before
 * they reach the platform file.
 */
#include "file/ts_file.h"

#include "zv/platform/win_error.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

namespace win_error = platform::win_error;

// Locking, unlocking and HoldsExclusive take their length from here and start at offset 0, so a
// lock must be released with the span it was taken with.
uint64_t SpanLength(LockSpan span) { return span == LockSpan::kWholeFile ? kWholeFileLockLength : 4; }

platform::LockKind KindOf(bool exclusive) {
  return exclusive ? platform::LockKind::kExclusive : platform::LockKind::kShared;
}

// Translates only the return value; the untranslated system error has already been recorded by the
// caller.
uint32_t LockResult(uint32_t error) {
  switch (error) {
    case 0:
      return ZVTS_OK;
    case win_error::kLockViolation:
      return ZVTS_LOCK_VIOLATION;
    case win_error::kNotLocked:
      return ZVTS_NOT_LOCKED;
    default:
      return ZVTS_OTHER_FAILURE;
  }
}

}  // namespace

uint32_t TsFile::Open(const std::string& path, uint32_t accessFlags, uint32_t shareFlags, WhenWriteRefused refused) {
  file_.Close();
  // Cleared before the new attempt, so a refusal from a previously opened file cannot make this
  // one read-only.
  writeRefusal_ = 0;
  const auto disposition = (accessFlags & kAccessCreate) != 0 ? platform::OpenDisposition::kOpenOrCreate
                                                              : platform::OpenDisposition::kOpenExisting;
  const auto share = (shareFlags & kShareNone) != 0 ? platform::ShareMode::kExclusive
                                                    : platform::ShareMode::kShareReadWrite;
  const uint32_t rc = platform::File::Open(path, disposition, share, &file_);
  const bool writeRefused = rc == win_error::kAccessDenied || rc == win_error::kWriteProtect;
  if (!writeRefused || refused == WhenWriteRefused::kFail) return Record(rc);
  // Only a file that exists is opened this way. A missing one is missing
  // when it was to be opened; when it was to be created, the refusal is why
  // it cannot be.
  if (const uint32_t reading = platform::File::Open(path, platform::OpenDisposition::kOpenExisting, share, &file_,
                                                    platform::OpenAccess::kReadOnly);
      reading != 0) {
    // If the first open was denied with 5 and this one finds no file, an open-existing request
    // returns the not-found error, while a create request returns 5. Other failures of the second
    // open also give the first refusal.
    const bool missing = reading == win_error::kFileNotFound || reading == win_error::kPathNotFound;
    return Record(missing && disposition == platform::OpenDisposition::kOpenExisting ? reading : rc);
  }
  writeRefusal_ = rc;
  return Record(0);
}

uint32_t TsFile::handle_value() const { return is_open() ? static_cast<uint32_t>(file_.descriptor()) : 0; }

int64_t TsFile::ReadAt(uint64_t offset, void* buffer, uint32_t n) {
  size_t got = 0;
  if (Record(file_.ReadAt(offset, buffer, n, &got)) != 0) return -1;
  // The result is still 0, so a caller testing for a negative value sees no failure although an
  // error is recorded.
  if (got == 0 && n != 0) Record(win_error::kHandleEof);
  return static_cast<int64_t>(got);
}

int64_t TsFile::WriteAt(uint64_t offset, const void* buffer, uint32_t n) {
  if (read_only()) {
    Record(writeRefusal_);
    return -1;
  }
  size_t put = 0;
  if (Record(file_.WriteAt(offset, buffer, n, &put)) != 0) return -1;
  return static_cast<int64_t>(put);
}

bool TsFile::Size(uint64_t* size) { return Record(file_.Size(size)) == 0; }
bool TsFile::SetEnd(uint64_t length) {
  if (read_only()) {
    Record(writeRefusal_);
    return false;
  }
  return Record(file_.Truncate(length)) == 0;
}
bool TsFile::Flush() { return Record(file_.Sync()) == 0; }
uint32_t TsFile::Close() {
  writeRefusal_ = 0;
  return Record(file_.Close());
}

uint32_t TsFile::Lock(bool exclusive, LockSpan span) {
  // A file open for reading only takes no exclusive lock: whoever wants one
  // means to write.
  if (exclusive && read_only()) return Record(writeRefusal_);
  return LockResult(Record(file_.Lock(0, SpanLength(span), KindOf(exclusive))));
}

uint32_t TsFile::TryLock(bool exclusive, LockSpan span) {
  // The refusal skips LockResult, which would turn 5 or 19 into 0xFFFFFFFF; shared locks still go
  // through on a read-only file.
  if (exclusive && read_only()) return Record(writeRefusal_);
  return LockResult(Record(file_.TryLock(0, SpanLength(span), KindOf(exclusive))));
}

uint32_t TsFile::Unlock(LockSpan span) {
  return LockResult(Record(file_.Unlock(0, SpanLength(span))));
}

// Does not go through Record, so asking leaves last_os_error() unchanged.
bool TsFile::HoldsExclusive(LockSpan span) const {
  return file_.HoldsLock(0, SpanLength(span), platform::LockKind::kExclusive);
}

}  // namespace zv::trans
