// What a tool checks of a path before it hands it on: a FILE argument names
// a regular file (a FIFO would block the reader or fail its seeks, a
// device or directory is not a file of ours), a DIR argument a directory.
#pragma once

#include <string>

namespace zv::tools {

// Empty when path names a regular file (symbolic links followed) or nothing
// at all (the caller's open says what is missing); otherwise why not:
// "not a regular file".
std::string NotARegularFile(const std::string& path);

// Empty when path names a directory or nothing; otherwise "not a directory".
std::string NotADirectory(const std::string& path);

}  // namespace zv::tools
