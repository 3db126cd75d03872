// What one ParseKelqQuery call works with: its own copy of the columns, the
// alias table, the date settings and the working memory of the handle.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alias_table.h"
#include "catalogue.h"

namespace zv::kelq {

// How dates are written by default (7 bytes).
struct DateSettings {
  char separator = '/';
  uint8_t kind = 1;        // 1: day, month, year
  uint8_t year_form = 1;   // four digits
  uint8_t month_form = 0;  // numeric
  uint8_t day_form = 0;    // numeric
  uint8_t reserved[2] = {0, 0};
};
static_assert(sizeof(DateSettings) == 7);

struct ContextColumn {
  std::string name;
  std::optional<std::string> alias;
  uint16_t type = 0;
  uint16_t size = 0;
  uint16_t scale = 0;
  int32_t tag1 = 0;
  int32_t length = 0;
  int32_t tag2 = 0;
  int32_t tag3 = 0;
  bool hidden = false;
};

struct ColumnMatch {
  uint16_t index = 0;
  // The column type, or for a date column its value form code when its size
  // and scale give one.
  int type_code = 0;
  const ContextColumn* column = nullptr;
};

class ParseContext {
 public:
  // Copies the columns. With `aliases` null the context makes an empty table
  // of its own. A context without columns, or whose copies failed, is failed
  // and keeps neither columns nor alias table.
  ParseContext(const std::pmr::vector<const ColumnDescription*>& columns, WorkingHeap& heap,
               CAlias_Interface* aliases = nullptr);

  bool failed() const { return failed_; }

  // The first column, in index order, whose name or alias equals `name`
  // ignoring case; hidden columns never match.
  std::optional<ColumnMatch> FindColumn(std::string_view name) const;
  // The first column that is not hidden, or null.
  const ContextColumn* FirstVisibleColumn() const;

  const std::vector<ContextColumn>& columns() const { return columns_; }
  CAlias_Interface& aliases() const { return *aliases_; }
  const DateSettings& date_settings() const { return date_settings_; }
  WorkingHeap& heap() const { return heap_; }
  std::pmr::memory_resource* memory() const { return &heap_; }

 private:
  bool failed_ = false;
  WorkingHeap& heap_;
  std::unique_ptr<CAlias> own_aliases_;
  CAlias_Interface* aliases_ = nullptr;
  DateSettings date_settings_;
  std::vector<ContextColumn> columns_;
};

}  // namespace zv::kelq
