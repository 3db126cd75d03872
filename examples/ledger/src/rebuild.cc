/*
 * Replays the log's row events into the order indexes, with one thread reading and the calling
 * thread applying. The reader copies events into batches and pushes them through a handoff; the
 * caller pops them in log order and applies them between BeginBulk and EndBulk. A failure on
 * either side closes the handoff, so neither thread is left waiting, and the reader is joined
 * before RebuildIndexes returns or throws.
 */
#include "rebuild.h"

#include <atomic>
#include <exception>
#include <thread>

#include "errors.h"
#include "handoff.h"

namespace zvledger {
namespace {

constexpr size_t kRowsPerBatch = 4096;
constexpr size_t kBatchesAhead = 8;

// Row events as the reading thread copied them out of the log's buffers.
struct RowBatch {
  // Holds a length but no pointer to its row, because `rows` may move as it grows; the applier
  // finds a row by adding up the lengths before it.
  struct Event {
    RowEvent event;
    uint64_t itemIdNumber;
    uint64_t itemId;
    uint32_t length;
  };
  std::vector<Event> events;
  std::vector<uint8_t> rows;  // the events' rows, one after the other
};

// Thrown out of the ReadRows callback to end the read early; the reader swallows it, since the
// caller already has the real error.
struct Cancelled {};

void Apply(const LoggedRow& logged, const RowCodec& codec, OrderIndexes& indexes, RebuildFacts& facts,
           std::vector<uint8_t>& buffer) {
  const Row row = EventRow(logged, codec, buffer);
  switch (logged.event) {
    case RowEvent::Insert:
      if (!indexes.Insert(row)) ++facts.duplicateInserts;
      break;
    case RowEvent::Update:
      if (!indexes.Update(row)) ++facts.voidChanges;
      break;
    case RowEvent::Delete:
      if (!indexes.Delete(codec.Id(row))) ++facts.voidChanges;
      break;
  }
}

}  // namespace

Row EventRow(const LoggedRow& logged, const RowCodec& codec, std::vector<uint8_t>& buffer) {
  if (logged.row.size() != static_cast<size_t>(codec.RowLength()))
    throw LedgerError("the log holds a row event of " + std::to_string(logged.row.size()) + " bytes (item " +
                      std::to_string(logged.itemId) + "); the table's rows have " +
                      std::to_string(codec.RowLength()));
  // The result views either the logged row or `buffer`, so it lasts only until `buffer` is written
  // again.
  if (logged.event != RowEvent::Insert) return logged.row;
  buffer.assign(logged.row.begin(), logged.row.end());
  codec.SetId(buffer, static_cast<int64_t>(logged.itemIdNumber));
  return buffer;
}

RebuildFacts RebuildIndexes(const LedgerLog& log, const RowCodec& codec, OrderIndexes& indexes) {
  Handoff<RowBatch> handoff(kBatchesAhead);
  ItemCounts counts;
  std::exception_ptr readFailure;
  std::atomic<bool> cancel{false};
  // The handle is the reading thread's alone until it ends.
  std::thread reader([&] {
    try {
      RowBatch batch;
      counts = log.ReadRows([&](const LoggedRow& logged) {
        if (cancel) throw Cancelled{};
        batch.events.push_back({logged.event, logged.itemIdNumber, logged.itemId,
                                static_cast<uint32_t>(logged.row.size())});
        batch.rows.insert(batch.rows.end(), logged.row.begin(), logged.row.end());
        if (batch.events.size() == kRowsPerBatch) {
          handoff.Push(std::move(batch));
          batch = RowBatch{};
        }
      });
      if (!batch.events.empty()) handoff.Push(std::move(batch));
    } catch (const Cancelled&) {
    } catch (...) {
      readFailure = std::current_exception();
    }
    handoff.Close();
  });

  RebuildFacts facts;
  std::vector<uint8_t> buffer;
  try {
    indexes.BeginBulk();
    RowBatch batch;
    while (handoff.Pop(batch)) {
      size_t at = 0;
      for (const RowBatch::Event& event : batch.events) {
        Apply(LoggedRow{event.event, event.itemIdNumber, event.itemId, Row(batch.rows.data() + at, event.length)},
              codec, indexes, facts, buffer);
        at += event.length;
      }
    }
    // Also reached when the read failed, with part of the log applied; the rethrow after the join
    // tells the caller.
    indexes.EndBulk();
  } catch (...) {
    cancel = true;
    handoff.Close();  // a reader waiting to hand a batch over goes on, and stops at its next row
    reader.join();
    throw;
  }
  // The reader writes counts and readFailure without a lock, so they may be read only after this
  // join.
  reader.join();
  if (readFailure) std::rethrow_exception(readFailure);
  facts.items = counts;
  return facts;
}

}  // namespace zvledger
