#include "lock/rewrite_journal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "format/byte_codec.h"
#include "lock/generation.h"
#include "zv/platform/file.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

// The journal: a 96-byte head, the saved region, a 16-byte trailer that
// says the journal is complete.
constexpr char kJournalMagic[8] = {'Z', 'V', 'T', 'S', 'J', 'R', 'N', 'L'};
constexpr char kTrailerMagic[8] = {'Z', 'V', 'T', 'S', 'J', 'E', 'N', 'D'};
constexpr uint32_t kJournalHeadSize = 96;
constexpr uint32_t kTrailerSize = 16;
constexpr uint32_t kCopyChunk = 1 << 20;

std::atomic<RewriteStepHook> g_stepHook{nullptr};

std::vector<uint8_t> EncodePlan(const RewritePlan& plan) {
  std::vector<uint8_t> head(kJournalHeadSize, 0);
  std::memcpy(head.data(), kJournalMagic, sizeof kJournalMagic);
  PutU32(&head[8], static_cast<uint32_t>(plan.kind));
  PutU64(&head[16], plan.regionStart);
  PutU64(&head[24], plan.regionLength);
  PutU64(&head[32], plan.finalSize);
  const RewriteTarget& s = plan.statistics;
  PutU32(&head[40], s.snapshotCount);
  PutU32(&head[44], s.counted.looseItemCount);
  PutU32(&head[48], s.counted.updateItemCount);
  PutU32(&head[52], s.counted.lastItemKind);
  PutU64(&head[56], s.counted.lastItemOffset);
  PutU64(&head[64], s.counted.lastUpdateItemId);
  PutU64(&head[72], s.counted.lastProcessStartId);
  PutU64(&head[80], s.counted.lastSchemaItemOffset);
  PutU64(&head[88], s.lastModified);
  return head;
}

bool DecodePlan(const uint8_t* head, RewritePlan* plan) {
  if (std::memcmp(head, kJournalMagic, sizeof kJournalMagic) != 0) return false;
  const uint32_t kind = GetU32(&head[8]);
  if (kind != static_cast<uint32_t>(RewriteKind::kBuild) && kind != static_cast<uint32_t>(RewriteKind::kTruncate)) {
    return false;
  }
  plan->kind = static_cast<RewriteKind>(kind);
  plan->regionStart = GetU64(&head[16]);
  plan->regionLength = GetU64(&head[24]);
  plan->finalSize = GetU64(&head[32]);
  RewriteTarget& s = plan->statistics;
  s.snapshotCount = GetU32(&head[40]);
  s.counted.looseItemCount = GetU32(&head[44]);
  s.counted.updateItemCount = GetU32(&head[48]);
  s.counted.lastItemKind = GetU32(&head[52]);
  s.counted.lastItemOffset = GetU64(&head[56]);
  s.counted.lastUpdateItemId = GetU64(&head[64]);
  s.counted.lastProcessStartId = GetU64(&head[72]);
  s.counted.lastSchemaItemOffset = GetU64(&head[80]);
  s.lastModified = GetU64(&head[88]);
  return true;
}

// Copies n bytes from one file to another: 0 or the failing file's error.
uint32_t CopyBytes(TsFile& from, uint64_t fromAt, TsFile& to, uint64_t toAt, uint64_t n) {
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(n, kCopyChunk)));
  for (uint64_t done = 0; done < n;) {
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(n - done, chunk.size()));
    const int64_t got = from.ReadAt(fromAt + done, chunk.data(), want);
    if (got < 0) return from.last_os_error();
    if (got != want) return ZVTS_TRUNCATED_RECORD;
    if (to.WriteAt(toAt + done, chunk.data(), want) < 0) return to.last_os_error();
    done += want;
  }
  return ZVTS_OK;
}

// Makes an odd generation even (the repair's last step).
uint32_t EndRewriting(TsHandle& handle) {
  uint64_t generation = 0;
  if (const uint32_t rc = ReadGeneration(handle, &generation); rc != ZVTS_OK) return rc;
  return Rewriting(generation) ? WriteGeneration(handle, generation + 1) : ZVTS_OK;
}

// The journal's plan, when it is complete: its head read and its trailer
// found where the head says. False for a journal cut short (its writer died
// before it was complete, so the file itself was never touched).
bool ReadCompleteJournal(TsFile& journal, RewritePlan* plan) {
  uint8_t head[kJournalHeadSize];
  if (journal.ReadAt(0, head, sizeof head) != sizeof head || !DecodePlan(head, plan)) return false;
  uint8_t trailer[kTrailerSize];
  const uint64_t trailerAt = kJournalHeadSize + plan->regionLength;
  if (journal.ReadAt(trailerAt, trailer, sizeof trailer) != sizeof trailer) return false;
  return std::memcmp(trailer, kTrailerMagic, sizeof kTrailerMagic) == 0 && GetU64(&trailer[8]) == plan->regionLength;
}

// Puts the journal's region back, sets the file's size and statistics,
// syncs the file. 0 or the error of a file call.
uint32_t ApplyJournal(TsHandle& handle, TsFile& journal, const RewritePlan& plan) {
  if (const uint32_t rc = CopyBytes(journal, kJournalHeadSize, handle.file, plan.regionStart, plan.regionLength);
      rc != ZVTS_OK) {
    return rc;
  }
  uint64_t size = 0;
  if (!handle.file.Size(&size)) return handle.last_os_error();
  if (size != plan.finalSize && !handle.file.SetEnd(plan.finalSize)) return handle.last_os_error();
  if (const uint32_t rc = SetStatistics(handle, plan.statistics); rc != ZVTS_OK) return rc;
  return handle.file.Flush() ? ZVTS_OK : handle.last_os_error();
}

uint32_t RemoveJournal(const TsHandle& handle) {
  const uint32_t rc = platform::RemoveFile(JournalPath(handle));
  return rc == 2 ? ZVTS_OK : rc;  // already gone
}

}  // namespace

std::string JournalPath(const TsHandle& handle) {
  const std::string& base = !handle.openedPath.empty() || !handle.path ? handle.openedPath : *handle.path;
  return base + ".jrn";
}

Rewrite::~Rewrite() {
  if (journal_.is_open()) journal_.Close();
}

uint64_t Rewrite::savedAt() { return kJournalHeadSize; }

uint32_t Rewrite::Begin(const RewritePlan& plan) {
  // Without a generation word nobody could tell that a rewrite began.
  uint64_t offset = 0;
  if (!GenerationOffset(handle_, &offset)) return ZVTS_INVALID_ARGUMENT;
  auto failed = [&](uint32_t rc) {
    journal_.Close();
    RemoveJournal(handle_);
    return rc;
  };
  // An open that fails after creating the file leaves nothing behind either.
  if (const uint32_t rc = journal_.Open(JournalPath(handle_), kOpenOrCreate, 0); rc != ZVTS_OK) return failed(rc);
  const std::vector<uint8_t> head = EncodePlan(plan);
  uint8_t trailer[kTrailerSize];
  std::memcpy(trailer, kTrailerMagic, sizeof kTrailerMagic);
  PutU64(&trailer[8], plan.regionLength);
  // A journal left by an earlier rewrite that never began is replaced.
  if (!journal_.SetEnd(0)) return failed(journal_.last_os_error());
  if (journal_.WriteAt(0, head.data(), kJournalHeadSize) < 0) return failed(journal_.last_os_error());
  if (const uint32_t rc = CopyBytes(handle_.file, plan.regionStart, journal_, kJournalHeadSize, plan.regionLength);
      rc != ZVTS_OK) {
    return failed(rc);
  }
  // The region must be on disk before the trailer says it is complete.
  if (!journal_.Flush()) return failed(journal_.last_os_error());
  if (journal_.WriteAt(kJournalHeadSize + plan.regionLength, trailer, sizeof trailer) < 0 || !journal_.Flush()) {
    return failed(journal_.last_os_error());
  }
  RewriteStep(0);
  if (const uint32_t rc = ReadGeneration(handle_, &generation_); rc != ZVTS_OK) return failed(rc);
  generation_ |= 1;  // odd: rewriting
  if (const uint32_t rc = WriteGeneration(handle_, generation_); rc != ZVTS_OK) return failed(rc);
  begun_ = true;
  RewriteStep(1);
  return ZVTS_OK;
}

uint32_t Rewrite::Finish() {
  RewriteStep(1000);
  if (!handle_.file.Flush()) return handle_.last_os_error();
  journal_.Close();
  if (const uint32_t rc = RemoveJournal(handle_); rc != ZVTS_OK) return rc;
  RewriteStep(1001);
  begun_ = false;
  handle_.generationAtLock = generation_ + 1;
  return WriteGeneration(handle_, generation_ + 1);
}

void Rewrite::Abandon() {
  if (!begun_) return;
  begun_ = false;
  journal_.Close();
  RepairInterruptedRewrite(handle_);
}

uint32_t RepairInterruptedRewrite(TsHandle& handle) {
  uint64_t generation = 0;
  if (const uint32_t rc = ReadGeneration(handle, &generation); rc != ZVTS_OK) return rc;
  uint64_t offset = 0;
  if (!GenerationOffset(handle, &offset) || !Rewriting(generation)) return ZVTS_OK;
  TsFile journal;
  const uint32_t opened = journal.Open(JournalPath(handle), kOpenExisting, 0);
  if (opened == 2) return EndRewriting(handle);  // removed after the rewrite was complete
  if (opened != ZVTS_OK) return opened;
  RewritePlan plan;
  if (ReadCompleteJournal(journal, &plan)) {
    if (const uint32_t rc = ApplyJournal(handle, journal, plan); rc != ZVTS_OK) return rc;
  }
  journal.Close();
  if (const uint32_t rc = RemoveJournal(handle); rc != ZVTS_OK) return rc;
  return EndRewriting(handle);
}

void SetRewriteStepHook(RewriteStepHook hook) { g_stepHook.store(hook, std::memory_order_relaxed); }

void RewriteStep(int step) {
  if (RewriteStepHook hook = g_stepHook.load(std::memory_order_relaxed)) hook(step);
}

}  // namespace zv::trans
