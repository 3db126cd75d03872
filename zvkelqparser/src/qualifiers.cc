/*
 * Strips qualifiers and markers out of a text by overwriting them with blanks and reports what
 * they said through output parameters. On failure the text may already be partly blanked.
 */
#include "qualifiers.h"

#include "names.h"

namespace zv::kelq {

bool ParseAtQualifier(WString& text, int32_t& question_marks, int32_t& number) {
  if (question_marks != 0 || number != 0) return false;
  const size_t at = text.find('@');
  if (at == WString::npos) return true;

  size_t i = at;
  text[i++] = ' ';
  int32_t marks = 0;
  for (; i < text.size() && text[i] == '?'; ++i, ++marks) text[i] = ' ';
  // The digits are read as they come, without a buffer; a run longer than
  // two digits can only be above 99.
  int32_t value = 0;
  // Stops the accumulation, so a long digit run cannot overflow while it is still being blanked.
  bool too_large = false;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    if (!too_large) {
      value = value * 10 + (text[i] - '0');
      if (value > 99) too_large = true;
    }
    text[i] = ' ';
  }
  if (too_large || value < 1) return false;
  if (i < text.size() && text[i] == '?') return false;
  if (text.find('@', i) != WString::npos) return false;
  question_marks = marks;
  number = value;
  return true;
}

bool ApplyItemMarkers(WString& name, bool statement_has_percent_item, ItemMarkers& markers) {
  markers = ItemMarkers{};
  // An angle bracket may only be the first character.
  if (name.size() > 1 && name.find_first_of("<>", 1) != WString::npos) return false;

  if (const size_t bang = name.rfind('!'); bang != WString::npos) {
    markers.negated = true;
    name[bang] = ' ';
  }
  if (const size_t tilde = name.rfind('~'); tilde != WString::npos) {
    markers.tilde = true;
    name[tilde] = ' ';
  }
  if (const size_t percent = name.rfind('%'); percent != WString::npos) {
    if (statement_has_percent_item) return false;
    // Markers blanked above are trimmed off here, so they cannot hide an aggregate name from the
    // test.
    if (!name.empty() && AggregateCodeOf(TrimmedView(std::string_view(name).substr(1))) != 0) return false;
    markers.percent = true;
    name[percent] = ' ';
  }
  TrimBlanks(name);
  return true;
}

}  // namespace zv::kelq
