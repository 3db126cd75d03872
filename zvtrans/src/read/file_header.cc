#include "read/file_header.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "file/header_read.h"
#include "file/schema_chain.h"
#include "format/header_format.h"
#include "interlock/interlock.h"
#include "lock/read_lock.h"

namespace zv::trans {
namespace {

void CopySection(std::span<const uint8_t> encoded, uint8_t* out, size_t capacity) {
  std::memset(out, 0, capacity);
  std::memcpy(out, encoded.data(), std::min(encoded.size(), capacity));
}

// The body bytes of a section as they stand in the file (its length's worth).
template <class Body, class Length>
void CopyBody(const LengthPrefixed<Body, Length>& section, uint8_t* out, size_t capacity) {
  const std::vector<uint8_t> body = Encode(section.body);
  CopySection(std::span<const uint8_t>(body).first(std::min<size_t>(section.length, body.size())), out, capacity);
}

}  // namespace

uint32_t ReadFileHeader(TsHandle* handle, TsFileHeader* header) {
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  if (header == nullptr) return ZVTS_INVALID_ARGUMENT;
  ReadLock lock(*handle);
  if (const uint32_t rc = lock.Lock(); rc != ZVTS_OK) return rc;
  TsHeaderImage image;
  if (const uint32_t rc = ReadHeader(*handle, &image); rc != ZVTS_OK) return WithUnlock(rc, lock);
  *header = TsFileHeader{};
  if (!image.empty()) {
    const FileSection1& s1 = image.section1;
    header->headerLength = s1.headerLength;
    header->magic = s1.magic;
    std::memcpy(header->fileName, s1.fileName.data(), sizeof header->fileName);
    header->created = s1.created;
    header->reserveLength = s1.reserveLength;
    header->reserved0 = s1.writersWaiting;
    header->settingsLength = image.settings.length;
    CopyBody(image.settings, header->settings, sizeof header->settings);
    header->statisticsLength = image.statistics.length;
    CopyBody(image.statistics, header->statistics, sizeof header->statistics);
    header->section4Length = image.section4.length;
    CopyBody(image.section4, header->section4, sizeof header->section4);
    header->section5Length = image.section5Length;
    header->section5Reserved = image.section5Reserved;
    CopySection(Encode(image.blockA), header->blockA, sizeof header->blockA);
    CopySection(Encode(image.blockB), header->blockB, sizeof header->blockB);
  }
  return WithUnlock(ZVTS_OK, lock);
}

uint32_t ReadHeaderStream(TsHandle* handle, TsHeaderStream* stream) {
  if (stream == nullptr || stream->data == nullptr || stream->capacity == 0) return ZVTS_INVALID_ARGUMENT;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  if (handle->header->empty()) return ZVTS_MISSING;
  ReadLock lock(*handle);
  if (const uint32_t rc = lock.Lock(); rc != ZVTS_OK) return rc;
  // The stream carries every schema block, appended ones included.
  if (const uint32_t rc = RefreshDataStart(*handle); rc != ZVTS_OK) return WithUnlock(rc, lock);
  const uint64_t n = handle->header->DataStart();
  if (n > UINT32_MAX) return WithUnlock(ZVTS_OUT_OF_MEMORY, lock);
  if (stream->capacity < n) {
    auto* grown = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n)));
    if (grown == nullptr) return WithUnlock(ZVTS_OUT_OF_MEMORY, lock);
    std::memcpy(grown, stream->data, stream->capacity);
    std::free(stream->data);
    stream->data = grown;
    stream->capacity = static_cast<uint32_t>(n);
  }
  const int64_t got = handle->file.ReadAt(0, stream->data, static_cast<uint32_t>(n));
  if (got < 0) return WithUnlock(handle->file.last_os_error(), lock);
  if (static_cast<uint64_t>(got) != n) return WithUnlock(ZVTS_MISSING, lock);
  stream->length = static_cast<uint32_t>(n);
  return WithUnlock(ZVTS_OK, lock);
}

uint32_t GetHistory(TsHandle* handle, int32_t which, uint64_t* out) {
  if (out == nullptr) return ZVTS_INVALID_ARGUMENT;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  int slot = 0;
  switch (which) {
    case 1:
      slot = kSlotHistory1;
      break;
    case 15:
      break;
    case 16:
      slot = kSlotItemId;
      break;
    case 17:
      slot = kSlotLastUpdateItemId;
      break;
    default:
      return ZVTS_INVALID_ARGUMENT;
  }
  ReadLock lock(*handle);
  if (const uint32_t rc = lock.Lock(); rc != ZVTS_OK) return rc;
  const StatisticsBody& image = handle->header->statistics.body;
  if (which == 15) {
    *out = handle->pending.dirty ? 1 : 0;
  } else if (handle->interlock != 0) {
    uint64_t value = 0;
    if (const uint32_t rc = SlotRead(InterlockFromHandle(handle->interlock), slot, &value); rc != ZVTS_OK) {
      return WithUnlock(rc, lock);
    }
    *out = value;
  } else {
    *out = which == 1 ? image.history1 : which == 16 ? image.lastItemId : image.lastUpdateItemId;
  }
  return WithUnlock(ZVTS_OK, lock);
}

}  // namespace zv::trans
