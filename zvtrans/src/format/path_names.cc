#include "format/path_names.h"

#include "zv/platform/fold.h"

namespace zv::trans {

size_t LastSeparator(std::string_view path) { return path.find_last_of("/\\"); }

std::string_view LastComponent(std::string_view path) {
  const size_t last = LastSeparator(path);
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

std::string_view DirectoryPrefix(std::string_view path) {
  const size_t last = LastSeparator(path);
  return last == std::string_view::npos ? std::string_view() : path.substr(0, last + 1);
}

std::string_view FolderName(std::string_view path) {
  const size_t last = LastSeparator(path);
  if (last == std::string_view::npos || last == 0) return {};
  const size_t previous = path.substr(0, last).find_last_of("/\\");
  if (previous == std::string_view::npos) return {};
  return path.substr(previous + 1, last - previous - 1);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  if (!joined.empty() && !IsPathSeparator(joined.back())) joined += '/';
  joined += name;
  return joined;
}

std::string FailureLogPath(std::string_view path) {
  std::string log(DirectoryPrefix(path));
  log += FolderName(path);
  log += ".err";
  return log;
}

bool IsAutoLogPath(std::string_view path) {
  constexpr std::string_view kSuffix = "auto.log";
  return path.size() >= kSuffix.size() && platform::AsciiFoldEquals(path.substr(path.size() - kSuffix.size()), kSuffix);
}

}  // namespace zv::trans
