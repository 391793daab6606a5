// Platform: the current local date and time, and the conversions between the engine's three
// time forms: a date as a day number (day 1 = 0001-01-01, proleptic Gregorian calendar), a time
// as milliseconds since midnight, a stored date-time as milliseconds since the start of day 0,
// and the expression form, days since 1899-12-30 (day number - 693594) with the time of day as
// fraction.
//
// The expression form keeps the time of day as a positive fraction that is added to a date part
// of 0 or more and subtracted from a negative one (-1.25 is 1899-12-29 06:00).
// Costs: every operation is O(1); CurrentLocalDateTime asks the C library to re-read the
// process's time zone (TZ) on each call, so a changed TZ takes effect at once.
#pragma once
#include <cstdint>

namespace vantle {

constexpr int32_t dtDay1899 = 693594;      // day number of 1899-12-30
constexpr uint32_t dtMsPerDay = 86400000;  // milliseconds in a day

// A date and a time of day.
struct TDateTimeParts {
  int32_t dayNumber;  // day 1 = 0001-01-01
  uint32_t msOfDay;   // 0 .. 86 399 999
};

// The current local date and time of the process's time zone, to the millisecond.
TDateTimeParts CurrentLocalDateTime();

// The current local date and time as days since 1899-12-30.
double CurrentLocalDays();

// True for a Gregorian date with year 1..9999.
bool IsValidDate(int32_t year, uint32_t month, uint32_t day);

// The day number of a date. REQUIRES: IsValidDate(year, month, day).
int32_t DayNumberFromDate(int32_t year, uint32_t month, uint32_t day);

// The date of a day number; false (outputs untouched) for a day below 1 or after 9999-12-31.
bool DateFromDayNumber(int32_t dayNumber, int32_t& year, uint32_t& month, uint32_t& day);

// Stored date-time: dayNumber * 86 400 000 + msOfDay.
double DateTimeMsFromParts(int32_t dayNumber, uint32_t msOfDay);

// The parts of a stored date-time (milliseconds rounded to the nearest whole one); false for a
// value below 0, above 9999-12-31 23:59:59.999, or not a number.
bool DateTimeMsToParts(double ms, TDateTimeParts& out);

// Expression form of a day number and a millisecond count: (dayNumber - 693594) with
// msOfDay / 86 400 000 added for a date part of 0 or more, subtracted for a negative one. False
// for a day number below 1 or a negative millisecond count.
bool DaysFromParts(int32_t dayNumber, int64_t msOfDay, double& days);

// The parts of an expression-form value (milliseconds rounded to the nearest whole one); false
// for a value whose day number falls outside 1 .. 9999-12-31, or not a number.
bool PartsFromDays(double days, TDateTimeParts& out);

}  // namespace vantle
