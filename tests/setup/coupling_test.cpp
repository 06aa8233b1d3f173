// The external coupling of the set-up object: the coupling section and its failures, the binding
// of exchanged grids and statistics, the sums and means written at each exchange, the statistic
// tables, and the read grids with their renames.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "tests/setup/setupharness.h"

using setuptest::Fixture;
using setuptest::ND;
using setuptest::Rows;

namespace {

// Drives the external coupling from the control text to the files it writes, renames and deletes.
// CoupledBasin sets up a basin of three columns and two rows with one runoff grid; Configure reads
// the section and BindExchangeGrids ties the listed names to grids and statistic links. After
// that, steps are added with AccumulateExchangeGrids and closed with WriteExchangeStatistics, or
// grids are taken in with ReadExternalGrids. FakeStatistic lends a statistic link its arrays. The
// last cell of the first row is ND and so outside the basin, which leaves five cells to compare.
const Rows kZone{{1, 1, ND}, {2, 2, 2}};

// Adds the heading only, so a failing case can break off its body at the value under test.
std::string Section(const std::string& body) { return "[ExternalCoupling]\n" + body; }

// A full section with the given lists (each given with its count line).
std::string FullSection(const std::string& mode, const std::string& reads, const std::string& writes,
                        const std::string& stats) {
    return Section(mode + " # Coupling mode\nto_model.sem # semaphore\n50 # wait\nD # period\n60 # external step\n" +
                   reads + writes + stats + "to_partner.sem # inform\nCommand=Continue; # content\n");
}

// Values of an ASCII grid file, row by row (header skipped).
std::vector<double> AsciiValues(const std::string& path) {
    std::istringstream in(testsupport::ReadFile(path));
    std::string key;
    double v;
    // The header is six pairs of a key and a number; behind them the values follow row by row, so
    // row r and column c, both from 0, is at index r * 3 + c. Cells without data are kept, which
    // keeps that index valid.
    for (int i = 0; i < 6; ++i) in >> key >> v;
    std::vector<double> values;
    while (in >> v) values.push_back(v);
    return values;
}

std::string Grid3x2(const std::vector<double>& values) {
    std::ostringstream s;
    s << "ncols 3\nnrows 2\nxllcorner 100\nyllcorner 200\ncellsize 10\nNODATA_value -9999\n";
    for (int r = 0; r < 2; ++r) {
        // Takes six values, first row first; at() throws if the list is shorter.
        for (int c = 0; c < 3; ++c) s << values.at(static_cast<std::size_t>(r * 3 + c)) << " ";
        s << "\n";
    }
    return s.str();
}

// A set-up object over kZone with grid "runoff" at entry 3, ready for GetCouplingParameters.
struct CoupledBasin {
    // The zones are ranked before the runoff grid is added, and the control text is not read until
    // Configure, so a test can still expect a failure from the reading itself.
    explicit CoupledBasin(const std::string& control) : f(control) {
        f.ini.PutZoneAndElevation(kZone);
        f.ini.RankZones(&f.registry, nullptr, 3, 2, ND);
        grid = f.ini.PutGrid(3, "basin/runoff.asc", "runoff", {{1, 2, ND}, {3, 4, 5}});
        // The tests parse the written grids as text with AsciiValues.
        f.ini.WriteAsciiGrids = 1;
    }
    // For sections that read without failure. Tests that expect a failure call OpenControl and
    // GetCouplingParameters themselves, so that the error check wraps the reading alone.
    void Configure() {
        f.ini.OpenControl();
        f.ini.GetCouplingParameters();
        f.ini.CloseIntern();
    }
    void Set(double a, double b, double c, double d, double e) {
        // Rows and columns count from 1 here. The cell [1][3] is left out because it lies outside
        // the basin.
        grid[1][1] = a, grid[1][2] = b, grid[2][1] = c, grid[2][2] = d, grid[2][3] = e;
    }
    Fixture f;
    // The grid's own cells as PutGrid returned them, so a value set here is what the next exchange
    // step sees.
    double** grid = nullptr;
};

}  // namespace

TEST(ExternalCoupling, SectionSettingsAndFailures) {
    // The second entry is spread over two lines on purpose: entries are read word by word, not
    // line by line.
    const std::string reads = "2 # read count\nin_a.asc GWTableExtern 1 1\nin_b.asc\nrunoff 0 2\n";
    const std::string writes = "1 # write count\nout.asc runoff Sum\n";
    const std::string none = "0 # stats\n";
    struct Case {
        const char* name;
        std::string text;
        // A failure has two codes in this table. An entry short of a word, or with a word in place
        // of a code, gives 10, as does a bad period letter; a single value that is missing,
        // unreadable, negative or fractional gives 17, and so does a fraction such as 1.5 in an
        // entry.
        int code;     // -1: read without failure
        bool active;  // when read
        int reads;
    };
    // In the case written with points and exponents 5e1 is the wait 50, 60.0 the step 60 and 1e0
    // the count 1, so it has to pass the same checks as the plain sections below.
    const std::vector<Case> cases = {
        {"no section", "[other]\n1\n", -1, false, 0},
        {"mode 0 reads nothing more", Section("0\nnot a name list at all\n"), -1, false, 0},
        {"mode 1", FullSection("1", reads, writes, none), -1, true, 2},
        {"mode 2 reads all, stays inactive", FullSection("2", reads, writes, none), -1, false, 2},
        {"letter after a blank", Section("1\nsem\n50\n D\n60\n0\n0\n0\ninf\nc\n"), 10, false, 0},
        {"lower-case letter", Section("1\nsem\n50\nd\n60\n0\n0\n0\ninf\nc\n"), 10, false, 0},
        {"unknown letter", Section("1\nsem\n50\nX\n60\n0\n0\n0\ninf\nc\n"), 10, false, 0},
        {"unreadable wait interval", Section("1\nsem\nsoon\nD\n60\n0\n0\n0\ninf\nc\n"), 17, false, 0},
        {"unreadable mode", Section("one\n"), 17, false, 0},
        // durations and counts below 0
        {"wait interval below 0", Section("1\nsem\n-50\nD\n60\n0\n0\n0\ninf\nc\n"), 17, false, 0},
        {"partner's step below 0", Section("1\nsem\n50\nD\n-60\n0\n0\n0\ninf\nc\n"), 17, false, 0},
        {"count of grids to read below 0", Section("1\nsem\n50\nD\n60\n-1\n0\n0\ninf\nc\n"), 17, false, 0},
        {"read entry short of its codes", Section("1\nsem\n50\nD\n60\n1\nin.asc runoff 1\n"), 10, false, 0},
        {"read entry with a word for a code", Section("1\nsem\n50\nD\n60\n1\nin.asc runoff one 1\n0\n0\ni\nc\n"), 10,
         false, 0},
        // a code that is a number but no whole one is named by the one rule
        {"read entry with a fraction for a code", Section("1\nsem\n50\nD\n60\n1\nin.asc runoff 1.5 1\n0\n0\ni\nc\n"),
         17, false, 0},
        {"wait interval with a fraction", Section("1\nsem\n50.5\nD\n60\n0\n0\n0\ninf\nc\n"), 17, false, 0},
        // whole numbers however written
        {"codes and counts written with a point or an exponent",
         Section("1.0\nto_model.sem\n5e1\nD\n60.0\n1e0\nin_a.asc GWTableExtern 1.0 +1\n0\n0\nto_partner.sem\n"
                 "Command=Continue;\n"),
         -1, true, 1},
        {"write entry short of its code", Section("1\nsem\n50\nD\n60\n0\n1\nout.asc runoff\n"), 10, false, 0},
        {"write code over 49 characters",
         Section("1\nsem\n50\nD\n60\n0\n1\nout.asc runoff " + std::string(50, 'S') + "\n0\ni\nc\n"), 10, false, 0},
        {"statistic entry short of its code", Section("1\nsem\n50\nD\n60\n0\n0\n1\nstat.txt name\n"), 10, false, 0},
        {"inform content missing", Section("1\nsem\n50\nD\n60\n0\n0\n0\ninf\n"), 17, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoupledBasin b(c.text);
        if (c.code >= 0) {
            b.f.ini.OpenControl();
            EXPECT_MODEL_ERROR(b.f.ini.GetCouplingParameters(), c.code);
            continue;
        }
        b.Configure();
        // Mode 2 reads the same settings and lists as mode 1 but leaves the coupling inactive, so
        // the flag is checked apart from the values.
        EXPECT_EQ(b.f.ini.IsCouplingActive(), c.active);
        // The cases that read grids all list one named GWTableExtern, so a count above 0 stands
        // for its presence.
        EXPECT_EQ(b.f.ini.HasExternalGWTable(), c.reads > 0);
        if (c.reads == 0) {
            EXPECT_EQ(b.f.ini.GetWaitInterval(), 100);
            EXPECT_EQ(b.f.ini.GetExternalGridsCouplingMode(), 'I');
            continue;
        }
        EXPECT_EQ(b.f.ini.GetSemaphoreFileName(), "to_model.sem");
        EXPECT_EQ(b.f.ini.GetWaitInterval(), 50);
        EXPECT_EQ(b.f.ini.GetExternalGridsCouplingMode(), 'D');
        EXPECT_EQ(b.f.ini.GetExternalTimeStep(), 60);
        EXPECT_EQ(b.f.ini.GetInformSemaphoreFileName(), "to_partner.sem");
        EXPECT_EQ(b.f.ini.GetInformSemaphoreContent(), "Command=Continue;");
    }
    // the control file itself missing
    CoupledBasin gone("");
    // The basin is built over an empty control file first, then the name is turned to one that
    // does not exist. OpenControl is not called, so the failure has to come from
    // GetCouplingParameters.
    gone.f.ini.ControlFileName = gone.f.dir.file("absent.ctl");
    EXPECT_MODEL_ERROR(gone.f.ini.GetCouplingParameters(), 14);
    // the name of the external groundwater table is matched exactly
    CoupledBasin lower(FullSection("1", "1\nin.asc gwtableextern 1 1\n", "0\n", "0\n"));
    // The entry is valid and is read without failure; it is just not taken for the groundwater
    // table.
    lower.Configure();
    EXPECT_FALSE(lower.f.ini.HasExternalGWTable());
}

TEST(ExternalCoupling, WriteCodeTable) {
    struct Case {
        const char* code;
        // The three periods are set only together with total. The letters behind SumTotal_ count
        // in the order D, M, Y: SumTotal_MY sets monthly and yearly, while SumTotal_YM is still a
        // total but has no period.
        bool sum, mean, total, daily, monthly, yearly;
    };
    const Case cases[] = {
        {"Sum", true, false, false, false, false, false},
        {"Mean", false, true, false, false, false, false},
        {"sum", false, false, false, false, false, false},
        {"Sums", false, false, false, false, false, false},
        {"SumTotal", false, false, true, false, false, false},
        {"SumTotal_D", false, false, true, true, false, false},
        {"SumTotal_DM", false, false, true, true, true, true},
        {"SumTotal_DMY", false, false, true, true, true, true},
        {"SumTotal_M", false, false, true, false, true, false},
        {"SumTotal_MY", false, false, true, false, true, true},
        {"SumTotal_Y", false, false, true, false, false, true},
        {"SumTotal_YM", false, false, true, false, false, false},
        {"Actual", false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Called without a set-up object, so no Fixture is needed. The match is exact and by case:
        // neither sum nor Sums is a Sum.
        const auto k = defaultini::ClassifyExchangeCode(c.code);
        EXPECT_EQ(k.sum, c.sum);
        EXPECT_EQ(k.mean, c.mean);
        EXPECT_EQ(k.total, c.total);
        EXPECT_EQ(k.daily, c.daily);
        EXPECT_EQ(k.monthly, c.monthly);
        EXPECT_EQ(k.yearly, c.yearly);
    }
}

TEST(ExternalCoupling, FileNames) {
    struct Case {
        std::string got, want;
    };
    // The running total's prefix goes between directory and file name, and the date is cut to the
    // period: year, month and day for D, year and month for M, the year for Y. Years are padded to
    // four digits and longer ones kept, as in 987 to 0987 and 12345 unchanged. A renamed grid gets
    // its stamp behind the whole name, extension included, and the count at the end is not padded.
    const Case cases[] = {
        {defaultini::RunningTotalName("out/gw/recharge.asc", 'D', 2021, 3, 7),
         "out/gw/SumTotal_EndOf_Day_2021_03_07_recharge.asc"},
        {defaultini::RunningTotalName("recharge", 'M', 987, 12, 31), "SumTotal_EndOf_Month_0987_12_recharge"},
        {defaultini::RunningTotalName("/x/r", 'Y', 2020, 1, 1), "/x/SumTotal_EndOf_Year_2020_r"},
        {defaultini::RenamedGridName("in/gw.asc", 2020, 1, 2, 3, 1), "in/gw.asc_2020_01_02_03_1"},
        {defaultini::RenamedGridName("gw", 12345, 11, 30, 23, 17), "gw_12345_11_30_23_17"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ExternalCoupling, BindingAndItsFailures) {
    auto withLists = [](const std::string& reads, const std::string& writes, const std::string& stats) {
        return FullSection("1", reads, writes, stats);
    };
    struct Case {
        const char* name;
        std::string text;
        // Each kind of list has a code of its own for an unknown name: 1003 for grids to read,
        // 1004 for grids to write, 1005 for statistics.
        int code;
    };
    // Grid names must match in full and by case, so Runoff and runof are both unknown. A
    // statistic's name need only be part of a label, with the label's blanks taken as underscores:
    // runoff_sub is found at the start of the first label, soil_water_content at the end of the
    // second.
    const Case cases[] = {
        {"read grid unknown", withLists("1\nin.asc Runoff 1 1\n", "0\n", "0\n"), 1003},
        {"write grid unknown", withLists("0\n", "1\nout.asc runof Sum\n", "0\n"), 1004},
        {"statistic unknown", withLists("0\n", "0\n", "1\ns.txt snow_depth Sum\n"), 1005},
        {"statistic name with a blank of the label", withLists("0\n", "0\n", "1\ns.txt soil_water_content Sum\n"), -1},
        {"all found", withLists("1\nin.asc runoff 1 1\n", "1\nout.asc runoff Mean\n", "1\ns.txt runoff_sub Sum\n"), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoupledBasin b(c.text);
        // The section itself reads without failure in these cases; an unknown name shows only at
        // the binding.
        b.Configure();
        double values[2] = {0, 0};
        b.f.links[0].CurrentValues = values;
        b.f.links[0].Label = "runoff_submodel:runoff in mm";
        b.f.links[1].CurrentValues = values;
        b.f.links[1].Label = "soil water_submodel:soil water content";
        if (c.code > 0)
            EXPECT_MODEL_ERROR(b.f.ini.BindExchangeGrids(b.f.links.Entries(), b.f.links.Count()), c.code);
        else
            b.f.ini.BindExchangeGrids(b.f.links.Entries(), b.f.links.Count());
        // The array is declared after b and so ends before it; the links are cleared to keep no
        // pointer to it.
        for (int i = 0; i < 2; ++i) b.f.links[i].CurrentValues = nullptr;
    }
    // a statistic beyond the slots handed over is not found
    CoupledBasin b(withLists("0\n", "0\n", "1\ns.txt water Sum\n"));
    b.Configure();
    double v[2] = {0, 0};
    b.f.links[0].CurrentValues = v;
    b.f.links[0].Label = "runoff";
    b.f.links[1].CurrentValues = v;
    b.f.links[1].Label = "water";
    // The label water is in slot 1, but a count of 1 hands over slot 0 alone.
    EXPECT_MODEL_ERROR(b.f.ini.BindExchangeGrids(b.f.links.Entries(), 1), 1005);
    for (int i = 0; i < 2; ++i) b.f.links[i].CurrentValues = nullptr;
}

// Three steps of a period and the first step of the next, for every grid code; running totals
// under dated names at the ends the flags give.
TEST(ExternalCoupling, GridsOfAnExchange) {
    // Five entries, the first two on one line. Between them they cover both resetting codes, two
    // running totals with different periods and the plain value of the last step.
    const std::string writes =
        "5\nsum.asc runoff Sum mean.asc runoff Mean\ntot.asc runoff SumTotal_DM\nmon.asc runoff SumTotal_M\n"
        "now.asc runoff Actual\n";
    CoupledBasin b(FullSection("1", "0\n", writes, "0\n"));
    b.Configure();
    b.f.ini.BindExchangeGrids(b.f.links.Entries(), b.f.links.Count());
    b.Set(1, 2, 3, 4, 5);
    b.f.ini.AccumulateExchangeGrids();
    b.Set(10, 20, 30, 40, 50);
    b.f.ini.AccumulateExchangeGrids();
    b.Set(0.5, 0.25, -1, 2, 8);
    // Adds the current step itself before it writes, so two calls of AccumulateExchangeGrids and
    // this one make three steps. An additional accumulate call for the last step would count it
    // twice. The first four arguments are hour, day, month and year.
    b.f.ini.WriteExchangeStatistics(0, 2, 1, 2020, true, true, false, false);
    // Drops index 2, the cell outside the basin, which is checked on its own below.
    auto cells = [](const std::vector<double>& g) { return std::vector<double>{g[0], g[1], g[3], g[4], g[5]}; };
    // The first cell is 1 + 10 + 0.5 = 11.5 and the third 3 + 30 - 1 = 32; the mean divides by the
    // three steps, so 63 becomes 21.
    const std::vector<double> sum = {11.5, 22.25, 32, 46, 63};
    const std::vector<double> mean = {11.5 / 3, 22.25 / 3, 32.0 / 3, 46.0 / 3, 21};
    auto near = [](const std::vector<double>& got, const std::vector<double>& want) {
        ASSERT_EQ(got.size(), want.size());
        // The tolerance grows with the value, about 0.0064 at 63, to allow for digits lost in the
        // text file.
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4 * (1 + std::fabs(want[i])));
    };
    near(cells(AsciiValues(b.f.dir.file("sum.asc"))), sum);
    near(cells(AsciiValues(b.f.dir.file("mean.asc"))), mean);
    near(cells(AsciiValues(b.f.dir.file("tot.asc"))), sum);
    near(cells(AsciiValues(b.f.dir.file("now.asc"))), {0.5, 0.25, -1, 2, 8});
    EXPECT_EQ(AsciiValues(b.f.dir.file("sum.asc"))[2], ND);  // outside the zone grid
    near(cells(AsciiValues(b.f.dir.file("SumTotal_EndOf_Day_2020_01_02_tot.asc"))), sum);
    // The code SumTotal_DM asks for a month file, but the month flag is false in this call. The
    // day file of mon.asc is missing for the other reason: its code names no day.
    EXPECT_FALSE(testsupport::FileExists(b.f.dir.file("SumTotal_EndOf_Month_2020_01_tot.asc")));
    EXPECT_FALSE(testsupport::FileExists(b.f.dir.file("SumTotal_EndOf_Day_2020_01_02_mon.asc")));

    // the next period: Sum and Mean start from 0, the running totals go on
    b.Set(7, 7, 7, 7, 7);
    b.f.ini.WriteExchangeStatistics(0, 1, 2, 2020, true, true, true, false);
    near(cells(AsciiValues(b.f.dir.file("sum.asc"))), {7, 7, 7, 7, 7});
    near(cells(AsciiValues(b.f.dir.file("mean.asc"))), {7, 7, 7, 7, 7});
    near(cells(AsciiValues(b.f.dir.file("tot.asc"))), {18.5, 29.25, 39, 53, 70});
    // The dated file of February holds the total since the first step, not that of the month
    // alone: 11.5 + 7 = 18.5.
    near(cells(AsciiValues(b.f.dir.file("SumTotal_EndOf_Month_2020_02_mon.asc"))), {18.5, 29.25, 39, 53, 70});
    EXPECT_TRUE(testsupport::FileExists(b.f.dir.file("SumTotal_EndOf_Month_2020_02_tot.asc")));
    EXPECT_FALSE(testsupport::FileExists(b.f.dir.file("SumTotal_EndOf_Year_2020_tot.asc")));
}

// A statistic link with three zone columns and the average behind them.
struct FakeStatistic {
    // The link points into this object, so the object must not be copied or moved and has to
    // outlive the use of the link. A copy of the link still sees later changes of current.
    explicit FakeStatistic(const std::string& label) {
        link.Label = label;
        // The zone columns are 1 up to the bound, which is itself excluded: 4 gives the columns 1,
        // 2 and 3. Column 0 is not used.
        link.ColumnBound = 4;
        link.CurrentValues = current;
        link.AreaFractions = areas;
        link.ZoneCodes = codes;
    }
    double current[5] = {0, 0, 0, 0, 0};
    // The weights of the zone columns add up to 1, so equal values in all three give that same
    // value as the average.
    double areas[5] = {1, 0.5, 0.25, 0.25, 1};
    uint64_t codes[5] = {0, 11, 12, 30, 0};
    StatisticLink link;
};

TEST(ExternalCoupling, StatisticTables) {
    const std::string stats =
        "5\nsum_a.txt runoff Sum sum_b.txt runoff Sum\nmean.txt runoff Mean\ntot.txt runoff SumTotal\n"
        "now.txt runoff Actual\n";
    CoupledBasin b(FullSection("1", "0\n", "0\n", stats));
    b.Configure();
    FakeStatistic s("runoff_submodel:direct runoff");
    b.f.links[0] = s.link;
    b.f.ini.BindExchangeGrids(b.f.links.Entries(), b.f.links.Count());
    const double lines[3][3] = {{1, 2, 3}, {10, 20, 30}, {0.5, 0.5, 4}};
    for (int step = 0; step < 3; ++step) {
        // Column 4, the place of the average, is left at 0. The averages expected below therefore
        // have to come from the zone columns and their areas.
        for (int c = 0; c < 3; ++c) s.current[c + 1] = lines[step][c];
        // The third step goes straight to the writing call, which adds it.
        if (step < 2)
            b.f.ini.AccumulateExchangeGrids();
        else
            b.f.ini.WriteExchangeStatistics(5, 9, 3, 2021, true, false, false, false);
    }
    // The 2 zones are those of the basin in kZone; the link's three columns do not change that
    // number.
    const std::string head = "date: 2021-03-09\nhour: 05h\nrunoff_submodel:direct runoff; 2 zones\n";
    // sums 11.5, 22.5, 37; average 0.5*11.5 + 0.25*22.5 + 0.25*37
    const std::string sums = head + "11\t11.5\n12\t22.5\n30\t37\naverage\t20.625\n";
    // both statistics bound to one link sum apart: neither sees the other's additions
    EXPECT_EQ(testsupport::ReadFile(b.f.dir.file("sum_a.txt")), sums);
    EXPECT_EQ(testsupport::ReadFile(b.f.dir.file("sum_b.txt")), sums);
    EXPECT_EQ(testsupport::ReadFile(b.f.dir.file("tot.txt")), sums);
    EXPECT_EQ(testsupport::ReadFile(b.f.dir.file("mean.txt")),
              head + "11\t3.83333\n12\t7.5\n30\t12.3333\naverage\t6.875\n");
    // The last step alone: 0.5 * 0.5 + 0.25 * 0.5 + 0.25 * 4 = 1.375.
    EXPECT_EQ(testsupport::ReadFile(b.f.dir.file("now.txt")), head + "11\t0.5\n12\t0.5\n30\t4\naverage\t1.375\n");

    // the next exchange of one step: Sum and Mean restarted, the total goes on
    for (int c = 0; c < 3; ++c) s.current[c + 1] = 1;
    b.f.ini.WriteExchangeStatistics(6, 9, 3, 2021, true, false, false, false);
    const std::string head2 = "date: 2021-03-09\nhour: 06h\nrunoff_submodel:direct runoff; 2 zones\n";
    // Compared as a whole file, so this also shows that the table is replaced at each exchange and
    // not appended to.
    EXPECT_EQ(testsupport::ReadFile(b.f.dir.file("sum_a.txt")), head2 + "11\t1\n12\t1\n30\t1\naverage\t1\n");
    EXPECT_EQ(testsupport::ReadFile(b.f.dir.file("mean.txt")), head2 + "11\t1\n12\t1\n30\t1\naverage\t1\n");
    EXPECT_EQ(testsupport::ReadFile(b.f.dir.file("tot.txt")), head2 + "11\t12.5\n12\t23.5\n30\t38\naverage\t21.625\n");
    b.f.links[0].CurrentValues = nullptr;
}

TEST(ExternalCoupling, StatisticLabelsAndColumnBounds) {
    struct Case {
        std::size_t labelLength;
        // Each bound cuts the columns and the average alike. Bound 4 gives 0.5 * 1 + 0.25 * 2 +
        // 0.25 * 3 = 1.75, bound 2 only 0.5 * 1 = 0.5, and bound 1 leaves no column and an average
        // of 0.
        int64_t bound;
        std::string third, body;
    };
    // Exactly 150 characters, the longest label shown in full; one more is cut back to 150 and
    // gets three dots.
    const std::string l150 = "runoff_" + std::string(143, 'x');
    const Case cases[] = {
        {150, 4, l150 + "; 2 zones", "11\t1\n12\t2\n30\t3\naverage\t1.75\n"},
        {151, 4, l150 + "...; 2 zones", "11\t1\n12\t2\n30\t3\naverage\t1.75\n"},
        {150, 1, l150 + "; 2 zones", "average\t0\n"},
        {150, 2, l150 + "; 2 zones", "11\t1\naverage\t0.5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.labelLength) + " " + std::to_string(c.bound));
        CoupledBasin b(FullSection("1", "0\n", "0\n", "1\nt.txt runoff_ Actual\n"));
        b.Configure();
        // The prefix runoff_ has 7 characters, so labelLength must be at least 7.
        FakeStatistic s("runoff_" + std::string(c.labelLength - 7, 'x'));
        s.link.ColumnBound = c.bound;
        s.current[1] = 1, s.current[2] = 2, s.current[3] = 3;
        b.f.links[0] = s.link;
        b.f.ini.BindExchangeGrids(b.f.links.Entries(), b.f.links.Count());
        b.f.ini.WriteExchangeStatistics(0, 1, 1, 2000, true, true, true, true);
        EXPECT_EQ(testsupport::ReadFile(b.f.dir.file("t.txt")),
                  "date: 2000-01-01\nhour: 00h\n" + c.third + "\n" + c.body);
        b.f.links[0].CurrentValues = nullptr;
    }
}

TEST(ExternalCoupling, StatisticTableThatCannotBeWrittenEndsTheRun) {
    struct Case {
        std::string file;
        int code;
    };
    // The two codes part opening from writing: a directory that does not exist fails at the
    // opening with 15, while /dev/full opens but refuses the data, which gives 18.
    const Case cases[] = {{"no/such/dir/t.txt", 15}, {"/dev/full", 18}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The device is not there on every platform; without it the case is skipped.
        if (c.code == 18 && !testsupport::FileExists("/dev/full")) continue;
        CoupledBasin b(FullSection("1", "0\n", "0\n", "1\n" + c.file + " runoff Sum\n"));
        b.Configure();
        FakeStatistic s("runoff");
        b.f.links[0] = s.link;
        b.f.ini.BindExchangeGrids(b.f.links.Entries(), b.f.links.Count());
        EXPECT_MODEL_ERROR(b.f.ini.WriteExchangeStatistics(0, 1, 1, 2000, true, true, true, true), c.code);
        b.f.links[0].CurrentValues = nullptr;
    }
}

TEST(ExternalCoupling, ReadGridsAreRenamedDeletedOrLeft) {
    // The last number of an entry decides what happens to the file after the reading: 1 renames
    // it, 0 deletes it, 2 leaves it in place. All three feed the same grid.
    const std::string reads = "3\nren.asc runoff 0 1\ndel.asc runoff 0 0\nkeep.asc runoff 0 2\n";
    CoupledBasin b(FullSection("1", reads, "0\n", "0\n"));
    b.Configure();
    b.f.ini.BindExchangeGrids(b.f.links.Entries(), b.f.links.Count());
    // Puts base in the first cell of ren.asc and in the last cell of keep.asc, so one number tells
    // both which round a renamed file is from and which grid was read last. The files and the
    // semaphore have to be placed anew for a second round, since the reading removes all but
    // keep.asc.
    auto place = [&](double base) {
        b.f.dir.write("ren.asc", Grid3x2({base, 1, ND, 1, 1, 1}));
        b.f.dir.write("del.asc", Grid3x2({1, 1, ND, 1, 1, 1}));
        b.f.dir.write("keep.asc", Grid3x2({9, 8, ND, 7, 6, base}));
        b.f.dir.write("to_model.sem", "Command=Continue;");
    };
    // a file of the first name already there is never replaced
    b.f.dir.write("ren.asc_2020_01_02_03_1", "earlier");
    place(42);
    EXPECT_EQ(b.f.ini.ReadExternalGrids(2020, 1, 2, 3), 0);
    EXPECT_EQ(b.grid[2][3], 42);  // the last grid read wins
    EXPECT_EQ(testsupport::ReadFile(b.f.dir.file("ren.asc_2020_01_02_03_1")), "earlier");
    // The name ending in 1 is taken, so the file moves to 2.
    EXPECT_EQ(AsciiValues(b.f.dir.file("ren.asc_2020_01_02_03_2"))[0], 42);
    EXPECT_FALSE(testsupport::FileExists(b.f.dir.file("ren.asc")));
    EXPECT_FALSE(testsupport::FileExists(b.f.dir.file("del.asc")));
    EXPECT_TRUE(testsupport::FileExists(b.f.dir.file("keep.asc")));
    // The semaphore is used up by the reading, so one signal serves one exchange.
    EXPECT_FALSE(testsupport::FileExists(b.f.dir.file("to_model.sem")));
    // the same hour again: the count goes on
    place(43);
    EXPECT_EQ(b.f.ini.ReadExternalGrids(2020, 1, 2, 3), 0);
    EXPECT_EQ(AsciiValues(b.f.dir.file("ren.asc_2020_01_02_03_3"))[0], 43);
    EXPECT_EQ(AsciiValues(b.f.dir.file("ren.asc_2020_01_02_03_2"))[0], 42);
}

TEST(ExternalCoupling, ReadFailures) {
    struct Case {
        const char* name;
        std::string file;
        bool semaphore;
        int code;
    };
    // a renamed name beyond the file-name limit of the file system cannot be made
    const std::string longName = std::string(250, 'g');
    const Case cases[] = {
        {"semaphore file gone", "ok.asc", false, 1001},
        {"rename impossible", longName, true, 1002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoupledBasin b(FullSection("1", "1\n" + c.file + " runoff 0 1\n", "0\n", "0\n"));
        b.Configure();
        b.f.ini.BindExchangeGrids(b.f.links.Entries(), b.f.links.Count());
        // The grid file is there in both cases, so a missing grid cannot be the cause of either
        // failure.
        b.f.dir.write(c.file, Grid3x2({1, 1, ND, 1, 1, 1}));
        if (c.semaphore) b.f.dir.write("to_model.sem", "x");
        EXPECT_MODEL_ERROR(b.f.ini.ReadExternalGrids(2020, 1, 1, 0), c.code);
    }
}
