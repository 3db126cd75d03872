#include "lock/rewrite_journal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <span>
#include <vector>

#include "file/schema_chain.h"
#include "format/crc32c.h"
#include "format/journal_format.h"
#include "lock/generation.h"
#include "statistics/tail_walk.h"
#include "zv/platform/file.h"
#include "zv/platform/local_time.h"
#include "zv/platform/win_error.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

constexpr uint32_t kJournalHeadSize = JournalHead::kSize;
constexpr uint32_t kCopyChunk = 1 << 20;

std::atomic<RewriteStepHook> g_stepHook{nullptr};

JournalHead HeadOf(const RewritePlan& plan, uint64_t generation) {
  JournalHead head;
  head.kind = static_cast<uint32_t>(plan.kind);
  head.generation = generation;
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

// The checksum a journal's trailer carries starts with its head, the state
// taken as pending (a finished journal keeps its sum).
uint32_t HeadChecksum(JournalHead head) {
  head.state = kJournalPending;
  return Crc32c(Encode(head));
}

// Copies n bytes from one file to another (`to` null: only reads them),
// continuing *crc over them: 0 or the failing file's error.
uint32_t CopyBytes(TsFile& from, uint64_t fromAt, TsFile* to, uint64_t toAt, uint64_t n, uint32_t* crc) {
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(n, kCopyChunk)));
  for (uint64_t done = 0; done < n;) {
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(n - done, chunk.size()));
    const int64_t got = from.ReadAt(fromAt + done, chunk.data(), want);
    if (got < 0) return from.last_os_error();
    if (got != want) return ZVTS_TRUNCATED_RECORD;
    *crc = Crc32c(std::span<const uint8_t>(chunk.data(), want), *crc);
    if (to != nullptr && to->WriteAt(toAt + done, chunk.data(), want) < 0) return to->last_os_error();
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

// ---- The cut journal in section 4 ----------------------------------------------

// Where the cut journal lies, when section 4 is long enough to hold it.
bool CutJournalOffset(const TsHandle& handle, uint64_t* offset) {
  const TsHeaderImage& image = *handle.header;
  if (image.section4.length < CutJournal::kNeededBody) return false;
  *offset = image.at.section4 + sizeof(uint32_t) + CutJournal::kBodyAt;
  return true;
}

CutJournal CutJournalOf(uint64_t generation, uint64_t cut) {
  CutJournal journal;
  journal.generation = static_cast<uint32_t>(generation);
  journal.cut = cut;
  const std::vector<uint8_t> bytes = Encode(journal);
  journal.crc = Crc32c(std::span<const uint8_t>(bytes.data(), CutJournal::kSize - sizeof(uint32_t)));
  return journal;
}

// Writes the cut journal's bytes (zeros when `journal` is null, which
// clears it): 0 or the write's error. Nothing to do without the room.
uint32_t WriteCutJournal(TsHandle& handle, const CutJournal* journal) {
  uint64_t at = 0;
  if (!CutJournalOffset(handle, &at)) return ZVTS_OK;
  std::vector<uint8_t> bytes(CutJournal::kSize, 0);
  if (journal != nullptr) bytes = Encode(*journal);
  return handle.file.WriteAt(at, bytes.data(), CutJournal::kSize) < 0 ? handle.last_os_error() : ZVTS_OK;
}

// The cut journal of the rewrite marked `generation`: 0 and *found; 171 for
// one whose checksum fails; or the read's error. Zeros, or bytes that are
// no cut journal, or one of another generation (a leftover) are none.
uint32_t ReadCutJournal(TsHandle& handle, uint64_t generation, bool* found, CutJournal* journal) {
  *found = false;
  uint64_t at = 0;
  if (!CutJournalOffset(handle, &at)) return ZVTS_OK;
  std::array<uint8_t, CutJournal::kSize> bytes{};
  const int64_t got = handle.file.ReadAt(at, bytes.data(), CutJournal::kSize);
  if (got < 0) return handle.last_os_error();
  if (got != CutJournal::kSize || !Decode(std::span<const uint8_t>(bytes), journal) ||
      journal->magic != kCutJournalMagic) {
    return ZVTS_OK;
  }
  if (journal->crc != CutJournalOf(journal->generation, journal->cut).crc) return ZVTS_MALFORMED;
  *found = journal->generation == static_cast<uint32_t>(generation);
  return ZVTS_OK;
}

// Finishes a truncation: the file cut, its statistics counted again up to
// the cut, the file synced. 0 or an error.
uint32_t FinishCut(TsHandle& handle, uint64_t cut) {
  uint64_t size = 0;
  if (!handle.file.Size(&size)) return handle.last_os_error();
  uint64_t first = 0;
  if (const uint32_t rc = FirstLooseItem(handle, std::min(size, cut), &first); rc != ZVTS_OK) return rc;
  if (first > cut) return ZVTS_MALFORMED;
  KeptRecords kept;
  if (const uint32_t rc = KeptBefore(handle.file, first, cut, &kept); rc != ZVTS_OK) return rc;
  if (size > cut && !handle.file.SetEnd(cut)) return handle.last_os_error();
  RewriteTarget target;
  if (const uint32_t rc = CurrentStatistics(handle, &target); rc != ZVTS_OK) return rc;
  CutAfter(kept, platform::LocalTicksNow(), &target);
  if (const uint32_t rc = SetStatistics(handle, target); rc != ZVTS_OK) return rc;
  return handle.file.Flush() ? ZVTS_OK : handle.last_os_error();
}

// Clears the cut journal and syncs: 0 or the error.
uint32_t ClearCutJournal(TsHandle& handle) {
  if (const uint32_t rc = WriteCutJournal(handle, nullptr); rc != ZVTS_OK) return rc;
  return handle.file.Flush() ? ZVTS_OK : handle.last_os_error();
}

// ---- The journal file ----------------------------------------------------------------

// What the journal file holds for the rewrite marked `generation`.
enum class JournalFound { kNone, kPending };

// Opens the journal file (for reading only where it may not be written) and
// reads its head: kPending when it is the journal of `generation` and not
// finished; kNone when there is none, or a leftover of another generation,
// or a finished one. 171 for a head that cannot be read as one.
uint32_t InspectJournalFile(TsHandle& handle, uint64_t generation, TsFile* journal, JournalHead* head,
                            JournalFound* found) {
  *found = JournalFound::kNone;
  const uint32_t opened = journal->Open(JournalPath(handle), kOpenExisting, 0, WhenWriteRefused::kOpenReadOnly);
  if (opened == platform::win_error::kFileNotFound) return ZVTS_OK;
  if (opened != ZVTS_OK) return opened;
  std::array<uint8_t, JournalHead::kSize> bytes{};
  const int64_t got = journal->ReadAt(0, bytes.data(), JournalHead::kSize);
  if (got < 0) return journal->last_os_error();
  // The rewrite of an odd word wrote its journal whole before it marked the
  // word: a head that does not read is damage.
  if (got != JournalHead::kSize || !Decode(std::span<const uint8_t>(bytes), head) || head->magic != kJournalMagic) {
    return ZVTS_MALFORMED;
  }
  if (head->generation == generation && head->state != kJournalFinished) *found = JournalFound::kPending;
  return ZVTS_OK;
}

// Checks the journal's trailer and checksum, then puts its region back,
// sets the file's size and statistics and syncs the file. 0, 171 for a
// journal whose checksum or trailer fails (nothing is applied then), or
// the error of a file call.
uint32_t ApplyJournal(TsHandle& handle, TsFile& journal, const JournalHead& head) {
  RewritePlan plan;
  if (!PlanOf(head, &plan)) return ZVTS_MALFORMED;
  uint32_t crc = HeadChecksum(head);
  if (const uint32_t rc = CopyBytes(journal, kJournalHeadSize, nullptr, 0, plan.regionLength, &crc); rc != ZVTS_OK) {
    return rc == ZVTS_TRUNCATED_RECORD ? ZVTS_MALFORMED : rc;
  }
  std::array<uint8_t, JournalTrailer::kSize> bytes{};
  JournalTrailer trailer;
  if (journal.ReadAt(kJournalHeadSize + plan.regionLength, bytes.data(), JournalTrailer::kSize) !=
          JournalTrailer::kSize ||
      !Decode(std::span<const uint8_t>(bytes), &trailer) || trailer.magic != kJournalEndMagic ||
      trailer.regionLength != plan.regionLength || trailer.crc != crc) {
    return ZVTS_MALFORMED;
  }
  uint32_t unused = 0;
  if (const uint32_t rc = CopyBytes(journal, kJournalHeadSize, &handle.file, plan.regionStart, plan.regionLength,
                                    &unused);
      rc != ZVTS_OK) {
    return rc;
  }
  uint64_t size = 0;
  if (!handle.file.Size(&size)) return handle.last_os_error();
  if (size != plan.finalSize && !handle.file.SetEnd(plan.finalSize)) return handle.last_os_error();
  if (const uint32_t rc = SetStatistics(handle, plan.statistics); rc != ZVTS_OK) return rc;
  return handle.file.Flush() ? ZVTS_OK : handle.last_os_error();
}

// Marks the journal file finished and syncs it: 0 or the error.
uint32_t MarkFinished(const std::string& path) {
  TsFile journal;
  if (const uint32_t rc = journal.Open(path, kOpenExisting, 0); rc != ZVTS_OK) return rc;
  std::array<uint8_t, sizeof(uint32_t)> state{};
  PutU32(state.data(), kJournalFinished);
  if (journal.WriteAt(JournalHead::kStateAt, state.data(), static_cast<uint32_t>(state.size())) < 0 ||
      !journal.Flush()) {
    return journal.last_os_error();
  }
  return ZVTS_OK;
}

// Step 4 for a journal file: removed with its directory synced, or, when it
// cannot be removed, marked finished. 0 or the error that kept it from
// either (the journal may then be applied again).
uint32_t NeutraliseJournalFile(const TsHandle& handle) {
  const std::string path = JournalPath(handle);
  const uint32_t removed = platform::RemoveFile(path);
  if (removed == ZVTS_OK) return platform::SyncDirectoryOf(path);
  if (removed == platform::win_error::kFileNotFound) return ZVTS_OK;
  return MarkFinished(path) == ZVTS_OK ? ZVTS_OK : removed;
}

// Step 1 for a journal file: the head, the region copied from the file and
// the trailer with their checksum, synced, and the directory synced.
uint32_t WriteJournalFile(TsHandle& handle, TsFile& journal, const RewritePlan& plan, uint64_t generation) {
  const std::string path = JournalPath(handle);
  if (const uint32_t rc = journal.Open(path, kOpenOrCreate, 0); rc != ZVTS_OK) return rc;
  const JournalHead head = HeadOf(plan, generation);
  const std::vector<uint8_t> headBytes = Encode(head);
  // A journal left by an earlier rewrite is replaced.
  if (!journal.SetEnd(0) || journal.WriteAt(0, headBytes.data(), kJournalHeadSize) < 0) {
    return journal.last_os_error();
  }
  uint32_t crc = HeadChecksum(head);
  if (const uint32_t rc = CopyBytes(handle.file, plan.regionStart, &journal, kJournalHeadSize, plan.regionLength,
                                    &crc);
      rc != ZVTS_OK) {
    return rc;
  }
  JournalTrailer end;
  end.regionLength = plan.regionLength;
  end.crc = crc;
  const std::vector<uint8_t> trailer = Encode(end);
  if (journal.WriteAt(kJournalHeadSize + plan.regionLength, trailer.data(), JournalTrailer::kSize) < 0 ||
      !journal.Flush()) {
    return journal.last_os_error();
  }
  return platform::SyncDirectoryOf(path);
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
  if (const uint32_t rc = ReadGeneration(handle_, &generation_); rc != ZVTS_OK) return rc;
  generation_ |= 1;  // odd: rewriting
  uint64_t cutAt = 0;
  inHeader_ = plan.kind == RewriteKind::kTruncate && plan.regionLength == 0 && CutJournalOffset(handle_, &cutAt);
  auto failed = [&](uint32_t rc) {
    // Nothing of the Ts file changed: the journal goes again.
    if (inHeader_) {
      WriteCutJournal(handle_, nullptr);
    } else {
      journal_.Close();
      platform::RemoveFile(JournalPath(handle_));
    }
    return rc;
  };
  if (inHeader_) {
    const CutJournal cut = CutJournalOf(generation_, plan.finalSize);
    if (const uint32_t rc = WriteCutJournal(handle_, &cut); rc != ZVTS_OK) return failed(rc);
    if (!handle_.file.Flush()) return failed(handle_.last_os_error());
  } else {
    if (const uint32_t rc = WriteJournalFile(handle_, journal_, plan, generation_); rc != ZVTS_OK) return failed(rc);
    // A cut journal of an earlier truncation never stays beside it (the word
    // made durable below makes this durable too).
    if (const uint32_t rc = WriteCutJournal(handle_, nullptr); rc != ZVTS_OK) return failed(rc);
  }
  RewriteStep(0);
  if (const uint32_t rc = WriteGeneration(handle_, generation_); rc != ZVTS_OK) return failed(rc);
  begun_ = true;
  if (const uint32_t rc = SyncGeneration(handle_); rc != ZVTS_OK) {
    Abandon();
    return rc;
  }
  RewriteStep(1);
  return ZVTS_OK;
}

uint32_t Rewrite::Finish() {
  RewriteStep(1000);
  if (!handle_.file.Flush()) return handle_.last_os_error();
  journal_.Close();
  if (const uint32_t rc = inHeader_ ? ClearCutJournal(handle_) : NeutraliseJournalFile(handle_); rc != ZVTS_OK) {
    return rc;
  }
  RewriteStep(1001);
  begun_ = false;
  // What the handle last saw is what the rewrite left.
  handle_.generationAtLock = generation_ + 1;
  handle_.seenGeneration = generation_ + 1;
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
  bool cutFound = false;
  CutJournal cut;
  if (const uint32_t rc = ReadCutJournal(handle, generation, &cutFound, &cut); rc != ZVTS_OK) return rc;
  if (cutFound) {
    if (const uint32_t rc = FinishCut(handle, cut.cut); rc != ZVTS_OK) return rc;
    if (const uint32_t rc = ClearCutJournal(handle); rc != ZVTS_OK) return rc;
    return EndRewriting(handle);
  }
  TsFile journal;
  JournalHead head;
  JournalFound found = JournalFound::kNone;
  if (const uint32_t rc = InspectJournalFile(handle, generation, &journal, &head, &found); rc != ZVTS_OK) return rc;
  if (found == JournalFound::kPending) {
    if (const uint32_t rc = ApplyJournal(handle, journal, head); rc != ZVTS_OK) return rc;
    journal.Close();
    if (const uint32_t rc = NeutraliseJournalFile(handle); rc != ZVTS_OK) return rc;
  }
  // No journal of this generation waits: it was neutralised after the
  // rewrite was complete, or just now.
  return EndRewriting(handle);
}

uint32_t RepairPending(TsHandle& handle, uint64_t generation, bool* pending) {
  *pending = false;
  bool cutFound = false;
  CutJournal cut;
  if (const uint32_t rc = ReadCutJournal(handle, generation, &cutFound, &cut); rc != ZVTS_OK) return rc;
  if (cutFound) {
    *pending = true;
    return ZVTS_OK;
  }
  TsFile journal;
  JournalHead head;
  JournalFound found = JournalFound::kNone;
  if (const uint32_t rc = InspectJournalFile(handle, generation, &journal, &head, &found); rc != ZVTS_OK) return rc;
  *pending = found == JournalFound::kPending;
  return ZVTS_OK;
}

void SetRewriteStepHook(RewriteStepHook hook) { g_stepHook.store(hook, std::memory_order_relaxed); }

void RewriteStep(int step) {
  if (RewriteStepHook hook = g_stepHook.load(std::memory_order_relaxed)) hook(step);
}

}  // namespace zv::trans
