/*
 * Cuts a query into statements and rewrites each one before it is parsed. StatementCutter walks a
 * single copy of the query, remembering where the rest begins; PrepareStatement then runs three
 * passes whose order matters. Escapes go first, so that a protected quote or '#' does not mislead
 * the alias pass. Aliases are expanded before negated items are moved, so that negated items
 * inside a replacement move too.
 */
#include "prepare.h"

#include <string_view>

#include "scanner.h"

namespace zv::kelq {
namespace {

constexpr size_t npos = std::string_view::npos;

void PadToLength(WString& text, size_t length) {
  if (text.size() < length) text.append(length - text.size(), ' ');
}

}  // namespace

// For "{a(1)} in b(2)" the first call yields " a(1)  " and leaves the start just after "in"; the
// second finds no braces, yields " b(2)" and ends the query.
bool StatementCutter::Next(WString& statement) {
  if (done_ || start_ >= query_.size()) return false;
  std::string_view rest(query_);
  rest.remove_prefix(start_);
  const size_t open = rest.find('{');
  const size_t close = rest.find('}');
  if (open == npos || close == npos) {
    statement.assign(rest);
    done_ = true;
    return true;
  }
  size_t in = rest.find("in");
  // Leaves `in` at the first "in" after the closing brace, which is where the cut is made. Those
  // found earlier are only checked.
  while (in != npos && in <= close) {
    if (in < open) {
      const size_t paren = rest.find('(', in + 2);
      if (paren != npos && paren > open) {
        done_ = failed_ = true;
        return false;
      }
    }
    in = rest.find("in", in + 2);
  }
  // The positions found above are relative to the remaining text, hence the offset. Overwriting
  // with blanks keeps the length, so `in` still fits.
  query_[start_ + open] = ' ';
  query_[start_ + close] = ' ';
  rest = std::string_view(query_).substr(start_);
  if (in == npos) {
    statement.assign(rest);
    done_ = true;
    return true;
  }
  statement.assign(rest.substr(0, in));
  start_ += in + 2;
  return true;
}

// Compacts in place, as the write position cannot overtake the read position, then pads back to
// the old length. A backslash before another character, or at the very end, stays.
void ReplaceEscapes(WString& text) {
  const size_t length = text.size();
  size_t out = 0;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < length) {
      const char next = text[i + 1];
      if (next == '\'' || next == '@' || next == '#') {
        c = next == '\'' ? kEscapedQuote : next == '@' ? kEscapedAt : kEscapedHash;
        ++i;
      }
    }
    text[out++] = c;
  }
  text.resize(out);
  PadToLength(text, length);
}

// Replaces "#name()" outside quotes and parentheses; blanks around the name and between the
// parentheses are allowed. The text is swapped in only on success, and a failed lookup passes its
// own status on.
int ExpandAliases(WString& text, CAlias_Interface& aliases) {
  if (text.find('#') == WString::npos) return 1;
  WString result(text.get_allocator());
  bool quoted = false;
  bool in_parentheses = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'') {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      in_parentheses = true;
    } else if (!quoted && c == ')') {
      in_parentheses = false;
    } else if (!quoted && !in_parentheses && c == '#') {
      const size_t open = text.find('(', i + 1);
      if (open == WString::npos) return 0;
      size_t close = open + 1;
      while (close < text.size() && IsBlank(text[close])) ++close;
      if (close >= text.size() || text[close] != ')') return 0;
      const std::string_view name = TrimmedView(std::string_view(text).substr(i + 1, open - i - 1));
      constexpr int32_t kReplacementBuffer = 3000;
      std::pmr::vector<char> buffer(kReplacementBuffer, '\0', text.get_allocator());
      int32_t length = kReplacementBuffer;
      const std::pmr::string name_copy(name, text.get_allocator());
      const int found = aliases.lookupAlias(name_copy.c_str(), buffer.data(), &length);
      if (found != CAlias_Interface::kFound) return found;
      result.append(buffer.data());
      // Resumes behind the reference in the source text, so a '#' inside a replacement is not
      // expanded again.
      i = close + 1;
      continue;
    }
    result.push_back(c);
    ++i;
  }
  text.swap(result);
  return 1;
}

// Both groups keep their inner order: "b!(2) a(1)" becomes " a(1)b!(2)". An item is negated when a
// '!' comes before its closing parenthesis.
bool MoveNegatedItemsToEnd(WString& text) {
  const size_t length = text.size();
  WString main(text.get_allocator());
  main.reserve(length);  // main and tail together are the text again
  WString tail(text.get_allocator());
  WString piece(text.get_allocator());
  Scanner scanner(text, ")!>", /*keep_blanks=*/true);
  const size_t maximum = length + 2;
  for (;;) {
    const int ended = scanner.NextToken(piece, maximum, ")!>");
    if (ended == ')' || ended == '>') {
      main.append(piece);
      main.push_back(static_cast<char>(ended));
    } else if (ended == '!') {
      tail.append(piece);
      tail.push_back('!');
      if (scanner.NextToken(piece, maximum, ")") != ')') return false;
      tail.append(piece);
      tail.push_back(')');
    } else {
      // The end of the text: what is left must be blank.
      if (ended != 0 || !IsAllBlank(piece)) return false;
      break;
    }
  }
  main.append(tail);
  PadToLength(main, length);
  text.swap(main);
  return true;
}

int PrepareStatement(WString& text, CAlias_Interface& aliases) {
  ReplaceEscapes(text);
  if (const int expanded = ExpandAliases(text, aliases); expanded != 1) return expanded;
  if (!MoveNegatedItemsToEnd(text)) return 0;
  return 1;
}

}  // namespace zv::kelq
