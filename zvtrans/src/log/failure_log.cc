#include "log/failure_log.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/export_guard.h"
#include "file/ts_file.h"
#include "file/ts_handle.h"
#include "format/byte_codec.h"
#include "format/counted_string.h"
#include "format/failure_format.h"
#include "format/path_names.h"
#include "process/current_cache.h"
#include "zv/platform/exe_path.h"
#include "zv/platform/local_time.h"
#include "zv/platform/sync.h"

namespace zv::trans {
namespace {

void AppendCounted(std::vector<uint8_t>& data, std::string_view text) {
  ByteWriter writer(data);
  // A text beyond the 5-byte prefix's reach is recorded empty rather than
  // cut: the record stays well-formed.
  if (!WriteCountedString(writer, text)) WriteCountedString(writer, {});
}

// Writes the header when the log is new (empty, shorter than its header, or
// its first word 0). Called under the log's exclusive lock.
bool EnsureHeader(TsFile& log, const std::string& logPath, uint64_t* end) {
  uint64_t size = 0;
  if (!log.Size(&size)) return false;
  uint8_t first[4] = {};
  if (size >= FailureLogHeader::kSize && log.ReadAt(0, first, 4) != 4) return false;
  if (size >= FailureLogHeader::kSize && GetU32(first) != 0) {
    *end = size;
    return true;
  }
  FailureLogHeader header;
  SetName(header.name, LastComponent(logPath));
  header.created = platform::LocalTicksNow();
  const std::vector<uint8_t> bytes = Encode(header);
  if (log.WriteAt(0, bytes.data(), static_cast<uint32_t>(bytes.size())) < 0) return false;
  // A torn header of a crashed writer is replaced, not followed by records.
  if (size < FailureLogHeader::kSize && size > 0 && !log.SetEnd(FailureLogHeader::kSize)) return false;
  *end = size < FailureLogHeader::kSize ? FailureLogHeader::kSize : size;
  return true;
}

// Opens the log (creating it when asked), runs `work(log, end)` under its
// exclusive lock, closes it.
template <class Work>
bool WithLog(const std::string& logPath, bool create, Work&& work) {
  TsFile log;
  if (log.Open(logPath, create ? kOpenOrCreate : kOpenExisting, 0) != 0) return false;
  if (log.Lock(true, LockSpan::kWholeFile) != ZVTS_OK) {
    log.Close();
    return false;
  }
  uint64_t end = 0;
  bool done = EnsureHeader(log, logPath, &end) && work(log, end);
  if (log.Unlock(LockSpan::kWholeFile) != ZVTS_OK) done = false;
  log.Close();
  return done;
}

std::atomic<uint64_t> g_limit{kDefaultFailureLogLimit};

// The record this process appended last, while it is the last record of
// its log: a repeat of the same failure is counted in it.
struct LastRecord {
  std::string logPath;
  uint64_t at = 0;   // where it starts
  uint64_t end = 0;  // the log's end after it
  uint8_t event = 0;
  uint32_t errorCode = 0;
  std::vector<uint8_t> data;
  FailureFixed fixed;  // of its first occurrence
  uint64_t count = 0;
};

struct LastRecords {
  std::mutex mutex;
  LastRecord last;
};

LastRecords& TheLastRecords() {
  static LastRecords* records = new LastRecords;  // used until the process ends
  return *records;
}

bool SameFailure(const LastRecord& last, const std::string& logPath, uint64_t end, const FailureEvent& event,
                 uint32_t errorCode) {
  return last.count > 0 && last.logPath == logPath && last.end == end && last.event == event.event() &&
         last.errorCode == errorCode &&
         std::equal(last.data.begin(), last.data.end(), event.data().begin(), event.data().end());
}

std::string RepeatMessage(uint64_t count) { return count > 1 ? std::to_string(count) + " times" : std::string(); }

}  // namespace

void SetFailureLogLimit(uint64_t bytes) {
  g_limit.store(bytes == 0 ? kDefaultFailureLogLimit : std::max(bytes, kMinFailureLogLimit),
                std::memory_order_relaxed);
}

uint64_t FailureLogLimit() { return g_limit.load(std::memory_order_relaxed); }

std::string FailureLogOf(std::string_view concernedPath) {
  std::string absolute(concernedPath);
  if (!concernedPath.empty() && !IsPathSeparator(concernedPath.front())) {
    const std::string current = platform::CurrentDirectory();
    if (!current.empty()) absolute = JoinPath(current, concernedPath);
  }
  return FailureLogPath(absolute);
}

FailureEvent& FailureEvent::Desc(const TsHandle* handle) {
  if (handle != nullptr && handle->file.read_only()) mayCreateLog_ = false;
  U32(handle != nullptr ? handle->file.handle_value() : 0);
  return String(handle != nullptr ? handle->path_text() : nullptr);
}

FailureEvent& FailureEvent::String(const char* text) {
  return String(text != nullptr ? std::string_view(text) : std::string_view());
}

FailureEvent& FailureEvent::String(std::string_view text) {
  AppendCounted(data_, text);
  return *this;
}

FailureEvent& FailureEvent::Counted(std::span<const uint8_t> bytes) {
  AppendCounted(data_, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return *this;
}

FailureEvent& FailureEvent::U8(uint8_t value) {
  ByteWriter writer(data_);
  writer(value);
  return *this;
}

FailureEvent& FailureEvent::U32(uint32_t value) {
  ByteWriter writer(data_);
  writer(value);
  return *this;
}

FailureEvent& FailureEvent::U64(uint64_t value) {
  ByteWriter writer(data_);
  writer(value);
  return *this;
}

FailureEvent& FailureEvent::Bytes(std::span<const uint8_t> bytes) {
  ByteWriter writer(data_);
  writer.Bytes(bytes);
  return *this;
}

std::string ConcernedPath(const TsHandle* handle, const char* pathArgument) {
  if (handle != nullptr && handle->path) return *handle->path;
  if (pathArgument != nullptr) return pathArgument;
  const TransCache* cache = CurrentTransCache();
  // The database directory itself, with or without its trailing separator.
  if (cache != nullptr && cache->config.logShareMode == 0 && cache->config.comDbPath[0] != '\0') {
    return JoinPath(cache->config.comDbPath, "");
  }
  return {};
}

bool RecordFailure(const FailureEvent& event, uint32_t errorCode, std::string_view concernedPath) {
  return GuardedValue(false, [&] {
    if (concernedPath.empty()) return false;
    const std::string logPath = FailureLogOf(concernedPath);
    FailureFixed fixed;
    fixed.threadId = platform::CurrentThreadId();
    fixed.processId = platform::CurrentProcessId();
    fixed.ticks = platform::LocalTicksNow();
    fixed.errorCode = errorCode;
    LastRecords& records = TheLastRecords();
    std::lock_guard guard(records.mutex);
    LastRecord& last = records.last;
    return WithLog(logPath, event.mayCreateLog(), [&](TsFile& log, uint64_t end) {
      const bool repeat = SameFailure(last, logPath, end, event, errorCode);
      const uint64_t at = repeat ? last.at : end;
      const uint64_t count = repeat ? last.count + 1 : 1;
      const std::vector<uint8_t> record =
          EncodeFailureRecord(event.event(), repeat ? last.fixed : fixed, event.data(), RepeatMessage(count));
      if (record.size() > UINT32_MAX || at + record.size() > FailureLogLimit()) return false;
      if (log.WriteAt(at, record.data(), static_cast<uint32_t>(record.size())) < 0) {
        log.SetEnd(end);  // no partial record stays behind
        last.count = 0;   // what the log ends in is no longer known
        return false;
      }
      if (!repeat) {
        last = LastRecord{logPath, at, 0, event.event(), errorCode, {event.data().begin(), event.data().end()}, fixed, 0};
      }
      last.end = at + record.size();
      last.count = count;
      return true;
    });
  });
}

bool TouchFailureLog(std::string_view concernedPath) {
  return GuardedValue(false, [&] {
    return !concernedPath.empty() &&
           WithLog(FailureLogOf(concernedPath), true, [](TsFile&, uint64_t) { return true; });
  });
}

}  // namespace zv::trans
