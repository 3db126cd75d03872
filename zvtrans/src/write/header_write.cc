#include "write/header_write.h"

#include <algorithm>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/export_guard.h"
#include "file/header_read.h"
#include "file/schema_chain.h"
#include "format/header_format.h"
#include "interlock/interlock.h"
#include "interlock/slot_statistics.h"
#include "lock/handle_lock.h"
#include "log/failure_report.h"
#include "open/file_open.h"
#include "write/item_write.h"
#include "zv/platform/local_time.h"

namespace zv::trans {
namespace {

uint32_t WriteStream(TsHandle* handle, const TsHeaderStream* stream) {
  if (stream == nullptr || stream->data == nullptr || stream->length == 0 || stream->length > stream->capacity) {
    return ZVTS_INVALID_ARGUMENT;
  }
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  // The stream is checked before anything reaches the file: it must hold a
  // well-formed header (171), and the whole of it (105).
  {
    TsHeaderImage probe;
    const std::span<const uint8_t> bytes(stream->data, std::min<size_t>(stream->length, kHeaderReadSize));
    if (ParseHeader(bytes, UINT64_MAX, &probe) != ZVTS_OK || probe.empty()) return ZVTS_MALFORMED;
    if (probe.DataStart() > stream->length) return ZVTS_MISSING;
  }
  HandleLock lock(*handle, true);
  if (lock.result() != ZVTS_OK) return lock.result();
  uint64_t size = 0;
  if (!handle->file.Size(&size)) return handle->last_os_error();
  if (size != 0) return ZVTS_EXISTS;
  // The file was empty: whatever goes wrong from here, it is made empty
  // again rather than left holding part of a header.
  auto failed = [&](uint32_t rc) {
    handle->file.SetEnd(0);
    return rc;
  };
  if (handle->file.WriteAt(0, stream->data, stream->length) < 0) return failed(handle->last_os_error());
  // Nobody waits on the new file yet, whatever the stream's file had. (Its
  // last item's length word is trusted only beside a slot 6 whose tag it
  // bears, and the new file's statistics start at 0.)
  const uint8_t nobody[4] = {};
  if (handle->file.WriteAt(kWritersWordAt, nobody, sizeof nobody) < 0) return failed(handle->last_os_error());
  auto image = std::make_unique<TsHeaderImage>(DefaultHeaderImage(handle->options));
  if (const uint32_t rc = ReadHeader(*handle, image.get()); rc != ZVTS_OK) return failed(rc);
  if (image->empty()) return failed(ZVTS_MALFORMED);
  // Fresh statistics: every counter of section 3 starts at 0, except the
  // schema ids, which go on after the schemas the stream brought.
  const uint16_t length = image->statistics.length;
  image->statistics = StatisticsSection{};
  image->statistics.length = length;
  std::swap(handle->header, image);
  auto restore = [&](uint32_t rc) {
    std::swap(handle->header, image);
    return failed(rc);
  };
  if (const uint32_t rc = ContinueSchemaIds(*handle); rc != ZVTS_OK) return restore(rc);
  const std::vector<uint8_t> section = EncodeStatistics(*handle->header);
  if (handle->file.WriteAt(handle->header->at.statistics, section.data(), static_cast<uint32_t>(section.size())) < 0) {
    return restore(handle->last_os_error());
  }
  // The file now has a header: the handle gets what an open of it would
  // have given (interlock, automatic log, cached schemas).
  const uint32_t attached = CompleteAttach(*handle, handle->openedPath.c_str());
  const uint32_t unlocked = lock.Release();
  return attached != ZVTS_OK ? attached : unlocked;
}

}  // namespace

uint32_t WriteHeaderStream(TsHandle* handle, const TsHeaderStream* stream) {
  const uint32_t rc = GuardedCode([&] { return WriteStream(handle, stream); });
  return ReportFailure(rc, kEventWriteHeaderStream, handle);
}

uint32_t SetHistory(TsHandle* handle, int32_t which, int32_t value) {
  if (value == 0) return ZVTS_INVALID_ARGUMENT;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  if (which != 1 || handle->header->empty()) return ZVTS_INVALID_ARGUMENT;
  const uint64_t now = platform::LocalTicksNow();
  HandleLock lock(*handle, true);
  if (lock.result() != ZVTS_OK) return lock.result();
  const auto extended = static_cast<uint64_t>(static_cast<int64_t>(value));
  handle->header->statistics.body.history1 = extended;
  if (handle->interlock != 0) {
    const uint32_t rc = SetHistorySlot(InterlockFromHandle(handle->interlock), value);
    const uint32_t unlocked = lock.Release();
    return rc != ZVTS_OK ? rc : unlocked;
  }
  handle->pending.history1 = extended;
  handle->pending.dirty = true;
  return SettleAppends(*handle, lock, now);
}

}  // namespace zv::trans
