// zvts salvage FILE OUT: FILE's settings, schemas and whole items up to its
// first damage, written into the new file OUT.
#pragma once

#include <cstdint>
#include <string>

namespace zvts {

struct SalvageReport {
  uint64_t kept = 0;     // items copied (snapshot items included)
  uint64_t snapshots = 0;  // whole snapshots copied
  bool damaged = false;  // something was dropped:
  uint64_t offset = 0;   //   from this offset
  uint64_t dropped = 0;  //   this many bytes (to the end of FILE)
  uint32_t why = 0;      //   for this result code
};

// 0 when OUT was written (whatever was dropped), else the result code that
// stopped it (100 when OUT exists and is not empty; a header or schema chain
// that cannot be read leaves nothing to salvage).
uint32_t Salvage(const std::string& in, const std::string& out, SalvageReport* report);

// The command: one line saying what was kept and what dropped; exit status.
int SalvageCommand(const std::string& in, const std::string& out);

}  // namespace zvts
