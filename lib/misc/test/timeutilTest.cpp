/*
 * Time utilities: calendar checks, compact date texts, day steps across
 * leap days, month and year ends, comparisons, Unix and NT conversions
 * and the zone table lookup under chosen TZ settings.
 */

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "timeutil.h"

namespace {

// The fields not given are zero, so the date stands for midnight and a test sets only the time
// fields it needs.
TimeUtilDate
D(uint32_t y, uint32_t m, uint32_t d)
{
   TimeUtilDate t = {};
   t.year = y;
   t.month = m;
   t.day = d;
   return t;
}

// The time of day is left out, so comparisons through this text cover the calendar date only.
std::string
S(const TimeUtilDate &d)
{
   char buf[32];
   snprintf(buf, sizeof buf, "%04u-%02u-%02u", d.year, d.month, d.day);
   return buf;
}

TEST(TimeUtil, ValidDates)
{
   // 2000 is a leap year because it divides by 400, while 1900 divides by 100 only and is not.
   // Year, month and day all count from 1, so a zero in any of them is refused.
   struct {
      uint32_t y, m, d;
      bool ok;
   } cases[] = {
      { 2000, 2, 29, true },  { 2024, 2, 29, true },  { 1900, 2, 29, false },
      { 2023, 2, 29, false }, { 2023, 13, 1, false }, { 2023, 1, 0, false },
      { 0, 1, 1, false },     { 2023, 4, 31, false }, { 2023, 12, 31, true },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.ok, TimeUtil_IsValidDate(c.y, c.m, c.d)) << c.y << "-" << c.m << "-" << c.d;
   }

   TimeUtilDate t = D(2024, 6, 30);
   t.hour = 23;
   t.minute = 59;
   t.second = 60; /* a leap second is allowed */
   EXPECT_TRUE(TimeUtil_IsValidDateTime(&t));
   t.minute = 60;
   EXPECT_FALSE(TimeUtil_IsValidDateTime(&t));
   // The minute returns to its range first, so that it cannot be the reason for refusing hour 24.
   t.minute = 0;
   t.hour = 24;
   EXPECT_FALSE(TimeUtil_IsValidDateTime(&t));
}

TEST(TimeUtil, ParsesDateTexts)
{
   // The plain form takes eight digits only. The extended form also takes "-" or "/", but the same
   // one in both places and with two-digit month and day. "20230229" has the right shape and still
   // fails, because the day does not exist.
   struct {
      const char *text;
      bool plainOk;
      bool exOk;
   } cases[] = {
      { "20240301", true, true },   { "2024-03-01", false, true },
      { "2024/03/01", false, true }, { "2024-03/01", false, false },
      { "2024-3-1", false, false },  { "20230229", false, false },
      { "2024030", false, false },   { "2024O301", false, false },
      { "", false, false },
   };
   for (const auto &c : cases) {
      TimeUtilDate d = {};
      EXPECT_EQ(c.plainOk, TimeUtil_StringToDate(&d, c.text)) << c.text;
      // Clearing the date keeps the second parser from passing on what the first one stored.
      d = {};
      EXPECT_EQ(c.exOk, TimeUtil_StringToDateEx(&d, c.text)) << c.text;
      if (c.exOk) {
         EXPECT_EQ("2024-03-01", S(d)) << c.text;
      }
   }
}

TEST(TimeUtil, DaysAddAndSubtract)
{
   // Sixty days from 1 January 2024 cross 31 + 29 days and land on 1 March. In 2023 February has
   // 28, so 59 days reach the same date.
   struct {
      TimeUtilDate from;
      unsigned int n;
      const char *to;
   } adds[] = {
      { D(1999, 12, 31), 1, "2000-01-01" },
      { D(2024, 1, 1), 60, "2024-03-01" },
      { D(2023, 1, 1), 59, "2023-03-01" },
      { D(2024, 2, 28), 1, "2024-02-29" },
      { D(2024, 1, 31), 1, "2024-02-01" },
      { D(2000, 1, 1), 366, "2001-01-01" },
   };
   for (const auto &c : adds) {
      TimeUtilDate d = c.from;
      TimeUtil_DaysAdd(&d, c.n);
      EXPECT_EQ(c.to, S(d)) << S(c.from) << " + " << c.n;

      /* Subtracting walks back to the start. */
      EXPECT_TRUE(TimeUtil_DaysSubtract(&d, c.n)) << c.to;
      EXPECT_EQ(S(c.from), S(d)) << c.to << " - " << c.n;
   }

   TimeUtilDate d = D(2024, 3, 1);
   ASSERT_TRUE(TimeUtil_DaysSubtract(&d, 1));
   EXPECT_EQ("2024-02-29", S(d));

   d = D(2024, 7, 31);
   ASSERT_TRUE(TimeUtil_DaysSubtract(&d, 27));
   EXPECT_EQ("2024-07-04", S(d));

   d = D(1, 1, 5);
   // Going back 10 days from 5 January of year 1 would leave the supported years. The call reports
   // failure and the date keeps its old value.
   EXPECT_FALSE(TimeUtil_DaysSubtract(&d, 10));
   EXPECT_EQ("0001-01-05", S(d));
}

TEST(TimeUtil, DeltaDaysAndOrder)
{
   TimeUtilDate a = D(2024, 3, 1);
   TimeUtilDate b = D(2024, 2, 28);
   // The result is the second date minus the first. From 28 February to 1 March 2024 it is 2, as
   // the leap day lies between them.
   EXPECT_EQ(-2, TimeUtil_DeltaDays(&a, &b));
   EXPECT_EQ(2, TimeUtil_DeltaDays(&b, &a));
   EXPECT_EQ(0, TimeUtil_DeltaDays(&a, &a));
   TimeUtilDate c = D(2025, 3, 1);
   // The leap day of 2024 comes before the start date, so this year counts 365 days.
   EXPECT_EQ(365, TimeUtil_DeltaDays(&a, &c));

   TimeUtilDate x = D(2024, 3, 1);
   TimeUtilDate y = D(2024, 3, 1);
   // Date and hour are equal, so the order is decided by the second alone. The comparison is
   // strict: a time is not lower than itself.
   x.hour = 5;
   y.hour = 5;
   y.second = 1;
   EXPECT_TRUE(TimeUtil_DateLowerThan(&x, &y));
   EXPECT_FALSE(TimeUtil_DateLowerThan(&y, &x));
   EXPECT_FALSE(TimeUtil_DateLowerThan(&x, &x));
   EXPECT_TRUE(TimeUtil_DateLowerThan(&b, &a));
}

TEST(TimeUtil, EpochAndNtConversions)
{
   TimeUtilDate d = D(1969, 12, 31);
   // For a date before 1970 the answer is a plain -1, not the distance, which would be -86400.
   EXPECT_EQ(-1, TimeUtil_SecondsSinceEpoch(&d));
   d = D(2000, 3, 1);
   d.hour = 12;
   EXPECT_EQ(951912000, TimeUtil_SecondsSinceEpoch(&d));

   // The sevens show that both fields are written, on success and on failure alike.
   struct timespec ts = { 7, 7 };
   EXPECT_EQ(0, TimeUtil_NtTimeToUnixTime(&ts, 116444736000000000ULL));
   EXPECT_EQ(0, ts.tv_sec);
   EXPECT_EQ(0, ts.tv_nsec);
   ts = { 7, 7 };
   // One unit before the epoch fails, and the output is zero rather than a negative time.
   EXPECT_EQ(-1, TimeUtil_NtTimeToUnixTime(&ts, 116444736000000000ULL - 1));
   EXPECT_EQ(0, ts.tv_sec);
   EXPECT_EQ(0, ts.tv_nsec);

   // NT time counts units of 100 ns, so 15000000123 of them are 1500 seconds and 123 units, or
   // 12300 ns.
   EXPECT_EQ(0, TimeUtil_NtTimeToUnixTime(&ts, 116444736000000000ULL + 15000000123ULL));
   EXPECT_EQ(1500, ts.tv_sec);
   EXPECT_EQ(12300, ts.tv_nsec);
   // Converting back drops what is below one unit: 12399 ns is 123 whole units, the same as 12300
   // ns.
   struct timespec back = { 1500, 12399 };
   EXPECT_EQ(116444736000000000ULL + 15000000123ULL, TimeUtil_UnixTimeToNtTime(back));
}

/* Runs with TZ set to the given value and restores it afterwards. */
class TimeUtilZone : public ::testing::Test {
protected:
   void SetUp() override
   {
      // The text is copied because a later setenv may invalidate the pointer from getenv. The flag
      // tells an unset TZ from an empty one.
      const char *tz = getenv("TZ");
      hadTz_ = tz != NULL;
      if (hadTz_) {
         oldTz_ = tz;
      }
   }
   void TearDown() override
   {
      if (hadTz_) {
         setenv("TZ", oldTz_.c_str(), 1);
      } else {
         unsetenv("TZ");
      }
      // The C library keeps its own zone state, so changing the variable is followed by tzset here
      // and in Use.
      tzset();
   }
   void Use(const char *tz)
   {
      setenv("TZ", tz, 1);
      tzset();
   }
   bool hadTz_ = false;
   std::string oldTz_;
};

TEST_F(TimeUtilZone, FindsTheStandardOffsetRow)
{
   // POSIX offsets count west as positive, so "HST10" is UTC-10 and "NPT-5:45" is UTC+5:45. An
   // offset found in no row, here UTC+0:07, gives index -1 and a NULL name.
   struct {
      const char *tz;
      int index;
      const char *name;
   } cases[] = {
      { "UTC0", 85, "GMT Standard Time" },
      /* Daylight saving all year: UTC+2 in summer time is standard UTC+1. */
      { "XST-1XDT-2,J1/0,J365/25", 110, "W. Europe Standard Time" },
      { "NPT-5:45", 193, "Nepal Standard Time" },
      { "HST10", 2, "Hawaiian Standard Time" },
      { "XXX-13", 1, "Samoa Standard Time" },
      { "ODD-0:07", -1, NULL },
   };
   for (const auto &c : cases) {
      // The start value is not NULL, so the last row proves that the function itself stores NULL
      // when it finds nothing.
      char *name = (char *)"unset";
      Use(c.tz);
      EXPECT_EQ(c.index, TimeUtil_GetLocalWindowsTimeZoneIndexAndName(&name)) << c.tz;
      if (c.name == NULL) {
         EXPECT_EQ(nullptr, name);
      } else {
         EXPECT_STREQ(c.name, name) << c.tz;
      }
      free(name);
   }
}

TEST_F(TimeUtilZone, LocalTimeAndCTime)
{
   // MakeTime and FormatCTime work in local time, so a fixed zone makes their results constant:
   // the expected number is midnight UTC plus 3723 seconds for 01:02:03.
   Use("UTC0");
   TimeUtilDate d = D(2024, 2, 29);
   d.hour = 1;
   d.minute = 2;
   d.second = 3;
   EXPECT_EQ(1709168523, TimeUtil_MakeTime(&d));

   char *text = TimeUtil_FormatCTime(1709168523);
   // Unlike the text of the C library's ctime, this one has no newline at the end. The caller
   // frees it.
   EXPECT_STREQ("Thu Feb 29 01:02:03 2024", text);
   free(text);

   TimeUtilDate now;
   TimeUtil_GetNow(false, &now);
   EXPECT_TRUE(TimeUtil_IsValidDateTime(&now));
   EXPECT_GE(now.year, 2024u);

   char buf[4] = "abc";
   TimeUtil_ClearText(buf);
   EXPECT_STREQ("", buf);
}

} // namespace
