/*
 * Reads one value through the Scanner and reports in ValueRead how it ended. Quoted text is taken
 * up to the closing quote and then has its special characters replaced by control codes. Unquoted
 * text is read up to a delimiter, and pieces split at single dots are joined again. An E in front
 * is a prefix only when a quote follows.
 */
#include "value_reader.h"

namespace zv::kelq {

bool ProtectEmptyQuoted(WString& value) {
  if (!IsAllBlank(value)) return false;
  value.assign(1, kQuotedEmpty);
  return true;
}

namespace {

// Protects the characters of a quoted value.
void ProtectQuoted(WString& value) {
  for (char& c : value) {
    if (c == '?') c = kQuotedQuestion;
    else if (c == '*') c = kQuotedStar;
  }
  if (ProtectEmptyQuoted(value)) return;
  // An empty value has already returned above, so front() and back() are valid here.
  if (IsBlank(value.front())) value.front() = kQuotedEdgeBlank;
  if (IsBlank(value.back())) value.back() = kQuotedEdgeBlank;
}

}  // namespace

ValueRead ReadValue(Scanner& scanner, WString& value, size_t maximum, const char* delimiters, bool want_e_prefix) {
  ValueRead read;
  value.clear();
  int next = scanner.PeekNonBlank();
  bool e_taken = false;
  if (next == 'E' || next == 'e') {
    scanner.TakeNonBlank();
    e_taken = true;
    next = scanner.PeekNonBlank();
  }

  if (next == '\'') {
    scanner.TakeNonBlank();
    const int ended = scanner.NextToken(value, maximum, "'");
    if (ended == '\'') {
      read.end = scanner.TakeNonBlank();
      ProtectQuoted(value);
      read.quoted = true;
    } else {
      read.end = ended;
    }
    read.e_prefix = want_e_prefix && e_taken;
    return read;
  }

  if (e_taken) scanner.Advance(-1);  // the E belongs to the value
  read.end = scanner.NextToken(value, maximum, delimiters);
  WString piece(value.get_allocator());
  while (read.end == '.') {
    if (scanner.PeekNonBlank() == '.') break;  // a range: the caller reads the second dot
    read.end = scanner.NextToken(piece, maximum, delimiters);
    if (read.end == Scanner::kNoToken) break;
    // With a maximum of 10, two pieces of 4 characters and the dot make 9 and fit; one character
    // more is refused.
    if (value.size() + 1 + piece.size() >= maximum) {
      read.end = Scanner::kNoToken;  // the joined value would not fit its buffer
      break;
    }
    value.push_back('.');
    value.append(piece);
  }
  return read;
}

}  // namespace zv::kelq
