#include "framework/dates.h"

namespace {
constexpr int kFixed[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
}

int FixedDaysInMonth(int64_t month) {
    if (month < 1 || month > 12) return 0;
    return kFixed[month];
}

int DaysInMonth(int64_t month, int64_t year) {
    if (month == 2) return IsLeapYear(year) ? 29 : 28;
    return FixedDaysInMonth(month);
}

int DayOfYear(int64_t day, int64_t month, int64_t year) {
    int n = static_cast<int>(day);
    for (int64_t m = 1; m < month && m <= 12; ++m) n += DaysInMonth(m, year);
    return n;
}

bool IsCalendarDate(const ModelDate& d) {
    return d.year >= -kCalendarYearLimit && d.year <= kCalendarYearLimit && d.month >= 1 && d.month <= 12 &&
           d.day >= 1 && d.day <= DaysInMonth(d.month, d.year) && d.hour >= 0 && d.hour <= 24 && d.minute >= 0 &&
           d.minute <= 59;
}

ModelDate WithoutHour24(const ModelDate& d) {
    // counted on the calendar, not through the minute count: a date read from a file may carry any year
    if (d.hour != 24 || !IsCalendarDate(d)) return d;
    ModelDate n = NextDay(d);
    n.hour = 0;
    return n;
}

ModelDate NextDay(ModelDate d) {
    if (++d.day > DaysInMonth(d.month, d.year)) {
        d.day = 1;
        if (++d.month > 12) {
            d.month = 1;
            ++d.year;
        }
    }
    return d;
}

bool SameMoment(const ModelDate& a, const ModelDate& b) {
    const ModelDate x = WithoutHour24(a), y = WithoutHour24(b);
    return x.minute == y.minute && x.hour == y.hour && x.day == y.day && x.month == y.month && x.year == y.year;
}

int64_t AbsoluteMinute(const ModelDate& d) {
    // days from the civil date (proleptic Gregorian), counted from 1 March so that leap days come last
    const int64_t y = d.year - (d.month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = (d.month + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468;
    return days * 1440 + d.hour * 60 + d.minute;
}

ModelDate DateOfAbsoluteMinute(int64_t minute) {
    // the inverse of the count above: days and the minute of the day, then the civil date from 1 March
    const int64_t days = (minute >= 0 ? minute : minute - 1439) / 1440;
    const int64_t minuteOfDay = minute - days * 1440;
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    ModelDate d;
    d.day = doy - (153 * mp + 2) / 5 + 1;
    d.month = mp < 10 ? mp + 3 : mp - 9;
    d.year = yoe + era * 400 + (d.month <= 2 ? 1 : 0);
    d.hour = minuteOfDay / 60;
    d.minute = minuteOfDay % 60;
    return d;
}
