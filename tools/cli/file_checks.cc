/*
 * Asks stat, which follows symbolic links, what kind of thing a path names, and lets a path that
 * stat cannot examine pass.
 */
#include "file_checks.h"

#include <sys/stat.h>

namespace zv::tools {

std::string NotARegularFile(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return {};
  return "not a regular file";
}

std::string NotADirectory(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return {};
  return "not a directory";
}

}  // namespace zv::tools
