// Truncation: the file cut back to one of its loose items, which goes with
// every item after it (the function behind zvTsTruncate, which records its
// failures). The id must be a record reached by walking from the first
// loose item; the statistics name the new last item before the cut, so
// nobody treats bytes past the new end as committed; the cut and its
// statistics are journalled, so a truncation killed half-way is finished by
// the next lock-taker.
#pragma once

#include <cstdint>

#include "zvtrans.h"

namespace zv::trans {

uint32_t TruncateFile(TsHandle* handle, uint64_t id, uint32_t* removed);

}  // namespace zv::trans
