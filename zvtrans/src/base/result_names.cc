/*
 * Turns a result code into text by asking two tables in turn, first the library's own codes and
 * then the Windows numbers, before falling back to an errno text or a general phrase. An empty
 * view from a table means that it has no entry for the code. DescribeResult and GetResultText both
 * take their words from ResultMeaning, so a change to a table shows in both.
 */
#include "base/result_names.h"

#include <cstring>

#include "zv/platform/win_error.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

namespace we = platform::win_error;

// The views point at string literals, so they stay valid after the return. No entry may have an
// empty text, since ResultMeaning would read it as a missing one.
std::string_view TsMeaning(uint32_t code) {
  switch (code) {
    case ZVTS_OK: return "success";
    case ZVTS_EXISTS: return "already exists or the file is not empty";
    case ZVTS_NO_HANDLE: return "no handle, transaction cache or interlock";
    case ZVTS_INVALID_ARGUMENT: return "invalid argument";
    case ZVTS_BUFFER_TOO_SMALL: return "buffer too small";
    case ZVTS_MISSING: return "configuration file missing or header stream too short";
    case ZVTS_END_OF_DATA: return "end of data";
    case ZVTS_NOT_FOUND: return "not found";
    case ZVTS_OUT_OF_MEMORY: return "out of memory or path too long";
    case ZVTS_SCHEMA_BLOCK_FULL: return "schema block full";
    case ZVTS_ITEM_BUFFER_TOO_SMALL: return "item buffer too small";
    case ZVTS_NOT_LOCKED: return "unlock of a range that is not locked (system code 158)";
    case ZVTS_MALFORMED: return "malformed header or record";
    case ZVTS_LOCK_VIOLATION: return "lock violation (system code 33)";
    case ZVTS_DECOMPRESSION_FAILED: return "decompression failed";
    case ZVTS_TREE_FAILED: return "tree operation failed";
    case ZVTS_LOCK_FAILED: return "lock operation failed";
    case ZVTS_TRUNCATED_RECORD: return "truncated record";
    case ZVTS_OTHER_FAILURE: return "lock, unlock or flush failure";
    default: return {};
  }
}

// The operating-system codes (Windows numbers) the platform layer reports.
std::string_view SystemMeaning(uint32_t code) {
  switch (code) {
    case we::kFileNotFound: return "file not found";
    case we::kPathNotFound: return "path not found";
    case we::kTooManyOpenFiles: return "too many open files";
    case we::kAccessDenied: return "access denied";
    case we::kInvalidHandle: return "invalid handle";
    case we::kNotEnoughMemory: return "not enough memory";
    case we::kWriteProtect: return "write protected";
    case we::kSharingViolation: return "sharing violation";
    case we::kLockViolation: return "lock violation";
    case we::kHandleEof: return "end of file";
    case we::kNotSupported: return "not supported";
    case we::kFileExists: return "file exists";
    case we::kInvalidParameter: return "invalid parameter";
    case we::kDiskFull: return "disk full";
    case we::kModuleNotFound: return "library not found";
    case we::kProcedureNotFound: return "entry point not found";
    case we::kNotLocked: return "range not locked";
    case we::kBusy: return "busy";
    case we::kFilenameTooLong: return "file name too long";
    case we::kFileTooLarge: return "file too large";
    case we::kFileInvalid: return "file invalid";
    case we::kIoDevice: return "input/output error";
    case we::kCantResolveFilename: return "file name cannot be resolved";
    default: return {};
  }
}

}  // namespace

std::string ResultMeaning(uint32_t code) {
  // Asked first, so a number held by both tables gets the library's wording.
  if (const std::string_view ts = TsMeaning(code); !ts.empty()) return std::string(ts);
  if (const std::string_view system = SystemMeaning(code); !system.empty()) return std::string(system);
  // Takes a code such as 0x2000001D, clears the marker bit and prints errno 29. ZVTS_OTHER_FAILURE
  // (0xFFFFFFFF) has that bit set too and must not be read as an errno.
  if (code != ZVTS_OTHER_FAILURE && (code & we::kUnmappedErrno) != 0) {
    return "system error (errno " + std::to_string(code & ~we::kUnmappedErrno) + ")";
  }
  return "operating-system error";
}

std::string DescribeResult(uint32_t code) { return "result " + std::to_string(code) + " (" + ResultMeaning(code) + ")"; }

uint32_t GetResultText(uint32_t code, char* out, uint32_t capacity, uint32_t* needed) {
  if (out == nullptr || needed == nullptr) return ZVTS_INVALID_ARGUMENT;
  // Building the string can throw std::bad_alloc; zvTsGetResultText runs this under GuardedCode,
  // which turns it into a result code.
  const std::string text = ResultMeaning(code);
  *needed = static_cast<uint32_t>(text.size() + 1);
  // *needed is already set here, so the caller can retry with a larger buffer. "not found" needs
  // 10: a capacity of 9 ends here with out untouched.
  if (capacity < *needed) return ZVTS_BUFFER_TOO_SMALL;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return ZVTS_OK;
}

}  // namespace zv::trans
