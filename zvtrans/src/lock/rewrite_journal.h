// Rewriting a Ts file's item area in place (a snapshot build, a truncation)
// so that neither a killed writer nor a power cut loses anything, and a
// rewrite reported done stays done: a journal (a file beside the Ts file,
// "<path>.jrn", for a build; the cut journal in header section 4 for a
// truncation) holds what the rewrite overwrites and what to return to, and
// names the generation its rewrite marks in the generation word; every
// lock-taker that finds the word odd repairs the file from the journal of
// that generation first. A handle that may not write repairs nothing. The
// journals' layout, the steps of a rewrite, what each makes durable and the
// repair are in zvtrans/FORMAT.md, "The rewrite journal".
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
// and the statistics to `statistics`. A truncation saves no region.
struct RewritePlan {
  RewriteKind kind = RewriteKind::kBuild;
  uint64_t regionStart = 0;
  uint64_t regionLength = 0;
  uint64_t finalSize = 0;
  RewriteTarget statistics;
};

// The journal file's name beside the Ts file.
std::string JournalPath(const TsHandle& handle);

// One rewrite in progress, begun under the exclusive lock.
class Rewrite {
 public:
  explicit Rewrite(TsHandle& handle) : handle_(handle) {}
  ~Rewrite();
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;

  // Steps 1 and 2: writes and syncs the journal of `plan` (its region
  // copied from the file), then makes the generation odd and syncs it. 0;
  // 102 when section 3 is too short to hold the generation word; or the
  // error of a file call (nothing of the Ts file has changed then: 112 when
  // a journal file was needed and the disk has no block for it).
  uint32_t Begin(const RewritePlan& plan);
  // The journal file, whose bytes from savedAt() on are the saved region:
  // a build reads the old records from there, never from bytes it may
  // already have overwritten.
  TsFile& journal() { return journal_; }
  static uint64_t savedAt();
  // Steps 3 (the sync) to 5. 0, or the error that kept the rewrite from
  // being done (the next lock-taker then repairs it).
  uint32_t Finish();
  // Undoes (or completes) the rewrite from the journal at once, after a
  // failure; a rewrite that cannot be repaired now is repaired by the next
  // lock-taker.
  void Abandon();

 private:
  TsHandle& handle_;
  TsFile journal_;
  uint64_t generation_ = 0;
  bool inHeader_ = false;  // a truncation journalled in section 4
  bool begun_ = false;
};

// Under the exclusive lock: when the generation word is odd, repairs the
// interrupted rewrite from its journal. 0 (also when there is nothing to
// repair), 171 for a journal whose checksum fails, or the error of a file
// call.
uint32_t RepairInterruptedRewrite(TsHandle& handle);

// For a handle that may not write, with the generation word odd: whether
// the journal of that generation still waits to be applied. 0 and
// *pending, 171 for a journal that cannot be read as one, or the error of
// a file call.
uint32_t RepairPending(TsHandle& handle, uint64_t generation, bool* pending);

// Test hook: called before each step of a rewrite, with its number (0 the
// journal written, 1 the generation made odd, then one call per page or
// block written, and at the end), so a test can stop the writer there.
using RewriteStepHook = void (*)(int step);
void SetRewriteStepHook(RewriteStepHook hook);
void RewriteStep(int step);

}  // namespace zv::trans
