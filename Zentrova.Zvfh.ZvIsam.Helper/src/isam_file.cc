/*
 * Builds the path of a table file and pairs it with a file handle. IsamFileInfo joins directory
 * and name and holds the result both as text and as a separate buffer, and that buffer also marks
 * whether the object is live. IsamFileHandle holds a handle and an info, each either its own or
 * borrowed, and frees only its own.
 */
#include "Zentrova/Zvfh/ZvIsam/IsamFile.h"

#include <new>

#include "native_memory.h"
#include "zv/managed/exceptions.h"

namespace Zentrova::Zvfh::ZvIsam {

namespace {

constexpr char kSeparator = '/';

void CheckNoNul(std::string_view text, const char* param) {
  // A C string ends at its first NUL, so the rest of such a path would be lost.
  if (text.find('\0') != std::string_view::npos) {
    throw zv::managed::ArgumentException("A file path cannot hold a NUL character", param);
  }
}

std::string JoinPath(std::string_view directory, std::string_view name) {
  // "data" and "t.dat" give "data/t.dat", "data/" gets no second separator, and a name that starts
  // with '/' replaces the directory.
  if (directory.empty() || (!name.empty() && name.front() == kSeparator)) return std::string(name);
  std::string path(directory);
  if (path.back() != kSeparator) path.push_back(kSeparator);
  path.append(name);
  return path;
}

}  // namespace

IsamFileInfo::IsamFileInfo(std::string_view fileDirectory, std::string_view fileName) : directory_(fileDirectory) {
  CheckNoNul(fileDirectory, "fileDirectory");
  BuildPath(fileName);
}

IsamFileInfo::~IsamFileInfo() { Dispose(); }

void IsamFileInfo::Dispose() { path_.reset(); }

void IsamFileInfo::Live() const {
  if (!path_) detail::ThrowDisposed();
}

const std::string& IsamFileInfo::FilePath() const {
  Live();
  return path_text_;
}
const std::string& IsamFileInfo::FileDirectory() const {
  Live();
  return directory_;
}
const std::string& IsamFileInfo::FileName() const {
  Live();
  return name_;
}

void IsamFileInfo::SetFileName(std::string_view fileName) {
  Live();
  BuildPath(fileName);
}

// The steps that can throw work on locals and only the moves touch the members, so a failure
// leaves the old path and name in agreement.
void IsamFileInfo::BuildPath(std::string_view fileName) {
  CheckNoNul(fileName, "fileName");
  std::string path = JoinPath(directory_, fileName);
  std::string name(fileName);
  auto buffer = detail::CopyText(path);
  path_ = std::move(buffer);
  path_text_ = std::move(path);
  name_ = std::move(name);
}

IsamFileHandle::IsamFileHandle(std::string_view fileDirectory, std::string_view fileName, ZVFILEHANDLE* filePtr)
    : ownInfo_(std::make_unique<IsamFileInfo>(fileDirectory, fileName)), fileInfo_(ownInfo_.get()), handle_(filePtr) {}

IsamFileHandle::IsamFileHandle(ZVFILEHANDLE* filePtr) : handle_(filePtr) {}

// The info is borrowed, so it must outlive its use through this handle.
IsamFileHandle::IsamFileHandle(IsamFileInfo& fileInfo) : fileInfo_(&fileInfo) {
  handle_ = AllocZvFileHandle();
  if (handle_ == nullptr) throw std::bad_alloc();
  ownsHandle_ = true;
}

IsamFileHandle::~IsamFileHandle() { Dispose(); }

void IsamFileHandle::Dispose() {
  if (ownsHandle_ && handle_ != nullptr) FreeZvFileHandle(handle_);
  handle_ = nullptr;
  ownsHandle_ = false;
  // A borrowed info pointer stays in place; only an owned one is freed and cleared.
  if (ownInfo_) {
    ownInfo_.reset();
    fileInfo_ = nullptr;
  }
}

}  // namespace Zentrova::Zvfh::ZvIsam
