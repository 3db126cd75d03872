/*
 * Turns POSIX errno values into the Windows-style error numbers the platform layer reports.
 * FromErrno is a plain switch. FromOpenErrno refines it for failed opens, because ENOENT alone
 * does not tell whether the file or its directory is absent.
 */
#include "zv/platform/win_error.h"

#include <sys/stat.h>

#include <cerrno>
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
      // The errno stays readable under the marker: EXDEV has no case above, so it returns
      // kUnmappedErrno | EXDEV.
      return kUnmappedErrno | static_cast<uint32_t>(error);
  }
}

uint32_t FromOpenErrno(int error, std::string_view path) {
  if (error != ENOENT) return FromErrno(error);
  const size_t slash = path.find_last_of('/');
  std::string parent;
  if (slash == std::string_view::npos) {
    parent = ".";
  } else if (slash == 0) {
    // For "/name" the substring before the slash is empty, and stat rejects an empty path.
    parent = "/";
  } else {
    parent.assign(path.substr(0, slash));
  }
  struct stat info;
  // A parent that cannot be examined also counts as a path error.
  if (::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return kFileNotFound;
  return kPathNotFound;
}

}  // namespace zv::platform::win_error
