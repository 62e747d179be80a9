/*
 * timeutil.cpp --
 *
 *    Calendar operations on TimeUtilDate: the current date as fields,
 *    compact date texts, Gregorian day arithmetic, comparisons, Unix and
 *    NT (100 ns since 1601) conversions, ctime text and the Windows
 *    time-zone index of the local standard offset. No shared state.
 */

#include "timeutil.h"

#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include "unicode.h"
#include "util.h"
#include "vm_assert.h"

// Works on broken-down dates by stepping one day at a time: TimeUtilNextDay is the step under
// adding, subtracting and measuring days, so their cost grows with the number of days. It rests on
// the month length, as does the validity check that both text parsers end in. Day arithmetic does
// not validate its input; callers must pass a month from 1 to 12, because month - 1 indexes this
// table unchecked. Conversions to time_t share TimeUtilToTm and differ in reading the fields as
// local time or as UTC. February is listed with 28 days and corrected for leap years on lookup.
static const uint32_t timeUtilMonthDays[12] = {
   31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31,
};

static bool
TimeUtilIsLeapYear(uint32_t year)
{
   // Century years are leap years only when divisible by 400: 1900 has 365 days, 2000 has 366.
   return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}


static uint32_t
TimeUtilMonthLength(uint32_t year, uint32_t month)
{
   if (month == 2 && TimeUtilIsLeapYear(year)) {
      return 29;
   }
   return timeUtilMonthDays[month - 1];
}


void
TimeUtil_GetNow(bool local, TimeUtilDate *d)
{
   time_t now = time(NULL);
   struct tm tm;

   // The reentrant forms fill the caller's own struct, so threads do not overwrite each other's
   // result. A failed conversion stops here and never leaves d half filled.
   VERIFY((local ? localtime_r(&now, &tm) : gmtime_r(&now, &tm)) != NULL);
   // struct tm counts years from 1900 and months from 0, so 124 and 1 become 2024 and 2.
   d->year = (uint32_t)(tm.tm_year + 1900);
   d->month = (uint32_t)(tm.tm_mon + 1);
   d->day = (uint32_t)tm.tm_mday;
   d->hour = (uint32_t)tm.tm_hour;
   d->minute = (uint32_t)tm.tm_min;
   d->second = (uint32_t)tm.tm_sec;
}


void
TimeUtil_GetTimeOfDay(int64_t *sec, int64_t *usec)
{
   struct timeval tv;

   gettimeofday(&tv, NULL);
   *sec = tv.tv_sec;
   *usec = tv.tv_usec;
}


bool
TimeUtil_IsValidDate(uint32_t year, uint32_t month, uint32_t day)
{
   // The month range has to be tested before the length lookup; the short-circuit keeps month 0 or
   // 13 from indexing outside the table. Year 0 is rejected.
   return year != 0 && month >= 1 && month <= 12 && day >= 1 &&
          day <= TimeUtilMonthLength(year, month);
}


bool
TimeUtil_IsValidDateTime(const TimeUtilDate *d)
{
   // Second 60 is accepted to admit a leap second, while minute and hour stop at 59 and 23.
   return TimeUtil_IsValidDate(d->year, d->month, d->day) && d->hour <= 23 &&
          d->minute < 60 && d->second <= 60;
}


static uint32_t
TimeUtilDigits(const char *s, int n)
{
   uint32_t v = 0;

   for (int i = 0; i < n; i++) {
      // No check is made here: the caller must already have verified that all n characters are
      // digits.
      v = v * 10 + (uint32_t)(s[i] - '0');
   }
   return v;
}


bool
TimeUtil_StringToDate(TimeUtilDate *d, const char *date)
{
   uint32_t year, month, day;

   // The exact length also guarantees that the fixed offsets 4 and 6 below lie inside the string.
   if (strlen(date) != 8) {
      return false;
   }
   for (int i = 0; i < 8; i++) {
      if (date[i] < '0' || date[i] > '9') {
         return false;
      }
   }
   year = TimeUtilDigits(date, 4);
   month = TimeUtilDigits(date + 4, 2);
   day = TimeUtilDigits(date + 6, 2);
   // d is written only after the whole date has passed, so a rejected text leaves it unchanged.
   // "20240229" is accepted and "20230229" is not. The time fields are never touched.
   if (!TimeUtil_IsValidDate(year, month, day)) {
      return false;
   }
   d->year = year;
   d->month = month;
   d->day = day;
   return true;
}


bool
TimeUtil_StringToDateEx(TimeUtilDate *d, const char *date)
{
   size_t len = strlen(date);

   if (len == 8) {
      return TimeUtil_StringToDate(d, date);
   }
   // The two separators must be equal, so "2024-02-29" passes and "2024/02-29" does not. Testing
   // the length first keeps the indexes in range.
   if (len == 10 && date[4] == date[7] && (date[4] == '/' || date[4] == '-')) {
      char compact[9];

      memcpy(compact, date, 4);
      memcpy(compact + 4, date + 5, 2);
      memcpy(compact + 6, date + 8, 2);
      compact[8] = '\0';
      // The separators are dropped and "20240229" goes through the compact parser, which does all
      // digit and range checks for both forms.
      return TimeUtil_StringToDate(d, compact);
   }
   return false;
}


static void
TimeUtilNextDay(TimeUtilDate *d)
{
   d->day++;
   // The length is looked up for the month being left, before month or year change. From
   // 2023-12-31 the day becomes 32, then the date rolls to day 1, month 13, and finally
   // 2024-01-01.
   if (d->day > TimeUtilMonthLength(d->year, d->month)) {
      d->day = 1;
      d->month++;
      if (d->month > 12) {
         d->month = 1;
         d->year++;
      }
   }
}


void
TimeUtil_DaysAdd(TimeUtilDate *d, unsigned int nr)
{
   for (unsigned int i = 0; i < nr; i++) {
      TimeUtilNextDay(d);
   }
}


/* Compares the dates only: <0, 0, >0. */
static int
TimeUtilDateCompare(const TimeUtilDate *a, const TimeUtilDate *b)
{
   // The most significant field that differs decides. Hours, minutes and seconds are ignored, so
   // two times on one day compare equal.
   if (a->year != b->year) {
      return a->year < b->year ? -1 : 1;
   }
   if (a->month != b->month) {
      return a->month < b->month ? -1 : 1;
   }
   if (a->day != b->day) {
      return a->day < b->day ? -1 : 1;
   }
   return 0;
}


bool
TimeUtil_DaysSubtract(TimeUtilDate *d, unsigned int nr)
{
   /* An estimate at least nr days early, in 30-day months and 365-day years. */
   int64_t n = nr;
   // Two extra days per 365 cover leap days, and 3 more cover short months. For nr = 10, b is 13,
   // so 2024-03-05 gives day -8, which becomes day 22 of month 2.
   int64_t b = n + 2 * (n / 365) + 3;
   // Signed 64-bit values are needed because day, month and year may drop to zero or below before
   // the borrowing loops repair them.
   int64_t day = (int64_t)d->day - (b % 365) % 30;
   int64_t month = (int64_t)d->month - (b % 365) / 30;
   int64_t year = (int64_t)d->year - b / 365;
   TimeUtilDate estimate;
   TimeUtilDate probe;

   while (day <= 0) {
      day += 30;
      month--;
   }
   while (month <= 0) {
      month += 12;
      year--;
   }
   // The return comes before any write to d, so a refused subtraction leaves the date as it was.
   if (year <= 0) {
      return false;
   }
   // Borrowing in 30-day months can produce February 29 or 30; capping at 28 gives a day that
   // exists in every year.
   if (month == 2 && day > 28) {
      day = 28;
   }

   estimate = *d;
   estimate.year = (uint32_t)year;
   estimate.month = (uint32_t)month;
   estimate.day = (uint32_t)day;
   probe = estimate;
   // The probe is the estimate moved nr days forward. If the estimate were right, the probe would
   // equal d.
   TimeUtil_DaysAdd(&probe, nr);
   // Both dates advance together, which keeps them nr days apart, until the probe reaches d.
   // Continuing the example, 2024-02-22 plus 10 is 03-03; two more steps bring the probe to 03-05
   // and the estimate to 02-24, the answer.
   while (TimeUtilDateCompare(&probe, d) < 0) {
      TimeUtilNextDay(&estimate);
      TimeUtilNextDay(&probe);
   }
   d->year = estimate.year;
   d->month = estimate.month;
   d->day = estimate.day;
   return true;
}


int
TimeUtil_DeltaDays(const TimeUtilDate *a, const TimeUtilDate *b)
{
   int cmp = TimeUtilDateCompare(a, b);
   TimeUtilDate from;
   const TimeUtilDate *to;
   int days = 0;

   if (cmp == 0) {
      return 0;
   }
   // Counting always runs from the earlier date to the later, and the sign is added at the end:
   // positive when b is later than a. From 2024-02-28 to 2024-03-01 the result is 2, and -2 with
   // the arguments swapped.
   from = cmp < 0 ? *a : *b;
   to = cmp < 0 ? b : a;
   while (TimeUtilDateCompare(&from, to) < 0) {
      TimeUtilNextDay(&from);
      days++;
   }
   return cmp < 0 ? days : -days;
}


bool
TimeUtil_DateLowerThan(const TimeUtilDate *a, const TimeUtilDate *b)
{
   const uint32_t av[6] = { a->year, a->month, a->day, a->hour, a->minute, a->second };
   const uint32_t bv[6] = { b->year, b->month, b->day, b->hour, b->minute, b->second };

   // Fields are ordered from year down to second, so the first difference settles the order. Equal
   // values yield false, which makes this a strict less-than.
   for (int i = 0; i < 6; i++) {
      if (av[i] != bv[i]) {
         return av[i] < bv[i];
      }
   }
   return false;
}


static void
TimeUtilToTm(const TimeUtilDate *d, struct tm *tm)
{
   // Clearing first gives the fields not set below, such as tm_isdst, a defined value of 0.
   memset(tm, 0, sizeof *tm);
   tm->tm_year = (int)d->year - 1900;
   tm->tm_mon = (int)d->month - 1;
   tm->tm_mday = (int)d->day;
   tm->tm_hour = (int)d->hour;
   tm->tm_min = (int)d->minute;
   tm->tm_sec = (int)d->second;
}


time_t
TimeUtil_MakeTime(const TimeUtilDate *d)
{
   struct tm tm;

   TimeUtilToTm(d, &tm);
   // The fields are read as local time, and -1 asks mktime to work out whether daylight saving
   // applies on that date.
   tm.tm_isdst = -1; /* daylight saving is the library's business */
   return mktime(&tm);
}


int64_t
TimeUtil_SecondsSinceEpoch(const TimeUtilDate *d)
{
   struct tm tm;

   // Years before 1970 return -1 instead of a negative count of seconds.
   if (d->year < 1970) {
      return -1;
   }
   TimeUtilToTm(d, &tm);
   // timegm reads the fields as UTC, so the result does not depend on the local zone, unlike
   // TimeUtil_MakeTime.
   return (int64_t)timegm(&tm);
}


char *
TimeUtil_FormatCTime(time_t t)
{
   char buf[64];
   size_t len;

   if (ctime_r(&t, buf) == NULL) {
      return NULL;
   }
   len = strlen(buf);
   // ctime_r ends its text with a line feed, which is cut off before the copy is made.
   if (len > 0 && buf[len - 1] == '\n') {
      buf[len - 1] = '\0';
   }
   // The copy comes from malloc and belongs to the caller; buf is gone after the return.
   return Util_SafeStrdup(buf);
}


int
TimeUtil_NtTimeToUnixTime(struct timespec *unixTime, VmTimeNtType ntTime)
{
   uint64_t delta;

   // Times before 1970 must be caught before the subtraction, which would wrap in unsigned
   // arithmetic. The result is then set to zero and -1 is returned.
   if (ntTime < TIMEUTIL_NT_UNIX_OFFSET) {
      unixTime->tv_sec = 0;
      unixTime->tv_nsec = 0;
      return -1;
   }
   delta = ntTime - TIMEUTIL_NT_UNIX_OFFSET;
   unixTime->tv_sec = (time_t)(delta / 10000000);
   // The remainder is below 10000000 units of 100 ns, so tv_nsec stays under one second. A delta
   // of 15000001 gives 1 s and 500000100 ns.
   unixTime->tv_nsec = (long)(delta % 10000000 * 100);
   return 0;
}


VmTimeNtType
TimeUtil_UnixTimeToNtTime(struct timespec unixTime)
{
   // Nanoseconds below a full 100 are dropped: 250 ns counts as 2 units. The cast comes before the
   // multiplication so that the product is formed in the wider result type.
   return (VmTimeNtType)unixTime.tv_sec * 10000000 +
          (VmTimeNtType)unixTime.tv_nsec / 100 + TIMEUTIL_NT_UNIX_OFFSET;
}


/* Microsoft's time-zone index values, in ascending order of offset. */
static const struct {
   // Values are not in order here, and several rows share an offset, so the position of a row
   // matters to the lookup below.
   int index;
   int offset; /* standard offset from UTC, minutes */
   const char *name;
} timeUtilZones[] = {
   { 0, -720, "Dateline Standard Time" },
   { 2, -600, "Hawaiian Standard Time" },
   { 3, -540, "Alaskan Standard Time" },
   { 4, -480, "Pacific Standard Time" },
   { 10, -420, "Mountain Standard Time" },
   { 13, -420, "Mountain Standard Time (Mexico)" },
   { 15, -420, "US Mountain Standard Time" },
   { 20, -360, "Central Standard Time" },
   { 25, -360, "Canada Central Standard Time" },
   { 30, -360, "Central Standard Time (Mexico)" },
   { 33, -360, "Central America Standard Time" },
   { 35, -300, "Eastern Standard Time" },
   { 40, -300, "US Eastern Standard Time" },
   { 45, -300, "SA Pacific Standard Time" },
   { 50, -240, "Atlantic Standard Time" },
   { 55, -240, "SA Western Standard Time" },
   { 56, -240, "Pacific SA Standard Time" },
   { 60, -210, "Newfoundland Standard Time" },
   { 65, -180, "E. South America Standard Time" },
   { 70, -180, "SA Eastern Standard Time" },
   { 73, -180, "Greenland Standard Time" },
   { 75, -120, "Mid-Atlantic Standard Time" },
   { 80, -60, "Azores Standard Time" },
   { 83, -60, "Cape Verde Standard Time" },
   { 85, 0, "GMT Standard Time" },
   { 90, 0, "Greenwich Standard Time" },
   { 110, 60, "W. Europe Standard Time" },
   { 95, 60, "Central Europe Standard Time" },
   { 100, 60, "Central European Standard Time" },
   { 105, 60, "Romance Standard Time" },
   { 113, 60, "W. Central Africa Standard Time" },
   { 115, 120, "E. Europe Standard Time" },
   { 120, 120, "Egypt Standard Time" },
   { 125, 120, "FLE Standard Time" },
   { 130, 120, "GTB Standard Time" },
   { 135, 120, "Israel Standard Time" },
   { 140, 120, "South Africa Standard Time" },
   { 150, 180, "Arab Standard Time" },
   { 155, 180, "E. Africa Standard Time" },
   { 158, 180, "Arabic Standard Time" },
   { 160, 210, "Iran Standard Time" },
   { 145, 240, "Russian Standard Time" },
   { 165, 240, "Arabian Standard Time" },
   { 170, 240, "Caucasus Standard Time" },
   { 175, 270, "Afghanistan Standard Time" },
   { 185, 300, "West Asia Standard Time" },
   { 190, 330, "India Standard Time" },
   { 200, 330, "Sri Lanka Standard Time" },
   { 193, 345, "Nepal Standard Time" },
   { 180, 360, "Ekaterinburg Standard Time" },
   { 195, 360, "Central Asia Standard Time" },
   { 203, 390, "Myanmar Standard Time" },
   { 201, 420, "N. Central Asia Standard Time" },
   { 205, 420, "SE Asia Standard Time" },
   { 210, 480, "China Standard Time" },
   { 207, 480, "North Asia Standard Time" },
   { 215, 480, "Singapore Standard Time" },
   { 220, 480, "Taipei Standard Time" },
   { 225, 480, "W. Australia Standard Time" },
   { 235, 540, "Tokyo Standard Time" },
   { 230, 540, "Korea Standard Time" },
   { 227, 540, "North Asia East Standard Time" },
   { 245, 570, "AUS Central Standard Time" },
   { 250, 570, "Cen. Australia Standard Time" },
   { 255, 600, "AUS Eastern Standard Time" },
   { 260, 600, "E. Australia Standard Time" },
   { 265, 600, "Tasmania Standard Time" },
   { 240, 600, "Yakutsk Standard Time" },
   { 275, 600, "West Pacific Standard Time" },
   { 280, 660, "Central Pacific Standard Time" },
   { 270, 660, "Vladivostok Standard Time" },
   { 290, 720, "New Zealand Standard Time" },
   { 285, 720, "Fiji Standard Time" },
   { 1, 780, "Samoa Standard Time" },
};

int
TimeUtil_GetLocalWindowsTimeZoneIndexAndName(char **name)
{
   time_t now = time(NULL);
   struct tm tm;
   long offset;

   *name = NULL;
   if (localtime_r(&now, &tm) == NULL) {
      return -1;
   }
   // tm_gmtoff is in seconds east of UTC and includes daylight saving, while the table holds
   // standard offsets. At UTC-7 in summer time, -25200 becomes -420, then -480, which finds index
   // 4.
   offset = tm.tm_gmtoff / 60;
   if (tm.tm_isdst > 0) {
      offset -= 60;
   }
   for (size_t i = 0; i < sizeof timeUtilZones / sizeof timeUtilZones[0]; i++) {
      // The first row with the offset wins: an offset of 60 yields index 110. Reordering rows
      // inside a group would change the answer. An offset with no row, such as -660, ends in -1
      // with the name left NULL.
      if (timeUtilZones[i].offset == offset) {
         *name = Unicode_Duplicate(timeUtilZones[i].name);
         return timeUtilZones[i].index;
      }
   }
   return -1;
}


void
TimeUtil_ClearText(char *buf)
{
   // Only the first byte is written; the rest of the buffer keeps its old contents.
   buf[0] = '\0';
}
