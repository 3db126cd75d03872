/*
 * Translates errno values into Windows-style error numbers and those numbers into short texts.
 * FromErrno is the plain table. FromOpenErrno wraps it for failed opens, where ENOENT alone does
 * not say whether the file or its directory is missing. An errno without a table entry travels
 * inside the code under a marker bit, and Describe takes that bit off again to get the system's
 * text.
 */
#include "zv/platform/win_error.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zv::platform::win_error {

uint32_t FromErrno(int error) {
  switch (error) {
    case 0:
      return kSuccess;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kAccessDenied;
    case EBADF:
      return kInvalidHandle;
    case ENOMEM:
      return kNotEnoughMemory;
    case EROFS:
      return kWriteProtect;
    case ETXTBSY:
      return kSharingViolation;
    case EDEADLK:
      return kLockViolation;
    case EOPNOTSUPP:
      return kNotSupported;
    case EEXIST:
      return kFileExists;
    case EINVAL:
      return kInvalidParameter;
    case ENOSPC:
    case EDQUOT:
      return kDiskFull;
    case EBUSY:
      return kBusy;
    case ENAMETOOLONG:
      return kFilenameTooLong;
    case EFBIG:
      return kFileTooLarge;
    case EIO:
      return kIoDevice;
    case ELOOP:
      return kCantResolveFilename;
    default:
      // The errno stays readable in the low bits: EXDEV becomes kUnmappedErrno | EXDEV, which
      // Describe can still put into words.
      return kUnmappedErrno | static_cast<uint32_t>(error);
  }
}

// For "/a/b/c" the parent is "/a/b"; a bare name is looked up in ".", and "/x" in "/".
uint32_t FromOpenErrno(int error, std::string_view path) {
  if (error != ENOENT) return FromErrno(error);
  const size_t slash = path.find_last_of('/');
  std::string parent;
  if (slash == std::string_view::npos) {
    parent = ".";
  } else if (slash == 0) {
    parent = "/";
  } else {
    parent.assign(path.substr(0, slash));
  }
  struct stat info;
  // stat follows links, so a link to a directory counts as one. A stat that fails for any reason
  // gives kPathNotFound.
  if (::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return kFileNotFound;
  return kPathNotFound;
}

std::string Describe(uint32_t code) {
  switch (code) {
    case kSuccess: return "no error";
    case kFileNotFound: return "the file does not exist";
    case kPathNotFound: return "the directory does not exist";
    case kTooManyOpenFiles: return "too many open files";
    case kAccessDenied: return "permission denied";
    case kInvalidHandle: return "the file is not open";
    case kNotEnoughMemory: return "out of memory";
    case kWriteProtect: return "the file system is read-only";
    case kSharingViolation: return "another open of the file excludes this one";
    case kLockViolation: return "a lock conflicts";
    case kNotSupported: return "not supported";
    case kFileExists: return "the file exists";
    case kInvalidParameter: return "invalid argument";
    case kDiskFull: return "no space left on the device";
    case kBusy: return "the resource is busy";
    case kFilenameTooLong: return "the name is too long";
    case kBadFileType: return "not a regular file";
    case kFileTooLarge: return "the file is too large";
    case kIoDevice: return "input/output error";
    case kCantResolveFilename: return "too many levels of symbolic links";
    default: break;
  }
  // Tested only after the named codes, so those keep their own texts.
  if ((code & kUnmappedErrno) != 0) {
    char buffer[128];
    // The GNU strerror_r, which returns the text (not always in buffer).
    return strerror_r(static_cast<int>(code & ~kUnmappedErrno), buffer, sizeof buffer);
  }
  // A code with neither a name nor the marker bit is printed in decimal: 4242 gives "error 4242".
  return "error " + std::to_string(code);
}

}  // namespace zv::platform::win_error
