/*
 * Joins and probes file paths as plain text, with slash and backslash both taken as separators.
 */
#include "zv/managed/path.h"

#include <sys/stat.h>

namespace zv::managed {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string PathCombine(std::string_view directory, std::string_view name) {
  // A name that starts with a separator counts as rooted and replaces directory.
  if (directory.empty() || (!name.empty() && IsSeparator(name.front()))) return std::string(name);
  std::string path(directory);
  if (!IsSeparator(path.back())) path.push_back('/');
  path.append(name);
  return path;
}

bool FileExists(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace zv::managed
