// Calendar helpers: Gregorian leap years and month lengths per year.
#include "framework/dates.h"

#include <gtest/gtest.h>

TEST(Dates, LeapYearsAndFebruary) {
    struct Case {
        int64_t year;
        bool leap;
    } cases[] = {{1900, false}, {1996, true}, {2000, true}, {2003, false}, {2004, true}, {2100, false}, {2400, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
        EXPECT_EQ(DaysInMonth(2, c.year), c.leap ? 29 : 28) << c.year;
        EXPECT_EQ(DayOfYear(31, 12, c.year), c.leap ? 366 : 365) << c.year;
        EXPECT_EQ(DayOfYear(1, 3, c.year), c.leap ? 61 : 60) << c.year;
    }
}

TEST(Dates, MonthLengths) {
    const int lengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int m = 1; m <= 12; ++m) {
        EXPECT_EQ(FixedDaysInMonth(m), lengths[m]) << m;  // dates without a year
        if (m != 2) {
            EXPECT_EQ(DaysInMonth(m, 2000), lengths[m]) << m;
        }
    }
    for (int m : {0, 13, -1}) {
        EXPECT_EQ(DaysInMonth(m, 2000), 0) << m;
        EXPECT_EQ(FixedDaysInMonth(m), 0) << m;
    }
    EXPECT_EQ(DayOfYear(1, 1, 2001), 1);
}

TEST(Dates, KeyOrdersDates) {
    const ModelDate earlier{59, 23, 31, 12, 1999}, later{0, 0, 1, 1, 2000};
    EXPECT_LT(DateKey(earlier), DateKey(later));
    EXPECT_LT(DateKey(2000, 1, 31, 23, 59), DateKey(2000, 2, 1, 0, 0));
    EXPECT_EQ(DateKey(2000, 2, 3, 4, 5), 2000 * 535680LL + 2 * 44640 + 3 * 1440 + 4 * 60 + 5);
}

TEST(Dates, CalendarDatesAndTheirMinutes) {
    struct Case {
        ModelDate d;  // minute, hour, day, month, year
        bool calendar;
    } cases[] = {
        {{0, 0, 29, 2, 2020}, true},  {{0, 0, 29, 2, 2021}, false}, {{0, 0, 29, 2, 1900}, false},
        {{0, 24, 31, 12, 2020}, true}, {{0, 25, 1, 1, 2020}, false}, {{60, 1, 1, 1, 2020}, false},
        {{-1, 1, 1, 1, 2020}, false}, {{0, 0, 0, 1, 2020}, false},  {{0, 0, 1, 13, 2020}, false},
        {{0, 0, 31, 4, 2020}, false}, {{0, -1, 1, 1, 2020}, false}, {{59, 23, 30, 4, 2020}, true},
        // years from a damaged file: beyond them the minute count would overflow
        {{0, 0, 1, 1, kCalendarYearLimit}, true}, {{0, 0, 1, 1, -kCalendarYearLimit}, true},
        {{0, 0, 1, 1, kCalendarYearLimit + 1}, false}, {{0, 24, 31, 12, INT64_MAX}, false},
        {{0, 0, 1, 1, INT64_MIN}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsCalendarDate(c.d), c.calendar) << c.d.year << "-" << c.d.month << "-" << c.d.day << " " << c.d.hour
                                                   << ":" << c.d.minute;
    EXPECT_EQ(AbsoluteMinute({0, 0, 1, 1, 1970}), 0);
    EXPECT_EQ(AbsoluteMinute({0, 0, 1, 3, 2020}) - AbsoluteMinute({0, 0, 28, 2, 2020}), 2 * 1440);  // leap day
    EXPECT_EQ(AbsoluteMinute({0, 0, 1, 3, 2021}) - AbsoluteMinute({0, 0, 28, 2, 2021}), 1440);
    EXPECT_EQ(AbsoluteMinute({0, 24, 31, 12, 2019}), AbsoluteMinute({0, 0, 1, 1, 2020}));  // hour 24 closes the day
    EXPECT_EQ(AbsoluteMinute({0, 0, 1, 1, 2001}) - AbsoluteMinute({0, 0, 1, 1, 2000}), 366 * 1440);
    EXPECT_EQ(AbsoluteMinute({0, 0, 1, 1, 1969}), -365 * 1440);
}

// Hour 24 of a day is 0 h of the next: the starts of the inputs are searched by the moment.
TEST(Dates, HourTwentyFourIsTheNextDaysFirstMoment) {
    struct Case {
        ModelDate a, b;  // minute, hour, day, month, year
        bool same;
    } cases[] = {
        {{0, 24, 1, 1, 2020}, {0, 0, 2, 1, 2020}, true},
        {{0, 0, 2, 1, 2020}, {0, 24, 1, 1, 2020}, true},
        {{0, 24, 30, 4, 2020}, {0, 0, 1, 5, 2020}, true},    // a month of 30 days
        {{0, 24, 28, 2, 2020}, {0, 0, 29, 2, 2020}, true},   // leap year
        {{0, 24, 28, 2, 2021}, {0, 0, 1, 3, 2021}, true},
        {{0, 24, 31, 12, 2020}, {0, 0, 1, 1, 2021}, true},
        {{0, 24, 1, 1, 2020}, {0, 24, 1, 1, 2020}, true},
        {{0, 24, 1, 1, 2020}, {0, 0, 1, 1, 2020}, false},
        {{30, 24, 1, 1, 2020}, {30, 0, 2, 1, 2020}, true},
        {{0, 23, 1, 1, 2020}, {0, 0, 2, 1, 2020}, false},
        {{0, 24, 28, 2, 2020}, {0, 0, 1, 3, 2020}, false},
        // no calendar dates (a station row of a damaged file) stay as they are, whatever their year
        {{0, 24, 31, 12, INT64_MAX}, {0, 0, 1, 1, INT64_MIN}, false},
        {{0, 24, 31, 12, INT64_MAX}, {0, 24, 31, 12, INT64_MAX}, true},
        {{0, 24, 32, 1, 2020}, {0, 0, 2, 2, 2020}, false},
        {{0, 24, 31, 12, kCalendarYearLimit}, {0, 0, 1, 1, kCalendarYearLimit + 1}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameMoment(c.a, c.b), c.same) << c.a.year << "-" << c.a.month << "-" << c.a.day << " " << c.a.hour
                                                << " / " << c.b.year << "-" << c.b.month << "-" << c.b.day << " "
                                                << c.b.hour;
    const ModelDate plain{15, 7, 3, 4, 2020};
    const ModelDate n = WithoutHour24(plain);
    EXPECT_TRUE(n.minute == 15 && n.hour == 7 && n.day == 3 && n.month == 4 && n.year == 2020);
}

TEST(Dates, MinutesBackToTheirDates) {
    // across leap days, century years, the epoch and before it
    const ModelDate dates[] = {{0, 0, 1, 1, 1970},  {59, 23, 31, 12, 1969}, {7, 7, 2, 1, 2020},
                               {0, 12, 29, 2, 2020}, {0, 0, 1, 3, 2100},     {30, 23, 29, 2, 2000},
                               {0, 0, 1, 1, 1600},   {15, 6, 31, 12, 2399}};
    for (const ModelDate& d : dates) {
        const ModelDate back = DateOfAbsoluteMinute(AbsoluteMinute(d));
        EXPECT_EQ(DateKey(back), DateKey(d)) << d.year << "-" << d.month << "-" << d.day << " " << d.hour << ":"
                                             << d.minute;
    }
    // hour 24 comes back as 00 h of the next day
    const ModelDate next = DateOfAbsoluteMinute(AbsoluteMinute({0, 24, 28, 2, 2021}));
    EXPECT_EQ(DateKey(next), DateKey(2021, 3, 1, 0, 0));
}
