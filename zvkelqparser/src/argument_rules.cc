// What an argument on a column means: its conjunction with the next value,
// its comparison kind, and how it joins the item's condition.
#include <algorithm>
#include <limits>

#include "statement_parser.h"

namespace zv::kelq {
namespace {

// In quotes '<' and '>' are ordinary text; unquoted, either one keeps the value from being
// compared as it stands.
bool Usable(const ArgumentState& argument, size_t i) {
  return argument.quoted[i] || !ContainsAnyOf(argument.values[i], "<>");
}

// Value 1 written "<b" or ">a": the operator must come first and only once.
bool ApplyOperator(ArgumentState& argument) {
  WString& first = argument.values[0];
  const size_t op = first.find_first_of("<>");
  if (op != 0 || first.find_first_of("<>", 1) != WString::npos) return false;
  const char which = first[0];
  first[0] = ' ';
  TrimBlanks(first);
  // An upper limit belongs in value 2, so "<b" ends as an empty value 1 and "b" in value 2, while
  // ">a" keeps "a" in value 1. The swap relies on value 2 being empty, which the caller has
  // checked.
  if (which == '<') {
    argument.values[1].swap(first);
    first.clear();
    argument.comparison = KELQ_CMP_BELOW;
  } else {
    argument.comparison = KELQ_CMP_ABOVE;
  }
  return true;
}

}  // namespace

bool DeriveComparison(ArgumentState& argument, int end) {
  switch (end) {
    case ',':
    case '|': argument.conjunction = kConjunctionOr; break;
    case '&':
    case '^': argument.conjunction = kConjunctionAnd; break;
    case ')':
    case 0: argument.conjunction = kConjunctionLast; break;
    default: return false;
  }
  // A date or time literal that already chose its comparison keeps it; the conjunction above is
  // still set, because it depends on what follows the argument.
  if (argument.literal && argument.comparison != 0) return true;

  const bool first = argument.Present(0);
  const bool second = argument.Present(1);
  uint8_t& kind = argument.comparison;
  kind = KELQ_CMP_NONE;
  // An unquoted '<' or '>' inside a range leaves the kind at none, and the agreement check below
  // then rejects the argument because a value is present.
  if (argument.range) {
    if (first && second && Usable(argument, 0) && Usable(argument, 1)) kind = KELQ_CMP_BETWEEN;
    else if (!first && second && Usable(argument, 1)) kind = KELQ_CMP_UP_TO;
    else if (first && !second && Usable(argument, 0)) kind = KELQ_CMP_FROM;
  } else if (first && !second) {
    if (Usable(argument, 0)) kind = KELQ_CMP_EQUAL;
    else if (!ApplyOperator(argument)) return false;
  }

  // The kind must agree with the values it compares.
  const bool has1 = argument.Present(0);
  const bool has2 = argument.Present(1);
  // This catches a bare "<": ApplyOperator reports success with the kind set to below, but value 2
  // is empty, so the argument fails here.
  switch (kind) {
    case KELQ_CMP_NONE: return !has1 && !has2;
    case KELQ_CMP_BETWEEN: return has1 && has2;
    case KELQ_CMP_UP_TO:
    case KELQ_CMP_BELOW: return has2;
    default: return has1;
  }
}

int AddArgumentToCondition(WorkingCondition& condition, ArgumentState& argument, const ColumnMatch& column,
                           const ItemMarkers& markers, int end, bool statement_has_percent_item) {
  const bool has_values = !condition.values.empty();
  // When the qualifier is the sole argument of its item, the code goes on instead and stores an
  // empty value that carries the offset and length.
  if (argument.has_at && !argument.Present(0) && !argument.Present(1) && !argument.Present(2) &&
      !argument.Present(3) && (has_values || end != ')')) {
    return kStatusOk;  // a lone qualifier adds nothing
  }
  // A value with all four texts empty must be the condition's sole value, so it can neither follow
  // others nor be followed.
  if (has_values && (condition.values.front().AllEmpty() || argument.AllEmpty())) return kStatusSyntax;
  for (size_t i = 0; i < 2; ++i) {
    if (!argument.quoted[i] && Contains(argument.values[i], '?')) return kStatusSyntax;
  }
  if (condition.values.size() >= std::numeric_limits<uint16_t>::max()) return kStatusSyntax;

  const ContextColumn& description = *column.column;
  if (!has_values) {
    condition.column = column.index;
    condition.type = description.type;
    condition.size = description.size;
    condition.scale = description.scale;
    condition.length = description.length;
    condition.tag2 = description.tag2;
    condition.tag3 = description.tag3;
  }

  // A segment never reaches beyond the pattern as it is finally stored (a
  // numeric key or a decoded empty value can be shorter than the text the
  // segments were cut from).
  auto clip = [](SegmentTable& segments, const WString& pattern) {
    const auto length = static_cast<int32_t>(pattern.size());
    // With a pattern of 8 characters, a segment at offset 8 is dropped, and one at offset 4 with
    // length 6 is cut to length 4.
    std::erase_if(segments, [length](const KelqPatternSegment& s) { return s.offset >= length; });
    for (KelqPatternSegment& s : segments) s.length = std::min(s.length, length - s.offset);
  };
  clip(argument.segments3, argument.values[2]);
  clip(argument.segments4, argument.values[3]);
  WorkingValue& value = condition.values.emplace_back(condition.values.get_allocator().resource());
  value.SetTexts(argument.values);
  value.SetSegments(argument.segments3, argument.segments4);
  value.e_prefix3 = argument.e_prefix3;
  value.e_prefix4 = argument.e_prefix4;
  value.conjunction = argument.conjunction;
  value.comparison = argument.comparison;

  condition.negated = markers.negated ? 1 : 0;
  condition.tilde = markers.tilde ? 1 : 0;
  // The first argument with a nonzero form code decides it for the whole condition; later
  // arguments don't replace it.
  if (condition.form_code == 0) condition.form_code = argument.form_code;
  if (condition.form_code == 103 && value.AllEmpty()) condition.form_code = 101;

  if (argument.has_at) {
    // The sum is taken in 64 bits so that two large 32-bit numbers can't overflow. Offset 10 with
    // length 5 needs a column length of at least 15. The value is already appended here, so a
    // failure leaves the condition changed.
    const int64_t needed = int64_t{argument.at_offset} + argument.at_length;
    if (description.type != 12 || description.length < needed || statement_has_percent_item) return kStatusSyntax;
    condition.at_offset = argument.at_offset;
    condition.at_length = argument.at_length;
  }
  return kStatusOk;
}

}  // namespace zv::kelq
