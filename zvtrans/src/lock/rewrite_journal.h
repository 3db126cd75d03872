// Rewriting a Ts file's item area in place (a snapshot build, a truncation)
// so that neither a writer killed at any point nor a power cut loses
// anything, and a rewrite reported done stays done.
//
// Before the first byte of the item area changes, the rewriter writes a
// journal: a build (or a truncation of a file whose header section 4 is too
// short) writes "<path>.jrn" beside the file, with the bytes it is about to
// overwrite, the size the file must have and the statistics that go with
// them, closed by a trailer with their CRC-32C; a truncation writes its cut
// into section 4's reserved bytes, so that a full disk can still be cut
// back. Each journal names the odd generation word its rewrite marks. The
// order, each step durable before the next one begins:
//
//   1. the journal written and synced (a journal file's directory synced);
//   2. the generation word made odd and synced;
//   3. the item area rewritten, the statistics set, the file synced;
//   4. the journal neutralised: the cut journal cleared, or the journal
//      file removed and its directory synced, or, where it cannot be
//      removed, marked finished in its head and synced;
//   5. the generation word made even (one more than before the rewrite).
//
// Every process that takes the file's lock afterwards looks at the
// generation word first: an odd word means a rewrite was interrupted, and
// the lock-taker, under the exclusive lock, applies the journal of that
// generation: a build's saved bytes are put back (the build is rolled
// back), a truncation's cut is finished; the file is synced, the journal
// neutralised as in step 4 and the word made even. A journal of another
// generation is a leftover, and a finished one was applied already: neither
// is ever applied. One whose CRC-32C does not match is not applied either:
// the lock-taker fails with 171 (and so does every later one) until the
// file is salvaged. No item appended before the rewrite began is lost (none
// can be appended during it: the rewriter holds the lock).
//
// A handle that may not write never repairs: while the journal of the odd
// word still waits to be applied it answers every read with its refusal
// code (5 or 19); once the journal was neutralised it reads the file as it
// is, whole.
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
