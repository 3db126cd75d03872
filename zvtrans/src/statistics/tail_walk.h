// The records at the end of a Ts file that its statistics do not count yet:
// a forward walk from the first byte after the last counted record to the
// end of the file, telling whole records from a torn tail.
#pragma once

#include <cstdint>
#include <functional>

#include "file/ts_file.h"
#include "format/item_format.h"

namespace zv::trans {

struct TailRecord {
  uint64_t offset = 0;
  ItemHead head;
  uint64_t idNumber = 0;  // entirety types 2 and 3
  uint64_t length() const { return RecordLength(head); }
};

// How a walk ended.
enum class TailEnd {
  kClean,    // the whole records reach the end of the file
  kTorn,     // a partial record runs from `wholeEnd` to the end of the file
  kForeign,  // bytes that are no record of ours (not a prefix of one) follow
             // `wholeEnd` and other bytes follow them: nothing may be cut
};

struct TailWalk {
  uint64_t wholeEnd = 0;  // end of the last whole record (`from` when none)
  TailEnd end = TailEnd::kClean;
};

// Reads the record at `offset` of a file of `fileEnd` bytes. 0 and *out,
// 171 when no whole record of ours lies there (a head beyond the end, a
// length beyond it, an unknown type, a missing id number, or a trailer that
// differs from the head), or the read's operating-system error.
uint32_t ReadWholeRecord(TsFile& file, uint64_t offset, uint64_t fileEnd, TailRecord* out);

// Walks the records from `from` to `fileEnd`, handing each whole one to
// `visit` in file order. 0, or the operating-system error of a read.
uint32_t WalkTail(TsFile& file, uint64_t from, uint64_t fileEnd, const std::function<void(const TailRecord&)>& visit,
                  TailWalk* out);

// The loose items before a cut, as a truncation leaves them counted.
struct KeptRecords {
  uint32_t count = 0;           // saturating below 0x7FFFFFFF
  uint64_t last = 0;            // the last one's offset, 0 when none
  uint64_t lastSchemaItem = 0;  // the last schema item's offset, 0 when none
};

// Walks the whole records from `first` to `cut`: 0 and *kept; 102 when
// `cut` falls inside a record; 171 for bytes that are no record of ours; or
// the read's error.
uint32_t KeptBefore(TsFile& file, uint64_t first, uint64_t cut, KeptRecords* kept);

}  // namespace zv::trans
