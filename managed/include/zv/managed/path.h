// File-system services of the managed runtime: path joining and existence.
// Paths split on '/' and '\' and are joined with '/'.
#pragma once

#include <string>
#include <string_view>

#include "zv/platform/export.h"

namespace zv::managed {

// name alone when it is rooted (begins with a separator) or directory is
// empty; otherwise directory and name with one separator between them,
// inserted only when directory does not already end in one.
ZV_EXPORT std::string PathCombine(std::string_view directory, std::string_view name);

// True when path names an existing file (not a directory).
ZV_EXPORT bool FileExists(const std::string& path);

}  // namespace zv::managed
