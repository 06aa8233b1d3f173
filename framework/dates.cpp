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
