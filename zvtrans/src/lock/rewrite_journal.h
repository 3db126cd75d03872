// Rewriting a Ts file's item area in place (a snapshot build, a truncation)
// so that a writer killed at any point loses nothing.
//
// Before the first byte of the item area changes, the rewriter writes a
// journal beside the file ("<path>.jrn"): the bytes it is about to overwrite,
// the size the file must have and the statistics that go with them. The
// journal is written, synced, and closed by a trailer (synced too); only
// then is the generation word made odd and the file rewritten. When the
// rewrite is complete and the file synced the journal is removed and the
// generation made even again.
//
// Every process that takes the file's lock afterwards looks at the
// generation word first: an odd word means a rewrite was interrupted, and
// the lock-taker, under the exclusive lock, puts the journal's bytes back,
// sets the file's size and statistics from it, syncs, removes the journal
// and makes the word even. For a build this rolls the file back to what it
// was; for a truncation (which records no bytes, only its cut and its new
// statistics) it finishes the cut. Either way the next reader or writer
// finds whole records only, and no item appended before the rewrite began
// is lost (none can be appended during it: the rewriter holds the lock).
//
// The generation word (the reserved slot 13, in one cache line) also tells
// lock-free readers that the item area moved: they compare it before and
// after an unlocked read.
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
