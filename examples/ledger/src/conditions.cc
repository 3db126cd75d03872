/*
 * Tests a row's key against a parsed condition, and turns conditions into key ranges for an index.
 * ConditionHolds gives the exact answer for one key: it goes through the values, each of which may
 * have a comparison and up to two patterns. ConditionRanges gives only bounds, which may let in
 * keys that the condition rejects, so the keys found through them still need ConditionHolds. Both
 * work on keys in text form, where numbers carry their sign in the last character.
 */
#include "conditions.h"

#include <algorithm>

namespace zvledger {
namespace {

bool IsNumber(uint16_t type) { return type >= KELQ_TYPE_NUMBER_17 && type <= KELQ_TYPE_NUMBER_19; }

std::string_view Text(const char* text, int32_t length) {
  // A missing text becomes an empty view, and its length is then not looked at.
  return text == nullptr ? std::string_view() : std::string_view(text, static_cast<size_t>(length));
}

// Number keys are signed: a last character above '9' marks a negative
// number, and between negatives the larger digits are the smaller number.
bool NegativeKey(std::string_view key) { return !key.empty() && key.back() > '9'; }

// Reduces a comparison result of any size to -1, 0 or 1, so that it can be negated and compared
// with ease.
int Sign(int value) { return (value > 0) - (value < 0); }

// The order of a row's key against a bound. Text and date-time keys are
// compared over the shorter of the two, so that a date bound covers its
// whole day and an '@' part meets the start of the bound.
int CompareToBound(std::string_view key, std::string_view bound, uint16_t type) {
  // Digits compare as text, so key and bound need the same width. For "01u" (-15) against "02p"
  // (-20) the text order is -1, and turning it round gives 1: -15 is the larger.
  if (IsNumber(type)) {
    const bool negative = NegativeKey(key);
    if (negative != NegativeKey(bound)) return negative ? -1 : 1;
    const int order = Sign(key.compare(bound));
    return negative ? -order : order;
  }
  // The key "Miller" meets the bound "Mil" as equal, since only three characters are compared. An
  // empty bound is equal to every text key.
  const size_t length = std::min(key.size(), bound.size());
  return Sign(key.substr(0, length).compare(bound.substr(0, length)));
}

bool OnlyBlanks(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

// Matches a key against a pattern cut into segments. It keeps pointers and views, not copies, so
// the parsed condition must outlive it.
class PatternMatch {
 public:
  PatternMatch(const KelqPatternSegment* segments, uint16_t count, std::string_view pattern, bool exact)
      : segments_(segments), count_(count), pattern_(pattern), exact_(exact) {}

  bool Matches(std::string_view key) const { return From(0, key, 0); }

 private:
  bool From(uint16_t index, std::string_view key, size_t at) const {
    // With the segments used up, a plain pattern accepts any rest, while an exact one accepts only
    // trailing blanks.
    if (index == count_) return !exact_ || OnlyBlanks(key.substr(at));
    const KelqPatternSegment& segment = segments_[index];
    const auto length = static_cast<size_t>(segment.length);
    switch (segment.kind) {
      case KELQ_SEGMENT_LITERAL:
        // Equal text of the full segment length proves that the key reaches that far, so at never
        // passes the key's end, where substr would throw.
        return key.substr(at, length) == pattern_.substr(static_cast<size_t>(segment.offset), length) &&
               From(index + 1, key, at + length);
      case KELQ_SEGMENT_ANY_ONE: return at + length <= key.size() && From(index + 1, key, at + length);
      case KELQ_SEGMENT_ANY_RUN:
        // Tries each length for the run, from nothing to the whole rest. For "Mi", a run and "r"
        // on "Miller", the run starts at 2 and the match succeeds when it ends at 5.
        for (size_t next = at; next <= key.size(); ++next)
          if (From(index + 1, key, next)) return true;
        return false;
      default: return false;
    }
  }

  const KelqPatternSegment* segments_;
  uint16_t count_;
  std::string_view pattern_;
  bool exact_;
};

bool ValueHolds(const KelqConditionValue& value, uint16_t type, std::string_view key) {
  const std::string_view low = Text(value.value1, value.length1);
  const std::string_view high = Text(value.value2, value.length2);
  bool holds = true;
  // The upper comparisons read the second text and the others the first. Since a bound covers all
  // keys that start with it, above "Mil" leaves out "Miller" too.
  switch (value.comparison) {
    case KELQ_CMP_NONE: break;
    case KELQ_CMP_EQUAL: holds = CompareToBound(key, low, type) == 0; break;
    case KELQ_CMP_BETWEEN: holds = CompareToBound(key, low, type) >= 0 && CompareToBound(key, high, type) <= 0; break;
    case KELQ_CMP_UP_TO: holds = CompareToBound(key, high, type) <= 0; break;
    case KELQ_CMP_FROM: holds = CompareToBound(key, low, type) >= 0; break;
    case KELQ_CMP_BELOW: holds = CompareToBound(key, high, type) < 0; break;
    case KELQ_CMP_ABOVE: holds = CompareToBound(key, low, type) > 0; break;
    default: holds = false; break;
  }
  // The patterns narrow the comparison further: all that are present must match, and with no
  // comparison they decide alone.
  if (holds && value.value3 != nullptr)
    holds = PatternMatch(value.segments3, value.segmentCount3, Text(value.value3, value.length3), value.ePrefix3 != 0)
                .Matches(key);
  if (holds && value.value4 != nullptr)
    holds = PatternMatch(value.segments4, value.segmentCount4, Text(value.value4, value.length4), value.ePrefix4 != 0)
                .Matches(key);
  return holds;
}

// The keys a value's patterns leave possible: a leading literal fixes the
// start of the key; an E pattern without wildcards fixes the whole key.
void NarrowByPattern(const KelqPatternSegment* segments, uint16_t count, std::string_view pattern, bool exact,
                     KeyRange& range) {
  // A pattern that starts with a wildcard says nothing about where its keys begin, so the range
  // stays as it was.
  if (count == 0 || segments[0].kind != KELQ_SEGMENT_LITERAL || segments[0].offset != 0) return;
  const std::string prefix(pattern.substr(0, static_cast<size_t>(segments[0].length)));
  const bool whole = exact && count == 1;
  std::string low = whole ? std::string(pattern) : prefix;
  // The upper end fills the pattern's remaining length with the highest byte: a three-character
  // pattern with the leading literal "Mi" gives "Mi" up to "Mi\xFF".
  std::string high = whole ? std::string(pattern) : prefix + std::string(pattern.size() - prefix.size(), '\xFF');
  // Taking the larger low and the smaller high intersects the ranges. The result may be empty,
  // which ConditionRanges checks for.
  range.low = std::max(range.low, low);
  range.high = std::min(range.high, high);
}

}  // namespace

bool ConditionHolds(const KelqCondition& condition, std::string_view key) {
  // A condition without values holds even when it is negated, because this comes before the
  // negation.
  if (condition.valueCount == 0) return true;
  if (condition.atLength > 0) key = key.substr(static_cast<size_t>(condition.atOffset), static_cast<size_t>(condition.atLength));
  bool holds = false;
  // Values joined by AND form a group, and one group that holds is enough. For A AND B, then C,
  // with A false and C true, the first group closes as false, group is reset, and C makes the
  // condition hold.
  bool group = true;
  for (uint16_t i = 0; i < condition.valueCount && !holds; ++i) {
    const KelqConditionValue& value = condition.values[i];
    group = group && ValueHolds(value, condition.columnType, key);
    if (value.conjunction != KELQ_CONJ_AND) {  // the group ends with this value
      holds = group;
      group = true;
    }
  }
  return condition.negated ? !holds : holds;
}

std::optional<std::string> UnsupportedCondition(const KelqCondition& condition) {
  if (condition.tilde) return "'~' on an item has no meaning here";
  // Patterns are refused only on number columns; other columns need no look at their values.
  if (!IsNumber(condition.columnType)) return std::nullopt;
  for (uint16_t i = 0; i < condition.valueCount; ++i) {
    if (condition.values[i].value3 != nullptr || condition.values[i].value4 != nullptr)
      return "patterns on number columns are not supported";
  }
  return std::nullopt;
}

// Nothing returned means that no bounds can be given, so any key may match. An empty list means
// the opposite: no group leaves a possible key.
std::optional<std::vector<KeyRange>> ConditionRanges(const KelqCondition& condition) {
  // An '@' part's bounds are not bounds of the whole key.
  if (condition.negated || condition.valueCount == 0 || condition.range == nullptr || condition.atLength > 0)
    return std::nullopt;
  std::vector<KeyRange> ranges;
  for (uint16_t g = 0; g < condition.range->groupCount; ++g) {
    const KelqRangeGroup& group = condition.range->groups[g];
    KeyRange range{std::string(Text(group.lowerBound, group.lowerLength)),
                   std::string(Text(group.upperBound, group.upperLength))};
    if (IsNumber(condition.columnType)) {
      // The index keys are ids, never negative.
      if (NegativeKey(range.high)) continue;
      if (NegativeKey(range.low)) range.low.clear();
    } else {
      for (uint16_t v = 0; v < group.valueCount; ++v) {
        const KelqConditionValue& value = condition.values[group.valueIndices[v]];
        if (value.value3 != nullptr)
          NarrowByPattern(value.segments3, value.segmentCount3, Text(value.value3, value.length3), value.ePrefix3 != 0,
                          range);
        if (value.value4 != nullptr)
          NarrowByPattern(value.segments4, value.segmentCount4, Text(value.value4, value.length4), value.ePrefix4 != 0,
                          range);
      }
    }
    // Equal ends are kept, as they name a single key. A low bound "N" with the literal "Mi" ends
    // up as "N" to "Mi\xFF" and is dropped.
    if (range.low <= range.high) ranges.push_back(range);
  }
  return ranges;
}

}  // namespace zvledger
