// The parser handle and its column catalogue. Columns are only ever
// appended; a column's index is its position in registration order, hidden
// columns included. All of it lives in the handle's private heap.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

#include "working_heap.h"

namespace zv::kelq {

// One column as the caller described it.
struct ColumnDescription {
  explicit ColumnDescription(std::pmr::memory_resource* memory) : name(memory), alias(memory) {}
  std::pmr::string name;
  std::pmr::string alias;
  bool has_alias = false;
  uint16_t type = 0;
  uint16_t size = 0;
  uint16_t scale = 0;
  int32_t tag1 = 0;  // stored for the caller, never used
  int32_t length = 0;
  int32_t tag2 = 0;
  int32_t tag3 = 0;
  uint8_t hidden = 0;
};

class ColumnCatalogue {
 public:
  // Column indices are 16-bit signed in the key-range summaries.
  static constexpr size_t kMaxColumns = 32768;

  explicit ColumnCatalogue(WorkingHeap& heap);

  // Appends a column. False when the catalogue is full; throws std::bad_alloc
  // when the heap is exhausted (nothing is appended then).
  bool Add(const char* name, const char* alias, uint16_t type, uint16_t size, uint16_t scale, int32_t tag1,
           int32_t length, int32_t tag2, int32_t tag3, uint8_t hidden);

  // The columns in index order, valid until ReleaseSnapshot; taken at the
  // start of every parse.
  const std::pmr::vector<const ColumnDescription*>& TakeSnapshot();
  void ReleaseSnapshot();
  int32_t snapshot_count() const { return snapshot_count_; }

  size_t size() const { return column_count_; }

 private:
  struct Entry {
    Entry(const char* key_text, std::pmr::memory_resource* memory) : key(key_text, memory), column(memory) {}
    std::pmr::string key;  // a private copy of the name
    ColumnDescription column;
  };

  WorkingHeap& heap_;
  int32_t snapshot_count_ = 0;
  std::pmr::list<Entry> entries_;
  size_t column_count_ = 0;
  std::pmr::vector<const ColumnDescription*> snapshot_;
};

}  // namespace zv::kelq

// The record behind the exports' opaque handle.
struct KelqParserHandle {
  std::unique_ptr<zv::kelq::WorkingHeap> heap;
  zv::kelq::ColumnCatalogue* catalogue = nullptr;  // allocated from `heap`
};

namespace zv::kelq {

using ParserHandle = ::KelqParserHandle;

}  // namespace zv::kelq
