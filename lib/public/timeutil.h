/*
 * timeutil.h --
 *
 *    Calendar operations: the current date as fields, compact date texts,
 *    Gregorian day arithmetic, comparisons, Unix and 1601-based (NT) time
 *    conversions, a ctime text and the Windows time-zone index of the
 *    local offset. No shared state.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TimeUtilDate {
   uint32_t year;
   uint32_t month;  /* 1-12 */
   uint32_t day;    /* 1-31 */
   uint32_t hour;
   uint32_t minute;
   uint32_t second;
} TimeUtilDate;

/* 100-nanosecond intervals since 1601-01-01. */
typedef uint64_t VmTimeNtType;

#define TIMEUTIL_NT_UNIX_OFFSET 116444736000000000ULL

void TimeUtil_GetNow(bool local, TimeUtilDate *d);
void TimeUtil_GetTimeOfDay(int64_t *sec, int64_t *usec);
bool TimeUtil_IsValidDate(uint32_t year, uint32_t month, uint32_t day);
bool TimeUtil_IsValidDateTime(const TimeUtilDate *d);
bool TimeUtil_StringToDate(TimeUtilDate *d, const char *date);
bool TimeUtil_StringToDateEx(TimeUtilDate *d, const char *date);
void TimeUtil_DaysAdd(TimeUtilDate *d, unsigned int nr);
bool TimeUtil_DaysSubtract(TimeUtilDate *d, unsigned int nr);
int TimeUtil_DeltaDays(const TimeUtilDate *a, const TimeUtilDate *b);
bool TimeUtil_DateLowerThan(const TimeUtilDate *a, const TimeUtilDate *b);
time_t TimeUtil_MakeTime(const TimeUtilDate *d);
int64_t TimeUtil_SecondsSinceEpoch(const TimeUtilDate *d);
char *TimeUtil_FormatCTime(time_t t);
int TimeUtil_NtTimeToUnixTime(struct timespec *unixTime, VmTimeNtType ntTime);
VmTimeNtType TimeUtil_UnixTimeToNtTime(struct timespec unixTime);
/* Index of the first zone row with the local standard offset, or -1. */
int TimeUtil_GetLocalWindowsTimeZoneIndexAndName(char **name);
void TimeUtil_ClearText(char *buf);

#ifdef __cplusplus
}
#endif
