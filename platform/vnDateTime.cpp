// Platform: local clock and calendar arithmetic on day numbers (civil-from-days and
// days-from-civil on the proleptic Gregorian calendar, exact in integers).
#include "platform/vnDateTime.h"

#include <cmath>
#include <ctime>

namespace vantle {

static constexpr int32_t kDay19700101 = 719163;   // day number of 1970-01-01
static constexpr int32_t kDay99991231 = 3652059;  // day number of 9999-12-31

static bool IsLeap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool IsValidDate(int32_t year, uint32_t month, uint32_t day) {
  static const uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  uint32_t last = kDays[month - 1] + ((month == 2 && IsLeap(year)) ? 1u : 0u);
  return day <= last;
}

int32_t DayNumberFromDate(int32_t year, uint32_t month, uint32_t day) {
  int32_t y = year - (month <= 2 ? 1 : 0);
  int32_t era = (y >= 0 ? y : y - 399) / 400;
  int32_t yoe = y - era * 400;
  int32_t m = static_cast<int32_t>(month);
  int32_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<int32_t>(day) - 1;
  int32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int32_t daysSince1970 = era * 146097 + doe - 719468;
  return daysSince1970 + kDay19700101;
}

bool DateFromDayNumber(int32_t dayNumber, int32_t& year, uint32_t& month, uint32_t& day) {
  if (dayNumber < 1 || dayNumber > kDay99991231) return false;
  int32_t z = dayNumber - kDay19700101 + 719468;
  int32_t era = (z >= 0 ? z : z - 146096) / 146097;
  int32_t doe = z - era * 146097;
  int32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int32_t mp = (5 * doy + 2) / 153;
  int32_t d = doy - (153 * mp + 2) / 5 + 1;
  int32_t m = mp < 10 ? mp + 3 : mp - 9;
  year = yoe + era * 400 + (m <= 2 ? 1 : 0);
  month = static_cast<uint32_t>(m);
  day = static_cast<uint32_t>(d);
  return true;
}

TDateTimeParts CurrentLocalDateTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  time_t seconds = now.tv_sec;
  tm local{};
  tzset();  // localtime_r alone may keep a zone read earlier; follow TZ as it is now
  localtime_r(&seconds, &local);
  TDateTimeParts out;
  out.dayNumber = DayNumberFromDate(local.tm_year + 1900, static_cast<uint32_t>(local.tm_mon + 1),
                                    static_cast<uint32_t>(local.tm_mday));
  // tm_sec may be 60 in a leap second; keep the time of day inside the day.
  uint32_t sec = static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + (local.tm_sec > 59 ? 59 : local.tm_sec));
  out.msOfDay = sec * 1000 + static_cast<uint32_t>(now.tv_nsec / 1000000);
  return out;
}

double CurrentLocalDays() {
  TDateTimeParts now = CurrentLocalDateTime();
  double days = 0;
  DaysFromParts(now.dayNumber, now.msOfDay, days);
  return days;
}

double DateTimeMsFromParts(int32_t dayNumber, uint32_t msOfDay) {
  return static_cast<double>(dayNumber) * dtMsPerDay + msOfDay;
}

// Splits a whole day count and a millisecond count that may equal a full day.
static bool Settle(double wholeDays, double ms, int32_t direction, TDateTimeParts& out) {
  if (ms >= dtMsPerDay) {
    ms -= dtMsPerDay;
    wholeDays += direction;
  }
  if (wholeDays < 1 || wholeDays > kDay99991231) return false;
  out.dayNumber = static_cast<int32_t>(wholeDays);
  out.msOfDay = static_cast<uint32_t>(ms);
  return true;
}

bool DateTimeMsToParts(double ms, TDateTimeParts& out) {
  if (!(ms >= 0)) return false;  // negative or NaN
  double rounded = std::round(ms);
  double days = std::floor(rounded / dtMsPerDay);
  if (days > kDay99991231) return false;
  return Settle(days, rounded - days * dtMsPerDay, 1, out);
}

bool DaysFromParts(int32_t dayNumber, int64_t msOfDay, double& days) {
  if (dayNumber < 1 || msOfDay < 0) return false;
  int32_t datePart = dayNumber - dtDay1899;
  double time = static_cast<double>(msOfDay) / dtMsPerDay;
  days = datePart >= 0 ? datePart + time : datePart - time;
  return true;
}

bool PartsFromDays(double days, TDateTimeParts& out) {
  if (!(days == days) || std::fabs(days) > 1e7) return false;
  double datePart = std::trunc(days);
  double ms = std::round(std::fabs(days - datePart) * dtMsPerDay);
  // A negative value counts its time of day backwards, so a carry moves one day earlier.
  int32_t direction = days < 0 ? -1 : 1;
  return Settle(datePart + dtDay1899, ms, direction, out);
}

}  // namespace vantle
