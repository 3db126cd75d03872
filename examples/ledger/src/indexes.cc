/*
 * Keeps a copy of each row in a memory pool and two trees that lead to it, one by id and one by
 * the secondary key followed by the id. Both trees store a pointer to the same buffer, so a change
 * has to keep them and the buffer in step. Between BeginBulk and EndBulk, changes to the secondary
 * tree go through a TreeFeed, and the tree should be scanned only after EndBulk. CompareWith
 * checks both trees against rows taken from the log.
 */
#include "indexes.h"

#include <cstring>

#include "errors.h"

namespace zvledger {
namespace {

// Room for the longest key of either tree (a text part and a number part
// in key form) and its NUL.
constexpr size_t kKeyRoom = 512;
constexpr uint32_t kPoolStart = 1u << 20;

// A tree hands back the pointer's bytes in a char array, which need not be aligned for a pointer;
// memcpy reads them without a cast that would break the aliasing rules.
uint8_t* RowPointer(const char* data) {
  uint8_t* row = nullptr;
  std::memcpy(&row, data, sizeof row);
  return row;
}

}  // namespace

OrderIndexes::OrderIndexes(const RowCodec& codec, const keydescset& keys)
    : codec_(codec), primary_(sizeof(uint8_t*)) {
  if (keys.keyCount != 2) throw LedgerError("the table has not its two keys");
  primaryParts_ = KeyColumns(*keys.keys[0]);
  secondaryParts_ = KeyColumns(*keys.keys[1]);
  if (primaryParts_.size() != 1 || primaryParts_[0]->type != IsamDataType::Int64)
    throw LedgerError("the table's primary key is not one number column");
  primaryColumn_ = primaryParts_[0]->index;
  secondaryColumn_ = secondaryParts_.front()->index;
  for (const ColumnPlace* column : secondaryParts_) {
    if (column->type != IsamDataType::Char || column->encrypted)
      throw LedgerError("the table's secondary key is not made of plain text columns");
    // The sum of the secondary columns' lengths, where the id part of each secondary key begins;
    // ScanSecondary cuts keys there.
    secondaryPrefix_ += static_cast<size_t>(column->length);
  }
  if (MemCreate(&rows_.pool, kPoolStart) != 1) throw LedgerError("no memory pool for the rows");
  if (MemCreate(&treePool_.pool, kPoolStart) != 1) {
    // A constructor that throws gets no destructor call, so each failure from here on gives back
    // what was made before it.
    MemDestroy(rows_.pool);
    throw LedgerError("no memory pool for the secondary index");
  }
  secondary_ = CreateTree(&treePool_.pool, 0, sizeof(uint8_t*), 0, 0);
  if (secondary_ == nullptr) {
    MemDestroy(treePool_.pool);
    MemDestroy(rows_.pool);
    throw LedgerError("no tree for the secondary index");
  }
}

OrderIndexes::~OrderIndexes() {
  feed_.reset();  // the tree is this thread's again
  // The tree lives in treePool_, so it goes before its pool.
  DestroyTree(secondary_);
  MemDestroy(treePool_.pool);
  MemDestroy(rows_.pool);  // with every row buffer still in it
}

void OrderIndexes::BeginBulk() { feed_ = std::make_unique<TreeFeed>(secondary_); }

// Moves the feed out first, so that feed_ is empty even if Finish throws and later changes go
// straight to the tree. Needs a BeginBulk before it, as a null feed would be dereferenced.
void OrderIndexes::EndBulk() {
  std::unique_ptr<TreeFeed> feed = std::move(feed_);
  feed->Finish();
}

void OrderIndexes::SecondaryInsert(const std::string& key, uint8_t* row) {
  if (feed_) {
    feed_->Insert(key, row);
  } else if (InsertTree(secondary_, key.c_str(), &row) != 1) {
    throw LedgerError("out of memory for the secondary index");
  }
}

void OrderIndexes::SecondaryDelete(const std::string& key) {
  if (feed_) feed_->Delete(key);
  else DeleteTree(secondary_, key.c_str());
}

// The columns a key descriptor names, found by the place of each part.
OrderIndexes::Parts OrderIndexes::KeyColumns(const keydesc& key) const {
  Parts parts;
  for (int16_t p = 0; p < key.partCount; ++p) {
    const keypartdesc& part = key.parts[p];
    const ColumnPlace* found = nullptr;
    // A part must match a column's offset and length exactly. The pointers kept lead into the
    // codec's own column list, which must stay in place as long as these indexes.
    for (const ColumnPlace& column : codec_.Columns())
      if (column.offset == part.start && column.length == part.length) found = &column;
    if (found == nullptr) throw LedgerError("a key part lies on no column of the table");
    parts.push_back(found);
  }
  if (parts.empty()) throw LedgerError("a key of the table has no parts");
  return parts;
}

void OrderIndexes::AppendParts(Row row, const Parts& parts, std::string& key) const {
  for (const ColumnPlace* column : parts) codec_.AppendKey(row, *column, nullptr, key);
}

// Returns a buffer that the next PrimaryKey call of either kind overwrites. Because const lookups
// write to it too, they must not run on two threads at once.
std::string& OrderIndexes::PrimaryKey(Row row) const {
  primaryKey_.clear();
  AppendParts(row, primaryParts_, primaryKey_);
  return primaryKey_;
}

// Must build the same bytes for an id as the overload that reads a row, or Find and Delete would
// miss what Insert stored.
std::string& OrderIndexes::PrimaryKey(int64_t id) const {
  primaryKey_.clear();
  AppendNumberKey(id, NumberKeyDigits(primaryParts_[0]->length), primaryKey_);
  return primaryKey_;
}

// The secondary parts, then the primary key, which tells duplicates apart.
std::string& OrderIndexes::SecondaryKey(Row row) const {
  secondaryKey_.clear();
  AppendParts(row, secondaryParts_, secondaryKey_);
  AppendParts(row, primaryParts_, secondaryKey_);
  return secondaryKey_;
}

// Stores a copy, so the caller may reuse its row. Either both trees take the order or neither
// keeps it; a refused id returns false and changes nothing.
bool OrderIndexes::Insert(Row row) {
  std::string& key = PrimaryKey(row);
  auto* copy = static_cast<uint8_t*>(MemAlloc(&rows_.pool, static_cast<uint32_t>(row.size())));
  if (copy == nullptr) throw LedgerError("out of memory for a row");
  std::memcpy(copy, row.data(), row.size());
  if (primary_.Insert(key.data(), reinterpret_cast<char*>(&copy)) != 1) {
    MemFree(&rows_.pool, copy, static_cast<uint32_t>(row.size()));
    return false;
  }
  try {
    SecondaryInsert(SecondaryKey(row), copy);
  } catch (...) {
    // Only a full pool refuses a key that the primary index took.
    primary_.Delete(PrimaryKey(row).data());
    MemFree(&rows_.pool, copy, static_cast<uint32_t>(row.size()));
    throw;
  }
  ++count_;
  return true;
}

// Returns false for an unknown id. The row must have the length of the stored one, because it is
// written over it in place.
bool OrderIndexes::Update(Row row) {
  std::string& key = PrimaryKey(row);
  char data[sizeof(uint8_t*)];
  if (primary_.Read(key.data(), data) != 1) return false;
  uint8_t* stored = RowPointer(data);
  // Copied into strings of their own, since both calls return the same buffer: held as references,
  // the two would compare equal and a changed customer would go unnoticed.
  const std::string oldKey = SecondaryKey(Row(stored, row.size()));
  const std::string newKey = SecondaryKey(row);
  if (oldKey != newKey) {
    // The new entry goes in first: if that throws, the old entry and the old row are still whole.
    SecondaryInsert(newKey, stored);
    SecondaryDelete(oldKey);
  }
  // Comes last because the old key is read from these bytes. Writing in place keeps the pointers
  // in both trees valid.
  std::memcpy(stored, row.data(), row.size());
  return true;
}

bool OrderIndexes::Delete(int64_t id) {
  char data[sizeof(uint8_t*)];
  if (primary_.Read(PrimaryKey(id).data(), data) != 1) return false;
  uint8_t* stored = RowPointer(data);
  const auto length = static_cast<size_t>(codec_.RowLength());
  // The secondary key is built from the stored row, so this must come before the buffer is freed.
  SecondaryDelete(SecondaryKey(Row(stored, length)));
  primary_.Delete(PrimaryKey(id).data());
  MemFree(&rows_.pool, stored, static_cast<uint32_t>(length));
  --count_;
  return true;
}

// The pointer is good until the order is deleted; an Update changes the bytes beneath it.
const uint8_t* OrderIndexes::Find(int64_t id) const {
  char data[sizeof(uint8_t*)];
  return primary_.Read(PrimaryKey(id).data(), data) == 1 ? RowPointer(data) : nullptr;
}

void OrderIndexes::ScanPrimary(const std::string& low, const std::string& high, const RowVisitor& visit) const {
  // A key this long does not fit the buffer with its NUL, so the scan visits nothing.
  if (low.size() >= kKeyRoom) return;
  char key[kKeyRoom] = {};
  std::memcpy(key, low.data(), low.size());
  char data[sizeof(uint8_t*)];
  // Both bounds are included, but ReadNext starts after its key, so a row exactly at low is read
  // here first.
  if (primary_.Read(key, data) == 1 && !visit(RowPointer(data))) return;
  // ReadNext finds the entry after the key in the buffer, present or not,
  // and leaves that entry's key there for the next step.
  while (primary_.ReadNext(key, data) == 1 && std::string_view(key) <= high) {
    if (!visit(RowPointer(data))) return;
  }
}

void OrderIndexes::ScanSecondary(const std::string& low, const std::string& high, const RowVisitor& visit) const {
  char key[kKeyRoom];
  uint8_t* row = nullptr;
  BTCursor cursor{};
  // Every key is the secondary column's key and then an id, so the first
  // key above `low` itself is the first row at or above low.
  int32_t found = SearchTreeNextEx(secondary_, low.c_str(), key, &row, &cursor);
  while (found == 1) {
    // Only the column part is compared with high. With high equal to a customer's full key K, the
    // entry K plus id is longer and would sort above K, and that customer's rows would be lost.
    if (std::string_view(key).substr(0, secondaryPrefix_) > std::string_view(high)) return;
    if (!visit(row)) return;
    found = CursorNextEx(&cursor, key, &row, &cursor);
  }
  // Zero is the normal end, a negative result a cursor that no longer fits the tree. The visitor
  // must therefore not insert, delete or move orders.
  if (found < 0) throw LedgerError("the secondary index changed under a scan");
}

void OrderIndexes::ScanAll(const RowVisitor& visit) const {
  // The upper bound is a nine in every digit place of an id's key, the highest key of that width.
  ScanPrimary("", std::string(NumberKeyDigits(primaryParts_[0]->length), '9'), visit);
}

std::string OrderIndexes::CompareWith(const std::map<int64_t, std::vector<uint8_t>>& rows) const {
  // The primary index is checked first because CompareSecondary relies on it through Find.
  std::string difference = ComparePrimary(rows);
  return difference.empty() ? CompareSecondary(rows) : difference;
}

std::string OrderIndexes::ComparePrimary(const std::map<int64_t, std::vector<uint8_t>>& rows) const {
  uint64_t seen = 0;
  std::string difference;
  const auto length = static_cast<size_t>(codec_.RowLength());
  ScanAll([&](const uint8_t* row) {
    const int64_t id = codec_.Id(Row(row, length));
    const auto scanned = rows.find(id);
    if (scanned == rows.end()) {
      difference = "order " + std::to_string(id) + " is in the primary index but not in the log";
    } else if (scanned->second.size() != length || std::memcmp(scanned->second.data(), row, length) != 0) {
      difference = "order " + std::to_string(id) + " differs between the primary index and the log";
    }
    ++seen;
    // False stops the scan at the first difference, so that one is what gets reported.
    return difference.empty();
  });
  // Every row seen was found in the log, so equal counts also prove that no order of the log is
  // missing here.
  if (difference.empty() && (seen != rows.size() || seen != count_))
    difference = "the primary index holds " + std::to_string(seen) + " orders, the log " + std::to_string(rows.size());
  return difference;
}

std::string OrderIndexes::CompareSecondary(const std::map<int64_t, std::vector<uint8_t>>& rows) const {
  const auto length = static_cast<size_t>(codec_.RowLength());
  char key[kKeyRoom];
  uint8_t* row = nullptr;
  BTCursor cursor{};
  uint64_t seen = 0;
  for (int32_t found = SearchTreeNextEx(secondary_, "", key, &row, &cursor); found == 1;
       found = CursorNextEx(&cursor, key, &row, &cursor)) {
    const int64_t id = codec_.Id(Row(row, length));
    // Compares pointers, not contents: both trees must lead to the same buffer, or an Update would
    // reach only one of them.
    if (!rows.contains(id) || Find(id) != row)
      return "the secondary index holds order " + std::to_string(id) + " that the primary index does not";
    // Builds the key afresh from the row and compares it with the one in the tree, which finds an
    // entry left behind when a customer changed.
    if (SecondaryKey(Row(row, length)) != key)
      return "order " + std::to_string(id) + " stands under another customer in the secondary index";
    ++seen;
  }
  if (seen != rows.size())
    return "the secondary index holds " + std::to_string(seen) + " orders, the log " + std::to_string(rows.size());
  return "";
}

}  // namespace zvledger
