// The failure log: when an exported Ts operation fails it appends one record
// describing the call to the ".err" file of the directory concerned, then
// returns its own result as usual. Recording never changes that result; a
// record that cannot be written is dropped.
//
// A caller builds the event data field by field, in the order its event
// lists them, and hands it to RecordFailure:
//
//   FailureEvent event(kEventRead);
//   event.Desc(handle).U64(id);
//   RecordFailure(event, code, ConcernedPath(handle, nullptr));
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zvtrans.h"

namespace zv::trans {

// The event codes (the kind of the record), one per failing operation.
enum FailureEventCode : uint8_t {
  kEventOpen = 1,
  kEventOpenExisting = 2,
  kEventClose = 3,
  kEventFlush = 4,
  kEventOpenTable = 5,
  kEventCloseTable = 6,
  kEventWrite = 7,
  kEventWriteEx = 8,
  kEventTruncate = 9,
  kEventAddSchema = 10,
  kEventBuildSnapshot = 11,
  kEventRead = 12,
  kEventStepFirst = 13,
  kEventStepNext = 14,
  kEventStepLast = 15,
  kEventStepPrevious = 16,
  kEventUnused17 = 17,
  kEventGetIdBySeqNo = 18,
  kEventReadHeader = 19,
  kEventGetItemsCount = 20,
  kEventReadAllSchemas = 21,
  kEventGetSchemaByName = 22,
  kEventGetSchemaById = 23,
  kEventReadSnapshot = 24,
  kEventReadFirstSnapshot = 25,
  kEventReadNextSnapshot = 26,
  kEventReadSnapshotBySeqNo = 27,
  kEventSnapshotReadFirst = 28,
  kEventSnapshotReadNext = 29,
  kEventSnapshotReadLast = 30,
  kEventStep = 31,
  kEventStepPage = 32,
  kEventStepNextPage = 33,
  kEventReadHeaderStream = 34,
  kEventWriteHeaderStream = 35,
  kEventWriteEx2 = 36,
  kEventGetIdByChecksum = 37,
  kEventLockFile = 38,
  kEventUnlockFile = 39,
  kEventGetFreeSlotOffset = 40,
};

// The event data of one record.
class FailureEvent {
 public:
  explicit FailureEvent(uint8_t event) : event_(event) {}

  // A handle description: u32 value of its file handle, then CountedString
  // of its path (0 and an empty string for a null handle or path).
  FailureEvent& Desc(const TsHandle* handle);
  // A CountedString; null is the single byte 0.
  FailureEvent& String(const char* text);
  FailureEvent& String(std::string_view text);
  // A CountedString of raw bytes.
  FailureEvent& Counted(std::span<const uint8_t> bytes);
  FailureEvent& U8(uint8_t value);
  FailureEvent& U32(uint32_t value);
  FailureEvent& U64(uint64_t value);
  // Bytes as they are, no length.
  FailureEvent& Bytes(std::span<const uint8_t> bytes);

  uint8_t event() const { return event_; }
  std::span<const uint8_t> data() const { return data_; }
  // False once a handle that may not write was described: such a handle
  // only adds to a failure log that exists, it never creates one.
  bool mayCreateLog() const { return mayCreateLog_; }

 private:
  uint8_t event_;
  std::vector<uint8_t> data_;
  bool mayCreateLog_ = true;
};

// The path whose directory's failure log receives a record: the path kept in
// `handle`, else `pathArgument`, else the transaction cache's comDbPath when
// the cache exists and its logShareMode is 0 (as a directory: the log goes
// into it); empty when there is none.
std::string ConcernedPath(const TsHandle* handle, const char* pathArgument);

// The failure log of a concerned path: that of its directory, named after
// the directory as the absolute path gives it (a relative path is taken
// from the current directory).
std::string FailureLogOf(std::string_view concernedPath);

// The most bytes a failure log grows to: a record that would take it past
// them is dropped. Set from "Failure Log Limit" of ZvTrans.cfg when the
// transaction cache is allocated from it (at least 4096; 0 or none: the
// default, 4 MiB).
inline constexpr uint64_t kDefaultFailureLogLimit = 4 << 20;
inline constexpr uint64_t kMinFailureLogLimit = 4096;
void SetFailureLogLimit(uint64_t bytes);
uint64_t FailureLogLimit();

// Appends one record (the caller's thread and process, the time now, the
// error code) to the failure log of concernedPath's directory. Under the
// log's exclusive lock the 48-byte header is written first when the log is
// new, and a record that cannot be written whole is cut off again, so the
// log never ends in a partial record. The same failure again (event, code
// and event data, the offset they name included), with nothing appended
// since, is counted in the record this process wrote last instead of
// appended: its message says how many times it happened ("N times"). True
// when the record was written or counted; failures are otherwise silent.
bool RecordFailure(const FailureEvent& event, uint32_t errorCode, std::string_view concernedPath);

// Makes sure the failure log of concernedPath's directory exists with its
// header (what zvTsOpen does once after a successful open).
bool TouchFailureLog(std::string_view concernedPath);

}  // namespace zv::trans
