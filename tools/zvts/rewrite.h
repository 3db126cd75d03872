// The commands that rewrite a Ts file's item area: snapshot and truncate.
#pragma once

#include <cstdint>
#include <string>

namespace zvts {

struct SnapshotCommand {
  int32_t count = -1;       // negative: every loose item
  std::string name;
  uint32_t pageSize = 0;    // 0: the library's default
  bool compress = true;
};

// zvts snapshot: folds loose items into a new snapshot. Exit status.
int Snapshot(const std::string& path, const SnapshotCommand& command);
// zvts truncate: cuts the file back to the loose item at offset id. Exit status.
int Truncate(const std::string& path, uint64_t id);

}  // namespace zvts
