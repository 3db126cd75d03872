/*
 * Brings the values of one argument into the stored form of its column. NormalizeValues drives the
 * work over four slots: 0 and 1 are the lower and upper bound, 2 and 3 are patterns. Each filled
 * slot goes through Format, which chooses text, number, year-month or date handling by column type
 * and also cuts patterns into segments. Numeric slots then become keys through MakeKey, while the
 * bounds of other types are checked for order. The comparison kind is both input and output: it
 * steers how missing months and days are filled, and may be changed by the result.
 */
#include "normalize.h"

#include <algorithm>

#include "calendar.h"
#include "names.h"
#include "numeric_key.h"

namespace zv::kelq {
namespace {

// A pattern needing more segments than this makes SegmentPattern fail, which is reported as
// kStatusTooLong.
constexpr size_t kMaxSegments = 2000;

bool IsPatternMode(FormatMode mode) { return mode == FormatMode::kPattern3 || mode == FormatMode::kPattern4; }

// A length of 0 or less counts as 0, so a text value that is not empty is then too long.
size_t ColumnLength(const ContextColumn& column) { return column.length > 0 ? static_cast<size_t>(column.length) : 0; }

// Text values: padded with blanks (bounds) or cut into pattern segments.
int FormatText(std::string_view value, const ContextColumn& column, FormatMode mode, bool e_prefix,
               SegmentTable* segments, WString& out) {
  // The check counts the value as written: a run of '*' counts in full, although it is stored as
  // one character.
  const size_t width = ColumnLength(column);
  if (value.size() > width) return kStatusTooLong;
  if (!IsPatternMode(mode)) {
    out.assign(value);
    out.append(width - value.size(), ' ');
    return 1;
  }
  return SegmentPattern(value, *segments, &out, width, e_prefix ? ' ' : '?') ? 1 : kStatusTooLong;
}

// A component of a year-month or date text made only of digits and '?'.
bool DigitsOrQuestionMarks(std::string_view text) {
  // True for empty text as well, so callers check the length themselves.
  return std::all_of(text.begin(), text.end(), [](char c) { return IsDigit(c) || c == '?'; });
}

// `segments` may be null only outside the pattern modes, since the pattern paths dereference it.
// Column types without a branch here end as kStatusInvalid.
int Format(std::string_view value, const ContextColumn& column, FormatMode mode, int comparison, bool e_prefix,
           SegmentTable* segments, WString& out) {
  const int type = column.type;
  if (type == 12) return FormatText(value, column, mode, e_prefix, segments, out);
  if (IsNumericType(type)) {
    if (IsPatternMode(mode)) return FormatText(value, column, mode, e_prefix, segments, out);
    if (!IsNumberText(value)) return kStatusInvalid;
    out.assign(value);
    return 1;
  }
  bool ok = false;
  if (type == 15) ok = FormatYearMonth(value, mode, comparison, out);
  else if (type == 16) ok = FormatDate(value, mode, out);
  if (!ok) return kStatusInvalid;
  if (IsPatternMode(mode) && !SegmentPattern(out, *segments)) return kStatusTooLong;
  return 1;
}

// An empty slot stays empty and succeeds, so an absent bound or pattern never turns into a key.
int MakeKey(WString& value, const ContextColumn& column, bool pattern) {
  if (value.empty()) return 1;
  if (pattern) {
    // Any '?' here is filler added by FormatText, because NormalizeValues has already refused
    // numeric patterns containing one. Turning it into blanks lets the trim remove it.
    std::replace(value.begin(), value.end(), '?', ' ');
    const std::string_view trimmed = TrimmedViewWithLineEnds(value);
    WString text(trimmed, value.get_allocator());
    value.swap(text);
  }
  WString key(value.get_allocator());
  const KeyResult result = MakeNumericKey(value, column.size, column.scale, key);
  if (result == KeyResult::kNotANumber) return kStatusInvalid;
  if (result != KeyResult::kOk) return kStatusTooLong;
  value.swap(key);
  return 1;
}

}  // namespace

bool SegmentPattern(std::string_view pattern, SegmentTable& segments, WString* stored, size_t width, char fill) {
  segments.clear();
  // Sized to the longer of width and pattern, so the copies below stay inside it; stored runs
  // never exceed the pattern's length.
  if (stored != nullptr) stored->assign(std::max(width, pattern.size()), fill);
  int32_t position = 0;
  auto add = [&](uint8_t kind, std::string_view run, int32_t length) {
    if (segments.size() >= kMaxSegments) return false;
    KelqPatternSegment segment{};
    segment.kind = kind;
    segment.offset = position;
    segment.length = length;
    segments.push_back(segment);
    if (stored != nullptr) std::copy(run.begin(), run.end(), stored->begin() + position);
    position += static_cast<int32_t>(run.size());
    return true;
  };
  size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    size_t j = i + 1;
    bool ok;
    if (c == '*') {
      while (j < pattern.size() && pattern[j] == '*') ++j;
      ok = add(KELQ_SEGMENT_ANY_RUN, pattern.substr(i, 1), 1);
    } else if (c == '?') {
      while (j < pattern.size() && pattern[j] == '?') ++j;
      ok = add(KELQ_SEGMENT_ANY_ONE, pattern.substr(i, j - i), static_cast<int32_t>(j - i));
    } else {
      while (j < pattern.size() && pattern[j] != '?' && pattern[j] != '*') ++j;
      ok = add(KELQ_SEGMENT_LITERAL, pattern.substr(i, j - i), static_cast<int32_t>(j - i));
    }
    if (!ok) return false;
    i = j;
  }
  return true;
}

bool FormatYearMonth(std::string_view text, FormatMode mode, int comparison, WString& out) {
  const char* month_default = "??";
  // Above a bare year means past all its months, so above 2024 gives 202499; otherwise a lower
  // bound starts at 202401. The upper bound mirrors this: below 2024 gives 202401, otherwise
  // 202499.
  if (mode == FormatMode::kLower) month_default = comparison == KELQ_CMP_ABOVE ? "99" : "01";
  else if (mode == FormatMode::kUpper) month_default = comparison == KELQ_CMP_BELOW ? "01" : "99";

  const size_t slash = text.rfind('/');
  const std::string_view year = slash == std::string_view::npos ? text : text.substr(slash + 1);
  out.clear();
  if (!Contains(year, '?')) {
    long value;
    if (!ParseDigits(year, 9999, value) || value < 1900 || value > 2099) return false;
    AppendFourDigits(static_cast<int>(value), out);
  } else if (year == "?" || year == "??" || year == "???") {
    // One to three question marks stand for a whole unknown year and are widened to keep the
    // result at six characters.
    out.append("????");
  } else {
    if (year.size() != 4 || (year[0] != '?' && year[0] != '0' && year[0] != '1')) return false;
    if (!DigitsOrQuestionMarks(year)) return false;
    out.append(year);
  }

  if (slash == std::string_view::npos) {
    out.append(month_default);
  } else {
    const std::string_view month = text.substr(0, slash);
    if (!Contains(month, '?')) {
      long value;
      // Months from 1 to 99 pass, not only calendar months.
      if (month.size() > 2 || !ParseDigits(month, 99, value) || value < 1) return false;
      AppendTwoDigits(static_cast<int>(value), out);
    } else if (month == "?") {
      out.append("??");
    } else {
      if (month.size() != 2 || !DigitsOrQuestionMarks(month)) return false;
      out.append(month);
    }
  }
  if (out.size() != 6) return false;
  // Bounds must be fully known; only the pattern modes may keep a '?'.
  if (!IsPatternMode(mode) && Contains(out, '?')) return false;
  return true;
}

namespace {

bool FormatDayMonthYear(std::string_view text, FormatMode mode, WString& out) {
  if (!std::all_of(text.begin(), text.end(), [](char c) { return IsDigit(c) || c == '/'; })) return false;
  const size_t year_slash = text.rfind('/');
  const std::string_view year_text = year_slash == std::string_view::npos ? text : text.substr(year_slash + 1);
  std::string_view month_text, day_text;
  bool has_month = false, has_day = false;
  if (year_slash != std::string_view::npos) {
    const std::string_view before = text.substr(0, year_slash);
    const size_t month_slash = before.rfind('/');
    has_month = true;
    month_text = month_slash == std::string_view::npos ? before : before.substr(month_slash + 1);
    if (month_slash != std::string_view::npos) {
      has_day = true;
      day_text = before.substr(0, month_slash);
    }
  }

  long year;
  if (!ParseDigits(year_text, 9999, year) || year < 1900 || year > 2099) return false;
  out.clear();
  AppendFourDigits(static_cast<int>(year), out);

  const bool lower = mode == FormatMode::kLower;
  const bool upper = mode == FormatMode::kUpper;
  long month = 0;
  if (has_month) {
    if (!ParseDigits(month_text, 99, month) || month < 1 || month > 12) return false;
    AppendTwoDigits(static_cast<int>(month), out);
  } else {
    out.append(lower ? "01" : upper ? "12" : "??");
  }
  if (has_day) {
    long day;
    // A day is found only together with a month, which is checked by now, so the month length can
    // be looked up. 29/2/2023 fails here.
    const int last = DaysInMonth(static_cast<int>(year), static_cast<int>(month));
    if (!ParseDigits(day_text, 99, day) || day < 1 || day > 31 || day > last) return false;
    AppendTwoDigits(static_cast<int>(day), out);
  } else if (lower) {
    out.append("01");
  } else if (upper) {
    // Without a month the upper default was December, hence 31.
    AppendTwoDigits(has_month ? DaysInMonth(static_cast<int>(year), static_cast<int>(month)) : 31, out);
  } else {
    out.append("??");
  }
  return out.size() == 8 && (IsPatternMode(mode) || !Contains(out, '?'));
}

// Y<four digits>M<two digits>D<two digits>, letters in any case, blanks ignored.
bool FormatYmdLetters(std::string_view text, WString& out) {
  WString compact(out.get_allocator());
  for (char c : text) {
    if (!IsBlank(c)) compact.push_back(c);
  }
  // Eleven is three letters plus eight digits, so the fixed positions below are all in range.
  if (compact.size() != 11) return false;
  auto letter = [&](size_t i, char upper) { return compact[i] == upper || compact[i] == upper + 32; };
  if (!letter(0, 'Y') || !letter(5, 'M') || !letter(8, 'D')) return false;
  for (size_t i : {1u, 2u, 3u, 4u, 6u, 7u, 9u, 10u}) {
    if (!IsDigit(compact[i])) return false;
  }
  out.assign(compact, 1, 4);
  out.append(compact, 6, 2);
  out.append(compact, 9, 2);
  return true;
}

}  // namespace

bool FormatDate(std::string_view text, FormatMode mode, WString& out) {
  // The first attempt may leave a partial result in `out`; the second starts with an assign, which
  // replaces it. The letter form always names a full day, so it needs no mode.
  return FormatDayMonthYear(text, mode, out) || FormatYmdLetters(text, out);
}

// On failure the values are not formatted, but they are already trimmed, and the comparison kind
// and segment tables may have changed.
int NormalizeValues(ArgumentState& argument, const ContextColumn& column) {
  auto& values = argument.values;
  for (WString& value : values) TrimBlanks(value);
  const int type = column.type;
  const bool dated = type == 15 || type == 16;
  uint8_t& kind = argument.comparison;

  // A single year-month or date value stands for the whole period it names.
  if (dated && values[1].empty() && kind != KELQ_CMP_BELOW && kind != KELQ_CMP_ABOVE && !argument.range) {
    // The two copies are then filled differently: 2024 in a date column becomes 20240101 and
    // 20241231.
    values[1] = values[0];
  }

  std::pmr::memory_resource* memory = values[0].get_allocator().resource();
  std::array<WString, 4> formatted{WString(memory), WString(memory), WString(memory), WString(memory)};
  if (!values[0].empty()) {
    if (ContainsAnyOf(values[0], "?*")) return kStatusInvalid;
    // Above a period means after its last day, so above 2024 uses 20241231. Year-month columns get
    // the same effect from the comparison passed to FormatYearMonth.
    const FormatMode mode = type == 16 && kind == KELQ_CMP_ABOVE ? FormatMode::kUpper : FormatMode::kLower;
    if (const int r = Format(values[0], column, mode, kind, false, nullptr, formatted[0]); r != 1) return r;
  }
  if (!values[1].empty()) {
    if (Contains(values[1], '?')) return kStatusInvalid;
    // Below a period means before its first day, so below 2024 uses 20240101.
    const FormatMode mode = type == 16 && kind == KELQ_CMP_BELOW ? FormatMode::kLower : FormatMode::kUpper;
    if (const int r = Format(values[1], column, mode, kind, false, nullptr, formatted[1]); r != 1) return r;
    // A full day gives the same text for both bounds and collapses to one value with equality; a
    // range whose ends are the same day does too.
    if (type == 16 && formatted[0] == formatted[1]) {
      formatted[1].clear();
      kind = KELQ_CMP_EQUAL;
    }
  }
  if (!values[2].empty()) {
    const int r = Format(values[2], column, FormatMode::kPattern3, kind, argument.e_prefix3, &argument.segments3,
                         formatted[2]);
    if (r != 1) return r;
  }
  if (!values[3].empty()) {
    const int r = Format(values[3], column, FormatMode::kPattern4, kind, argument.e_prefix4, &argument.segments4,
                         formatted[3]);
    if (r != 1) return r;
  }

  if (IsNumericType(type)) {
    // Looks at the values as entered, because the formatted patterns may already contain '?' as
    // filler.
    if (Contains(values[2], '?') || Contains(values[3], '?')) return kStatusInvalid;
    for (size_t i = 0; i < 4; ++i) {
      if (const int r = MakeKey(formatted[i], column, i >= 2); r != 1) return r;
    }
  } else if (!formatted[1].empty() && CompareBytes(formatted[0], formatted[1]) > 0) {
    // Byte order is date order here because the year comes first. Numeric bounds are not compared
    // in this function.
    return kStatusInvalid;
  }
  // Covers ranges as well as single periods that spread over two bounds; equal year-month bounds
  // keep the kind they had.
  if (dated && !formatted[0].empty() && !formatted[1].empty() && formatted[0] != formatted[1]) {
    kind = KELQ_CMP_BETWEEN;
  }
  // Swapping strings requires equal allocators, so all four values must use the memory resource of
  // the first.
  for (size_t i = 0; i < 4; ++i) values[i].swap(formatted[i]);
  return 1;
}

}  // namespace zv::kelq
