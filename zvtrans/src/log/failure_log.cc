#include "log/failure_log.h"

#include "base/export_guard.h"
#include "file/ts_file.h"
#include "file/ts_handle.h"
#include "format/byte_codec.h"
#include "format/counted_string.h"
#include "format/failure_format.h"
#include "format/path_names.h"
#include "process/current_cache.h"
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

// Opens the log, runs `work(log, end)` under its exclusive lock, closes it.
template <class Work>
bool WithLog(std::string_view concernedPath, Work&& work) {
  if (concernedPath.empty()) return false;
  const std::string logPath = FailureLogPath(concernedPath);
  TsFile log;
  if (log.Open(logPath, kOpenOrCreate, 0) != 0) return false;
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

}  // namespace

FailureEvent& FailureEvent::Desc(const TsHandle* handle) {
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
  if (cache != nullptr && cache->config.logShareMode == 0) return cache->config.comDbPath;
  return {};
}

bool RecordFailure(const FailureEvent& event, uint32_t errorCode, std::string_view concernedPath) {
  return GuardedValue(false, [&] {
    FailureFixed fixed;
    fixed.threadId = platform::CurrentThreadId();
    fixed.processId = platform::CurrentProcessId();
    fixed.ticks = platform::LocalTicksNow();
    fixed.errorCode = errorCode;
    const std::vector<uint8_t> record = EncodeFailureRecord(event.event(), fixed, event.data());
    if (record.size() > UINT32_MAX) return false;
    return WithLog(concernedPath, [&](TsFile& log, uint64_t end) {
      if (log.WriteAt(end, record.data(), static_cast<uint32_t>(record.size())) >= 0) return true;
      log.SetEnd(end);  // no partial record stays behind
      return false;
    });
  });
}

bool TouchFailureLog(std::string_view concernedPath) {
  return GuardedValue(false, [&] { return WithLog(concernedPath, [](TsFile&, uint64_t) { return true; }); });
}

}  // namespace zv::trans
