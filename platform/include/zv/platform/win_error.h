// The operating-system error numbers that callers of the libraries see.
//
// Callers were written against the Windows error codes, so every failure of a
// system service is reported with the Windows number of the same condition.
// An errno with no Windows equivalent is passed on as kUnmappedErrno | errno,
// so that it stays recognisable and never collides with a Windows code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv::platform::win_error {

inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kPathNotFound = 3;
inline constexpr uint32_t kTooManyOpenFiles = 4;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kInvalidHandle = 6;
inline constexpr uint32_t kNotEnoughMemory = 8;
inline constexpr uint32_t kWriteProtect = 19;
inline constexpr uint32_t kSharingViolation = 32;
inline constexpr uint32_t kLockViolation = 33;
inline constexpr uint32_t kHandleEof = 38;
inline constexpr uint32_t kNotSupported = 50;
inline constexpr uint32_t kFileExists = 80;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kDiskFull = 112;
inline constexpr uint32_t kModuleNotFound = 126;
inline constexpr uint32_t kProcedureNotFound = 127;
inline constexpr uint32_t kNotLocked = 158;
inline constexpr uint32_t kBusy = 170;
inline constexpr uint32_t kFilenameTooLong = 206;
inline constexpr uint32_t kBadFileType = 222;  // not a regular file
inline constexpr uint32_t kFileTooLarge = 223;
inline constexpr uint32_t kFileInvalid = 1006;
inline constexpr uint32_t kIoDevice = 1117;
inline constexpr uint32_t kCantResolveFilename = 1921;

inline constexpr uint32_t kUnmappedErrno = 0x20000000;

// The Windows code of an errno (0 gives 0).
uint32_t FromErrno(int error);

// As FromErrno for a failed open of `path`: a missing file is 2 when its
// directory exists and 3 when the directory itself is missing.
uint32_t FromOpenErrno(int error, std::string_view path);

// A short text for a code, fit to follow a colon in a message ("the file
// does not exist", "permission denied"); an unmapped errno gives the
// system's text for it.
std::string Describe(uint32_t code);

}  // namespace zv::platform::win_error
