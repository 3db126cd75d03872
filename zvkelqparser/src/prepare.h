// From the query text to prepared statement texts: the query is cut into
// statements at "{...} in", and each statement is rewritten before the
// grammar reads it (escapes to control codes, alias references expanded,
// negated items moved to the end).
#pragma once

#include <memory_resource>

#include "alias_table.h"
#include "text_util.h"

namespace zv::kelq {

// Cuts a query (a private copy; its braces are blanked) into statement
// texts, one at a time and in text order, so that only the statement being
// read needs a text of its own.
class StatementCutter {
 public:
  explicit StatementCutter(WString& query) : query_(query) {}
  // The next statement text; false at the end of the query, or when it
  // fails: an "in" before a '{' opens its parenthesis inside the braces.
  bool Next(WString& statement);
  bool failed() const { return failed_; }

 private:
  WString& query_;
  size_t start_ = 0;  // the remaining text begins here
  bool done_ = false;
  bool failed_ = false;
};

// Rewrites one statement text for the grammar. Returns 1, or the status that
// fails the statement (0, or the alias table's result).
int PrepareStatement(WString& text, CAlias_Interface& aliases);

// The three passes of PrepareStatement, in their order.
void ReplaceEscapes(WString& text);
int ExpandAliases(WString& text, CAlias_Interface& aliases);
bool MoveNegatedItemsToEnd(WString& text);

}  // namespace zv::kelq
