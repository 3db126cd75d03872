/*
 * Converts clock text into fixed-width digit strings: 10:30 becomes 1030. ReadTimeLiteral walks
 * the argument once and sorts its characters into four slots: 0 and 1 hold the two ends of a
 * range, 2 and 3 further times joined by a colon. Each filled slot then goes through
 * ReadTimePiece, which checks and formats it, and a range whose end precedes its start is refused
 * last. A failed read can leave the values partly filled, so the result has to be tested before
 * they are used.
 */
#include "time_literal.h"

#include <algorithm>

#include "calendar.h"

namespace zv::kelq {
namespace {

constexpr size_t kMaxPiece = 19;
constexpr size_t kMaxHours = 9;

int ColonsOfOneTime(int form_code) { return form_code == 108 ? 1 : 2; }

size_t CountColons(std::string_view text) { return static_cast<size_t>(std::count(text.begin(), text.end(), ':')); }

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// One or two digits (exactly two when the piece is a pattern) within 0..limit.
bool ReadComponent(std::string_view text, bool pattern, int limit, int& value) {
  if (text.empty() || text.size() > 2 || (pattern && text.size() != 2)) return false;
  long v;
  if (!ParseDigits(text, 99, v) || v > limit) return false;
  value = static_cast<int>(v);
  return true;
}

// The highest time a pattern can stand for, as a number.
long HighestValue(std::string_view digits) {
  long value = 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    char c = digits[i];
    if (c == '?') {
      if (i == 0) c = digits.size() > 1 && (digits[1] == '?' || digits[1] < '4') ? '2' : '1';
      else if (i == 1) c = digits[0] == '?' || digits[0] == '2' ? '3' : '9';
      else c = i % 2 == 0 ? '5' : '9';
    }
    if (IsDigit(c)) value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

bool ReadTimePiece(std::string_view piece, int form_code, WString& out) {
  out.clear();
  WString text(out.get_allocator());
  for (char c : piece) text.push_back(UpperAscii(c));
  bool morning = false, afternoon = false;
  if (const size_t am = text.find("AM"); am != WString::npos) {
    morning = true;
    text.resize(am);
  } else if (const size_t pm = text.find("PM"); pm != WString::npos) {
    afternoon = true;
    text.resize(pm);
  }
  std::string_view rest(text);
  if (!rest.empty() && (rest[0] == '<' || rest[0] == '>')) {
    out.push_back(rest[0]);
    rest.remove_prefix(1);
  }
  const bool pattern = Contains(rest, '?');
  // The input digits (and marks) in order, to copy the marks back.
  WString marks(out.get_allocator());
  for (char c : rest) {
    if (IsDigit(c) || c == '?') marks.push_back(c);
  }
  WString reading(rest, out.get_allocator());
  // Zeros stand in for the marks while the numbers are checked, and the marks return at the end.
  // For 10:3? the reading is 10:30, the digits are 1030 and the result is 103?.
  std::replace(reading.begin(), reading.end(), '?', '0');

  const size_t colon = reading.find(':');
  if (colon == WString::npos) return false;
  const std::string_view hours_text = std::string_view(reading).substr(0, colon);
  if (hours_text.size() > kMaxHours || (pattern && hours_text.size() < 2)) return false;
  int hours;
  if (!ReadComponent(hours_text, pattern, 99, hours)) return false;
  // 12 AM is hour 0 and 12 PM stays 12, while 2 PM becomes 14.
  if (morning && hours == 12) hours = 0;
  if (afternoon && hours < 12) hours += 12;
  if (hours > 23) return false;

  const size_t needed = static_cast<size_t>(ColonsOfOneTime(form_code));
  std::string_view after = std::string_view(reading).substr(colon + 1);
  // Skips a '<' or '>' already in the output, so that mark i lines up with digit i. The match
  // holds because a pattern needs exactly two characters in each component.
  const size_t first_digit = out.size();
  AppendTwoDigits(hours, out);
  for (size_t component = 0; component < needed; ++component) {
    const size_t next = after.find(':');
    const bool last = component + 1 == needed;
    // A colon must follow each component but the last, so 10:30 fails for form 109 and 10:30:00
    // fails for form 108.
    if (last != (next == std::string_view::npos)) return false;
    int value;
    if (!ReadComponent(after.substr(0, next), pattern, 59, value)) return false;
    AppendTwoDigits(value, out);
    if (!last) after.remove_prefix(next + 1);
  }

  if (form_code == 110) out.append("000");
  if (pattern) {
    const bool hours_marked = !marks.empty() && marks[0] == '?';
    for (size_t i = 0; i < marks.size() && first_digit + i < out.size(); ++i) {
      if (marks[i] == '?' && (i >= 2 || hours_marked)) out[first_digit + i] = '?';
    }
  }
  return true;
}

int ReadTimeLiteral(std::string_view argument, int form_code, std::array<WString, 4>& values, bool& range) {
  for (WString& value : values) value.clear();
  range = false;
  argument = TrimmedView(argument);
  const size_t needed = static_cast<size_t>(ColonsOfOneTime(form_code));
  // The allocator is passed on because a std::pmr string made without one would use the default
  // memory resource.
  std::array<WString, 4> pieces{WString(values[0].get_allocator()), WString(values[0].get_allocator()),
                                WString(values[0].get_allocator()), WString(values[0].get_allocator())};
  size_t slot = 0;
  char previous = 0;  // the last non-blank character
  auto next_slot = [&slot]() {
    // Slot 1 is reserved for the end of a range, so a joined time goes from slot 0 straight to
    // slot 2. With form 108, 10:30:11:45 fills slots 0 and 2.
    slot = slot < 2 ? 2 : slot + 1;
    return slot <= 3;
  };

  for (size_t i = 0; i < argument.size(); ++i) {
    const char c = argument[i];
    if (IsBlank(c)) continue;
    WString& piece = pieces[slot];
    if (c == ':') {
      if (previous == '.') return 0;
      if (piece.empty()) {
        if (!next_slot()) return 0;
      } else if (CountColons(piece) < needed) {
        piece.push_back(':');
      } else if (!next_slot()) {
        return 0;
      }
    } else if (c == '.') {
      if (previous == '.') {
        // The second dot of a pair, blanks allowed between the two, moves from slot 0 to slot 1. A
        // second range, or one after a joined time, is refused. An empty slot 0 leaves the start
        // open, as in ..11:45.
        if (slot != 0 || range) return 0;
        if (!piece.empty() && CountColons(piece) != needed) return 0;
        slot = 1;
        range = true;
        previous = 0;  // the pair is consumed
        continue;
      }
      size_t j = i + 1;
      while (j < argument.size() && IsBlank(argument[j])) ++j;
      if (j >= argument.size() || argument[j] != '.') return 0;
    } else {
      if ((c == '<' || c == '>') && slot != 0) return 0;
      piece.push_back(c);
      if (piece.size() > kMaxPiece) return 0;
    }
    previous = c;
  }

  // The text must end with a time (or an open range).
  const char last = argument.empty() ? 0 : argument.back();
  const bool ends_well = IsDigit(last) || last == '?' || last == '.' || last == 'M' || last == 'm';
  if (!ends_well) return 0;

  for (size_t s = 0; s < 4; ++s) {
    if (pieces[s].empty()) continue;
    if (CountColons(pieces[s]) != needed) return 0;
    if (!ReadTimePiece(pieces[s], form_code, values[s])) return 0;
  }
  if (values[0].empty() && values[1].empty() && values[2].empty() && values[3].empty()) return 0;

  if (!values[0].empty() && !values[1].empty()) {
    auto digits = [](const WString& v) {
      std::string_view d(v);
      if (!d.empty() && (d[0] == '<' || d[0] == '>')) d.remove_prefix(1);
      return d;
    };
    // Marks count at their highest on both sides, so 10:3?..10:35 is refused as 1039 against 1035,
    // while equal ends pass.
    if (HighestValue(digits(values[1])) < HighestValue(digits(values[0]))) return 0;
  }
  return 1;
}

}  // namespace zv::kelq
