// The security file on disk, through the platform's file layer (so tests
// can fail any of its calls): read whole, only when it is a regular file and
// never waiting on anything else; replaced whole, keeping who may read it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Zentrova::Security::Cryptography::detail {

// The whole file at path (links followed). Refused, with *error saying why,
// when it is not a regular file (a FIFO, socket, device or directory is
// never opened into a wait), cannot be read, is larger than maxSize (before
// anything is read) or grows while it is read.
bool ReadWholeFile(const std::string& path, uint64_t maxSize, std::vector<uint8_t>* bytes, std::string* error);

// Where a write of path goes: the file a symbolic link names (every link
// followed), or path itself when nothing is there. Refused for a link to a
// missing file.
bool WriteTarget(const std::string& path, std::string* target, std::string* error);

// Replaces the file at path (links followed, see WriteTarget) by bytes: a new
// file beside it, given the old file's permissions, owner and group (a new
// file gets 0600 and the caller's), written, synced, renamed over it, and
// the directory synced. True only once all of that is done; before the
// rename a failure leaves the old file as it was and no temporary file.
bool ReplaceWholeFile(const std::string& path, std::span<const uint8_t> bytes, std::string* error);

}  // namespace Zentrova::Security::Cryptography::detail
