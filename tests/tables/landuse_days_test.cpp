// Land-use parameters by day: the day of the year against the C library, values by date on every
// day of a leap and a common year against an independent piecewise-linear evaluation, monthly
// resistances, per-cell fix days, the balance vegetation period, the n-factor and the failures.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>

#include "tests/tables/table_fixture.h"

using tabletest::TableTest;

namespace {

// Wraps keys in an entry with code 7, the code the failure messages quote later. RootDist,
// TReduWet and HReduDry are fixed here, so a test writes just the lists and settings it is about.
LanduseTableEntry Braced(diagnostics_stream* ds, const std::string& word, const std::string& keys) {
    LanduseTableEntry e;
    e.ParseBracedEntry(ds, "7 crop { method = " + word + "; RootDist = 1; TReduWet = .9; HReduDry = 3; " + keys + " }",
                       word);
    return e;
}

// The twelve resistances are 10 times the month number, so a monthly expectation can be written as
// 10 * m. Albedo is a single number, while LAI, Z0, VCF and RootDepth have one value for each of
// the four fix days.
LanduseTableEntry Positional(diagnostics_stream* ds) {
    LanduseTableEntry e;
    // albedo, rsc Jan..Dec, days 60 120 250 300, LAI, Z0, VCF, RootDepth, RootDist, HReduDry
    e.ParsePositionalEntry(ds,
                           "3 grass 0.2 10 20 30 40 50 60 70 80 90 100 110 120 60 120 250 300 1 3 4 2 0.02 0.05 "
                           "0.06 0.03 0.5 0.9 0.8 0.6 0.2 0.4 0.5 0.3 1.5 4.5",
                           2);
    return e;
}

// Every day from 1 January of first to 31 December of last: (day, month, year, day of year) as the
// C library counts them.
template <typename F> void ForEveryDay(int first, int last, F f) {
    std::tm tm{};
    tm.tm_year = first - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    // timegm and gmtime_r both work in UTC, so steps of 86400 seconds from noon land on noon of
    // each following date, with no daylight saving shift.
    tm.tm_hour = 12;
    for (time_t t = timegm(&tm);; t += 86400) {
        std::tm g{};
        gmtime_r(&t, &g);
        // The loop has no other end condition. The year is tested after conversion, so 31 December
        // of last is still passed to f.
        if (g.tm_year + 1900 > last) break;
        // tm_mon and tm_yday count from 0, hence the + 1 on both; tm_mday already counts from 1.
        f(g.tm_mday, g.tm_mon + 1, g.tm_year + 1900, g.tm_yday + 1);
    }
}

// An independent evaluation: knots (day, value) of one year, sorted; days after the last knot lie
// on the line from (first knot + 366) onwards, as the table's wrap-around element says.
struct Knots {
    // These vectors count from 0 while the entry's vectors count from 1, so knot i stands for fix
    // point i + 1.
    std::vector<double> x, y;
    double wrapX0 = 0, wrapY0 = 0;  // the wrap-around element (day - 366 of the last table day)
    int holdAfter = -1;             // index of the knot after which the value holds (dynamic start open)
    int holdBefore = -1;            // index of the knot up to which the value of the knot before holds

    // The order of the tests matters: an open start must be caught before the wrap-around branch,
    // which would otherwise take the days after the last remaining knot. lower_bound finds the
    // first knot not before d, so a day on a knot yields that knot's value. With knots 1, 150,
    // 150, 366, day 150 gives the second value and day 151 already starts from the third, which
    // makes a step.
    double At(double d) const {
        if (holdAfter >= 0 && d > x[static_cast<std::size_t>(holdAfter)]) return y[static_cast<std::size_t>(holdAfter)];
        if (d > x.back()) return Line(wrapX0 + 366, wrapY0, x[0] + 366, y[0], d);
        const auto it = std::lower_bound(x.begin(), x.end(), d);
        const std::size_t k = static_cast<std::size_t>(it - x.begin());
        if (k == 0) return Line(wrapX0, wrapY0, x[0], y[0], d);
        // This covers the day of the knot itself too: with knots on days 60 and 121 and holdBefore
        // = 1, days 61 to 121 return the value of day 60.
        if (static_cast<int>(k) == holdBefore) return y[k - 1];
        return Line(x[k - 1], y[k - 1], x[k], y[k], d);
    }
    static double Line(double x1, double y1, double x2, double y2, double x) {
        // Two points on the same day would otherwise divide by zero.
        if (x1 == x2) return y1;
        return y1 + (y2 - y1) * (x - x1) / (x2 - x1);
    }
};

}  // namespace

TEST(LanduseDays, JulianDayAgainstCLibraryEveryDay1900To2100) {
    // An entry that has parsed nothing is enough, since the day count needs no table.
    LanduseTableEntry e;
    int checked = 0;
    ForEveryDay(1900, 2100, [&](int d, int m, int y, int yday) {
        // A failing ASSERT returns from the lambda only, before the counter is raised, so the
        // total below would then fall short as well.
        ASSERT_EQ(e.JulianDay(d, m, y), yday) << d << "." << m << "." << y;
        ++checked;
    });
    // 201 years of 365 days make 73365, plus the 49 leap days from 1904 to 2096; 1900 and 2100
    // have none.
    EXPECT_EQ(checked, 73414);
    // the entry's month table keeps its fixed February
    EXPECT_EQ(e.MonthDays[2], 28);
    struct Case {
        int year, march1;
    };
    // 1 March is day 31 + 29 + 1 = 61 in a leap year and 60 otherwise. 2000 is divisible by 400
    // and keeps its leap day, while 1900 and 2100 lose it.
    for (Case c : {Case{2000, 61}, Case{2004, 61}, Case{2001, 60}, Case{2100, 60}, Case{1900, 60}})
        EXPECT_EQ(e.JulianDay(1, 3, c.year), c.march1) << c.year;
}

TEST_F(TableTest, ValuesByDateEveryDayOfLeapAndCommonYear) {
    struct Case {
        std::string word, keys;
        double phenoStart;  // grid value; -2 = no grid attached
    };
    // The cases differ in how days are covered. The first leaves both year ends to the
    // wrap-around, the second runs from day 1 to 366 with a step on day 150, and the two phenology
    // cases share one table but differ in the grid value: -1 leaves the start open, 121.7 sets it.
    const std::vector<Case> cases = {
        {"VariableDayCount",
         "JulDays = 30 100 180 250 330; Albedo = .1 .2 .3 .2 .15; rsc = 80 60 40 60 80; LAI = 1 3 5 4 2; "
         "Z0 = .02 .1 .3 .2 .05; VCF = .3 .6 .9 .7 .4; RootDepth = .2 .5 .9 .6 .3; AltDep = .02 .015 0 -.01 -.02; "
         "rs_interception = 10 20 30 40 50; rs_evaporation = 100 200 300 200 100; SR_StemDiameter = 1 2 3 4 5; "
         "SR_ResidCovrg = .5 .4 .3 .2 .1;",
         -2},
        {"VariableDayCount",
         "JulDays = 1 150 150 366; Albedo = .1 .2 .4 .3; rsc = 1 2 3 4; LAI = 0 4 6 1; Z0 = 1 2 3 4; VCF = 0 .5 1 .2; "
         "RootDepth = .1 .2 .3 .4; AltDep = 0 0 0 0;",
         -2},
        {"DynamicPhenology_1",
         "JulDays = 60 -1 30 300; Albedo = .1 .2 .3 .25; rsc = 1 2 3 4; LAI = .5 1 5 2; Z0 = 1 2 3 4; "
         "VCF = .1 .2 .9 .4; RootDepth = .1 .2 .8 .3; AltDep = .01 0 0 -.02; F* = 50; DP1_t1_dorm = 10; "
         "DP1_T_Bf = 0; JDReset_TStart = 300; maxStartJDforDP1 = 200;",
         -1},
        {"DynamicPhenology_1",
         "JulDays = 60 -1 30 300; Albedo = .1 .2 .3 .25; rsc = 1 2 3 4; LAI = .5 1 5 2; Z0 = 1 2 3 4; "
         "VCF = .1 .2 .9 .4; RootDepth = .1 .2 .8 .3; AltDep = .01 0 0 -.02; F* = 50; DP1_t1_dorm = 10; "
         "DP1_T_Bf = 0; JDReset_TStart = 300; maxStartJDforDP1 = 200;",
         121.7},
        {"", "", -2},  // one-line entry: AltDep +-0.025, monthly resistances (tested on their own)
    };
    // The SR_ keys are set in the first case only. For the others the expected values come from
    // whatever the entry holds after parsing, because the knots are filled from its own vectors.
    const LanduseParameter params[] = {LanduseParameter::Albedo,       LanduseParameter::Rsc,
                                       LanduseParameter::LAI,          LanduseParameter::Z0,
                                       LanduseParameter::VCF,          LanduseParameter::RootDepth,
                                       LanduseParameter::StemDiameter, LanduseParameter::ResidCovrg};
    for (const Case& c : cases) {
        LanduseTableEntry e = c.word.empty() ? Positional(Ds()) : Braced(Ds(), c.word, c.keys);
        // Layers, rows and columns are addressed from 1, so slot 0 of each level is a dummy and
        // the single cell sits at [1][1][1].
        double cell[2] = {0, c.phenoStart};
        double* row[2] = {nullptr, cell};
        double** grid = row;
        double** layers[2] = {nullptr, grid};
        if (c.phenoStart != -2) e.SetPhenoStart(layers);
        const int n = e.GetCount();
        // 400 m is the reference altitude with no shift. At 2400 m the first case has its knots on
        // days 70, 130, 180, 230 and 290, still ascending as the search in At requires.
        for (double altitude : {400.0, 900.0, 1400.0, 2400.0}) {
            Knots k;
            // The cast drops the fraction of the shift toward zero before it is added, so a shift
            // of -2.9 days counts as -2.
            for (int i = 1; i <= n; ++i)
                k.x.push_back(e.JulDays[i] + static_cast<long>((altitude - 400) * e.AltDep[i]));
            const int dyn = e.GetDynamicFixPoint();
            if (c.phenoStart != -2 && dyn >= 1) {
                // The start day loses its fraction as well: 121.7 becomes day 121.
                const int s = static_cast<int>(c.phenoStart);
                // dyn counts from 1, so dyn - 1 is the knot of the dynamic fix point. This
                // assignment replaces the altitude-shifted value, so the start day gets no
                // altitude correction.
                k.x[dyn - 1] = s;
                // The table value after the dynamic fix point is an offset, not a date: a start on
                // day 121 and an entry of 30 put this knot on day 151.
                k.x[dyn] = s + e.JulDays[dyn + 1];
                if (s < 0) {
                    // With no start yet, the knots from the dynamic one on are cut off and the
                    // value of the last knot before it holds to the end of the year. For the table
                    // 60 -1 30 300 that leaves day 60 alone.
                    k.holdAfter = dyn - 2;
                    k.x.resize(static_cast<std::size_t>(dyn - 1));
                } else {
                    // Until the start day the previous value holds instead of sloping toward the
                    // next one; interpolation begins after it.
                    k.holdBefore = dyn - 1;
                }
            }
            // The wrap-around day comes from the uncorrected table day: a last day of 330 gives
            // -36 at every altitude, even where the last knot itself has moved.
            k.wrapX0 = e.JulDays[n] - 366;
            for (LanduseParameter p : params) {
                // The one-line entry takes this resistance from monthly values, which these knots
                // cannot describe.
                if (c.word.empty() && p == LanduseParameter::Rsc) continue;
                const std::vector<double>* P = p == LanduseParameter::Albedo   ? &e.Albedo
                                               : p == LanduseParameter::Rsc    ? &e.rsc
                                               : p == LanduseParameter::LAI    ? &e.LAI
                                               : p == LanduseParameter::Z0     ? &e.Z0
                                               : p == LanduseParameter::VCF    ? &e.VCF
                                               : p == LanduseParameter::RootDepth ? &e.RootDepth
                                               : p == LanduseParameter::StemDiameter ? &e.SR_StemDiameter
                                                                                     : &e.SR_ResidCovrg;
                // Element 0 of the parameter belongs to the wrap-around and is skipped. The length
                // follows k.x, which is shorter than the table when the start is open.
                k.y.assign(P->begin() + 1, P->begin() + 1 + static_cast<long>(k.x.size()));
                k.wrapY0 = (*P)[0];
                // One leap and one common year, so day 366 is checked as well as a year that ends
                // on day 365.
                ForEveryDay(2000, 2001, [&](int d, int m, int y, int yday) {
                    LanduseDayFault f;
                    const double v = e.ValueAtDate(p, d, m, y, 1, altitude, 1, 1, f);
                    ASSERT_FALSE(f);
                    ASSERT_NEAR(v, k.At(yday), 1e-12)
                        << c.word << " start " << c.phenoStart << " altitude " << altitude << " parameter "
                        << static_cast<int>(p) << " " << d << "." << m << "." << y;
                });
            }
        }
    }
}

TEST_F(TableTest, ByDayEdgeCases) {
    LanduseTableEntry e = Braced(Ds(), "VariableDayCount",
                                 "JulDays = 1 100 200 366; Albedo = .1 .2 .3 .4; rsc = 10 20 30 40; LAI = 1 2 3 4; "
                                 "Z0 = 1 2 3 4; VCF = .1 .2 .3 .4; RootDepth = 1 2 3 4; AltDep = .025 -.025 -.0029 0;");
    // altitude 400: the table days
    EXPECT_DOUBLE_EQ(e.GetRscAtJulianDay(Ds(), 1, 1, 1, 1, 400), 10);
    EXPECT_DOUBLE_EQ(e.GetRscAtJulianDay(Ds(), 100, 1, 1, 1, 400), 20);
    EXPECT_DOUBLE_EQ(e.GetRscAtJulianDay(Ds(), 366, 1, 1, 1, 400), 40);
    // 1400 m: +25, -25 days; -2.9 truncates to -2
    std::vector<int> c;
    // Element 0 of the result is the wrap-around day, here 366 - 366 = 0. Rounding instead of
    // truncating the shift of -2.9 would put the third fix point on 197 rather than 198.
    e.UpdateFixPoints(Ds(), -1, 1400, c);
    EXPECT_EQ(c, (std::vector<int>{0, 26, 75, 198, 366}));
    // The result is the first fix point whose corrected day is not before the given one: day 75
    // still belongs to fix point 2, day 76 to fix point 3.
    EXPECT_EQ(e.FindFixPoint(Ds(), 75, -1, 1400), 2);
    EXPECT_EQ(e.FindFixPoint(Ds(), 76, -1, 1400), 3);
    EXPECT_EQ(e.FindFixPoint(Ds(), 26, -1, 1400), 1);
    // a last day moved earlier: days after it continue the line from element 0
    LanduseTableEntry late = Braced(Ds(), "VariableDayCount",
                                    "JulDays = 50 350; Albedo = .2 .4; rsc = 0 100; LAI = 1 2; Z0 = 1 2; VCF = .1 .2; "
                                    "RootDepth = 1 2; AltDep = 0 -.01;");
    // 1400 m: last day 340, element 0 day -16 (value 100), first day 50 (value 0)
    EXPECT_DOUBLE_EQ(late.GetRscAtJulianDay(Ds(), 340, 1, 1, 1, 1400), 100);
    // Day 345 is taken as -21, which lies before the element at -16, so the line is extended
    // beyond its end: 100 + 5 * 100 / 66 is about 107.6.
    EXPECT_NEAR(late.GetRscAtJulianDay(Ds(), 345, 1, 1, 1, 1400), InterpolateLinear(-16, 100, 50, 0, 345 - 366),
                1e-12);
    // Confirms that the value is extrapolated and not capped at the last table value.
    EXPECT_GT(late.GetRscAtJulianDay(Ds(), 345, 1, 1, 1, 1400), 100);
}

TEST_F(TableTest, MonthlyResistancesOfOneLineEntries) {
    LanduseTableEntry e = Positional(Ds());
    // On 10 January the weights are 6/31 for December and 25/31 for January, so the expected value
    // is 970 / 31, about 31.29.
    const double dec = 120, jan = 10;
    // 15th of every month: the month's value
    for (int m = 1; m <= 12; ++m) EXPECT_DOUBLE_EQ(e.GetRscAtDate(Ds(), 15, m, 2001, 1, 400, 1, 1), 10.0 * m) << m;
    // 10 January: December and January
    EXPECT_NEAR(e.GetRscAtDate(Ds(), 10, 1, 2001, 1, 400, 1, 1), dec * 6 / 31 + jan * 25 / 31, 1e-12);
    struct Case {
        int y;
        int lastFebDay;
    };
    // 1 March must equal the last day of February, which ties the check to the true length of
    // February: 29 days in 2000, 28 in 2001 and in 2100.
    for (Case c : {Case{2001, 28}, Case{2000, 29}, Case{2100, 28}}) {
        EXPECT_DOUBLE_EQ(e.GetRscAtDate(Ds(), 1, 3, c.y, 1, 400, 1, 1),
                         e.GetRscAtDate(Ds(), c.lastFebDay, 2, c.y, 1, 400, 1, 1))
            << c.y;
        // rs_evaporation carries the same monthly values
        EXPECT_DOUBLE_EQ(e.GetRsEvaporationAtDate(Ds(), 20, 2, c.y, 1, 400, 1, 1),
                         e.GetRscAtDate(Ds(), 20, 2, c.y, 1, 400, 1, 1));
    }
    // by day: fixed month lengths, 366 is day 1, day 0 is 1 January
    EXPECT_DOUBLE_EQ(e.GetRscAtJulianDay(Ds(), 60, 1, 1, 1, 400), e.GetRscAtDate(Ds(), 1, 3, 2001, 1, 400, 1, 1));
    EXPECT_DOUBLE_EQ(e.GetRscAtJulianDay(Ds(), 366, 1, 1, 1, 400), e.GetRscAtJulianDay(Ds(), 1, 1, 1, 1, 400));
    EXPECT_DOUBLE_EQ(e.GetRscAtJulianDay(Ds(), 0, 1, 1, 1, 400), e.GetRscAtJulianDay(Ds(), 1, 1, 1, 1, 400));
    // Day 46 is 31 + 15, the 15th of February, where the month's own value applies.
    EXPECT_DOUBLE_EQ(e.GetRscAtJulianDay(Ds(), 46, 1, 1, 1, 400), 20);
    // the fix-point parameters of the one-line entry follow the fix points (AltDep +-0.025)
    EXPECT_DOUBLE_EQ(e.GetLAIAtJulianDay(Ds(), 85, 1, 1, 1, 1400), 1);    // day 60 moved to 85
    EXPECT_DOUBLE_EQ(e.GetLAIAtJulianDay(Ds(), 275, 1, 1, 1, 1400), 2);   // day 300 moved to 275
    // This entry has one albedo for the whole year, so neither the day nor the altitude changes
    // the result.
    EXPECT_DOUBLE_EQ(e.GetAlbedoAtJulianDay(Ds(), 200, 1, 1, 1, 900), 0.2);
}

TEST_F(TableTest, PerCellFixDays) {
    // method 5: fix point 3 is reached by forcing
    LanduseTableEntry m5 = Braced(Ds(), "DynamicPhenology_3",
                                  "JulDays = 1 100 200 366; ForcingThreshold = -1 -1 300 -1; Albedo = .1 .2 .3 .4; "
                                  "rsc = 1 2 3 4; LAI = 0 1 5 2; Z0 = 1 2 3 4; VCF = .1 .2 .3 .4; RootDepth = 1 2 3 4; "
                                  "AltDep = 0 0 0 0; DP1_t1_dorm = 1; DP1_T_Bf = 5; JDReset_TStart = 1; "
                                  "maxStartJDforDP1 = 200;");
    // levels 0..4 of one cell: threshold of the current fix point, then the fix days
    double q[5] = {0, 1, 100, -1, 366};
    // The pointer tables again count from 1, with the levels of the cell as the innermost index.
    double* qCell[2] = {nullptr, q};
    double** qRow[2] = {nullptr, qCell};
    double*** stacks[2] = {nullptr, qRow};
    // The forcing sum of the cell is 150, half of the threshold of 300. This makes the expected
    // LAI 1 + 4 * 150 / 300 = 3 while fix point 3 is pending.
    double forcing[2] = {0, 150};
    double* fRow[2] = {nullptr, forcing};
    double** fLayers[2] = {nullptr, fRow};
    // The second argument is the highest level, one for each of the four fix points; level 0 comes
    // on top of that.
    m5.SetMultipleStartTimes(stacks, 4);
    m5.SetSumOfForcingUnits(fLayers);
    // before day 100: between fix points 1 and 2 by date
    EXPECT_NEAR(m5.GetLAIAtJulianDay(Ds(), 50, 1, 1, 1, 400), InterpolateLinear(1, 0, 100, 1, 50), 1e-12);
    // after day 100 fix point 3 is pending: interpolation by forcing from q[0] = 0 to 300
    EXPECT_NEAR(m5.GetLAIAtJulianDay(Ds(), 150, 1, 1, 1, 400), InterpolateLinear(0, 1, 300, 5, 150), 1e-12);
    // reached on day 180 with q[0] = its threshold: the value of fix point 2 holds
    q[3] = 180;
    // The levels are changed in place with no new call to SetMultipleStartTimes. The entry reads
    // them through the pointer it was given, so the arrays must live as long as the entry is
    // queried.
    q[0] = 300;
    EXPECT_DOUBLE_EQ(m5.GetLAIAtJulianDay(Ds(), 170, 1, 1, 1, 400), 1);
    // a stack with too few levels is not used: the table days serve
    m5.SetMultipleStartTimes(stacks, 3);
    // The table days happen to give 3 as well, halfway between 1 on day 100 and 5 on day 200. The
    // check still tells the two apart, because the levels as they now stand would hold the value
    // at 1 before day 180.
    EXPECT_NEAR(m5.GetLAIAtJulianDay(Ds(), 150, 1, 1, 1, 400), 3, 1e-12);

    // method 6: the last fix day need not be 366; after it the last value holds
    LanduseTableEntry m6 = Braced(Ds(), "DynamicPhenology_4",
                                  "JulDays = 1 -1 30 250; Albedo = .1 .2 .3 .4; rsc = 1 2 3 4; LAI = 1 2 6 3; "
                                  "Z0 = 1 2 3 4; VCF = .1 .2 .3 .4; RootDepth = 1 2 3 4; AltDep = 0 0 0 0; F* = 10; "
                                  "DP1_t1_dorm = 1; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 200; "
                                  "DP4_t0_dorm = 250; DP4_t1_dorm = 1; DP4_T0 = 5; DP4_T1 = 5; DP4_Par_a = 10; "
                                  "DP4_Par_b = 0; DP4_T_xylstop = 5; DP4_t_xs1 = 200; DP4_SPSLF = 4; "
                                  "StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3;");
    double q6[5] = {0, 1, 110, 140, 250};
    double* q6Cell[2] = {nullptr, q6};
    double** q6Row[2] = {nullptr, q6Cell};
    double*** s6[2] = {nullptr, q6Row};
    m6.SetMultipleStartTimes(s6, 4);
    // Day 125 is halfway between the cell's fix days 110 and 140, so LAI is halfway between 2 and
    // 6. The table's own -1 and 30 play no part in this.
    EXPECT_NEAR(m6.GetLAIAtJulianDay(Ds(), 125, 1, 1, 1, 400), 4, 1e-12);
    EXPECT_DOUBLE_EQ(m6.GetLAIAtJulianDay(Ds(), 250, 1, 1, 1, 400), 3);
    // Without the hold, day 300 would lie on a wrap-around line back toward the first value of 1.
    EXPECT_DOUBLE_EQ(m6.GetLAIAtJulianDay(Ds(), 300, 1, 1, 1, 400), 3);
    // vegetation period: every day from fix point 2 on until fix point 3 opens it
    EXPECT_EQ(m6.GetVegetationStartAtJulianDay(Ds(), 109, 1, 1, 1, 400), -1);
    // Within the window the answer is the day asked for, not the fix day, so 139 returns 139;
    // outside it the answer is -1.
    EXPECT_EQ(m6.GetVegetationStartAtJulianDay(Ds(), 110, 1, 1, 1, 400), 110);
    EXPECT_EQ(m6.GetVegetationStartAtJulianDay(Ds(), 139, 1, 1, 1, 400), 139);
    EXPECT_EQ(m6.GetVegetationStartAtJulianDay(Ds(), 141, 1, 1, 1, 400), -1);
    // The stop, unlike the start, is reported on the day of its fix point alone.
    EXPECT_EQ(m6.GetVegetationStopAtJulianDay(Ds(), 140, 1, 1, 1, 400), 140);
    EXPECT_EQ(m6.GetVegetationStopAtJulianDay(Ds(), 141, 1, 1, 1, 400), -1);
}

TEST_F(TableTest, BalanceVegetationPeriodOnTableDays) {
    LanduseTableEntry e = Braced(Ds(), "VariableDayCount",
                                 "JulDays = 50 120 250 330; Albedo = .1 .2 .3 .4; rsc = 1 2 3 4; LAI = 1 2 3 4; "
                                 "Z0 = 1 2 3 4; VCF = .1 .2 .3 .4; RootDepth = 1 2 3 4; AltDep = .01 .01 0 0; "
                                 "StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3;");
    // 1400 m: fix point 2 on day 130; fix point 3 on day 250
    for (int d = 1; d <= 366; ++d) {
        // With table days the start is a single day and not a window: 120 + 0.01 * 1000 = 130.
        EXPECT_EQ(e.GetVegetationStartAtJulianDay(Ds(), d, 1, 1, 1, 1400), d == 130 ? d : -1) << d;
        EXPECT_EQ(e.GetVegetationStopAtJulianDay(Ds(), d, 1, 1, 1, 1400), d == 250 ? d : -1) << d;
    }
    LanduseTableEntry none = Braced(Ds(), "VariableDayCount",
                                    "JulDays = 50 120; Albedo = .1 .2; rsc = 1 2; LAI = 1 2; Z0 = 1 2; VCF = .1 .2; "
                                    "RootDepth = 1 2; AltDep = 0 0;");
    // Without the two balance keys the answer is 0 on these days, including the fix days. It must
    // stay distinct from -1, which means that a period is defined but does not start or stop on
    // this day.
    for (int d : {1, 50, 120, 366}) {
        EXPECT_EQ(none.GetVegetationStartAtJulianDay(Ds(), d, 1, 1, 1, 400), 0);
        EXPECT_EQ(none.GetVegetationStopAtJulianDay(Ds(), d, 1, 1, 1, 400), 0);
    }
}

TEST_F(TableTest, NFactorWrapsAroundWithoutFailing) {
    LanduseTableEntry e = Braced(Ds(), "VariableDayCount",
                                 "JulDays = 100 300; Albedo = .1 .2; rsc = 1 2; LAI = 1 2; Z0 = 1 2; VCF = .1 .2; "
                                 "RootDepth = 1 2; AltDep = .5 .5; n-factor = .2 .8;");
    // The n-factor functions take no altitude, so the large AltDep of .5 must leave the table days
    // 100 and 300 where they are.
    EXPECT_DOUBLE_EQ(e.GetNFactorAtJulianDay(Ds(), 100), .2);
    EXPECT_DOUBLE_EQ(e.GetNFactorAtJulianDay(Ds(), 200), .5);
    // The last table day wraps to 300 - 366 = -66 and day 350 to -16, which gives .8 - .6 * 50 /
    // 166, about .619.
    EXPECT_NEAR(e.GetNFactorAtJulianDay(Ds(), 350), InterpolateLinear(-66, .8, 100, .2, -16), 1e-12);
    EXPECT_NEAR(e.GetNFactorAtJulianDay(Ds(), 10), InterpolateLinear(-66, .8, 100, .2, 10), 1e-12);
    EXPECT_DOUBLE_EQ(e.GetNFactorAtDate(Ds(), 26, 10, 2000), .8);  // day 300 in the leap year
    // An impossible date must pass here without an exception, whereas the LAI getter raises error
    // 150 for month 13.
    EXPECT_NO_THROW(e.GetNFactorAtDate(Ds(), 40, 14, 2001));
    LanduseTableEntry positional = Positional(Ds());
    // -9999.9 is the answer of an entry that was given no n-factor.
    EXPECT_DOUBLE_EQ(positional.GetNFactorAtJulianDay(Ds(), 77), -9999.9);
}

TEST_F(TableTest, DefaultStartDay) {
    const std::string keys =
        "JulDays = 60 -1 30 300; Albedo = .1 .2 .3 .4; rsc = 1 2 3 4; LAI = 1 2 3 4; Z0 = 1 2 3 4; VCF = .1 .2 .3 .4; "
        "RootDepth = 1 2 3 4; AltDep = 0 0 0 0; F* = 50; DP1_t1_dorm = 10; DP1_T_Bf = 0; JDReset_TStart = 300; "
        "maxStartJDforDP1 = 150;";
    struct Case {
        int day, month, year, defaultStart;
    };
    // The limit is day 150, which is 30 May in 2001 and 29 May in 2000. The default start is still
    // unset on that day and appears on day 151.
    for (Case c : {Case{29, 5, 2001, -1}, Case{30, 5, 2001, -1}, Case{31, 5, 2001, 120}, Case{29, 5, 2000, -1},
                   Case{30, 5, 2000, 120}}) {
        // A new entry for each case keeps a default start set by one date from showing up in the
        // next.
        LanduseTableEntry e = Braced(Ds(), "DynamicPhenology_1", keys);
        e.UpdateDefaultStartJD(c.day, c.month, c.year);
        EXPECT_TRUE(e.GetForcingActive());
        EXPECT_EQ(e.GetDefaultStartJD(), c.defaultStart) << c.day << "." << c.month << "." << c.year;
    }
    // An entry without dynamic phenology must stay inactive even on the last day of the year, long
    // past any such limit.
    LanduseTableEntry plain = Positional(Ds());
    plain.UpdateDefaultStartJD(31, 12, 2001);
    EXPECT_FALSE(plain.GetForcingActive());
}

TEST_F(TableTest, FailuresOfTheDayOperations) {
    // Only the second fix point moves, by a tenth of a day per metre above 400 m: 1100 m gives 300
    // + 70 = 370, past the limit, while 1060 m gives exactly 366.
    LanduseTableEntry high = Braced(Ds(), "VariableDayCount",
                                    "JulDays = 100 300; Albedo = .1 .2; rsc = 1 2; LAI = 1 2; Z0 = 1 2; VCF = .1 .2; "
                                    "RootDepth = 1 2; AltDep = 0 .1;");
    LanduseTableEntry positional = Positional(Ds());
    struct Case {
        const char* what;
        // The calls capture the two entries by reference, so both must be declared before the
        // cases and outlive them.
        std::function<void()> call;
        int code;
        // One text fragment for each expected entry, in the order they are written. The root depth
        // case expects two, the error and then the details of the cell.
        std::vector<std::string> entries;
    };
    // Layer, row and column are passed as 1, 2 and 3, so swapped coordinates would show in the
    // message. Day 32 of December 2000 is 335 + 32 = 367, one past the largest day allowed.
    const std::vector<Case> cases = {
        {"date outside the year", [&] { high.GetLAIAtDate(Ds(), 1, 13, 2001, 1, 400, 1, 1); }, 150,
         {"the date 1.13.2001"}},
        {"day 32 of December", [&] { high.JulianDay(32, 12, 2000, Ds()); }, 150, {"Julian day 367"}},
        {"altitude moves a day past 366", [&] { high.GetLAIAtJulianDay(Ds(), 10, 1, 2, 3, 1100); }, 152,
         {"altitude correction resulted in a Julian day of 370 for fix point 2 (JD should be between 1 and 366)"}},
        {"root depth names the cell", [&] { high.GetRootDepthAtJulianDay(Ds(), 10, 1, 2, 3, 1100); }, 152,
         {"altitude correction resulted in a Julian day of 370", "Coordinates: i=2, j=3\nLayer=1\nAltitude=1100m\n"
                                                                 "Julday=10\nLanduse Code=7\nTStart=-1"}},
        {"negative day, monthly resistance", [&] { positional.GetRsInterceptionAtJulianDay(Ds(), -3, 1, 1, 1, 400); },
         153, {"negative Julian day -3"}},
        {"month 0, monthly resistance", [&] { positional.GetRscAtDate(Ds(), 3, 0, 2001, 1, 400, 1, 1); }, 154,
         {"month 0 outside 1..12"}},
    };
    for (const Case& c : cases) {
        // The exact count below needs each case to begin without the entries of the one before.
        Fresh();
        EXPECT_MODEL_ERROR(c.call(), c.code);
        const std::vector<std::string> fatal = Entries(0);
        // This has to be an ASSERT, because the loop indexes both lists with the same i.
        ASSERT_EQ(fatal.size(), c.entries.size()) << c.what;
        for (std::size_t i = 0; i < fatal.size(); ++i)
            EXPECT_NE(fatal[i].find(diagnostics_stream::PrepareText(c.entries[i])), std::string::npos)
                << c.what << ": " << fatal[i];
    }
    // 1100 m: day 366 passes (fix point 2 on 300 + 66)
    EXPECT_NO_THROW(high.GetLAIAtJulianDay(Ds(), 10, 1, 1, 1, 1060));
    // the day 0 passes the date test
    EXPECT_EQ(high.JulianDay(0, 1, 2001), 0);
}

TEST_F(TableTest, ParallelCallersSeeTheSerialValues) {
    LanduseTableEntry e = Braced(Ds(), "VariableDayCount",
                                 "JulDays = 30 100 180 250 330; Albedo = .1 .2 .3 .2 .15; rsc = 80 60 40 60 80; "
                                 "LAI = 1 3 5 4 2; Z0 = .02 .1 .3 .2 .05; VCF = .3 .6 .9 .7 .4; "
                                 "RootDepth = .2 .5 .9 .6 .3; AltDep = .02 .015 0 -.01 -.02;");
    // One slot for each combination of 366 days and 20 altitudes. Index i maps to day i % 366 + 1
    // and altitude 400 + 100 * (i / 366), so the last one, 7319, is day 366 at 2300 m.
    std::vector<double> serial(366 * 20), parallel(366 * 20);
    auto value = [&](int i) {
        // The fault object is local to the call, so threads do not write to a common one; what
        // they share is the entry.
        LanduseDayFault f;
        return e.ValueAtJulianDay(LanduseParameter::LAI, i % 366 + 1, 1, 1, 1, 400 + 100 * (i / 366), f);
    };
    for (int i = 0; i < static_cast<int>(serial.size()); ++i) serial[static_cast<std::size_t>(i)] = value(i);
#pragma omp parallel for num_threads(4)
    // Each iteration writes its own element of a vector that was sized beforehand, so no locking
    // is needed.
    for (int i = 0; i < static_cast<int>(parallel.size()); ++i) parallel[static_cast<std::size_t>(i)] = value(i);
    // The comparison is exact, without a tolerance: the same inputs must give the same bits, and a
    // value that leaked from one thread's day or altitude into another's would show up here.
    EXPECT_EQ(serial, parallel);
}
