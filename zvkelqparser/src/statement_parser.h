// The inside of the grammar: the item loop, the argument loop and the
// reading of aggregate arguments, sharing the state of one statement.
#pragma once

#include <optional>

#include "argument_state.h"
#include "grammar.h"
#include "qualifiers.h"
#include "scanner.h"

namespace zv::kelq {

class StatementParser {
 public:
  StatementParser(const WString& text, const ParseContext& context, WorkingStatement& statement);
  int Parse();

 private:
  // One item: its name and what was found for it.
  struct Item {
    explicit Item(std::pmr::memory_resource* memory) : name(memory), condition(memory) {}
    WString name;
    ItemMarkers markers;
    size_t start = 0;       // where its name begins in the text
    int aggregate_code = 0; // non-zero for an aggregate name
    std::optional<ColumnMatch> column;
    WorkingCondition condition;
  };

  int ReadItem(int& end);
  int ReadArgument(Item& item, int& end);
  int ReadColumnValues(Item& item, ArgumentState& argument, size_t argument_start, bool literal_tried, int& end,
                       std::string_view whole_argument);
  int ReadLiteral(const Item& item, ArgumentState& argument, std::string_view whole_argument);
  int ReadAggregateArgument(Item& item, size_t argument_start, int& end);
  int AddAggregate(const Item& item, uint8_t argument_kind, WVector<KelqExprToken>& tokens,
                   std::string_view expression_text, std::string_view argument_text, int32_t row_count);

  const WString& text_;
  const ParseContext& context_;
  WorkingStatement& statement_;
  std::pmr::memory_resource* memory_;
  Scanner scanner_;
  int item_count_ = 0;
  // Columns that already have a condition: a second one breaks a statement
  // rule at once, before it costs any memory.
  std::pmr::vector<bool> constrained_;
  // After SUM(a, the next pass reads the same aggregate item again from
  // here: its name as written, and where the argument after the ',' starts.
  bool resume_pending_ = false;
  size_t resume_item_start_ = 0;
  size_t resume_position_ = 0;
  WString resume_name_;
};

// Conjunction and comparison kind of an argument on a column, from the
// character that ended it; false when they cannot be derived.
bool DeriveComparison(ArgumentState& argument, int end);

// Adds a read and normalized argument to the item's condition. Returns
// kStatusOk (also when nothing is added) or kStatusSyntax.
int AddArgumentToCondition(WorkingCondition& condition, ArgumentState& argument, const ColumnMatch& column,
                           const ItemMarkers& markers, int end, bool statement_has_percent_item);

}  // namespace zv::kelq
