/*
 * Turns the text of a date argument into up to four values of the form YYYYMMDD plus a comparison
 * and a form code. ReadDateLiteral resets the results and starts a reader, which cuts the argument
 * into tokens and gathers them into four slots: start, end and two patterns. Each slot's piece is
 * tried against a fixed sequence of descriptors until one reads it whole. The kind of the first
 * piece is remembered, because later pieces must agree with it and the form code comes from it. A
 * result of 1 means the argument was read.
 */
#include "date_literal.h"

#include <algorithm>
#include <vector>

#include "calendar.h"
#include "zv/platform/fold.h"

namespace zv::kelq {
namespace {

enum class Boundary { kStart, kEnd, kPattern };

// Descriptor kinds: how a piece is written.
enum DescriptorKind : uint8_t {
  kYmd = 0,
  kDmy = 1,
  kMdy = 2,
  kQuarter = 3,
  kHalfYear = 4,
  kDayNumber = 5,
  kWeek = 6,
  kMonthYear = 7,
  kYearOnly = 8,
};

// A year_form of 1 takes four-digit years, other values two-digit ones. Month forms 2 and 3 take
// short and long names, 1 takes exactly two characters, and 0 takes one or two.
struct DateDescriptor {
  char separator;  // 0 for none
  uint8_t kind;
  uint8_t year_form;
  uint8_t month_form;
  uint8_t day_form;
};

constexpr size_t kMaxYear = 5, kMaxMonth = 12, kMaxDay = 3, kMaxToken = 10;
constexpr size_t kMaxPiece = 19;

// The descriptors in the order they are tried; the first that reads the
// whole piece wins.
std::array<DateDescriptor, 25> Descriptors(const DateSettings& settings) {
  // The caller's separator and kind enter only in the last entries, so the period, month and year
  // forms written with '/' are tried before a full date. The two can't clash, as those forms have
  // at most two components and a full date has three.
  const char sep = settings.separator;
  const uint8_t kind = settings.kind;
  return {{
      {'/', kQuarter, 1, 0, 0},   {'/', kQuarter, 0, 0, 0},   {'/', kHalfYear, 1, 0, 0}, {'/', kHalfYear, 0, 0, 0},
      {'/', kDayNumber, 1, 0, 0}, {'/', kDayNumber, 0, 0, 0}, {'/', kWeek, 1, 0, 0},     {'/', kWeek, 0, 0, 0},
      {'/', kMonthYear, 1, 0, 0}, {'/', kMonthYear, 1, 1, 0}, {'/', kMonthYear, 1, 2, 0}, {'/', kMonthYear, 1, 3, 0},
      {'/', kMonthYear, 0, 0, 0}, {'/', kMonthYear, 0, 1, 0}, {'/', kMonthYear, 0, 2, 0}, {'/', kMonthYear, 0, 3, 0},
      {0, kYearOnly, 1, 0, 0},    {0, kYearOnly, 0, 0, 0},    {sep, kind, 1, 0, 0},      {sep, kind, 0, 0, 0},
      {sep, kind, 1, 2, 0},       {sep, kind, 0, 2, 0},       {sep, kind, 1, 3, 0},      {sep, kind, 0, 3, 0},
      {settings.separator, settings.kind, settings.year_form, settings.month_form, settings.day_form},
  }};
}

// Empty text passes this test, so callers depend on SplitComponents or a length check to keep it
// out.
bool DigitsAndMarks(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return IsDigit(c) || c == '?'; });
}

// Splits at the separator into exactly `count` trimmed components within
// their maximum lengths.
bool SplitComponents(std::string_view piece, char separator, std::initializer_list<size_t> maxima,
                     std::array<std::string_view, 3>& parts) {
  // Each component but the last ends at the next separator, and the last takes the rest. The parts
  // are views into `piece`, which has to outlive them.
  size_t index = 0;
  size_t start = 0;
  const size_t count = maxima.size();
  for (size_t maximum : maxima) {
    size_t end = piece.size();
    if (index + 1 < count) {
      // Without a separator there is nothing to cut at, so only a single component can be read.
      if (separator == 0) return false;
      end = piece.find(separator, start);
      if (end == std::string_view::npos) return false;
    } else if (separator != 0 && piece.find(separator, start) != std::string_view::npos) {
      return false;  // something is left after the last component
    }
    const std::string_view part = TrimmedView(piece.substr(start, end - start));
    if (part.empty() || part.size() > maximum) return false;
    parts[index++] = part;
    start = end + 1;
  }
  return true;
}

// Year components: four characters out (possibly holding '?').
bool ReadYear(std::string_view text, int form, WString& out) {
  if (!DigitsAndMarks(text)) return false;
  const bool marks = Contains(text, '?');
  if (form == 1) {
    if (text.size() != 4) return false;
    if (!marks) {
      long value;
      ParseDigits(text, 9999, value);
      if (value < 1900 || value > 2099) return false;
    } else {
      const char first = text[0], second = text[1];
      if (first != '1' && first != '2' && first != '?') return false;
      const bool second_ok = second == '?' || (first == '1' && second == '9') || (first == '2' && second == '0') ||
                             (first == '?' && (second == '9' || second == '0'));
      if (!second_ok) return false;
    }
    out.assign(text);
    return true;
  }
  if (text.size() != 2) return false;
  if (!marks) {
    // Two-digit years fall between 1951 and 2050: "50" becomes 2050 and "51" becomes 1951.
    const int value = (text[0] - '0') * 10 + (text[1] - '0');
    out.assign(value <= 50 ? "20" : "19");
  } else {
    const char first = text[0];
    // Once a mark is present the first character alone picks the century, so "4?" becomes "204?"
    // and "5?" becomes "195?".
    out.assign((first >= '0' && first <= '4') || first == '?' ? "20" : "19");
  }
  out.append(text);
  return true;
}

constexpr std::string_view kMonthShort[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::string_view kMonthLong[] = {"january", "february", "march",     "april",   "may",      "june",
                                           "july",    "august",   "september", "october", "november", "december"};

// Month components: two characters out.
bool ReadMonth(std::string_view text, int form, WString& out) {
  out.clear();
  if (form == 2 || form == 3) {
    // Both name arrays must keep twelve entries: the reference binds to either one, and the loop
    // position gives the month number.
    const auto& names = form == 2 ? kMonthShort : kMonthLong;
    for (int m = 0; m < 12; ++m) {
      if (zv::platform::FoldEquals(text, names[m])) {
        AppendTwoDigits(m + 1, out);
        return true;
      }
    }
    return false;
  }
  if (!DigitsAndMarks(text)) return false;
  if (form == 1 && text.size() != 2) return false;
  if (text.size() > 2) return false;
  if (Contains(text, '?')) {
    // A single '?' is widened to two, because the assembled date must keep its eight characters.
    if (text.size() == 1) {
      out.assign("??");
      return true;
    }
    if (text[0] != '0' && text[0] != '1' && text[0] != '?') return false;
    out.assign(text);
    return true;
  }
  long value;
  if (!ParseDigits(text, 99, value) || value < 1 || value > 12) return false;
  AppendTwoDigits(static_cast<int>(value), out);
  return true;
}

// Day components: two characters out.
bool ReadDay(std::string_view text, WString& out) {
  out.clear();
  if (!DigitsAndMarks(text) || text.size() > 2) return false;
  if (Contains(text, '?')) {
    if (text.size() == 1) {
      out.assign("??");
      return true;
    }
    if (!((text[0] >= '0' && text[0] <= '3') || text[0] == '?')) return false;
    out.assign(text);
    return true;
  }
  long value;
  // 31 is accepted for any month here; ReadWithDescriptor checks the assembled date against the
  // real month length.
  if (!ParseDigits(text, 99, value) || value < 1 || value > 31) return false;
  AppendTwoDigits(static_cast<int>(value), out);
  return true;
}

// Needs a year without '?'; both callers test for marks first.
int YearNumber(std::string_view year) {
  long value = 0;
  ParseDigits(year, 9999, value);
  return static_cast<int>(value);
}

// A period token: its letter, then digits (or '?').
bool ReadPeriodToken(std::string_view token, char letter, size_t max_digits, bool& upper, std::string_view& number) {
  // Adding 32 gives the lower-case ASCII letter. At least one character must follow it, so callers
  // may look at number[0].
  if (token.size() < 2 || (token[0] != letter && token[0] != letter + 32)) return false;
  // Case is significant: it selects a different piece code, which affects both which pieces may be
  // combined and the resulting form code.
  upper = token[0] == letter;
  number = token.substr(1);
  if (number.size() > max_digits || !DigitsAndMarks(number)) return false;
  return true;
}

// Reads a piece with one descriptor; appends YYYYMMDD (or a pattern) to out.
bool ReadWithDescriptor(std::string_view piece, const DateDescriptor& d, Boundary boundary, WString& out,
                        int& piece_code) {
  std::array<std::string_view, 3> parts;
  // The parts are built in locals and appended to `out` only at the very end, so a descriptor that
  // fails leaves `out` as it was for the next one.
  WString year(out.get_allocator()), month(out.get_allocator()), day(out.get_allocator());
  month.assign("??");
  day.assign("??");

  switch (d.kind) {
    case kYmd:
    case kDmy:
    case kMdy: {
      // For month-day-year the order is {2, 0, 1}: "3/15/2024" takes the year from part 2, the
      // month from part 0 and the day from part 1. The length limits are placed by the same
      // positions.
      std::array<size_t, 3> order;  // positions of year, month, day
      if (d.kind == kYmd) order = {0, 1, 2};
      else if (d.kind == kDmy) order = {2, 1, 0};
      else order = {2, 0, 1};
      std::array<size_t, 3> maxima{};
      maxima[order[0]] = kMaxYear;
      maxima[order[1]] = kMaxMonth;
      maxima[order[2]] = kMaxDay;
      if (!SplitComponents(piece, d.separator, {maxima[0], maxima[1], maxima[2]}, parts)) return false;
      if (!ReadYear(parts[order[0]], d.year_form, year) || !ReadMonth(parts[order[1]], d.month_form, month) ||
          !ReadDay(parts[order[2]], day)) {
        return false;
      }
      piece_code = kPieceFullDate;
      break;
    }
    case kQuarter:
    case kHalfYear:
    case kDayNumber:
    case kWeek: {
      if (!SplitComponents(piece, d.separator, {kMaxToken, kMaxYear}, parts)) return false;
      if (!ReadYear(parts[1], d.year_form, year)) return false;
      const bool year_marks = Contains(year, '?');
      bool upper;
      std::string_view number;
      if (d.kind == kQuarter || d.kind == kHalfYear) {
        const bool quarter = d.kind == kQuarter;
        if (!ReadPeriodToken(parts[0], quarter ? 'Q' : 'H', 1, upper, number)) return false;
        const char n = number[0];
        if (n != '?' && (n < '1' || n > (quarter ? '4' : '2'))) return false;
        piece_code = quarter ? (upper ? kPieceQuarterUpper : kPieceQuarterLower)
                             : (upper ? kPieceHalfUpper : kPieceHalfLower);
        if (n == '?') break;  // month and day stay "????"
        const int months_per_period = quarter ? 3 : 6;
        // For Q2 this gives (2 - 1) * 3 + 1 = 4 and a last month of 6, so the piece runs from 0401
        // to 0630; H2 gives months 7 to 12.
        const int first_month = (n - '1') * months_per_period + 1;
        const int last_month = first_month + months_per_period - 1;
        month.clear();
        day.clear();
        if (boundary == Boundary::kEnd) {
          AppendTwoDigits(last_month, month);
          // The year passed in has no effect, as no quarter or half-year ends in February.
          AppendTwoDigits(DaysInMonth(2001, last_month), day);  // March, June, September, December
        } else {
          AppendTwoDigits(first_month, month);
          day.assign("01");
        }
        break;
      }
      const bool day_number = d.kind == kDayNumber;
      if (!ReadPeriodToken(parts[0], day_number ? 'D' : 'W', day_number ? 3 : 2, upper, number)) return false;
      piece_code = day_number ? (upper ? kPieceDayNumberUpper : kPieceDayNumberLower)
                              : (upper ? kPieceWeekUpper : kPieceWeekLower);
      // A day of the year can't be worked out from an incomplete number or year, so month and day
      // both stay open.
      if (Contains(number, '?') || year_marks) break;  // "????"
      long n;
      ParseDigits(number, 999, n);
      const int y = YearNumber(year);
      int day_of_year;
      if (day_number) {
        // Day 366 is allowed for any year; DayOfYearToDate turns it into December 31 in a common
        // year.
        if (n < 1 || n > 366) return false;
        day_of_year = static_cast<int>(n);
      } else {
        // Weeks run from Sunday to Saturday, and week 1 is the one holding January 1. In 2024,
        // which began on a Monday (1), week 2 starts on day 14 - 1 - 6 = 7, a Sunday. Week numbers
        // past the end of the year are moved back by whole weeks.
        day_of_year = 7 * static_cast<int>(n) - WeekdayOfJanuaryFirst(y) - 6;
        while (day_of_year > 366) day_of_year -= 7;
        if (boundary == Boundary::kEnd) day_of_year += 6;
        // The first and last weeks are cut at the year's edges. Week 1 of 2024 computes to days 0
        // to 6 and becomes 1 to 6; week 53 computes to 364 to 370 and ends at 366.
        day_of_year = std::clamp(day_of_year, 1, 366);
      }
      const CivilDate date = DayOfYearToDate(y, day_of_year);
      month.clear();
      AppendTwoDigits(date.month, month);
      day.clear();
      if (!day_number && boundary == Boundary::kPattern) day.assign("??");
      else AppendTwoDigits(date.day, day);
      break;
    }
    case kMonthYear: {
      if (!SplitComponents(piece, d.separator, {kMaxToken, kMaxYear}, parts)) return false;
      if (!ReadYear(parts[1], d.year_form, year) || !ReadMonth(parts[0], d.month_form, month)) return false;
      piece_code = kPieceMonthYear;
      day.clear();
      // The last day depends on both month and year, so a mark in either leaves the day open.
      if (boundary == Boundary::kPattern || Contains(month, '?') || Contains(year, '?')) {
        day.assign("??");
      } else if (boundary == Boundary::kStart) {
        day.assign("01");
      } else {
        // "2/2024" as an end gives 29, from the leap year, and so 20240229.
        AppendTwoDigits(DaysInMonth(YearNumber(year), (month[0] - '0') * 10 + (month[1] - '0')), day);
      }
      break;
    }
    case kYearOnly: {
      if (!SplitComponents(piece, 0, {kMaxYear}, parts)) return false;
      if (!ReadYear(parts[0], d.year_form, year)) return false;
      piece_code = kPieceYear;
      if (boundary == Boundary::kStart) {
        month.assign("01");
        day.assign("01");
      } else if (boundary == Boundary::kEnd) {
        month.assign("12");
        day.assign("31");
      }
      break;
    }
    default: return false;
  }

  WString date(year, out.get_allocator());
  date.append(month);
  date.append(day);
  // Only a date without marks can be checked against the calendar. This is where February 31 is
  // turned away, since the components were each acceptable by themselves.
  if (!Contains(date, '?')) {
    CivilDate civil;
    if (!ReadYmd(date, civil) || civil.year < 1900 || civil.year > 2099 || !IsValidDate(civil)) return false;
  }
  out.append(date);
  return true;
}

// The test isn't symmetric. A lower-case period first accepts whatever follows, an upper-case one
// accepts the same unit in either case, and other kinds must match exactly: "q1/2024..2024"
// agrees, "2024..q1/2024" doesn't.
bool PieceCodesAgree(int first, int later) {
  switch (first) {
    case kPieceQuarterLower:
    case kPieceWeekLower:
    case kPieceHalfLower:
    case kPieceDayNumberLower: return true;
    case kPieceQuarterUpper: return later == kPieceQuarterUpper || later == kPieceQuarterLower;
    case kPieceWeekUpper: return later == kPieceWeekUpper || later == kPieceWeekLower;
    case kPieceHalfUpper: return later == kPieceHalfUpper || later == kPieceHalfLower;
    case kPieceDayNumberUpper: return later == kPieceDayNumberUpper || later == kPieceDayNumberLower;
    default: return later == first;
  }
}

// One reader serves one argument: piece_code_ is set by the first piece and isn't reset, so a
// second Read would be held to the kind of the first.
class DateLiteralReader {
 public:
  DateLiteralReader(const DateSettings& settings, std::array<WString, 4>& values)
      : descriptors_(Descriptors(settings)), values_(values) {}

  int Read(std::string_view argument, DateLiteral& literal);

 private:
  // Reads a piece into `out` with the slot's rules.
  int ReadPiece(std::string_view piece, size_t slot, Boundary boundary, WString& out);
  static Boundary BoundaryOf(size_t slot) {
    return slot == 0 ? Boundary::kStart : slot == 1 ? Boundary::kEnd : Boundary::kPattern;
  }

  std::array<DateDescriptor, 25> descriptors_;
  std::array<WString, 4>& values_;
  int piece_code_ = 0;  // of the first piece read
};

int DateLiteralReader::ReadPiece(std::string_view piece, size_t slot, Boundary boundary, WString& out) {
  out.clear();
  // An empty piece counts as read and leaves its value empty, which is how open ranges and skipped
  // slots get through.
  if (piece.empty()) return 1;
  if (piece[0] == '<' || piece[0] == '>') {
    if (slot != 0) return kLiteralNoMatch;
    // The operator stays in front of the date so that Read can find it once all pieces are in; the
    // descriptors see the piece without it.
    out.push_back(piece[0]);
    piece.remove_prefix(1);
  }
  // Marks belong to the pattern slots; the two range values have to be complete dates.
  if (slot <= 1 && Contains(piece, '?')) return kLiteralNoMatch;
  int code = 0;
  bool read = false;
  for (const DateDescriptor& descriptor : descriptors_) {
    if (ReadWithDescriptor(piece, descriptor, boundary, out, code)) {
      read = true;
      break;
    }
  }
  if (!read) return kLiteralNoMatch;
  // The comparison depends on the numeric order of the piece codes, so a new code placed between
  // these two is refused in patterns as well.
  if (slot >= 2 && code >= kPieceQuarterUpper && code <= kPieceHalfLower) return kLiteralPatternPeriod;
  if (piece_code_ == 0) piece_code_ = code;
  else if (!PieceCodesAgree(piece_code_, code)) return kLiteralMixedPieces;
  return 1;
}

int DateLiteralReader::Read(std::string_view argument, DateLiteral& literal) {
  argument = TrimmedView(argument);
  // Tokens: one of . / : < > alone, or a run of other characters (at most
  // ten; a longer run continues as the next token).
  auto is_single = [](char c) { return c == '.' || c == '/' || c == ':' || c == '<' || c == '>'; };
  std::vector<std::string_view> tokens;
  for (size_t i = 0; i < argument.size();) {
    if (IsBlank(argument[i])) {
      ++i;
      continue;
    }
    if (is_single(argument[i])) {
      tokens.push_back(argument.substr(i++, 1));
      continue;
    }
    // A run split at ten characters is harmless to its piece, because the parts are appended to
    // the same slot one after the other.
    size_t j = i;
    while (j < argument.size() && j - i < kMaxToken && !is_single(argument[j]) && !IsBlank(argument[j])) ++j;
    tokens.push_back(argument.substr(i, j - i));
    i = j;
  }
  if (tokens.empty()) return 0;

  std::array<WString, 4> pieces{WString(values_[0].get_allocator()), WString(values_[0].get_allocator()),
                                WString(values_[0].get_allocator()), WString(values_[0].get_allocator())};
  size_t slot = 0;
  for (size_t t = 0; t < tokens.size(); ++t) {
    const std::string_view token = tokens[t];
    if (token == ".") {
      // The two dots are separate tokens and may have blanks between them. They are accepted once,
      // while the first slot is being filled; a lone dot gives 0.
      if (slot != 0 || t + 1 >= tokens.size() || tokens[t + 1] != ".") return 0;
      if (const int r = ReadPiece(pieces[0], 0, Boundary::kStart, values_[0]); r != 1) return r;
      slot = 1;
      literal.range = true;
      ++t;  // the second dot
    } else if (token == ":") {
      if (slot == 3) return 0;
      if (const int r = ReadPiece(pieces[slot], slot, BoundaryOf(slot), values_[slot]); r != 1) return r;
      // A colon jumps to the patterns from either range slot, so "2024:" leaves slot 1 empty. A
      // third colon gives 0.
      slot = slot < 2 ? 2 : 3;
    } else {
      // Blanks were dropped with the tokens, so "15 / 3 / 2024" is put together as "15/3/2024".
      pieces[slot].append(token);
      if (pieces[slot].size() > kMaxPiece) return 0;
    }
  }
  // No delimiter follows the last piece, so it is read here.
  if (const int r = ReadPiece(pieces[slot], slot, BoundaryOf(slot), values_[slot]); r != 1) return r;

  WString& first = values_[0];
  WString& second = values_[1];
  const char op = first.empty() ? 0 : first[0];
  if (!second.empty() && (second[0] == '<' || second[0] == '>')) return kLiteralBadOperator;
  if (op == '<' || op == '>') {
    if (!second.empty()) return kLiteralBadOperator;
    if (op == '>') {
      first.erase(0, 1);
      literal.comparison = 6;
    } else {
      first.clear();
      // The limit moves to value 2 and is read again from the original text, now as an end:
      // "<2024" gives 20241231 there, where the first reading gave 20240101.
      const std::string_view after = TrimmedView(std::string_view(pieces[0]).substr(1));
      if (const int r = ReadPiece(after, 1, Boundary::kEnd, second); r != 1) return r;
      literal.comparison = 5;
    }
  } else if (first.empty() && second.empty()) {
    literal.comparison = 0;
  } else if (!literal.range) {
    // These kinds name a single day, so one value is enough. Any other piece spans several days
    // and is read a second time as an end: "3/2024" becomes the range 20240301 to 20240331.
    if (piece_code_ == kPieceFullDate || piece_code_ == kPieceDayNumberUpper || piece_code_ == kPieceDayNumberLower) {
      literal.comparison = 1;
    } else {
      if (const int r = ReadPiece(pieces[0], 1, Boundary::kEnd, second); r != 1) return r;
      literal.comparison = 2;
    }
  } else if (first.size() != 8) {
    literal.comparison = 3;
  } else if (second.size() == 8) {
    // With year, month and day in fixed width, comparing the texts orders them by date. Equal ends
    // are allowed.
    if (second < first) return kLiteralReversed;
    literal.comparison = 2;
  } else {
    literal.comparison = 4;
  }
  literal.form_code = static_cast<uint8_t>(FormCodeOfPiece(piece_code_));
  return 1;
}

}  // namespace

// Full dates and lower-case periods share 103; upper-case periods each keep a code of their own.
// With no piece read the code is 0.
int FormCodeOfPiece(int piece_code) {
  switch (piece_code) {
    case kPieceYear: return 100;
    case kPieceMonthYear: return 101;
    case kPieceQuarterUpper: return 111;
    case kPieceWeekUpper: return 112;
    case kPieceHalfUpper: return 113;
    case kPieceDayNumberUpper: return 114;
    case kPieceFullDate:
    case kPieceQuarterLower:
    case kPieceWeekLower:
    case kPieceHalfLower:
    case kPieceDayNumberLower: return 103;
    case 12: return 115;
    default: return 0;
  }
}

int ReadDateLiteral(std::string_view argument, const DateSettings& settings, std::array<WString, 4>& values,
                    DateLiteral& literal) {
  // The results are cleared before reading, but a failure partway can leave values from the pieces
  // already read, so they count only when the result is 1.
  for (WString& value : values) value.clear();
  literal = DateLiteral{};
  DateLiteralReader reader(settings, values);
  return reader.Read(argument, literal);
}

}  // namespace zv::kelq
