// From the query text to prepared statement texts: the query is cut into
// statements at "{...} in", and each statement is rewritten before the
// grammar reads it (escapes to control codes, alias references expanded,
// negated items moved to the end).
#pragma once

#include <memory_resource>
#include <vector>

#include "alias_table.h"
#include "text_util.h"

namespace zv::kelq {

// Cuts `query` (a private copy; its braces are blanked) into statement
// texts, in text order. False when an "in" before a '{' opens its
// parenthesis inside the braces.
bool CutStatements(WString& query, std::pmr::vector<WString>& statements);

// Rewrites one statement text for the grammar. Returns 1, or the status that
// fails the statement (0, or the alias table's result).
int PrepareStatement(WString& text, CAlias_Interface& aliases);

// The three passes of PrepareStatement, in their order.
void ReplaceEscapes(WString& text);
int ExpandAliases(WString& text, CAlias_Interface& aliases);
bool MoveNegatedItemsToEnd(WString& text);

}  // namespace zv::kelq
