// The commands that read a Ts file item by item through the public readers.
#pragma once

#include <cstdint>
#include <string>

namespace zvts {

struct DumpOptions {
  bool json = false;
  uint64_t from = 0;   // 0: the first loose item
  uint32_t kind = 0;   // 0: every kind
  bool follow = false;
  bool snapshots = false;  // the snapshots first: their pages and items
};

// zvts dump: one line per item (JSON: one object per line); with follow,
// keeps printing appended items until interrupted. Exit status.
int Dump(const std::string& path, const DumpOptions& options);

// zvts verify: header, schema chain and every record; 0 when whole, 1 with
// the first damaged offset and its result code.
int Verify(const std::string& path, bool json);
// verify's exit status when FILE cannot be opened or read at all, which says
// nothing of its bytes (1 is damage, 2 bad usage).
inline constexpr int kVerifyCannotOpen = 3;

}  // namespace zvts
