/*
 * Trims, scans, decodes and converts short byte texts. The view functions return a window into the
 * caller's storage, so their result lives only as long as that text, while TrimBlanks and Decode
 * edit the string in place. The number readers differ in strictness: LeadingNumber stops at the
 * first character that is no digit, ParseDigits refuses the whole text.
 */
#include "text_util.h"

namespace zv::kelq {

std::string_view TrimmedView(std::string_view text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

std::string_view TrimmedViewWithLineEnds(std::string_view text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsBlankOrLineEnd(text[first])) ++first;
  while (last > first && IsBlankOrLineEnd(text[last - 1])) --last;
  return text.substr(first, last - first);
}

void TrimBlanks(WString& text) {
  size_t last = text.size();
  while (last > 0 && IsBlank(text[last - 1])) --last;
  text.resize(last);
  size_t first = 0;
  while (first < text.size() && IsBlank(text[first])) ++first;
  text.erase(0, first);
}

// An empty text counts as blank too, which ProtectEmptyQuoted relies on for a quoted value without
// content.
bool IsAllBlank(std::string_view text) {
  for (char c : text) {
    if (!IsBlank(c)) return false;
  }
  return true;
}

void Decode(WString& value, DecodeMode mode) {
  // Code 7 stands for the whole value, so it is looked for only at the front and replaces
  // everything. In mode kEscapes codes 4 to 7 stay as they are.
  if (mode == DecodeMode::kAll && !value.empty() && value[0] == kQuotedEmpty) {
    value.assign(1, ' ');
    return;
  }
  for (char& c : value) {
    switch (c) {
      case kEscapedQuote: c = '\''; break;
      case kEscapedAt: c = '@'; break;
      case kEscapedHash: c = '#'; break;
      case kQuotedEdgeBlank:
        if (mode == DecodeMode::kAll) c = ' ';
        break;
      case kQuotedStar:
        if (mode == DecodeMode::kAll) c = '*';
        break;
      case kQuotedQuestion:
        if (mode == DecodeMode::kAll) c = '?';
        break;
      default: break;
    }
  }
}

long LeadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlankOrLineEnd(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  constexpr long kCap = 1000000000L;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kCap) value = kCap;
  }
  return negative ? -value : value;
}

bool ParseDigits(std::string_view text, long limit, long& value) {
  if (text.empty()) return false;
  long v = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
    // Tested after each digit, so a long text stops at the first excess: with limit 59, 605 fails
    // at 60. The output is written only on success.
    if (v > limit) return false;
  }
  value = v;
  return true;
}

}  // namespace zv::kelq
