/*
 * Reads one statement text from left to right into a WorkingStatement. Parse loops over the items,
 * ReadItem takes a name with its markers, and ReadArgument runs for as long as the ending
 * character opens another argument. That character, end, is handed on by reference and decides
 * what follows: a separator another argument, ')' another item, 0 the end of the text. The order
 * inside ReadArgument matters, since values are decoded, given a comparison, stripped of quotes
 * and normalized in steps that build on each other.
 */
#include "statement_parser.h"

#include <limits>

#include "date_literal.h"
#include "names.h"
#include "normalize.h"
#include "time_literal.h"
#include "value_reader.h"

namespace zv::kelq {
namespace {

constexpr size_t kNameBuffer = 2000;
constexpr size_t kValueBuffer = 2000;
constexpr size_t kArgumentBuffer = 60000;

bool StartsArgument(int c) { return c == '(' || c == ',' || c == '|' || c == '&' || c == '^'; }
bool EndsArgument(int c) { return c == 0 || c == '&' || c == ')' || c == ',' || c == '^' || c == '|'; }

void DecodeAll(ArgumentState& argument, DecodeMode mode) {
  for (WString& value : argument.values) Decode(value, mode);
}

// A value that still starts and ends with a quote (written after an
// operator, >'x', or with escaped quotes) loses them here, and only them:
// a '*' or '?' inside stays a wildcard and edge blanks are trimmed later,
// unlike in a value the reader took as quoted. But '' stays the empty
// quoted value (code 7), never an absent one.
void StripEnclosingQuotes(WString& value) {
  // The size test keeps a lone quote from counting as both the opening and the closing one.
  if (value.size() < 2 || value.front() != '\'' || value.back() != '\'') return;
  value.erase(value.size() - 1);
  value.erase(0, 1);
  ProtectEmptyQuoted(value);
}

// The form code an ordinary date argument takes from how it is written.
uint8_t ClassifyDateText(const ArgumentState& argument, std::string_view whole_argument) {
  // Judges the first value with a leading number of at least 1, or else the whole argument.
  // Slashes count before length: 1/5/1999 gives 103, 5/1999 gives 101, 1999 has none and four
  // characters and gives 100, and other texts without a slash give 103.
  std::string_view text = whole_argument;
  for (const WString& value : argument.values) {
    if (LeadingNumber(value) >= 1) {
      text = value;
      break;
    }
  }
  size_t slashes = 0;
  for (char c : text) slashes += c == '/';
  if (slashes >= 2) return 103;
  if (slashes == 1) return 101;
  if (text.size() == 4) return 100;
  return 103;
}

}  // namespace

// Text, context and statement are borrowed and must outlive the parser. constrained_ gets one flag
// per catalogue column.
StatementParser::StatementParser(const WString& text, const ParseContext& context, WorkingStatement& statement)
    : text_(text),
      context_(context),
      statement_(statement),
      memory_(context.memory()),
      scanner_(text, ".(:)", /*keep_blanks=*/true),
      constrained_(context.columns().size(), false, context.memory()),
      resume_name_(context.memory()) {}

int StatementParser::Parse() {
  int status = kStatusOk;
  // Any positive value starts the loop; ReadItem then replaces it, and 0 ends it.
  int end = 1;
  while (end > 0 && status == kStatusOk) status = ReadItem(end);
  if (status == kStatusOk) status = CheckStatementRules(statement_);
  return status;
}

int StatementParser::ReadItem(int& end) {
  Item item(memory_);
  if (resume_pending_) {
    // The same aggregate item again, for the argument after its ','.
    resume_pending_ = false;
    item.start = resume_item_start_;
    item.name.swap(resume_name_);
    scanner_.SetPosition(resume_position_);
    end = '(';
  } else {
    item.start = scanner_.Position();
    end = scanner_.NextToken(item.name, kNameBuffer, "(/+-*");
    if (end != '(' && end != 0) return kStatusSyntax;
  }
  // Taken before ApplyItemMarkers blanks the markers, so that a resumed pass finds and applies
  // them again.
  const WString written_name(item.name, memory_);
  TrimBlanks(item.name);
  if (!ApplyItemMarkers(item.name, statement_.percent != 0, item.markers)) return kStatusSyntax;
  if (item.markers.percent) {
    if (item_count_ > std::numeric_limits<uint16_t>::max()) return kStatusSyntax;
    statement_.percent = 1;
    statement_.percent_position = static_cast<uint16_t>(item_count_);
  }
  ++item_count_;

  int status = kStatusOk;
  while (status == kStatusOk && StartsArgument(end)) status = ReadArgument(item, end);
  if (status != kStatusOk) return status;
  if (resume_pending_) resume_name_.assign(written_name);
  if (item.column && !item.condition.values.empty()) {
    // Only a condition with values counts here, so an item that added none does not block a later
    // one on the same column.
    if (constrained_[item.column->index]) return kStatusRuleBroken;  // two conditions on one column
    constrained_[item.column->index] = true;
    // A trailing argument that added nothing (a lone '@' qualifier) leaves
    // the conjunction of the value before it open; that value is the last.
    item.condition.values.back().conjunction = kConjunctionLast;
    statement_.conditions.push_back(std::move(item.condition));
  }
  return kStatusOk;
}

int StatementParser::ReadArgument(Item& item, int& end) {
  ArgumentState argument(memory_);
  item.aggregate_code = AggregateCodeOf(item.name);
  if (item.aggregate_code == 0) {
    item.column = context_.FindColumn(item.name);
    if (!item.column) return kStatusSyntax;  // neither a column nor an aggregate
  }

  const size_t argument_start = scanner_.Position();
  WString whole(memory_);
  end = scanner_.NextToken(whole, kArgumentBuffer, ",|&^)");
  if (end == Scanner::kNoToken) return kStatusSyntax;
  TrimBlanks(whole);
  // An '@' is left alone in a text that starts or ends with a quote.
  const bool at_allowed = !whole.empty() && whole.front() != '\'' && whole.back() != '\'';
  if (at_allowed) {
    if (!ParseAtQualifier(whole, argument.at_offset, argument.at_length)) return kStatusSyntax;
    argument.has_at = argument.at_length != 0;
  }

  int status = kStatusOk;
  bool literal_tried = false;
  if (item.column && IsLiteralTypeCode(item.column->type_code)) {
    literal_tried = true;
    // Below 0 is an error, 0 means the text is no literal and is read as ordinary values, and
    // above 0 the values are already filled.
    if (ReadLiteral(item, argument, whole) < 0) return kStatusSyntax;
  }
  if (!argument.literal) {
    status = item.aggregate_code != 0 ? ReadAggregateArgument(item, argument_start, end)
                                      : ReadColumnValues(item, argument, argument_start, literal_tried, end, whole);
  }
  // A '.' or kNoToken left in end is refused here; only a value that is too long keeps its own
  // status.
  if (!EndsArgument(end) && status != kStatusValueTooLong) status = kStatusSyntax;
  if (status != kStatusOk) return status;
  if (item.aggregate_code != 0) return kStatusOk;

  if (at_allowed) {
    for (WString& value : argument.values) {
      // The first call blanked the qualifier only in whole. ReadColumnValues read the values from
      // the statement text again, so they still carry it. The numbers are already in argument,
      // hence the unused outputs.
      int32_t marks = 0, number = 0;
      ParseAtQualifier(value, marks, number);
    }
  }
  DecodeAll(argument, DecodeMode::kEscapes);
  for (WString& value : argument.values) TrimBlanks(value);
  // Comes before the quotes are stripped: in >'x' the operator stands first, and
  // StripEnclosingQuotes needs the quote there.
  if (!DeriveComparison(argument, end)) return kStatusSyntax;
  for (WString& value : argument.values) {
    TrimBlanks(value);
    StripEnclosingQuotes(value);
  }
  if (!argument.literal) {
    status = NormalizeValues(argument, *item.column->column);
    if (status != kStatusOk) return status;
  } else if (argument.Present(0) && argument.Present(1) && argument.values[0] != argument.values[1]) {
    // Two equal bounds keep the comparison derived before, as they span a single value.
    argument.comparison = KELQ_CMP_BETWEEN;
  }
  DecodeAll(argument, DecodeMode::kAll);
  return AddArgumentToCondition(item.condition, argument, *item.column, item.markers, end, statement_.percent != 0);
}

int StatementParser::ReadLiteral(const Item& item, ArgumentState& argument, std::string_view whole_argument) {
  const int code = item.column->type_code;
  int result;
  bool range = false;
  if (IsTimeLiteralCode(code)) {
    result = ReadTimeLiteral(whole_argument, code, argument.values, range);
    if (result > 0) argument.form_code = static_cast<uint8_t>(code);
  } else {
    DateLiteral literal;
    result = ReadDateLiteral(whole_argument, context_.date_settings(), argument.values, literal);
    if (result > 0) {
      argument.form_code = literal.form_code;
      argument.comparison = literal.comparison;
    }
  }
  if (result <= 0) {
    // Drops what a failed attempt wrote, so that ReadColumnValues starts with empty values.
    for (WString& value : argument.values) value.clear();
    argument.comparison = 0;
    return result;
  }
  argument.literal = true;
  argument.range = range || argument.Present(1);
  constexpr int kTooManySegments = -2;
  if (argument.Present(2) && !SegmentPattern(argument.values[2], argument.segments3)) return kTooManySegments;
  if (argument.Present(3) && !SegmentPattern(argument.values[3], argument.segments4)) return kTooManySegments;
  return result;
}

int StatementParser::ReadColumnValues(Item& item, ArgumentState& argument, size_t argument_start, bool literal_tried,
                                      int& end, std::string_view whole_argument) {
  // Starts the argument over, since the read of whole has moved past it. The parts of a..b:c:d go
  // to values 0 to 3 in that order, and each part after the first is optional.
  scanner_.SetPosition(argument_start);
  ValueRead read = ReadValue(scanner_, argument.values[0], kValueBuffer, ":),|&^.", false);
  argument.quoted[0] = read.quoted;
  end = read.end;
  // A single '.' stays in end, which ReadArgument then refuses as a syntax error.
  if (end == '.' && scanner_.PeekNonBlank() == '.') {
    scanner_.TakeNonBlank();
    argument.range = true;
    read = ReadValue(scanner_, argument.values[1], kValueBuffer, ":),|&^", false);
    argument.quoted[1] = read.quoted;
    end = read.end;
  }
  if (end == ':') {
    read = ReadValue(scanner_, argument.values[2], kValueBuffer, ":),&|^", true);
    argument.quoted[2] = read.quoted;
    argument.e_prefix3 = read.e_prefix;
    end = read.end;
    if (end == ':') {
      read = ReadValue(scanner_, argument.values[3], kValueBuffer, "),&^|", true);
      argument.quoted[3] = read.quoted;
      argument.e_prefix4 = read.e_prefix;
      end = read.end;
    }
  }
  if (literal_tried) DecodeAll(argument, DecodeMode::kAll);
  if (item.column->column->type == 16) {
    // Edge blanks would count in the four-character test of ClassifyDateText.
    for (WString& value : argument.values) TrimBlanks(value);
    argument.form_code = ClassifyDateText(argument, whole_argument);
  }
  return kStatusOk;
}

}  // namespace zv::kelq
