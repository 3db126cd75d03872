// The two indexes of the order table, in memory: the primary key in a
// zBtree, the secondary key in a zvdstree ordered tree, both pointing at
// row buffers from a zvdstree pool. Keys are built from the key descriptors
// the helper library parsed, in the parser's key form, so that the bounds
// of a query are keys of these trees as they stand.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "row.h"
#include "tree_feed.h"
#include "zvdstree.h"
#include "zvisam/records.h"
#include "zvzbtree.h"

namespace zvledger {

// Called with each row in key order; returning false ends the scan.
using RowVisitor = std::function<bool(const uint8_t* row)>;

class OrderIndexes {
 public:
  // keys: the primary key (one number part) and the secondary key (its
  // text parts; duplicates are told apart by the primary key).
  OrderIndexes(const RowCodec& codec, const keydescset& keys);
  ~OrderIndexes();
  OrderIndexes(const OrderIndexes&) = delete;
  OrderIndexes& operator=(const OrderIndexes&) = delete;

  // Between these two the secondary index is filled by a thread of its own
  // (a rebuild): only Insert, Update and Delete may be called meanwhile.
  void BeginBulk();
  void EndBulk();

  // False when an order with the row's id is present already.
  bool Insert(Row row);
  // False when there is no order with the row's id.
  bool Update(Row row);
  bool Delete(int64_t id);
  const uint8_t* Find(int64_t id) const;
  uint64_t Count() const { return count_; }

  // The column of the primary key's part and of the secondary key's first
  // part: the columns whose conditions can pick rows through an index.
  uint8_t PrimaryColumn() const { return primaryColumn_; }
  uint8_t SecondaryColumn() const { return secondaryColumn_; }

  // Rows whose primary key lies in [low, high], keys as the parser gives
  // them for the primary column.
  void ScanPrimary(const std::string& low, const std::string& high, const RowVisitor& visit) const;
  // Rows whose secondary column key lies in [low, high].
  void ScanSecondary(const std::string& low, const std::string& high, const RowVisitor& visit) const;
  // Every row in id order.
  void ScanAll(const RowVisitor& visit) const;

  // Empty when both indexes hold exactly `rows` (id to row bytes), each
  // row under its own keys; otherwise the first difference, in words.
  std::string CompareWith(const std::map<int64_t, std::vector<uint8_t>>& rows) const;

 private:
  using Parts = std::vector<const ColumnPlace*>;
  Parts KeyColumns(const keydesc& key) const;
  void AppendParts(Row row, const Parts& parts, std::string& key) const;
  // The keys of a row, built in buffers that every call reuses: a rebuild
  // makes two keys per order.
  std::string& PrimaryKey(Row row) const;
  std::string& PrimaryKey(int64_t id) const;
  std::string& SecondaryKey(Row row) const;
  void SecondaryInsert(const std::string& key, uint8_t* row);
  void SecondaryDelete(const std::string& key);
  std::string ComparePrimary(const std::map<int64_t, std::vector<uint8_t>>& rows) const;
  std::string CompareSecondary(const std::map<int64_t, std::vector<uint8_t>>& rows) const;

  const RowCodec& codec_;
  Parts primaryParts_;
  Parts secondaryParts_;
  uint8_t primaryColumn_ = 0;
  uint8_t secondaryColumn_ = 0;
  size_t secondaryPrefix_ = 0;  // bytes of the secondary parts in a secondary key
  mutable zBtree primary_;      // its readers are not const members
  // Each pool on a cache line of its own: during a rebuild two threads
  // change their counters at once, and sharing a line would cost more than
  // the trees themselves.
  struct alignas(64) LinePool {
    MemPool pool{};
  };
  LinePool rows_;      // row buffers
  LinePool treePool_;  // the secondary tree, which the feed's thread fills
  BTree* secondary_ = nullptr;
  std::unique_ptr<TreeFeed> feed_;
  uint64_t count_ = 0;
  mutable std::string primaryKey_;
  mutable std::string secondaryKey_;
};

}  // namespace zvledger
