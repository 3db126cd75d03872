// Post-processing of date conditions once the whole query is parsed: strict
// comparisons become inclusive ones on the neighbouring period, a single day
// becomes a range over that day, and a time of day is attached to every
// bound.
#pragma once

#include "working_records.h"

namespace zv::kelq {

inline constexpr int kPeriodNotApplicable = 2;

// Returns kPeriodNotApplicable for a condition that is not on a date column
// (time-of-day columns included) or has no values, 1 when done, 0 when a
// date is invalid.
int PostProcessPeriod(WorkingCondition& condition);

}  // namespace zv::kelq
