#include "period.h"

#include "calendar.h"
#include "names.h"

namespace zv::kelq {
namespace {

constexpr std::string_view kStartOfDay = "000000000";
constexpr std::string_view kEndOfDay = "235959000";

// The first `digits` characters (4, 6 or 8) of a value as a date whose
// missing parts are 1; false when they are not a valid date with a year
// from 1 to 9998.
bool ReadDatePrefix(std::string_view value, size_t digits, CivilDate& date) {
  if (value.size() < digits) return false;
  for (size_t i = 0; i < digits; ++i) {
    if (!IsDigit(value[i])) return false;
  }
  auto number = [&](size_t from, size_t count) {
    int v = 0;
    for (size_t i = from; i < from + count; ++i) v = v * 10 + (value[i] - '0');
    return v;
  };
  date = {number(0, 4), digits >= 6 ? number(4, 2) : 1, digits >= 8 ? number(6, 2) : 1};
  return date.year >= 1 && date.year <= 9998 && IsValidDate(date);
}

void SetDate(WString& value, const CivilDate& date) {
  value.clear();
  AppendYmd(date, value);
}

enum class Adjusted { kYes, kNotApplicable, kInvalid };

// "<bound": the bound moves to the end of the previous period.
Adjusted AdjustBelow(int form, WString& bound) {
  CivilDate date;
  if (form == 100 && bound.size() >= 4) {
    if (!ReadDatePrefix(bound, 4, date) || date.year < 2) return Adjusted::kInvalid;
    SetDate(bound, {date.year - 1, 12, 31});
  } else if (form == 101 && bound.size() >= 6) {
    if (!ReadDatePrefix(bound, 6, date)) return Adjusted::kInvalid;
    if (date.month == 1) date = {date.year - 1, 12, 1};
    else --date.month;
    if (date.year < 1) return Adjusted::kInvalid;
    date.day = DaysInMonth(date.year, date.month);
    SetDate(bound, date);
  } else if ((form == 103 || form == 114) && bound.size() >= 8) {
    if (!ReadDatePrefix(bound, 8, date)) return Adjusted::kInvalid;
    date = PreviousDay(date);
    if (date.year < 1) return Adjusted::kInvalid;
    SetDate(bound, date);
  } else {
    return Adjusted::kNotApplicable;
  }
  return Adjusted::kYes;
}

// ">bound": the bound moves to the start of the next period.
Adjusted AdjustAbove(int form, WString& bound) {
  CivilDate date;
  if (form == 100 && bound.size() >= 4) {
    if (!ReadDatePrefix(bound, bound.size() >= 8 ? 8 : 4, date)) return Adjusted::kInvalid;
    ++date.year;
    if (!IsValidDate(date)) return Adjusted::kInvalid;
    SetDate(bound, date);
  } else if (form == 101 && bound.size() >= 6) {
    if (!ReadDatePrefix(bound, 6, date)) return Adjusted::kInvalid;
    if (date.month == 12) date = {date.year + 1, 1, 1};
    else date = {date.year, date.month + 1, 1};
    SetDate(bound, date);
  } else if ((form == 103 || form == 114) && bound.size() >= 8) {
    if (!ReadDatePrefix(bound, 8, date)) return Adjusted::kInvalid;
    SetDate(bound, NextDay(date));
  } else {
    return Adjusted::kNotApplicable;
  }
  return Adjusted::kYes;
}

}  // namespace

int PostProcessPeriod(WorkingCondition& condition) {
  if (condition.type != 16 || condition.values.empty()) return kPeriodNotApplicable;
  // A time-of-day column has no date part to adjust and no day to attach a
  // time to; its values are complete as the time literal wrote them.
  if (IsTimeColumn(condition.type, condition.size)) return kPeriodNotApplicable;

  const int form = condition.form_code;
  int result = 0;
  bool first = true;
  std::pmr::memory_resource* memory = condition.values.get_allocator().resource();
  for (WorkingValue& value : condition.values) {
    std::array<WString, 4> texts{WString(value.text(0), memory), WString(value.text(1), memory),
                                 WString(value.text(2), memory), WString(value.text(3), memory)};
    WString& lower = texts[0];
    WString& upper = texts[1];
    Adjusted adjusted = Adjusted::kNotApplicable;
    switch (value.comparison) {
      case KELQ_CMP_EQUAL:
        if ((form == 103 || form == 114) && lower.size() >= 8) {
          CivilDate date;
          if (!ReadDatePrefix(lower, 8, date)) return 0;
          upper = lower;
          value.comparison = KELQ_CMP_BETWEEN;
          adjusted = Adjusted::kYes;
        }
        break;
      case KELQ_CMP_BELOW:
        adjusted = AdjustBelow(form, upper);
        if (adjusted == Adjusted::kYes) value.comparison = KELQ_CMP_UP_TO;
        break;
      case KELQ_CMP_ABOVE:
        adjusted = AdjustAbove(form, lower);
        if (adjusted == Adjusted::kYes) value.comparison = KELQ_CMP_FROM;
        break;
      default:
        adjusted = Adjusted::kYes;  // kept as it is
        break;
    }
    if (adjusted == Adjusted::kInvalid) return 0;
    if (adjusted == Adjusted::kYes) {
      result = 1;
    } else {
      // A bound this pass cannot adjust is accepted only after an accepted value.
      if (first || result != 1) return 0;
      if (value.comparison == KELQ_CMP_BELOW) value.comparison = KELQ_CMP_UP_TO;
      if (value.comparison == KELQ_CMP_ABOVE) value.comparison = KELQ_CMP_FROM;
    }
    first = false;

    if (!lower.empty()) lower.append(kStartOfDay);
    if (!upper.empty()) upper.append(kEndOfDay);
    if (!texts[2].empty()) texts[2].append(kStartOfDay);
    if (!texts[3].empty()) texts[3].append(kStartOfDay);
    value.SetTexts(texts);
  }
  return result;
}

}  // namespace zv::kelq
