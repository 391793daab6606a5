// Tests of the calendar conversions between dates, day numbers, stored date-times and the
// expression form, and of the local clock in a fixed time zone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "platform/vnDateTime.h"
#include "platform/vnLocaleEnv.h"

namespace vantle {

// Checks the conversions around one common form, the day number, which runs from 1 for 0001-01-01
// to 3652059 for 9999-12-31. Calendar dates, signed days around 1899-12-30 and stored milliseconds
// are each converted to it and back, so an error in either direction shows. A false return marks a
// value outside that range, and the outputs are not looked at then. The clock test changes TZ for
// the whole process and relies on TLocaleEnv to put the variable back.
TEST(DateTime, DayNumbersOfKnownDates) {
  struct TCase {
    int32_t y;
    uint32_t m, d;
    int32_t day;
  } cases[] = {{1, 1, 1, 1},           {1899, 12, 30, 693594}, {1970, 1, 1, 719163},
               {2000, 2, 29, 730179},  {2024, 12, 31, 739251}, {9999, 12, 31, 3652059}};
  for (const TCase& c : cases) {
    EXPECT_EQ(DayNumberFromDate(c.y, c.m, c.d), c.day) << c.y << '-' << c.m << '-' << c.d;
    int32_t y = 0;
    uint32_t m = 0, d = 0;
    ASSERT_TRUE(DateFromDayNumber(c.day, y, m, d));
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
}

TEST(DateTime, EveryDayRoundTripsAndFollowsTheCalendar) {
  int32_t prevY = 1;
  uint32_t prevM = 1, prevD = 1;
  // Starts at 2 because the previous date is seeded with day 1, 0001-01-01. ASSERT stops at the
  // first bad day instead of reporting millions of them.
  for (int32_t day = 2; day <= 3652059; ++day) {
    int32_t y = 0;
    uint32_t m = 0, d = 0;
    ASSERT_TRUE(DateFromDayNumber(day, y, m, d)) << day;
    ASSERT_TRUE(IsValidDate(y, m, d)) << day;
    ASSERT_EQ(DayNumberFromDate(y, m, d), day);
    // Each day follows the one before: next day of the month, or the 1st of the next month.
    bool nextInMonth = y == prevY && m == prevM && d == prevD + 1;
    bool nextMonth = d == 1 && ((y == prevY && m == prevM + 1) || (y == prevY + 1 && m == 1 && prevM == 12));
    ASSERT_TRUE(nextInMonth || nextMonth) << day;
    prevY = y;
    prevM = m;
    prevD = d;
  }
  int32_t y = 0;
  uint32_t m = 0, d = 0;
  EXPECT_FALSE(DateFromDayNumber(0, y, m, d));
  EXPECT_FALSE(DateFromDayNumber(3652060, y, m, d));
}

TEST(DateTime, ValidDates) {
  EXPECT_TRUE(IsValidDate(2000, 2, 29));
  EXPECT_FALSE(IsValidDate(1900, 2, 29));
  EXPECT_FALSE(IsValidDate(2001, 2, 29));
  EXPECT_TRUE(IsValidDate(2004, 2, 29));
  EXPECT_FALSE(IsValidDate(2001, 4, 31));
  EXPECT_FALSE(IsValidDate(2001, 13, 1));
  EXPECT_FALSE(IsValidDate(2001, 0, 1));
  EXPECT_FALSE(IsValidDate(2001, 1, 0));
  EXPECT_FALSE(IsValidDate(0, 1, 1));
  EXPECT_FALSE(IsValidDate(10000, 1, 1));
}

// The whole part counts signed days from 1899-12-30 (day 693594), and the size of the fraction is
// the time of day whatever the sign. So -1.25 is one day back, 693593, and then 0.25 * 86400000 =
// 21600000 ms forward from its midnight.
TEST(DateTime, ExpressionFormSignConvention) {
  struct TCase {
    int32_t day;
    uint32_t ms;
    double days;
  } cases[] = {
      {693594, 0, 0.0},
      {693594, 43200000, 0.5},
      {693595, 43200000, 1.5},
      {693593, 21600000, -1.25},  // 1899-12-29 06:00: the time is subtracted
      {693592, 0, -2.0},
      {1, 0, -693593.0},
      {730179, 64800000, 36585.75},  // 2000-02-29 18:00
  };
  for (const TCase& c : cases) {
    // No row expects 99, so a call that returns true without writing its result fails.
    double days = 99;
    ASSERT_TRUE(DaysFromParts(c.day, c.ms, days));
    EXPECT_DOUBLE_EQ(days, c.days) << c.day;
    TDateTimeParts back{};
    ASSERT_TRUE(PartsFromDays(c.days, back)) << c.days;
    EXPECT_EQ(back.dayNumber, c.day) << c.days;
    EXPECT_EQ(back.msOfDay, c.ms) << c.days;
  }
  double days = 0;
  EXPECT_FALSE(DaysFromParts(0, 0, days));
  EXPECT_FALSE(DaysFromParts(1, -1, days));
  TDateTimeParts p{};
  // Not a table row because it cannot round-trip: noon of day 693594 converts back to 0.5.
  EXPECT_TRUE(PartsFromDays(-0.5, p));  // -0.5 and 0.5 are both noon of 1899-12-30
  EXPECT_EQ(p.dayNumber, 693594);
  EXPECT_EQ(p.msOfDay, 43200000u);
  // This is 86399999.999 ms, which rounds to 86400000. The full day must carry into dayNumber,
  // because msOfDay stays below one day.
  EXPECT_TRUE(PartsFromDays(0.99999999999, p));  // rounds to the next midnight
  EXPECT_EQ(p.dayNumber, 693595);
  EXPECT_EQ(p.msOfDay, 0u);
  EXPECT_FALSE(PartsFromDays(-693594.0, p));  // day 0
  // 3000000 + 693594 = 3693594, past the last day 3652059.
  EXPECT_FALSE(PartsFromDays(3000000.0, p));
  EXPECT_FALSE(PartsFromDays(std::nan(""), p));
}

TEST(DateTime, StoredMillisecondForm) {
  EXPECT_EQ(DateTimeMsFromParts(1, 0), 86400000.0);  // 0001-01-01 starts one day after day 0
  double ms = DateTimeMsFromParts(730179, 45296789);  // 2000-02-29 12:34:56.789
  TDateTimeParts p{};
  ASSERT_TRUE(DateTimeMsToParts(ms, p));
  EXPECT_EQ(p.dayNumber, 730179);
  EXPECT_EQ(p.msOfDay, 45296789u);
  ASSERT_TRUE(DateTimeMsToParts(ms + 0.6, p));  // rounds to the nearest millisecond
  EXPECT_EQ(p.msOfDay, 45296790u);
  EXPECT_FALSE(DateTimeMsToParts(-1, p));
  EXPECT_FALSE(DateTimeMsToParts(43200000, p));  // inside day 0
  EXPECT_FALSE(DateTimeMsToParts(std::nan(""), p));
}

TEST(DateTime, LocalClockUsesProcessTimeZone) {
  TLocaleEnv env;  // restores TZ
  auto epochMs = [] {
    TDateTimeParts now = CurrentLocalDateTime();
    // 719163 is 1970-01-01, so the result compares with time(). The arithmetic is in double
    // because some 20000 days of milliseconds are about 1.7e12, beyond 32 bits.
    return (static_cast<double>(now.dayNumber) - 719163) * dtMsPerDay + now.msOfDay;
  };
  TLocaleEnv::Put("TZ", "UTC0");
  double utcClock = static_cast<double>(std::time(nullptr)) * 1000;
  double utcLocal = epochMs();
  // time() drops the fraction of a second, so the two readings can differ by nearly 1000 ms even
  // when taken at once.
  EXPECT_NEAR(utcLocal, utcClock, 2000);
  // POSIX offsets are what is added to local time to get UTC, hence the minus sign for a zone east
  // of it.
  TLocaleEnv::Put("TZ", "<+05>-5");  // five hours east of UTC; the clock must notice by itself
  double eastLocal = epochMs();
  EXPECT_NEAR(eastLocal - utcLocal, 5 * 3600000.0, 2000);
  TDateTimeParts now = CurrentLocalDateTime();
  EXPECT_LT(now.msOfDay, dtMsPerDay);
  double expected = 0;
  ASSERT_TRUE(DaysFromParts(now.dayNumber, now.msOfDay, expected));
  // The clock is read again here, so two seconds, as a fraction of a day, are allowed between the
  // readings.
  EXPECT_NEAR(CurrentLocalDays(), expected, 2.0 / 86400);
  TLocaleEnv::Put("TZ", nullptr);
  // Makes the C library drop the +05 zone; env restores the variable itself only when it leaves
  // scope.
  tzset();
}

}  // namespace vantle
