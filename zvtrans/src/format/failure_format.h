// Failure logs (".err" files): the log's header and its records, which are
// type-0 items whose kind is the event code of the failing call
// (zvtrans/FORMAT.md, "Failure logs", lists every event's data).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "format/item_format.h"
#include "format/record_codec.h"

namespace zv::trans {

struct FailureLogHeader {
  static constexpr size_t kSize = 48;
  uint32_t length = 44;
  uint32_t magic = kTsMagic;
  std::array<char, 32> name{};  // the log's own file name
  uint64_t created = 0;

  template <class Io, class Self>
  static constexpr void Fields(Io& io, Self& r) {
    io(r.length);
    io(r.magic);
    io(r.name);
    io(r.created);
  }
};

// The fixed part of a failure record's payload, before its message.
struct FailureFixed {
  static constexpr size_t kSize = 22;
  uint8_t marker0 = 9;
  uint8_t marker1 = 1;
  uint32_t threadId = 0;
  uint32_t processId = 0;
  uint64_t ticks = 0;
  uint32_t errorCode = 0;

  template <class Io, class Self>
  static constexpr void Fields(Io& io, Self& r) {
    io(r.marker0);
    io(r.marker1);
    io(r.threadId);
    io(r.processId);
    io(r.ticks);
    io(r.errorCode);
  }
};

// One failure record: a type-0 head whose kind is the event code, the fixed
// part, the (always empty) message and the event data; no trailer.
std::vector<uint8_t> EncodeFailureRecord(uint8_t event, const FailureFixed& fixed, std::span<const uint8_t> eventData,
                                         std::string_view message = {});

struct FailureRecord {
  ItemHead head;
  FailureFixed fixed;
  std::string_view message;
  std::span<const uint8_t> eventData;
};
// Decodes the record at the reader's position; false when it is malformed or
// runs past the bytes.
bool DecodeFailureRecord(ByteReader& reader, FailureRecord* record);

}  // namespace zv::trans
