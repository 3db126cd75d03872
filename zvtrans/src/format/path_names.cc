/*
 * Splits and joins paths written with slashes or backslashes, and derives table names and log
 * paths from them. The functions returning string_view point into the caller's text, which must
 * outlive the result, while JoinPath and FailureLogPath build new strings.
 */
#include "format/path_names.h"

#include <cstring>

#include "zv/platform/fold.h"
#include "zvtrans.h"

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

// Needs two separators: "a/b/c" gives "b", but "b/c" gives nothing, where ParentComponent gives
// "b".
std::string_view FolderName(std::string_view path) {
  const size_t last = LastSeparator(path);
  if (last == std::string_view::npos || last == 0) return {};
  const size_t previous = path.substr(0, last).find_last_of("/\\");
  if (previous == std::string_view::npos) return {};
  return path.substr(previous + 1, last - previous - 1);
}

std::string_view ParentComponent(std::string_view path) {
  const size_t last = LastSeparator(path);
  if (last == std::string_view::npos) return {};
  return LastComponent(path.substr(0, last));
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  // An empty dir gets no slash, which would turn a relative name into an absolute one.
  if (!joined.empty() && !IsPathSeparator(joined.back())) joined += '/';
  joined += name;
  return joined;
}

// The log lies beside the file and is named after its folder: "/d/t1/x.dat" gives "/d/t1/t1.err".
std::string FailureLogPath(std::string_view path) {
  std::string log(DirectoryPrefix(path));
  log += FolderName(path);
  log += ".err";
  return log;
}

// Keeps the last two components without a lower-case ".dat": "/db/sales/orders.dat" gives
// "sales/orders". A path with fewer separators comes back whole apart from the suffix.
std::string_view TableNameOf(std::string_view path) {
  constexpr std::string_view kDat = ".dat";
  if (path.size() >= kDat.size() && path.substr(path.size() - kDat.size()) == kDat) {
    path.remove_suffix(kDat.size());
  }
  const size_t last = LastSeparator(path);
  if (last == std::string_view::npos || last == 0) return path;
  const size_t second = LastSeparator(path.substr(0, last));
  return second == std::string_view::npos ? path : path.substr(second + 1);
}

uint32_t GetTableName(const char* path, uint16_t mode, char* out, int32_t capacity, uint32_t* needed) {
  if (path == nullptr || out == nullptr || capacity < 1 || needed == nullptr) return ZVTS_INVALID_ARGUMENT;
  *needed = 0;
  const std::string_view name = mode == 2 ? std::string_view() : TableNameOf(path);
  *needed = static_cast<uint32_t>(name.size() + 1);
  // The needed size, terminator included, is already stored here, so a caller can retry with a
  // larger buffer; out is still untouched.
  if (*needed > static_cast<uint32_t>(capacity)) return ZVTS_BUFFER_TOO_SMALL;
  if (!name.empty()) std::memcpy(out, name.data(), name.size());
  out[name.size()] = '\0';
  return ZVTS_OK;
}

// Only the ending counts, in either case, so "/x/MyAuto.LOG" matches too.
bool IsAutoLogPath(std::string_view path) {
  constexpr std::string_view kSuffix = "auto.log";
  return path.size() >= kSuffix.size() && platform::AsciiFoldEquals(path.substr(path.size() - kSuffix.size()), kSuffix);
}

}  // namespace zv::trans
