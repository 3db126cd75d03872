// One open Ts file (the TsHandle of the public interface).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "file/pending_statistics.h"
#include "file/ts_file.h"
#include "format/header_format.h"
#include "zvtrans.h"

struct TsHandle {
  TsHandle() = default;
  // Leaves the users of its interlock (see DetachInterlock).
  ~TsHandle();
  TsHandle(const TsHandle&) = delete;
  TsHandle& operator=(const TsHandle&) = delete;

  zv::trans::TsFile file;
  // Copy of the opening path when kept (names the failure log and keys the
  // schema caches).
  std::optional<std::string> path;
  // The opener's options, all 20 bytes.
  TsGlobalCfg options{};
  // The header as read at open and kept current by this handle.
  std::unique_ptr<zv::trans::TsHeaderImage> header;
  uint32_t reserved1 = 0;
  // The interlock of this handle's file (its InterlockFile pointer), 0 when none.
  uint64_t interlock = 0;
  // The process's automatic log, not owned.
  TsHandle* autoLog = nullptr;
  uint32_t reserved2 = 0;
  // The path the file was opened with, always kept (the header stream
  // attaches a file that was opened empty).
  std::string openedPath;
  // Statistics changed by this handle and not yet written back.
  zv::trans::PendingStatistics pending;
  // A close whose statistics rewrite and descriptor close both failed keeps
  // the rewrite's error here: the retry, which finds the descriptor gone,
  // still reports that the statistics were not written.
  uint32_t unreportedRewriteError = 0;
  // The end of the file, its last counted item and its generation word as
  // this handle last left them; while none of them moved, no record can
  // have gone uncounted. (A rewrite can bring the same end and last item
  // back with other bytes behind them; it always moves the generation.)
  uint64_t seenEnd = UINT64_MAX;
  uint64_t seenLastItem = UINT64_MAX;
  uint64_t seenGeneration = UINT64_MAX;
  // Without an interlock: the last item on disk when this handle last
  // counted from it. Once another handle writes statistics back, it moves,
  // and what this handle has pending may have been written already.
  uint64_t pendingFromDiskItem = UINT64_MAX;
  // The file's generation word as the last lock-taker of this handle found
  // it (after any repair); see rewrite_journal.h.
  uint64_t generationAtLock = 0;
  // The first loose item as this handle last found it, with the
  // generation word and snapshot count it was found under. Only a rewrite
  // of the item area (which moves the word) or a snapshot count changed by
  // a writer that ignores the word can move it, once the file holds
  // snapshots or items; see read/loose_items.h.
  struct KnownFirstLoose {
    uint64_t offset = 0;
    uint64_t generation = 0;
    uint32_t snapshotCount = 0;
    bool known = false;
  } firstLoose;

  uint32_t last_os_error() const { return file.last_os_error(); }
  zv::trans::LockSpan lock_span() const {
    return options.readWithoutLock != 0 ? zv::trans::LockSpan::kFirstWord : zv::trans::LockSpan::kWholeFile;
  }
  const char* path_text() const { return path ? path->c_str() : nullptr; }
};
