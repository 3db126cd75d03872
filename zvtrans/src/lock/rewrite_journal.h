// Rewriting a Ts file's item area in place (a snapshot build, a truncation)
// so that a writer killed at any point loses nothing: a journal beside the
// file ("<path>.jrn") holds what the rewrite overwrites and the size and
// statistics to return to, the generation word marks the rewrite, and every
// lock-taker that finds it marked repairs the file from the journal first.
// The journal's layout, the steps of a rewrite and the repair are in
// zvtrans/FORMAT.md, "The rewrite journal".
#pragma once

#include <cstdint>
#include <string>

#include "file/ts_file.h"
#include "file/ts_handle.h"
#include "statistics/rewrite_target.h"

namespace zv::trans {

enum class RewriteKind : uint32_t { kBuild = 1, kTruncate = 2 };

// The journal's plan: the region [regionStart, regionStart + regionLength)
// is saved (and put back by a repair), the file is set to finalSize bytes,
// and the statistics to `statistics`.
struct RewritePlan {
  RewriteKind kind = RewriteKind::kBuild;
  uint64_t regionStart = 0;
  uint64_t regionLength = 0;
  uint64_t finalSize = 0;
  RewriteTarget statistics;
};

// The journal's name beside the Ts file.
std::string JournalPath(const TsHandle& handle);

// One rewrite in progress, begun under the exclusive lock.
class Rewrite {
 public:
  explicit Rewrite(TsHandle& handle) : handle_(handle) {}
  ~Rewrite();
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;

  // Writes and syncs the journal of `plan` (its region copied from the
  // file), then makes the generation odd. 0; 102 when section 3 is too
  // short to hold the generation word; or the error of a file call
  // (nothing of the Ts file has changed then).
  uint32_t Begin(const RewritePlan& plan);
  // The journal, whose bytes from savedAt() on are the saved region: the
  // rewrite reads the old records from there, never from bytes it may
  // already have overwritten.
  TsFile& journal() { return journal_; }
  static uint64_t savedAt();
  // Syncs the file, removes the journal and makes the generation even.
  uint32_t Finish();
  // Undoes (or completes) the rewrite from the journal at once, after a
  // failure; a rewrite that cannot be repaired now is repaired by the next
  // lock-taker.
  void Abandon();

 private:
  TsHandle& handle_;
  TsFile journal_;
  uint64_t generation_ = 0;
  bool begun_ = false;
};

// Under the exclusive lock: when the generation word is odd, repairs the
// interrupted rewrite from its journal. 0 (also when there is nothing to
// repair) or the error of a file call.
uint32_t RepairInterruptedRewrite(TsHandle& handle);

// Test hook: called before each step of a rewrite, with its number (0 the
// journal written, 1 the generation made odd, then one call per page or
// block written, and at the end), so a test can stop the writer there.
using RewriteStepHook = void (*)(int step);
void SetRewriteStepHook(RewriteStepHook hook);
void RewriteStep(int step);

}  // namespace zv::trans
