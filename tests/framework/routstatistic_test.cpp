/*
 * Checks the fit measures of routed against observed discharge and the text table that
 * routstatistic writes. Small series are condensed by FitOf into sums, and the resulting records
 * feed both the direct checks of FitRSquare and FitCoefficient and the shift tables handed to the
 * writer. The table tests drive one object in a fixed order: construct, WriteHeader, then
 * BeginStep, AddValue and EndStepLocal for each step, and WriteFitStatistics at the end. They then
 * compare the file text, and in places also the link entries and the subbasin records the object
 * was given.
 */
#include "framework/routstatistic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "tests/common/testsupport.h"

using testsupport::ReadFile;
using testsupport::ScratchDir;

namespace {

// Accumulates counts, sums and squares of the deviations (routed minus observed) and of the
// observed values. The loop runs over the observed series, so `routed` must be at least as long.
FitRecord FitOf(const std::vector<double>& observed, const std::vector<double>& routed) {
    FitRecord r;
    for (std::size_t i = 0; i < observed.size(); ++i) {
        const double d = routed[i] - observed[i];
        r.DeviationCount += 1;
        r.DeviationSum += d;
        r.DeviationSquares += d * d;
        r.ObservedCount += 1;
        r.ObservedSum += observed[i];
        r.ObservedSquares += observed[i] * observed[i];
    }
    return r;
}

// Deviations are 1, 0, 0, 1, so their squares sum to 2; the observed squares about their mean are
// 30 - 100/4 = 5. R-square is 1 - 2/5 = 0.6. The coefficient first takes the mean deviation out: 1
// - (2 - 4/4)/5 = 0.8.
const FitRecord kExample = FitOf({1, 2, 3, 4}, {2, 2, 3, 5});  // R-square 0.6, coefficient 0.8
// Three pairs are enough for a defined result, while the two of kTooShort are not.
const FitRecord kPerfect = FitOf({1, 2, 4}, {1, 2, 4});
const FitRecord kTooShort = FitOf({1, 2}, {1, 3});

// Records are used from index 1, so the vector has one more element than there are subbasins and
// element 0 stays at its defaults.
std::vector<ZoneRecord> Subbasins(int n) {
    std::vector<ZoneRecord> z(static_cast<std::size_t>(n) + 1);
    for (int i = 1; i <= n; ++i) z[static_cast<std::size_t>(i)].zonenwert = i;
    return z;
}

// 21 shifts of records for 3 subbasins (index 1..3), all empty unless set.
struct FitTable {
    std::vector<std::vector<FitRecord>> rows =
        std::vector<std::vector<FitRecord>>(kFitShifts, std::vector<FitRecord>(4));
    // The view holds bare pointers into `rows`; the FitTable must outlive it and its rows must not
    // be resized meanwhile.
    FitShiftTable View() const {
        FitShiftTable t{};
        for (int s = 0; s < kFitShifts; ++s) t[static_cast<std::size_t>(s)] = rows[static_cast<std::size_t>(s)].data();
        return t;
    }
    // Shifts run from negative to positive, so the offset kFitMaxShift turns the lowest shift into
    // row 0.
    FitRecord& at(int shift, int subbasin) {
        return rows[static_cast<std::size_t>(shift + kFitMaxShift)][static_cast<std::size_t>(subbasin)];
    }
};

// Builds the expected text of one fit block: a line for each shift from -10 to 10 and a closing
// rule. The line of shift 0 carries the upper-case label; the tests set records only at shifts 0
// and -10, so the other lines share one text.
std::string Block(const std::string& lower, const std::string& upper, const std::string& atZero,
                  const std::string& atMinus10, const std::string& otherwise) {
    std::string out;
    for (int s = -10; s <= 10; ++s) {
        out += (s == 0 ? upper : lower) + "\t" + std::to_string(s);
        out += s == 0 ? atZero : (s == -10 ? atMinus10 : otherwise);
        out += "\n";
    }
    return out + "----------------------\n";
}

}  // namespace

// The constant bias case separates the two measures: deviations of 1 throughout give R-square 1 -
// 4/5 = 0.2, but leave a coefficient of 1 because they do not vary. Constant observed values have
// no spread to divide by and must give kFitUndefined, even where summing 0.1 five times may leave
// a tiny rounding remainder.
TEST(RoutingStatistic, FitMeasures) {
    struct Case {
        const char* what;
        FitRecord r;
        double rsquare, coefficient;
    } cases[] = {
        {"example", kExample, 0.6, 0.8},
        {"perfect fit", kPerfect, 1, 1},
        {"constant bias", FitOf({1, 2, 3, 4}, {2, 3, 4, 5}), 0.2, 1},
        {"two values", kTooShort, kFitUndefined, kFitUndefined},
        {"two deviations",
         [] {
             // Four observed values remain, so this case shows that too few deviations alone make
             // both measures undefined.
             FitRecord r = kExample;
             r.DeviationCount = 2;
             return r;
         }(),
         kFitUndefined, kFitUndefined},
        {"constant observed", FitOf({3, 3, 3, 3}, {1, 2, 3, 4}), kFitUndefined, kFitUndefined},
        {"constant observed with rounding", FitOf({0.1, 0.1, 0.1, 0.1, 0.1}, {0.2, 0.1, 0.1, 0.3, 0.1}), kFitUndefined,
         kFitUndefined},
        {"nothing counted", FitRecord{}, kFitUndefined, kFitUndefined},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(FitRSquare(c.r), c.rsquare, 1e-12) << c.what;
        EXPECT_NEAR(FitCoefficient(c.r), c.coefficient, 1e-12) << c.what;
    }
}

// Computes the efficiency directly from the series with an explicit mean, as an independent check
// on FitRSquare, which sees only the accumulated sums.
TEST(RoutingStatistic, RSquareIsNashSutcliffeForEqualCounts) {
    std::vector<double> o, q;
    for (int i = 0; i < 50; ++i) {
        o.push_back(5 + 3 * std::sin(0.3 * i) + 0.01 * i * i);
        q.push_back(o.back() * (1.05 + 0.1 * std::cos(1.7 * i)) - 0.2);
    }
    double mean = 0;
    for (double v : o) mean += v / static_cast<double>(o.size());
    double sse = 0, sso = 0;
    for (std::size_t i = 0; i < o.size(); ++i) {
        sse += (q[i] - o[i]) * (q[i] - o[i]);
        sso += (o[i] - mean) * (o[i] - mean);
    }
    EXPECT_NEAR(FitRSquare(FitOf(o, q)), 1 - sse / sso, 1e-12);
}

TEST(RoutingStatistic, TableWithItsFourFitBlocks) {
    ScratchDir dir;
    auto zones = Subbasins(3);
    const double areas[4] = {0, 0.2, 0.3, 0.5};
    // Starts at a value other than 0, so the assertion below proves that the constructor reported
    // success itself.
    int err = -1;
    routstatistic s(err, nullptr, nullptr, 1, 1, zones.data(), areas, 3, 2001, 5, "q.txt", dir.path() + "/", {}, false);
    ASSERT_EQ(err, 0);
    StatisticLinkTable links;
    EXPECT_EQ(s.WriteHeader("Q", "routing", links.Entries(), links.Count()), 1);
    const double steps[2][3] = {{1.5, 2, 0}, {1, 2.25, 30}};
    for (int t = 0; t < 2; ++t) {
        s.BeginStep();
        // Subbasin 3 gets no value in the first step, so its column there must read -9999.00000
        // and not the 0 in `steps`.
        for (int i = 1; i <= 3; ++i)
            if (t == 1 || i < 3) s.AddValue(1, 1, i, steps[t][i - 1], 1);
        s.EndStepLocal(2020, 6, 1, t, 0);
    }
    FitTable lin, log;
    lin.at(0, 1) = kExample;
    lin.at(0, 2) = kPerfect;
    lin.at(0, 3) = kTooShort;
    // A record away from shift 0 shows that the rows are not mixed up: it must appear in the -10
    // line only and must not reach zones[3].sx.
    lin.at(-10, 3) = kExample;
    log.at(0, 1) = kPerfect;
    log.at(0, 2) = kExample;
    s.WriteFitStatistics(lin.View(), log.View());
    s.Release();

    // The fit columns have one decimal fewer than the 5 asked for in the constructor, while the
    // step values have all 5.
    const std::string u = "\t-9999.0000\t-9999.0000\t-9999.0000";
    const std::string expected =
        "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"\n"
        "Q_submodel:routing\n"
        "--\t--\t--\t--\t0.2000000\t0.3000000\t0.5000000\n"
        "2020\t 6\t 1\t 0\t1.50000\t2.00000\t-9999.00000\n"
        "2020\t 6\t 1\t 1\t1.00000\t2.25000\t30.00000\n"
        "----------------------\n" +
        Block("lin. R-square", "LIN. R-SQUARE", "\t0.6000\t1.0000\t-9999.0000", "\t-9999.0000\t-9999.0000\t0.6000", u) +
        Block("log. R-square", "LOG. R-SQUARE", "\t1.0000\t0.6000\t-9999.0000", u, u) +
        Block("coeff.var.lin", "COEFF.VAR.LIN", "\t0.8000\t1.0000\t-9999.0000", "\t-9999.0000\t-9999.0000\t0.8000", u) +
        Block("coeff.var.log", "COEFF.VAR.LOG", "\t1.0000\t0.8000\t-9999.0000", u, u);
    EXPECT_EQ(ReadFile(dir.file("q.txt")), expected);

    // the discharge coefficient at shift 0 is handed back in the subbasin records
    EXPECT_EQ(zones[1].n, 1);
    // 0.8 comes from the linear table; the logarithmic record of subbasin 1 is the perfect fit and
    // would give 1.
    EXPECT_NEAR(zones[1].sx, 0.8, 1e-12);
    EXPECT_EQ(zones[2].sx, 1);
    EXPECT_EQ(zones[3].sx, kFitUndefined);

    // own link at 0, observed link at 1; both reach every subbasin column
    EXPECT_EQ(links[0].Label, "Q_submodel:routing");
    // The bound is one past the last column: three subbasins at indices 1 to 3 give 4.
    EXPECT_EQ(links[0].ColumnBound, 4);
    EXPECT_EQ(links[0].CurrentValues[3], 30);
    EXPECT_EQ(links[0].AreaFractions[3], 0.5);
    EXPECT_EQ(links[1].Label, "observed Runoff");
    EXPECT_EQ(links[1].ColumnBound, 4);
    EXPECT_EQ(links[1].ZoneCodes[2], 2u);
    EXPECT_EQ(links[1].AreaFractions[1], 0.2);
    // Compares addresses: the link shares the object's array of observed values, so later values
    // are seen through it.
    EXPECT_EQ(links[1].CurrentValues, s.ObservedValues());
    EXPECT_EQ(links[1].Year, 0);  // a copy taken at the header
    EXPECT_EQ(s.ObservedLink().Hour, 1);
    EXPECT_TRUE(links[2].IsFree());
}

// All codes here end in 2 and put both steps on one line, stamped with the second step's hour.
// 2002 prints means, (1 + 2)/2 = 1.5 and (3 + 5)/2 = 4; 4002 prints sums, 3 and 8. 5002 prints
// means for the listed subbasins only, in the order listed, and its fit columns follow that order.
// 1002 and 3002 have no subbasin columns.
TEST(RoutingStatistic, KindsAndLines) {
    struct Case {
        int code;
        std::vector<int> listed;
        std::string head, areas, line, fitLine;  // fitLine: the shift-0 line of the first block
    } cases[] = {
        {1002, {}, "YY\tMM\tDD\tHH", "--\t--\t--\t--", "2020\t 6\t 1\t 1", "LIN. R-SQUARE\t0"},
        {3002, {}, "YY\tMM\tDD\tHH", "--\t--\t--\t--", "2020\t 6\t 1\t 1", "LIN. R-SQUARE\t0"},
        {2002,
         {},
         "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"",
         "--\t--\t--\t--\t0.2000000\t0.3000000\t0.5000000",
         "2020\t 6\t 1\t 1\t1.5000\t4.0000\t8.0000",
         "LIN. R-SQUARE\t0\t0.600\t1.000\t-9999.000"},
        {4002,
         {},
         "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"",
         "--\t--\t--\t--\t0.2000000\t0.3000000\t0.5000000",
         "2020\t 6\t 1\t 1\t3.0000\t8.0000\t8.0000",
         "LIN. R-SQUARE\t0\t0.600\t1.000\t-9999.000"},
        {5002,
         {3, 1},
         "YY\tMM\tDD\tHH\t\"3\"\t\"1\"",
         "--\t--\t--\t--\t0.5000000\t0.2000000",
         "2020\t 6\t 1\t 1\t8.0000\t1.5000",
         "LIN. R-SQUARE\t0\t-9999.000\t0.600"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        auto zones = Subbasins(3);
        const double areas[4] = {0, 0.2, 0.3, 0.5};
        int err = -1;
        routstatistic s(err, nullptr, nullptr, 1, 1, zones.data(), areas, 3, c.code, 4, dir.file("k.txt"), "", c.listed,
                        false);
        ASSERT_EQ(err, 0);
        s.WriteHeader("Q", "r", nullptr, 0);
        // subbasin 1: 1, 2; subbasin 2: 3, 5 (two values in the second step); subbasin 3 only 8 at the end
        s.BeginStep();
        s.AddValue(1, 1, 1, 1, 1);
        s.AddValue(1, 1, 2, 3, 1);
        s.EndStepLocal(2020, 6, 1, 0, 0);
        s.BeginStep();
        s.AddValue(1, 1, 1, 2, 1);
        // Two values of 5 with weight 0.5 each count as 5 for the step, not 10; otherwise 4002
        // would print 13 instead of 8.
        s.AddValue(1, 1, 2, 5, 0.5);
        s.AddValue(1, 1, 2, 5, 0.5);
        // Subbasin 3 has a value in one step only, so its mean is 8 and not 4: a step without
        // values does not count as zero.
        s.AddValue(1, 1, 3, 8, 1);
        s.EndStepLocal(2020, 6, 1, 1, 0);
        FitTable lin, log;
        lin.at(0, 1) = kExample;
        lin.at(0, 2) = kPerfect;
        s.WriteFitStatistics(lin.View(), log.View());
        // Reads the file while the object still exists and without Release, so the text must have
        // reached the file by the time WriteFitStatistics returns.
        std::istringstream in(ReadFile(dir.file("k.txt")));
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        // Three header lines and one value line, the rule, then four blocks of 21 shifts with a
        // rule each.
        ASSERT_EQ(lines.size(), 4u + 1 + 4 * 22) << c.code;
        EXPECT_EQ(lines[0], c.head) << c.code;
        EXPECT_EQ(lines[2], c.areas) << c.code;
        EXPECT_EQ(lines[3], c.line) << c.code;
        EXPECT_EQ(lines[4], "----------------------");
        // The first block starts at index 5 with shift -10, so shift 0 is ten lines further on.
        EXPECT_EQ(lines[5 + 10], c.fitLine) << c.code;
    }
}

// With code 1000 the object must do nothing visible: the header call returns 0, no link is taken
// and no file appears, even after WriteFitStatistics.
TEST(RoutingStatistic, SwitchedOffAndNoRoomForTheObservedLink) {
    ScratchDir dir;
    auto zones = Subbasins(2);
    int err = -1;
    routstatistic off(err, nullptr, nullptr, 1, 1, zones.data(), nullptr, 2, 1000, 5, dir.file("off.txt"), "", {},
                      false);
    StatisticLinkTable links(2);
    EXPECT_EQ(off.WriteHeader("Q", "r", links.Entries(), links.Count()), 0);
    FitTable lin;
    off.WriteFitStatistics(lin.View(), lin.View());
    EXPECT_FALSE(testsupport::FileExists(dir.file("off.txt")));
    EXPECT_TRUE(links[0].IsFree());

    double occupied = 0;
    // A non-null CurrentValues marks entry 0 as taken, which pushes the object's own link to entry
    // 1 and leaves no room for the observed one.
    links[0].CurrentValues = &occupied;
    routstatistic on(err, nullptr, nullptr, 1, 1, zones.data(), nullptr, 2, 2001, 5, dir.file("on.txt"), "", {}, false);
    EXPECT_EQ(on.WriteHeader("Q", "r", links.Entries(), links.Count()), 0);  // own link at 1, none after it
    EXPECT_EQ(links[1].Label, "Q_submodel:r");
    EXPECT_TRUE(links[2].IsFree());
}
