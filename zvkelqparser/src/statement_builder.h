// Turns the working chain into the caller's statement records (runtime
// heap, see zvkelqparser.h), computing for every catalogue column the key
// ranges its condition allows; and frees such a chain.
#pragma once

#include <cstdint>

#include "working_records.h"
#include "zvkelqparser.h"

namespace zv::kelq {

// Returns 1 with the head of the new chain in *out (null for an empty
// working chain), or 0 with nothing allocated: out of memory, ANDed values
// that cannot both hold, a comparison kind above 6, or values on a column
// type without keys.
int BuildStatementChain(const WVector<WorkingStatement>& chain, uint16_t column_count, KelqStatement** out);

void FreeStatementChain(KelqStatement* head);

}  // namespace zv::kelq
