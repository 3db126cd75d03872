// The indexes rebuilt from the log, in three stages that overlap: a thread
// of its own reads the log (snapshot pages expanded, items decoded), the
// calling thread applies each insert, update and delete to the rows and the
// primary index, and the secondary index fills on a third (TreeFeed).
#pragma once

#include <cstdint>
#include <vector>

#include "indexes.h"
#include "log.h"
#include "row.h"

namespace zvledger {

// What the rebuild met beyond the orders themselves.
struct RebuildFacts {
  ItemCounts items;
  uint64_t voidChanges = 0;       // updates and deletes of orders no longer there
  uint64_t duplicateInserts = 0;  // inserts of an id already present
  int attempts = 1;               // reads redone because a snapshot was built meanwhile
};

// Applies every row event of the log to `indexes`, which start empty.
RebuildFacts RebuildIndexes(const LedgerLog& log, const RowCodec& codec, OrderIndexes& indexes);

// The row an event carries, with its order id: an insert's row holds 0
// there, its id being the id number the log gave the item (written into a
// copy in `buffer`). LedgerError for a row of another length than the
// table's.
Row EventRow(const LoggedRow& logged, const RowCodec& codec, std::vector<uint8_t>& buffer);

}  // namespace zvledger
