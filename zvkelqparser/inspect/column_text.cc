/*
 * Turns catalogue text into column descriptions and registers them with a parser handle. Blanks
 * and tabs separate columns, and colons separate the positional fields within one. Parsing touches
 * no handle, so malformed text is refused before registration, which then follows text order and
 * so fixes the column indices.
 */
#include "column_text.h"

#include <charconv>
#include <limits>

namespace zv::kelq::inspect {
namespace {

// The whole field must be a decimal number: "12x", "+5" and an empty field fail, and value then
// keeps its old content.
template <class T>
bool ParseField(std::string_view text, T& value) {
  if (text.empty()) return false;
  long long v = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  // Checking the wide value before narrowing refuses 65536 or -1 for a 16-bit unsigned field
  // instead of wrapping it.
  if (v < static_cast<long long>(std::numeric_limits<T>::min()) ||
      v > static_cast<long long>(std::numeric_limits<T>::max())) {
    return false;
  }
  value = static_cast<T>(v);
  return true;
}

}  // namespace

std::optional<ColumnText> ParseColumnText(std::string_view text) {
  std::vector<std::string_view> fields;
  // Empty fields are kept so positions hold: "hid:17:3:0:3::1" gives seven fields, with an empty
  // alias and hidden set to 1.
  for (size_t start = 0;;) {
    const size_t colon = text.find(':', start);
    fields.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (fields.size() < 5 || fields.size() > 9 || fields[0].empty()) return std::nullopt;
  ColumnText column;
  column.name = fields[0];
  if (!ParseField(fields[1], column.type) || !ParseField(fields[2], column.size) ||
      !ParseField(fields[3], column.scale) || !ParseField(fields[4], column.length)) {
    return std::nullopt;
  }
  // An empty alias counts as none, whereas an empty numeric field after it fails the column.
  if (fields.size() > 5 && !fields[5].empty()) column.alias = std::string(fields[5]);
  if (fields.size() > 6 && (!ParseField(fields[6], column.hidden) || column.hidden > 1)) return std::nullopt;
  if (fields.size() > 7 && !ParseField(fields[7], column.tag2)) return std::nullopt;
  if (fields.size() > 8 && !ParseField(fields[8], column.tag3)) return std::nullopt;
  return column;
}

std::optional<std::vector<ColumnText>> ParseColumnTexts(std::string_view texts) {
  std::vector<ColumnText> columns;
  size_t i = 0;
  while (i < texts.size()) {
    while (i < texts.size() && (texts[i] == ' ' || texts[i] == '\t')) ++i;
    size_t j = i;
    while (j < texts.size() && texts[j] != ' ' && texts[j] != '\t') ++j;
    // Trailing blanks leave an empty piece, skipped here; blank text therefore gives an empty
    // list, not a failure.
    if (j > i) {
      auto column = ParseColumnText(texts.substr(i, j - i));
      if (!column) return std::nullopt;
      columns.push_back(std::move(*column));
    }
    i = j;
  }
  return columns;
}

// Stops at the first refusal; columns added before it stay in the handle.
bool AddColumns(KelqParserHandle* handle, const std::vector<ColumnText>& columns) {
  for (const ColumnText& c : columns) {
    if (AddColumnToParser(handle, c.name.c_str(), c.alias ? c.alias->c_str() : nullptr, c.type, c.size, c.scale, 0,
                          c.length, c.tag2, c.tag3, c.hidden) != 1) {
      return false;
    }
  }
  return true;
}

}  // namespace zv::kelq::inspect
