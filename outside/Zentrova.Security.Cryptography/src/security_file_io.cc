/*
 * Reads a security file whole within a size limit, and replaces one by way of a temporary file and
 * a rename. ReplaceWholeFile finds the real target, notes its access, fills and syncs a temporary
 * file beside it, and renames that into place, so the target's name goes from the old content to
 * the new in one step. Until the rename, each failure leaves the target as it was, and
 * TemporaryFile removes what was begun.
 */
#include "security_file_io.h"

#include <optional>

#include "security_file_seal.h"
#include "zv/platform/file.h"
#include "zv/platform/win_error.h"

namespace Zentrova::Security::Cryptography::detail {
namespace {

namespace platform = zv::platform;
namespace win_error = zv::platform::win_error;

bool Refuse(std::string* error, std::string message) {
  *error = std::move(message);
  return false;
}

// An empty what leaves the system's description standing alone.
bool Refuse(std::string* error, const std::string& what, uint32_t code) {
  return Refuse(error, what + win_error::Describe(code));
}

// "/a/b" gives "/a", "/b" gives "/" and "b" gives ".".
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file beside the target that is removed again unless it was renamed
// into the target's place.
class TemporaryFile {
 public:
  ~TemporaryFile() {
    if (file.is_open()) file.Close();
    // An empty path means there is nothing to remove: no file was created, or it already has the
    // target's name.
    if (!path.empty()) platform::RemoveFile(path);
  }
  void Renamed() { path.clear(); }

  std::string path;
  platform::File file;
};

constexpr int kTemporaryNameTries = 8;

bool CreateTemporary(const std::string& target, TemporaryFile* temporary, std::string* error) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    uint8_t random[6];
    if (!RandomBytes(random, error)) return false;
    std::string path = target + ".";
    for (uint8_t byte : random) {
      // High half first: the byte 0xA3 adds "a3", so six bytes make a 12-digit suffix.
      path.push_back(kHex[byte >> 4]);
      path.push_back(kHex[byte & 15]);
    }
    // Readable by its owner alone from the start: a reader that opened it
    // while it was wider would keep seeing what is written later.
    const uint32_t created = platform::File::CreateNew(path, 0600, &temporary->file);
    // The name belongs to another file, so try a new random one.
    if (created == win_error::kFileExists) continue;
    if (created != win_error::kSuccess) return Refuse(error, "a temporary file cannot be created beside it: ", created);
    // Set only after the file was created here; set earlier, the destructor could remove a file
    // that belongs to someone else.
    temporary->path = std::move(path);
    return true;
  }
  return Refuse(error, "a temporary file cannot be created beside it: every name tried exists");
}

// Who may read the file now at target; nothing for a new file.
bool AccessToKeep(const std::string& target, std::optional<platform::FileAccess>* keep, std::string* error) {
  platform::File old;
  const uint32_t opened = platform::File::OpenForReading(target, &old);
  // keep stays empty, and the new file keeps the 0600 it is created with.
  if (opened == win_error::kFileNotFound) return true;
  if (opened != win_error::kSuccess) return Refuse(error, "", opened);
  platform::FileAccess access;
  if (const uint32_t read = old.Access(&access); read != win_error::kSuccess)
    return Refuse(error, "its owner and permissions cannot be read: ", read);
  *keep = access;
  return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, uint64_t maxSize, std::vector<uint8_t>* bytes, std::string* error) {
  platform::File file;
  if (const uint32_t opened = platform::File::OpenForReading(path, &file); opened != win_error::kSuccess)
    return Refuse(error, "", opened);
  uint64_t size = 0;
  if (const uint32_t sized = file.Size(&size); sized != win_error::kSuccess)
    return Refuse(error, "its size cannot be read: ", sized);
  if (size > maxSize) return Refuse(error, "larger than a security file may be");
  // One byte more than the size, so a file that grew since is seen.
  bytes->assign(static_cast<size_t>(size) + 1, 0);
  size_t done = 0;
  if (const uint32_t read = file.ReadAt(0, bytes->data(), bytes->size(), &done); read != win_error::kSuccess)
    return Refuse(error, "it cannot be read: ", read);
  // The extra byte was filled, so the file is now longer than the size tested against the limit.
  if (done > size) return Refuse(error, "it changed while it was read");
  // Cuts off the extra byte; a file that shrank since yields just the bytes that were read.
  bytes->resize(done);
  return true;
}

// Yields the path a write must replace. An existing path is resolved, so writing through a
// symbolic link replaces the file behind it and keeps the link.
bool WriteTarget(const std::string& path, std::string* target, std::string* error) {
  const uint32_t resolved = platform::ResolvePath(path, target);
  if (resolved == win_error::kSuccess) return true;
  if (resolved != win_error::kFileNotFound) return Refuse(error, "", resolved);
  // Resolving such a link fails just as for a new file, but a rename onto it would replace the
  // link itself.
  if (platform::IsSymbolicLink(path)) return Refuse(error, "a symbolic link to a missing file");
  *target = path;
  return true;
}

bool ReplaceWholeFile(const std::string& path, std::span<const uint8_t> bytes, std::string* error) {
  std::string target;
  std::optional<platform::FileAccess> keep;
  if (!WriteTarget(path, &target, error) || !AccessToKeep(target, &keep, error)) return false;
  TemporaryFile temporary;
  if (!CreateTemporary(target, &temporary, error)) return false;
  if (keep) {
    // Before a byte is written: the new file is never readable by more
    // than the old one was.
    if (const uint32_t given = temporary.file.SetAccess(*keep); given != win_error::kSuccess)
      return Refuse(error, "its owner, group and permissions cannot be kept: ", given);
  }
  if (const uint32_t written = temporary.file.WriteAt(0, bytes.data(), bytes.size(), nullptr);
      written != win_error::kSuccess)
    return Refuse(error, "the temporary file cannot be written: ", written);
  // Must come before the rename: otherwise a crash could leave the target's name on content that
  // had not reached the disk.
  if (const uint32_t synced = temporary.file.Sync(); synced != win_error::kSuccess)
    return Refuse(error, "the temporary file cannot be synced: ", synced);
  if (const uint32_t closed = temporary.file.Close(); closed != win_error::kSuccess)
    return Refuse(error, "the temporary file cannot be closed: ", closed);
  if (const uint32_t renamed = platform::RenameFile(temporary.path, target); renamed != win_error::kSuccess)
    return Refuse(error, "it cannot be replaced: ", renamed);
  // The temporary name is gone, so the destructor must not remove it. This comes before the
  // directory sync, whose failure also returns.
  temporary.Renamed();
  // The rename is an entry in the directory, which needs its own sync to last through a crash. A
  // failure here returns false although the new content is already in place.
  if (const uint32_t synced = platform::SyncDirectory(DirectoryOf(target)); synced != win_error::kSuccess)
    return Refuse(error, "it was replaced, but its directory cannot be synced: ", synced);
  return true;
}

}  // namespace Zentrova::Security::Cryptography::detail
