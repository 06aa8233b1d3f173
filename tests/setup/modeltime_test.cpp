/*
 * Each test builds the text of a control file with a [model_time] section, has ReadModelTime read
 * it and checks the dates, the log entries or the error code that come out. The section has two
 * forms, bare values in a fixed order or key = value lines, and Output.TimeStep decides which one
 * is read, so it is set before reading. The control file also has to be opened first. Short years
 * and months or days out of range are corrected and reported at level 2, while missing, unreadable
 * or impossible values end in a model error with an entry at level 0.
 */
#include <gtest/gtest.h>

#include "tests/setup/setupharness.h"

using setuptest::Fixture;

namespace {

// Brace lists in the tables below depend on this field order, smallest unit first: {0, 24, 31, 12,
// 99} is 31.12.99 at 24:00. Swapping fields would compile and silently change the cases.
struct Date {
    int64_t minute, hour, day, month, year;
};

bool Same(const ModelDate& d, const Date& e) {
    return d.minute == e.minute && d.hour == e.hour && d.day == e.day && d.month == e.month && d.year == e.year;
}

// Builds the positional form: hour, day, month and year of the start, then of the end, one per
// line. It has no place for minutes, so those of both arguments are dropped and the expected dates
// must have minute 0. The words after the first value check that text behind a number is ignored.
std::string Legacy(const Date& s, const Date& e) {
    auto n = [](int64_t v) { return std::to_string(v); };
    return "[model_time]\n" + n(s.hour) + " start hour\n" + n(s.day) + "\n" + n(s.month) + "\n" + n(s.year) + "\n" +
           n(e.hour) + "\n" + n(e.day) + "\n" + n(e.month) + "\n" + n(e.year) + "\n";
}

// Builds the key = value form with all ten keys, minutes included. The empty line at the end
// closes the section; keys after such a line would no longer count.
std::string Keyed(const Date& s, const Date& e) {
    auto n = [](int64_t v) { return std::to_string(v); };
    return "[model_time]\nstartminute = " + n(s.minute) + "\nstarthour = " + n(s.hour) + "\nstartday = " + n(s.day) +
           "\nstartmonth = " + n(s.month) + "\nstartyear = " + n(s.year) + "\nendminute = " + n(e.minute) +
           "\nendhour = " + n(e.hour) + "\nendday = " + n(e.day) + "\nendmonth = " + n(e.month) +
           "\nendyear = " + n(e.year) + "\n\n";
}

}  // namespace

TEST(ModelTime, Normalisation) {
    struct Case {
        const char* what;
        Date start, end;
        Date wantStart, wantEnd;
        // Length of February expected after reading, which follows the end year: a run from 2004
        // to 2005 leaves 28, one from 2005 to 2008 leaves 29.
        int february;
    } cases[] = {
        {"two-digit years", {0, 0, 1, 1, 85}, {0, 24, 31, 12, 99}, {0, 0, 1, 1, 1985}, {0, 24, 31, 12, 1999}, 28},
        {"three-digit and four-digit years",
         {0, 1, 1, 1, 1000},
         {0, 1, 1, 1, 999},
         {0, 1, 1, 1, 1000},
         {0, 1, 1, 1, 2899},
         28},
        {"months out of range", {0, 1, 1, 0, 2001}, {0, 1, 1, 13, 2001}, {0, 1, 1, 1, 2001}, {0, 1, 1, 12, 2001}, 28},
        {"day beyond the month", {0, 1, 31, 4, 2001}, {0, 1, 0, 5, 2001}, {0, 1, 30, 4, 2001}, {0, 1, 1, 5, 2001}, 28},
        {"29 February of a leap year",
         {0, 1, 1, 1, 2000},
         {0, 1, 29, 2, 2000},
         {0, 1, 1, 1, 2000},
         {0, 1, 29, 2, 2000},
         29},
        {"1900 is no leap year", {0, 1, 1, 1, 1900}, {0, 1, 29, 2, 1900}, {0, 1, 1, 1, 1900}, {0, 1, 28, 2, 1900}, 28},
        {"the start day follows the start year",
         {0, 1, 29, 2, 2004},
         {0, 1, 1, 1, 2005},
         {0, 1, 29, 2, 2004},
         {0, 1, 1, 1, 2005},
         28},
        {"the end day follows the end year",
         {0, 1, 29, 2, 2005},
         {0, 1, 1, 1, 2008},
         {0, 1, 28, 2, 2005},
         {0, 1, 1, 1, 2008},
         29},
        // the end stays at hour 24 (it ends at 0 h of the next day by its key); the start begins there
        {"hour 24", {0, 24, 1, 1, 1984}, {0, 24, 2, 1, 1984}, {0, 0, 2, 1, 1984}, {0, 24, 2, 1, 1984}, 29},
        {"start at hour 24 of a month's last day",
         {0, 24, 31, 1, 1984},
         {0, 1, 1, 3, 1984},
         {0, 0, 1, 2, 1984},
         {0, 1, 1, 3, 1984},
         29},
        {"start at hour 24 of 28 February of a leap year",
         {0, 24, 28, 2, 1984},
         {0, 1, 1, 3, 1984},
         {0, 0, 29, 2, 1984},
         {0, 1, 1, 3, 1984},
         29},
        {"start at hour 24 of a day beyond the month",
         {0, 24, 31, 4, 1985},
         {0, 1, 1, 6, 1985},
         {0, 0, 1, 5, 1985},
         {0, 1, 1, 6, 1985},
         28},
        {"start at hour 24 of the year's last day",
         {0, 24, 31, 12, 1984},
         {0, 1, 1, 1, 1985},
         {0, 0, 1, 1, 1985},
         {0, 1, 1, 1, 1985},
         28},
    };
    for (const auto& c : cases) {
        // The trace names the form as well as the case, because the same dates are read twice.
        for (int keyed = 0; keyed <= 1; ++keyed) {
            SCOPED_TRACE(std::string(c.what) + (keyed ? " (keys)" : " (legacy)"));
            Date start = c.start, end = c.end, ws = c.wantStart, we = c.wantEnd;
            // Input and expectation are copied so that minutes can be added for the keyed form
            // alone. They must come through unchanged even where the start moves to the next day:
            // 24:15 on 1.1.1984 is expected as 0:15 on 2.1.1984.
            if (keyed) {
                start.minute = ws.minute = 15;
                end.minute = we.minute = 45;
            }
            Fixture f(keyed ? Keyed(start, end) : Legacy(start, end));
            // A timestep of 60 selects the key lines and 0 the positional form; a text in the
            // other form would not be read as intended.
            f.ini.Output.TimeStep = keyed ? 60 : 0;
            f.ini.OpenControl();
            f.ini.ReadModelTime();
            EXPECT_TRUE(Same(f.ini.GetStartDate(), ws))
                << f.ini.GetStartDate().day << "." << f.ini.GetStartDate().month << "." << f.ini.GetStartDate().year;
            EXPECT_TRUE(Same(f.ini.EndDate, we))
                << f.ini.EndDate.day << "." << f.ini.EndDate.month << "." << f.ini.EndDate.year;
            EXPECT_EQ(f.ini.MonthLength[2], c.february);
        }
    }
}

// A correction must leave a level 2 entry with the old and the new value, and a value that was
// fine must leave none. In the first text only 85 is widened, so nothing may mention the end year.
// In the second, the end month 4 is valid and just its day 31 is cut to 30.
TEST(ModelTime, WidenedYearsAreReported) {
    Fixture f(Legacy({0, 0, 1, 1, 85}, {0, 0, 1, 1, 2000}));
    f.ini.OpenControl();
    f.ini.ReadModelTime();
    EXPECT_TRUE(f.HasEntry(2, "start year 85 in [model_time] taken as 1985"));
    EXPECT_FALSE(f.HasEntry(2, "end year"));
    // months and days outside their range are taken as the nearest, and said so
    Fixture g(Legacy({0, 0, 0, 13, 2000}, {0, 0, 31, 4, 2001}));
    g.ini.OpenControl();
    g.ini.ReadModelTime();
    EXPECT_TRUE(g.HasEntry(2, "start month 13 in [model_time] taken as 12"));
    EXPECT_TRUE(g.HasEntry(2, "start day 0 in [model_time] taken as 1"));
    EXPECT_TRUE(g.HasEntry(2, "end day 31 in [model_time] taken as 30"));
    EXPECT_FALSE(g.HasEntry(2, "end month"));
}

// The reader has to find keys by name and not by place, and accept a whole number in any decimal
// notation: 2.0e3 is the year 2000 and +1 the hour 1. The second case has no empty line after the
// last key, so the end of the file must close the section too.
TEST(ModelTime, KeyLinesInAnyShape) {
    struct Case {
        std::string section;
        Date start, end;
    } cases[] = {
        // any order, blanks around '=', other text on the line, several keys on a line
        {"endyear=2001 endmonth = 2\nendday =3 endhour = 4 endminute = 5 (the end)\n"
         "startyear = 2000; startmonth = 6\n   startday = 7\nstarthour = 8\nstartminute = 9\n\n",
         {9, 8, 7, 6, 2000},
         {5, 4, 3, 2, 2001}},
        // a key given twice: the later line wins
        {"startminute = 0\nstarthour = 1\nstartday = 1\nstartmonth = 1\nstartyear = 2000\nendminute = 0\n"
         "endhour = 1\nendday = 1\nendmonth = 1\nendyear = 2000\nendyear = 2002\n",
         {0, 1, 1, 1, 2000},
         {0, 1, 1, 1, 2002}},
        // whole numbers however written
        {"startminute = 0.0\nstarthour = +1\nstartday = 1e0\nstartmonth = 1.0\nstartyear = 2.0e3; endminute = 30\n"
         "endhour = 1\nendday = 2\nendmonth = 1\nendyear = 2000.0\n\n",
         {0, 1, 1, 1, 2000},
         {30, 1, 2, 1, 2000}},
    };
    for (const auto& c : cases) {
        Fixture f("[model_time]\n" + c.section);
        f.ini.Output.TimeStep = 60;
        f.ini.OpenControl();
        f.ini.ReadModelTime();
        EXPECT_TRUE(Same(f.ini.GetStartDate(), c.start)) << c.section;
        EXPECT_TRUE(Same(f.ini.EndDate, c.end)) << c.section;
    }
}

TEST(ModelTime, Failures) {
    // Nine of the ten keys, with endyear left out, so that each case can supply it wrongly, in the
    // wrong place or not at all.
    const std::string all =
        "startminute = 0\nstarthour = 1\nstartday = 1\nstartmonth = 1\nstartyear = 2000\nendminute = 0\n"
        "endhour = 1\nendday = 1\nendmonth = 1\n";
    struct Case {
        std::string text;
        // Selects the form to be read, which need not match the text: one case gives key lines
        // with timestep 0 and expects to be told about the mismatch.
        int timestep;
        // 1301 is expected where a key is not found within its section, 17 for the other failures,
        // such as a bad number, a value outside its range or an end before the start.
        int code;
        // Part of the entry is enough. Some texts appear twice in the table so that the place and
        // the reason of one error are checked separately.
        std::string message;
    } cases[] = {
        {"[other]\n", 0, 17, "error in control file, [model_time]; (EOF)not found!"},
        {"[model_time]\n0\n1\n1\n2000\n0\nlast\n", 0, 17, "endday: \"last\" is not read: it is not a number"},
        // key lines while "[output_interval]" has no timestep: the legacy reader meets a key, and says
        // which form the timestep selects
        {"[model_time]\n" + all + "endyear = 2000\n", 0, 17,
         "\"startminute = 0\" is a key = value line, but timestep = 0 of [output_interval] (or no timestep there) "
         "selects the positional form of [model_time]"},
        {"[model_time]\n" + all + "\n", 60, 1301,
         "one or more values of start and end time couldn't be read in section [[model_time]]"},
        // an empty line ends the section before the last key
        {"# the period\n[model_time]\n" + all + "$set $end = 2000\n\nendyear = $end\n", 60, 1301, "endyear = $endyear"},
        // only whole keys count
        {"[model_time]\n" + all + "my_endyear = 2000\n", 60, 1301, "startminute = $startminute"},
        {"[model_time]\n" + all + "[next]\nendyear = 2000\n", 60, 1301, "(or, of course, by using the actual"},
        {"[model_time]\n" + all + "endyear = twothousand\n", 60, 17, "section [model_time], line 11 of "},
        {"[model_time]\n" + all + "endyear = twothousand\n", 60, 17, "endyear: \"twothousand\" is not read: it is not a number"},
        {"[model_time]\n" + all + "endyear = 2000.5\n", 60, 17,
         "endyear: \"2000.5\" is not read: it is not a whole number; a whole number is written in decimal digits as a "
         "word of its own, such as 10, +10, 10.0 or 1e1"},
        {"[model_time]\n" + all + "endyear = 0x7D0\n", 60, 17, "endyear: \"0x7D0\" is not read: it is written in hexadecimal"},
        {"[model_time]\n0\n1\n1\n2e3\n0\n1.5\n", 0, 17, "endday: \"1.5\" is not read: it is not a whole number"},
        // an end before the start would run one silent step
        {Legacy({0, 1, 1, 1, 2000}, {0, 0, 1, 1, 2000}), 0, 17,
         "error in control file, [model_time]: the end date 1.1.2000 0:00 is before the start date 1.1.2000 1:00"},
        {Keyed({30, 1, 1, 1, 2000}, {29, 1, 1, 1, 2000}), 60, 17, "the end date 1.1.2000 1:29 is before"},
        {Keyed({0, 0, 1, 1, 2001}, {0, 23, 31, 12, 2000}), 60, 17, "[model_time]: the end date 31.12.2000 23:00"},
        // a time of day that is none: no data row carries it, and the run ended looking for it
        {Keyed({0, 25, 1, 1, 2020}, {0, 23, 2, 1, 2020}), 60, 17,
         "error in control file, section [model_time], line 3 of "},
        {Keyed({0, 25, 1, 1, 2020}, {0, 23, 2, 1, 2020}), 60, 17, "starthour = 25 is outside its range [0, 24]"},
        {Legacy({0, 25, 1, 1, 2020}, {0, 23, 2, 1, 2020}), 0, 17, "starthour = 25 is outside its range [0, 24]"},
        {Keyed({0, 0, 1, 1, 2020}, {0, -1, 2, 1, 2020}), 60, 17, "endhour = -1 is outside its range [0, 24]"},
        {Keyed({60, 0, 1, 1, 2020}, {0, 23, 2, 1, 2020}), 60, 17, "startminute = 60 is outside its range [0, 59]"},
        {Keyed({0, 0, 1, 1, 2020}, {-15, 23, 2, 1, 2020}), 60, 17, "endminute = -15 is outside its range [0, 59]"},
        // a year whose date no minute count holds
        {Keyed({0, 0, 1, 1, 60888888888888888}, {0, 0, 1, 1, 60888888888888889}), 60, 17,
         "startyear = 6.088888889e+16 is outside its range [-1000000000, 1000000000]"},
        {Legacy({0, 0, 1, 1, 2020}, {0, 0, 1, 1, -2000000000}), 0, 17, "endyear = -2000000000 is outside its range"},
    };
    for (const auto& c : cases) {
        Fixture f(c.text);
        f.ini.Output.TimeStep = c.timestep;
        // One case writes endyear = $end, yet the entry checked below quotes endyear = 2000, so
        // the variable has to be replaced before the section is read.
        f.ini.OpenPreprocessed();
        EXPECT_MODEL_ERROR(f.ini.ReadModelTime(), c.code);
        EXPECT_TRUE(f.HasEntry(0, c.message)) << c.text << "\n---\n" << f.Console();
        // the key below the empty line is told before the section is refused for it, both by their lines
        // of the file as written
        const bool belowEmpty = c.text.find("\n\nendyear") != std::string::npos;
        EXPECT_EQ(f.HasEntry(2, "line 14 of " + f.controlFile + ": \"endyear = 2000\" is not read: the key lines of "
                                "the section end at its empty line 13"),
                  belowEmpty)
            << f.Console();
    }
}
