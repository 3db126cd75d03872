// A disk that loses what was written but not synced, for power-cut tests
// in the style of the storage engines that have them: a file layer through
// the platform seam that keeps every byte written since the last sync apart
// from what the disk holds, and directory entries (files created and
// removed) apart until their directory is synced.
//
// One process installs it over a directory; the files there as they are
// then are what the disk holds. It counts the sync points (fsync of a file
// or a directory, msync of a mapping) and, at the one it is told, cuts the
// power before it: what the disk holds, plus nothing or a random subset of
// what was not synced (each write, cut and entry change kept or lost on its
// own, per file; the bytes of a shared mapping as one page), is written
// over the real files, and the process ends at once with kPowerCutStatus.
// The next process then finds the files as the disk would after the cut.
//
//   PowerLossDisk disk(dir, cutAt, PowerLossDisk::Loss::kRandomSubset, seed);
//   platform::ScopedFileCalls calls(PowerLossDisk::Calls());
//   ... the work; at sync point cutAt the process ends ...
//   disk.CutNow();  // or cut after it, once the work said it was done
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "zv/platform/file.h"

namespace zv::trans::testing {

inline constexpr int kPowerCutStatus = 77;

class PowerLossDisk {
 public:
  enum class Loss { kEverything, kRandomSubset };

  // Tracks the files in `dir` (an absolute path). cutAt: the sync point
  // (counted from 1) the power goes before; 0: never on its own.
  PowerLossDisk(const std::string& dir, uint64_t cutAt, Loss loss, uint32_t seed)
      : dir_(dir + "/"), cutAt_(cutAt), loss_(loss), random_(seed) {
    Current() = this;
  }
  ~PowerLossDisk() { Current() = nullptr; }
  PowerLossDisk(const PowerLossDisk&) = delete;
  PowerLossDisk& operator=(const PowerLossDisk&) = delete;

  static const platform::FileSystemCalls& Calls() {
    static const platform::FileSystemCalls calls = [] {
      platform::FileSystemCalls t = platform::SystemFileCalls();
      t.open = [](const char* path, int flags, mode_t mode) { return Current()->Open(path, flags, mode); };
      t.close = [](int fd) { return Current()->Close(fd); };
      t.pwrite = [](int fd, const void* bytes, size_t n, off_t at) { return Current()->Write(fd, bytes, n, at); };
      t.ftruncate = [](int fd, off_t length) { return Current()->Cut(fd, length); };
      t.fsync = [](int fd) { return Current()->Sync(fd); };
      t.unlink = [](const char* path) { return Current()->Unlink(path); };
      t.mmap = [](void* address, size_t length, int protection, int flags, int fd, off_t offset) {
        return Current()->Map(address, length, protection, flags, fd, offset);
      };
      t.munmap = [](void* address, size_t length) { return Current()->Unmap(address, length); };
      t.msync = [](void* address, size_t length, int flags) { return Current()->MapSync(address, length, flags); };
      return t;
    }();
    return calls;
  }

  uint64_t syncPoints() const { return syncs_; }

  // The power goes now: the disk's image of every file is written over
  // the real one and the process ends.
  [[noreturn]] void CutNow() {
    for (auto& [path, file] : files_) {
      bool exists = file.durableEntry;
      for (const bool created : file.entryChanges) {
        if (Kept()) exists = created;
      }
      if (!exists) {
        ::unlink(path.c_str());
        continue;
      }
      std::vector<uint8_t> image = file.durable;
      for (const Change& change : file.changes) {
        if (Kept()) change.ApplyTo(&image);
      }
      for (const auto& [address, mapping] : mappings_) {
        if (mapping.path != path) continue;
        // A page of the mapping written back, or not.
        if (!Kept()) continue;
        if (image.size() < mapping.length) image.resize(mapping.length);
        std::copy(static_cast<const uint8_t*>(address), static_cast<const uint8_t*>(address) + mapping.length,
                  image.begin());
      }
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd >= 0) {
        if (!image.empty()) (void)!::pwrite(fd, image.data(), image.size(), 0);
        ::close(fd);
      }
    }
    _exit(kPowerCutStatus);
  }

 private:
  struct Change {
    bool cut = false;  // a cut to `offset`, else a write of `bytes` there
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
    void ApplyTo(std::vector<uint8_t>* image) const {
      if (cut) {
        image->resize(offset);
        return;
      }
      if (image->size() < offset + bytes.size()) image->resize(offset + bytes.size());
      std::copy(bytes.begin(), bytes.end(), image->begin() + static_cast<ptrdiff_t>(offset));
    }
  };
  struct Tracked {
    bool durableEntry = false;          // the directory holds it on disk
    std::vector<uint8_t> durable;       // its bytes on disk
    std::vector<Change> changes;        // since its last sync, in order
    std::vector<bool> entryChanges;     // since the directory's last sync: created (true) or removed
  };
  struct Mapping {
    std::string path;
    size_t length;
  };

  static PowerLossDisk*& Current() {
    static PowerLossDisk* current = nullptr;
    return current;
  }
  static const platform::FileSystemCalls& Real() { return platform::SystemFileCalls(); }

  bool Kept() { return loss_ == Loss::kRandomSubset && random_() % 2 == 0; }
  bool Under(const std::string& path) const { return path.compare(0, dir_.size(), dir_) == 0; }

  // The tracked path an open names: itself, or the file behind a
  // /proc/self/fd link (the platform layer reopens files that way).
  std::string Named(const char* path) const {
    const std::string text(path);
    constexpr char kLink[] = "/proc/self/fd/";
    if (text.compare(0, sizeof kLink - 1, kLink) == 0) {
      const auto at = fds_.find(std::atoi(text.c_str() + sizeof kLink - 1));
      return at != fds_.end() ? at->second : std::string();
    }
    return text;
  }

  // What the disk holds of a file seen for the first time: what it holds now.
  Tracked& Track(const std::string& path) {
    auto found = files_.find(path);
    if (found != files_.end()) return found->second;
    Tracked& file = files_[path];
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) {
      file.durableEntry = true;
      file.durable = ReadAll(path);
    }
    return file;
  }

  static std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    struct stat info;
    if (::fstat(fd, &info) == 0) {
      bytes.resize(static_cast<size_t>(info.st_size));
      if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) bytes.clear();
    }
    ::close(fd);
    return bytes;
  }

  void CountSync() {
    ++syncs_;
    if (syncs_ == cutAt_) CutNow();
  }

  int Open(const char* path, int flags, mode_t mode) {
    const std::string name = Named(path);
    const bool tracked = !name.empty() && Under(name);
    struct stat info;
    const bool existed = tracked && ::stat(name.c_str(), &info) == 0;
    if (tracked && !S_ISDIR(existed ? info.st_mode : 0)) Track(name);
    const int fd = Real().open(path, flags, mode);
    if (fd < 0) return fd;
    if ((flags & O_DIRECTORY) != 0) {
      directories_[fd] = std::string(path) + "/";
    } else if (tracked) {
      fds_[fd] = name;
      if (!existed) files_[name].entryChanges.push_back(true);
    }
    return fd;
  }

  int Close(int fd) {
    fds_.erase(fd);
    directories_.erase(fd);
    return Real().close(fd);
  }

  ssize_t Write(int fd, const void* bytes, size_t n, off_t at) {
    const ssize_t put = Real().pwrite(fd, bytes, n, at);
    const auto found = fds_.find(fd);
    if (put > 0 && found != fds_.end()) {
      const auto* b = static_cast<const uint8_t*>(bytes);
      files_[found->second].changes.push_back(Change{false, static_cast<uint64_t>(at), {b, b + put}});
    }
    return put;
  }

  int Cut(int fd, off_t length) {
    const int rc = Real().ftruncate(fd, length);
    const auto found = fds_.find(fd);
    if (rc == 0 && found != fds_.end()) {
      files_[found->second].changes.push_back(Change{true, static_cast<uint64_t>(length), {}});
    }
    return rc;
  }

  int Sync(int fd) {
    CountSync();
    const int rc = Real().fsync(fd);
    if (rc != 0) return rc;
    if (const auto dir = directories_.find(fd); dir != directories_.end()) {
      // The entries of the files directly in it become what the disk holds.
      for (auto& [path, file] : files_) {
        if (path.compare(0, dir->second.size(), dir->second) != 0 ||
            path.find('/', dir->second.size()) != std::string::npos || file.entryChanges.empty()) {
          continue;
        }
        file.durableEntry = file.entryChanges.back();
        if (!file.durableEntry) file.durable.clear();
        file.entryChanges.clear();
      }
    } else if (const auto found = fds_.find(fd); found != fds_.end()) {
      Tracked& file = files_[found->second];
      file.durable = ReadAll(found->second);
      file.changes.clear();
    }
    return rc;
  }

  int Unlink(const char* path) {
    const std::string name(path);
    const bool tracked = Under(name);
    if (tracked) Track(name);
    const int rc = Real().unlink(path);
    if (rc == 0 && tracked) files_[name].entryChanges.push_back(false);
    return rc;
  }

  void* Map(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    void* view = Real().mmap(address, length, protection, flags, fd, offset);
    const auto found = fds_.find(fd);
    if (view != MAP_FAILED && found != fds_.end() && offset == 0) mappings_[view] = Mapping{found->second, length};
    return view;
  }

  int Unmap(void* address, size_t length) {
    mappings_.erase(address);
    return Real().munmap(address, length);
  }

  int MapSync(void* address, size_t length, int flags) {
    CountSync();
    const int rc = Real().msync(address, length, flags);
    const auto found = mappings_.find(address);
    if (rc != 0 || found == mappings_.end()) return rc;
    // The mapped bytes are on disk; what was written over them before is no
    // longer waiting.
    Tracked& file = files_[found->second.path];
    if (file.durable.size() < length) file.durable.resize(length);
    const auto* view = static_cast<const uint8_t*>(address);
    std::copy(view, view + length, file.durable.begin());
    std::vector<Change> rest;
    for (Change& change : file.changes) {
      if (change.cut || change.offset + change.bytes.size() <= length) {
        if (change.cut) rest.push_back(change);
        continue;
      }
      if (change.offset < length) {
        change.bytes.erase(change.bytes.begin(), change.bytes.begin() + static_cast<ptrdiff_t>(length - change.offset));
        change.offset = length;
      }
      rest.push_back(change);
    }
    file.changes = std::move(rest);
    return rc;
  }

  std::string dir_;
  uint64_t cutAt_;
  Loss loss_;
  std::mt19937 random_;
  uint64_t syncs_ = 0;
  std::map<std::string, Tracked> files_;
  std::map<int, std::string> fds_;          // open tracked files
  std::map<int, std::string> directories_;  // open directories, with a trailing '/'
  std::map<void*, Mapping> mappings_;       // shared mappings of tracked files from offset 0
};

}  // namespace zv::trans::testing
