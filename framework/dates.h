#pragma once
// Model dates: five integers (minute, hour, day, month, year) and their ordering key.
#include <cstdint>

struct ModelDate {
    int64_t minute = 0, hour = 0, day = 0, month = 0, year = 0;
};

// Order key of a date treating every month as 31 days; only its order matters.
constexpr int64_t DateKey(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute) {
    return year * 535680 + month * 44640 + day * 1440 + hour * 60 + minute;
}
inline int64_t DateKey(const ModelDate& d) { return DateKey(d.year, d.month, d.day, d.hour, d.minute); }

// Gregorian calendar.
constexpr bool IsLeapYear(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}
// Days of a month of a given year (February follows the leap-year rule); 0 for a month outside 1..12.
int DaysInMonth(int64_t month, int64_t year);
// Days of a month of a date without year (fixed lengths, February 28); 0 outside 1..12.
int FixedDaysInMonth(int64_t month);
// Day of the year, 1 = 1 January, for a date of the given year.
int DayOfYear(int64_t day, int64_t month, int64_t year);
// Years a calendar date may carry: far beyond any record, and near enough that the minute count of
// AbsoluteMinute cannot overflow.
constexpr int64_t kCalendarYearLimit = 1000000000;
// Whether a date is a calendar date: year within +-kCalendarYearLimit, month 1..12, day within its
// month of its year, hour 0..24 (24 closes the day), minute 0..59.
bool IsCalendarDate(const ModelDate& d);
// The date with hour 24 (the end of a day, as daily data are stamped) written as 0 h of the next day;
// any other date, and any date that is no calendar date, as it is.
ModelDate WithoutHour24(const ModelDate& d);
// The same time of the next day (Gregorian month lengths); the date's month is one of 1..12.
ModelDate NextDay(ModelDate d);
// Whether two dates name the same moment: hour 24 of a day is 0 h of the next.
bool SameMoment(const ModelDate& a, const ModelDate& b);
// Minutes since 1 January 1970 00:00 of a calendar date (negative before it); defined for the
// years IsCalendarDate takes.
int64_t AbsoluteMinute(const ModelDate& d);
// The calendar date of a minute counted as AbsoluteMinute counts it (hour 0..23).
ModelDate DateOfAbsoluteMinute(int64_t minute);
