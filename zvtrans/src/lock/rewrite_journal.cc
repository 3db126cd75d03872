#include "lock/rewrite_journal.h"

#include <algorithm>
#include <array>
#include <span>
#include <atomic>
#include <cstring>
#include <vector>

#include "format/journal_format.h"
#include "lock/generation.h"
#include "zv/platform/file.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

constexpr uint32_t kJournalHeadSize = JournalHead::kSize;
constexpr uint32_t kCopyChunk = 1 << 20;

std::atomic<RewriteStepHook> g_stepHook{nullptr};

JournalHead HeadOf(const RewritePlan& plan) {
  JournalHead head;
  head.kind = static_cast<uint32_t>(plan.kind);
  head.regionStart = plan.regionStart;
  head.regionLength = plan.regionLength;
  head.finalSize = plan.finalSize;
  const RewriteTarget& s = plan.statistics;
  head.snapshotCount = s.snapshotCount;
  head.looseItemCount = s.counted.looseItemCount;
  head.updateItemCount = s.counted.updateItemCount;
  head.lastItemKind = s.counted.lastItemKind;
  head.lastItemOffset = s.counted.lastItemOffset;
  head.lastUpdateItemId = s.counted.lastUpdateItemId;
  head.lastProcessStartId = s.counted.lastProcessStartId;
  head.lastSchemaItemOffset = s.counted.lastSchemaItemOffset;
  head.lastModified = s.lastModified;
  return head;
}

bool PlanOf(const JournalHead& head, RewritePlan* plan) {
  if (head.magic != kJournalMagic) return false;
  if (head.kind != static_cast<uint32_t>(RewriteKind::kBuild) &&
      head.kind != static_cast<uint32_t>(RewriteKind::kTruncate)) {
    return false;
  }
  plan->kind = static_cast<RewriteKind>(head.kind);
  plan->regionStart = head.regionStart;
  plan->regionLength = head.regionLength;
  plan->finalSize = head.finalSize;
  RewriteTarget& s = plan->statistics;
  s.snapshotCount = head.snapshotCount;
  s.counted.looseItemCount = head.looseItemCount;
  s.counted.updateItemCount = head.updateItemCount;
  s.counted.lastItemKind = head.lastItemKind;
  s.counted.lastItemOffset = head.lastItemOffset;
  s.counted.lastUpdateItemId = head.lastUpdateItemId;
  s.counted.lastProcessStartId = head.lastProcessStartId;
  s.counted.lastSchemaItemOffset = head.lastSchemaItemOffset;
  s.lastModified = head.lastModified;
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
  std::array<uint8_t, JournalHead::kSize> headBytes{};
  JournalHead head;
  if (journal.ReadAt(0, headBytes.data(), JournalHead::kSize) != JournalHead::kSize ||
      !Decode(std::span<const uint8_t>(headBytes), &head) || !PlanOf(head, plan)) {
    return false;
  }
  std::array<uint8_t, JournalTrailer::kSize> trailerBytes{};
  JournalTrailer trailer;
  const uint64_t trailerAt = kJournalHeadSize + plan->regionLength;
  if (journal.ReadAt(trailerAt, trailerBytes.data(), JournalTrailer::kSize) != JournalTrailer::kSize ||
      !Decode(std::span<const uint8_t>(trailerBytes), &trailer)) {
    return false;
  }
  return trailer.magic == kJournalEndMagic && trailer.regionLength == plan->regionLength;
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
  const std::vector<uint8_t> head = Encode(HeadOf(plan));
  JournalTrailer end;
  end.regionLength = plan.regionLength;
  const std::vector<uint8_t> trailer = Encode(end);
  // A journal left by an earlier rewrite that never began is replaced.
  if (!journal_.SetEnd(0)) return failed(journal_.last_os_error());
  if (journal_.WriteAt(0, head.data(), kJournalHeadSize) < 0) return failed(journal_.last_os_error());
  if (const uint32_t rc = CopyBytes(handle_.file, plan.regionStart, journal_, kJournalHeadSize, plan.regionLength);
      rc != ZVTS_OK) {
    return failed(rc);
  }
  // The region must be on disk before the trailer says it is complete.
  if (!journal_.Flush()) return failed(journal_.last_os_error());
  if (journal_.WriteAt(kJournalHeadSize + plan.regionLength, trailer.data(), JournalTrailer::kSize) < 0 ||
      !journal_.Flush()) {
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
