// ISAM files as the file handler sees them: the path in the form the engine
// reads (IsamFileInfo) and a native file handle (IsamFileHandle).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Zentrova/Zvfh/ZvIsam/NativeRecord.h"
#include "zv/platform/export.h"
#include "zvfh/zvfh.h"

namespace Zentrova::Zvfh::ZvIsam {

// The full path of a file as a NUL-terminated UTF-8 buffer at a fixed
// address, which the engine reads through FilePathPtr. Paths are joined by
// Linux rules: a name beginning with '/' stands alone, otherwise one '/' is
// inserted when the directory does not end in one; '\' is an ordinary
// character. A directory or name holding a NUL raises ArgumentException.
class ZV_EXPORT IsamFileInfo : private Pinned {
 public:
  IsamFileInfo(std::string_view fileDirectory, std::string_view fileName);
  ~IsamFileInfo();

  // Null once disposed.
  const char* FilePathPtr() const { return path_.get(); }
  const std::string& FilePath() const;
  const std::string& FileDirectory() const;
  const std::string& FileName() const;
  // Joins FileDirectory with fileName into a new buffer, then releases the
  // old one. A failure leaves everything as it was; once disposed,
  // NullReferenceException (a disposed object gets no new buffer).
  void SetFileName(std::string_view fileName);

  bool IsInvalid() const { return !path_; }
  void Dispose();

 private:
  void Live() const;
  // The path buffer and texts for fileName.
  void BuildPath(std::string_view fileName);

  std::string directory_;
  std::string name_;
  std::string path_text_;
  NativeRecord<char> path_;
};

// A native file handle of the file handler. Whether this object owns the
// handle depends on the constructor: a handle passed in is only wrapped, a
// handle made from an IsamFileInfo is owned and freed on disposal.
class ZV_EXPORT IsamFileHandle : private Pinned {
 public:
  // Wraps filePtr (not owned) with file information of its own.
  IsamFileHandle(std::string_view fileDirectory, std::string_view fileName, ZVFILEHANDLE* filePtr);
  // Wraps filePtr (not owned), without file information.
  explicit IsamFileHandle(ZVFILEHANDLE* filePtr);
  // A new handle from AllocZvFileHandle (owned); fileInfo is used, not
  // owned, and must outlive this object. std::bad_alloc when the file
  // handler has no handle to give.
  explicit IsamFileHandle(IsamFileInfo& fileInfo);
  ~IsamFileHandle();

  // The file information, or null.
  IsamFileInfo* FileInfo() const { return fileInfo_; }
  // Null once disposed.
  ZVFILEHANDLE* FilePtr() const { return handle_; }

  bool IsInvalid() const { return handle_ == nullptr; }
  // Frees an owned handle with FreeZvFileHandle, then disposes the file
  // information when this object made it.
  void Dispose();

 private:
  std::unique_ptr<IsamFileInfo> ownInfo_;
  IsamFileInfo* fileInfo_ = nullptr;
  ZVFILEHANDLE* handle_ = nullptr;
  bool ownsHandle_ = false;
};

}  // namespace Zentrova::Zvfh::ZvIsam
