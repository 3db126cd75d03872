/*
 * Copies the column descriptions a query is parsed against and answers lookups on that copy.
 * Construction reports trouble through failed() instead of an exception, so a caller must test it
 * before using aliases(), which dereferences a pointer that is null after a failure.
 */
#include "parse_context.h"

#include "names.h"
#include "zv/platform/fold.h"

namespace zv::kelq {

ParseContext::ParseContext(const std::pmr::vector<const ColumnDescription*>& columns, WorkingHeap& heap,
                           CAlias_Interface* aliases)
    : heap_(heap) {
  try {
    // Thrown only to reach the handler below, so that an empty column list ends in the same failed
    // state as a copy that ran out of memory.
    if (columns.empty()) throw std::bad_alloc();
    if (aliases == nullptr) {
      own_aliases_ = std::make_unique<CAlias>();
      aliases = own_aliases_.get();
    }
    aliases_ = aliases;
    columns_.reserve(columns.size());
    for (const ColumnDescription* description : columns) {
      ContextColumn& column = columns_.emplace_back();
      column.name.assign(description->name);
      if (description->has_alias) column.alias.emplace(description->alias);
      column.type = description->type;
      column.size = description->size;
      column.scale = description->scale;
      column.tag1 = description->tag1;
      column.length = description->length;
      column.tag2 = description->tag2;
      column.tag3 = description->tag3;
      column.hidden = description->hidden != 0;
    }
  } catch (...) {
    failed_ = true;
    columns_.clear();
    own_aliases_.reset();
    aliases_ = nullptr;
  }
}

// The index counts hidden columns too, so it stays the position in the list given to the
// constructor. The returned column pointer refers into this context and must not outlive it.
std::optional<ColumnMatch> ParseContext::FindColumn(std::string_view name) const {
  for (size_t i = 0; i < columns_.size(); ++i) {
    const ContextColumn& column = columns_[i];
    if (column.hidden) continue;
    if (!zv::platform::FoldEquals(name, column.name) &&
        !(column.alias && zv::platform::FoldEquals(name, *column.alias))) {
      continue;
    }
    ColumnMatch match;
    match.index = static_cast<uint16_t>(i);
    match.type_code = column.type;
    if (column.type == 16) {
      // A form code of 0 means size and scale name no date form, and the match keeps type 16.
      if (const int form = DateFormCode(column.size, column.scale); form != 0) match.type_code = form;
    }
    match.column = &column;
    return match;
  }
  return std::nullopt;
}

const ContextColumn* ParseContext::FirstVisibleColumn() const {
  for (const ContextColumn& column : columns_) {
    if (!column.hidden) return &column;
  }
  return nullptr;
}

}  // namespace zv::kelq
