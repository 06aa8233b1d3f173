// Output of registered grids and stacks: when they are due, the names they get, the statistic grids
// and their values, vegetation-period grids, and failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "tests/framework/gridfile_support.h"

using gridtest::GridFileTest;
using gridtest::Rows;

namespace fs = std::filesystem;

namespace {

// The same nodata value as the base fixture gives the model geometry.
constexpr double N = -9999;

// Fields run from year down to minute so that the tables read like a date; At and EndAt put them
// into the order the model's setters take.
struct Date {
    int64_t year, month, day, hour, minute;
};

using Names = std::set<std::string>;

// Extends the grid fixture with a registry, a zone grid in entry 1 and helpers that register
// entries, list the files written and read them back. A test usually sets the dates, registers an
// entry, calls the write method and compares the set of file names, so an unexpected extra file
// fails as well as a missing one.
struct OutputTest : GridFileTest {
    GridRegistry reg;
    // Kept so that a test can take a cell out of the domain by setting it to nodata.
    double** zone = nullptr;

    OutputTest() {
        mo.SetRegistry(&reg);
        mo.SetRowWindow(1, 3);
        mo.WriteAsciiGrids = 1;
        mo.IntervalEndShift = 1;  // hourly steps
        zone = Filled(1);
        // The zone grid takes index 1 before any test calls Register, which asks for a free index.
        // Code 0 keeps it from being written, so it never shows up in Files().
        mo.RegisterGrid(1, "zone.asc", zone, nullptr, 0, "[zone_grid]", 0, 1, 3);
        // Output does not create directories: writing to a missing one ends with error 26, as
        // WriteFailuresEndTheRun checks.
        fs::create_directories(Path("out"));
        At({2005, 3, 15, 12, 0});
        // The end lies well after the current date, so output due at the end of the run stays off
        // until a test moves the end date.
        EndAt({2006, 1, 1, 0, 0});
    }
    // Entries are released here, from the highest index down, because reg belongs to this class
    // and is gone before the base destructor runs. The base class then frees the plain grids,
    // which it owns; the stacks are known only here and are freed here.
    ~OutputTest() override {
        for (int i = reg.size() - 1; i >= 1; --i) mo.ReleaseGridEntry(i);
        for (double*** s : stacks_) mo.Free3DMatrix(s, 1, mo.nrows);
    }

    // The model takes the current date from minute up to year, but the end date from year down to
    // minute.
    void At(const Date& d) { mo.SetCurrentDate(d.minute, d.hour, d.day, d.month, d.year); }
    void EndAt(const Date& d) { mo.SetEndDate(d.year, d.month, d.day, d.hour, d.minute); }

    // Registers under a free index and returns it for the write calls. Without a name the entry
    // becomes "g" plus its index, which keeps names distinct. The code's digits choose the output:
    // units the grid itself, tens sums and means, hundreds extremes, thousands vegetation-period
    // grids. Code 8 writes a file already during this call.
    int Register(const std::string& file, double** grid, int code, double*** stack = nullptr, int levels = 0,
                 std::string name = "") {
        const int i = mo.FindFreeGridIndex();
        if (name.empty()) name = "g" + std::to_string(i);
        mo.RegisterGrid(i, file, grid, stack, levels, name, code, 1, 3);
        return i;
    }
    // Cell values spell their position: row 2, column 3, level 1 holds 231, so a mixed-up index
    // shows in the output. The fixture keeps ownership and frees the stack at the end.
    double*** Stack(int levels) {
        double*** s = mo.Allocate3DMatrix(1, mo.nrows, 1, mo.ncols, levels, mo.nrows);
        stacks_.push_back(s);
        // Levels run from 0 to levels inclusive, so Stack(1) fills two values per cell.
        for (int r = 1; r <= mo.nrows; ++r)
            for (int c = 1; c <= mo.ncols; ++c)
                for (int k = 0; k <= levels; ++k) s[r][c][k] = r * 100 + c * 10 + k;
        return s;
    }
    // Overwrites the cells in place, shifting the zero-based rows to one-based indices. Registered
    // entries hold the same pointer, so the next write call sees the new values.
    static void Set(double** g, const Rows& rows) {
        for (std::size_t r = 0; r < rows.size(); ++r)
            for (std::size_t c = 0; c < rows[r].size(); ++c) g[r + 1][c + 1] = rows[r][c];
    }

    // The files the output wrote, relative to the scratch directory.
    Names Files() const {
        // Returned as a set because the order of a directory walk is unspecified.
        Names out;
        for (const auto& f : fs::recursive_directory_iterator(dir.path())) {
            if (!f.is_regular_file()) continue;
            const std::string rel = fs::relative(f.path(), dir.path()).string();
            // The diagnostics file and the plain log lie in the same scratch directory but are not
            // output of the entries.
            if (rel != "diag.xml" && rel != "modell_0.log") out.insert(rel);
        }
        return out;
    }
    // Leaves the log and the diagnostics file in place, since Files() does not list them.
    void RemoveFiles() const {
        for (const std::string& f : Files()) fs::remove(Path(f));
    }
    // The cell values of an ASCII grid written by the model.
    Rows Values(const std::string& name) const {
        std::istringstream in(testsupport::ReadFile(Path(name)));
        std::string key;
        double v;
        // Skips the six header lines, each a key and a number.
        for (int i = 0; i < 6; ++i) in >> key >> v;
        // The preset value marks cells that were not reached: once a read fails, later ones leave
        // their cells at 12345, and the check below reports the short file.
        Rows out(mo.nrows, std::vector<double>(mo.ncols, 12345));
        for (auto& row : out)
            for (double& x : row) in >> x;
        EXPECT_TRUE(in) << name << " is short";
        return out;
    }

private:
    std::vector<double***> stacks_;
};

std::string Show(const Names& names) {
    std::string s;
    for (const std::string& n : names) s += n + " ";
    return s;
}

}  // namespace

// A step closes a day when its stamp plus the step length reaches midnight: 23:00 + 1 h, 23:50 +
// 10 min and 21:57 + 123 min all do. With step length 0 the stamp is itself the end of the step,
// so hour 24 closes its own day and hour 0 the day before; 00:00 on 1 March 2000 therefore ends
// February. Months and years follow the same rule, with 1900 a common year and 2000 a leap year.
TEST_F(OutputTest, WhenTheGridItselfIsWrittenAndUnderWhichName) {
    const Date noon{2005, 3, 15, 12, 0}, evening{2005, 3, 15, 23, 0};
    const std::string plain = "out/tempr.grd";
    auto dated = [](const char* stamp) { return "out/tempr_" + std::string(stamp); };
    struct Case {
        const char* what;
        int code;
        Date date;
        double stepHours;
        bool endReached;
        Names expected;
    } cases[] = {
        {"every call", 1, noon, 1, false, {plain}},
        {"dated", 2, noon, 1, false, {dated("20050315.1200")}},
        {"dated with minutes", 2, {2005, 3, 15, 7, 45}, 0.25, false, {dated("20050315.0745")}},
        {"dated at the end, also plain", 2, evening, 1, true, {dated("20050315.2300"), plain}},
        {"at the end only, before it", 3, noon, 1, false, {}},
        {"at the end only", 3, evening, 1, true, {plain}},
        {"end of day, hour 23 of hourly steps", 4, evening, 1, false, {plain}},
        {"end of day, not at hour 22", 4, {2005, 3, 15, 22, 0}, 1, false, {}},
        {"end of day, hour 0 of daily steps", 4, {2005, 3, 15, 0, 0}, 24, false, {plain}},
        {"never at hour 24", 4, {2005, 3, 15, 24, 0}, 1, false, {}},
        {"hour 24 of steps ending at their stamp", 4, {2005, 3, 15, 24, 0}, 0, false, {plain}},
        {"hour 0 of steps ending at their stamp", 4, {2005, 3, 16, 0, 0}, 0, false, {plain}},
        {"not at hour 1 of steps ending at their stamp", 4, {2005, 3, 16, 1, 0}, 0, false, {}},
        {"monthly, hour 0 of 1 March 2000 ends February", 6, {2000, 3, 1, 0, 0}, 0, false, {dated("20000301.0000")}},
        {"monthly, not at hour 0 of 29 February 2000", 6, {2000, 2, 29, 0, 0}, 0, false, {}},
        {"yearly, hour 0 of 1 January ends the year", 7, {2005, 1, 1, 0, 0}, 0, false, {dated("20050101.0000")}},
        {"end of day of ten-minute steps", 4, {2005, 3, 15, 23, 50}, 10.0 / 60, false, {plain}},
        {"end of day of 123-minute steps", 4, {2005, 3, 15, 21, 57}, 123.0 / 60, false, {plain}},
        {"daily, dated", 5, evening, 1, false, {dated("20050315.2300")}},
        {"daily, dated, at the end", 5, evening, 1, true, {dated("20050315.2300"), plain}},
        {"daily, dated, not at noon", 5, noon, 1, false, {}},
        {"monthly, end of March", 6, {2005, 3, 31, 23, 0}, 1, false, {dated("20050331.2300")}},
        {"monthly, not on 30 March", 6, {2005, 3, 30, 23, 0}, 1, false, {}},
        {"monthly, 28 February 2005", 6, {2005, 2, 28, 23, 0}, 1, false, {dated("20050228.2300")}},
        {"monthly, not on 28 February 2004", 6, {2004, 2, 28, 23, 0}, 1, false, {}},
        {"monthly, 29 February 2004", 6, {2004, 2, 29, 23, 0}, 1, false, {dated("20040229.2300")}},
        {"monthly, 28 February 1900", 6, {1900, 2, 28, 23, 0}, 1, false, {dated("19000228.2300")}},
        {"monthly, 29 February 2000", 6, {2000, 2, 29, 23, 0}, 1, false, {dated("20000229.2300")}},
        {"monthly, end of April", 6, {2005, 4, 30, 23, 0}, 1, false, {dated("20050430.2300")}},
        {"yearly", 7, {2005, 12, 31, 23, 0}, 1, false, {dated("20051231.2300")}},
        {"yearly, not on 30 December", 7, {2005, 12, 30, 23, 0}, 1, false, {}},
        {"yearly, not at noon of 31 December", 7, {2005, 12, 31, 12, 0}, 1, false, {}},
        {"filled", 8, noon, 1, false, {plain + ".filled"}},
        {"filled, at the end also plain", 8, evening, 1, true, {plain + ".filled", plain}},
        {"never (0)", 0, evening, 1, true, {}},
        {"never (9)", 9, evening, 1, true, {}},
        {"negative code", -3215, evening, 1, true, {}},
    };
    double** g = Filled(2);
    for (const Case& c : cases) {
        RemoveFiles();
        At(c.date);
        // Setting the end to the current date makes this call the last one of the run. Otherwise
        // the end stays at the start of 2006, which even 23:00 on 31 December 2005 has not yet
        // reached.
        EndAt(c.endReached ? c.date : Date{2006, 1, 1, 0, 0});
        mo.IntervalEndShift = c.stepHours;
        // The entry is registered anew for each case because its code differs, and because a fresh
        // entry has no earlier stamp: several cases share 23:00 on 15 March, which would otherwise
        // get a number appended.
        const int i = Register(plain, g, c.code);
        mo.WriteGridEntry(i, 1, false);
        mo.ReleaseGridEntry(i);
        EXPECT_EQ(Files(), c.expected) << c.what << ": " << Show(Files());
    }
}

// The name is cut at the first dot after the last slash, so "tempr.a.b" becomes "tempr" and
// ".tempr" leaves an empty base, while the dot in the directory "t.x" has no effect.
TEST_F(OutputTest, NamesKeepTheDirectoryAndCutAtTheFirstDot) {
    const struct {
        const char* file;
        Names expected;  // dated grid and daily sum
    } cases[] = {
        {"out/tempr", {"out/tempr_20050315.2300", "out/tempr_0503.15s"}},
        {"tempr.a.b", {"tempr_20050315.2300", "tempr_0503.15s"}},
        {"out/.tempr", {"out/_20050315.2300", "out/_0503.15s"}},
        {"out/t.x/tempr.grd", {"out/t.x/tempr_20050315.2300", "out/t.x/tempr_0503.15s"}},
    };
    fs::create_directories(Path("out/t.x"));
    At({2005, 3, 15, 23, 0});
    double** g = Filled(2);
    for (const auto& c : cases) {
        RemoveFiles();
        // Code 42 asks for the dated grid (2) and the daily sum (4), so one call at 23:00 shows
        // both ways of building a name.
        const int i = Register(c.file, g, 42);
        mo.WriteGridEntry(i, 1, false);
        mo.ReleaseGridEntry(i);
        EXPECT_EQ(Files(), c.expected) << c.file;
    }
}

TEST_F(OutputTest, FilledGridIsWrittenAtRegistration) {
    double** g = Grid({{1, 2, 3, 4}, {5, N, 7, 8}, {9, 10, 11, 12.5}});
    Register("out/dem.asc", g, 8);
    // No write call has been made: the file comes from the registration itself.
    EXPECT_EQ(Files(), (Names{"out/dem.asc.filled"}));
    EXPECT_EQ(Values("out/dem.asc.filled"), (Rows{{1, 2, 3, 4}, {5, N, 7, 8}, {9, 10, 11, 12.5}}));
    // a stack-only entry has no grid to write
    Register("out/s.stk", nullptr, 8, Stack(1), 1);
    EXPECT_EQ(Files(), (Names{"out/dem.asc.filled"}));
}

// The first write under a stamp has no number; repeats get _001, _002 and so on, and a new stamp
// starts again without one.
TEST_F(OutputTest, RepeatedDatesAreNumbered) {
    double** g = Filled(1);
    const int i = Register("out/tempr.grd", g, 2);
    const struct {
        Date date;
        const char* expected;
    } steps[] = {
        {{2005, 3, 15, 12, 0}, "out/tempr_20050315.1200"},      {{2005, 3, 15, 12, 0}, "out/tempr_20050315.1200_001"},
        {{2005, 3, 15, 12, 0}, "out/tempr_20050315.1200_002"},  {{2005, 3, 15, 12, 30}, "out/tempr_20050315.1230"},
        {{2005, 3, 15, 12, 30}, "out/tempr_20050315.1230_001"}, {{2005, 3, 16, 12, 30}, "out/tempr_20050316.1230"},
    };
    for (const auto& s : steps) {
        // Earlier files are deleted before each step, yet the numbers go on, so the count comes
        // from the entry and not from the files on disk.
        RemoveFiles();
        At(s.date);
        mo.WriteGridEntry(i, 1, false);
        EXPECT_EQ(Files(), (Names{s.expected}));
    }
}

// Tens digits 1 to 4 give sums over the run, year, month and day, and 5 to 8 the means over the
// same periods; 9 gives nothing. Hundreds digits 1, 2 and 3 give the minimum, the maximum or both
// at the end of the run. Code 311 thus means both extremes, the run sum and the plain grid. A year
// cut off by the end of the run is not written.
TEST_F(OutputTest, StatisticGridNames) {
    struct Case {
        const char* what;
        int code;
        Date date;
        bool endReached;
        bool skipStatistics;
        Names expected;
    } cases[] = {
        {"run sum", 10, {2005, 3, 15, 12, 0}, true, false, {"out/tempr.sum"}},
        {"run mean", 50, {2005, 3, 15, 12, 0}, true, false, {"out/tempr.mit"}},
        {"run sum before the end", 10, {2005, 12, 31, 23, 0}, false, false, {}},
        {"yearly sum", 20, {2005, 12, 31, 23, 0}, false, false, {"out/tempr_0500.sum"}},
        {"yearly mean", 60, {2005, 12, 31, 23, 0}, false, false, {"out/tempr_0500.mit"}},
        {"yearly, partial last year", 20, {2005, 6, 30, 23, 0}, true, false, {}},
        {"monthly sum", 30, {2005, 3, 31, 23, 0}, false, false, {"out/tempr_200503.sum"}},
        {"monthly mean", 70, {2005, 3, 31, 23, 0}, false, false, {"out/tempr_200503.mit"}},
        {"monthly, leap February", 30, {2004, 2, 29, 23, 0}, false, false, {"out/tempr_200402.sum"}},
        {"monthly, not 28 of a leap February", 30, {2004, 2, 28, 23, 0}, false, false, {}},
        {"monthly, common February", 70, {2005, 2, 28, 23, 0}, false, false, {"out/tempr_200502.mit"}},
        {"daily sum", 40, {2005, 3, 15, 23, 0}, false, false, {"out/tempr_0503.15s"}},
        {"daily mean", 80, {2005, 3, 15, 23, 0}, false, false, {"out/tempr_0503.15m"}},
        {"daily, not at noon", 80, {2005, 3, 15, 12, 0}, true, false, {}},
        {"never written (9)", 90, {2005, 12, 31, 23, 0}, true, false, {}},
        {"minimum", 100, {2005, 3, 15, 12, 0}, true, false, {"out/tempr.min"}},
        {"maximum", 200, {2005, 3, 15, 12, 0}, true, false, {"out/tempr.max"}},
        {"both extremes", 300, {2005, 3, 15, 12, 0}, true, false, {"out/tempr.min", "out/tempr.max"}},
        {"extremes before the end", 300, {2005, 12, 31, 23, 0}, false, false, {}},
        {"no extreme for digit 4", 400, {2005, 3, 15, 12, 0}, true, false, {}},
        {"all of them with the grid",
         311,
         {2005, 3, 15, 12, 0},
         true,
         false,
         {"out/tempr.grd", "out/tempr.sum", "out/tempr.min", "out/tempr.max"}},
        {"statistics skipped", 311, {2005, 3, 15, 12, 0}, true, true, {"out/tempr.grd"}},
    };
    double** g = Filled(2);
    for (const Case& c : cases) {
        RemoveFiles();
        At(c.date);
        // An end in 2007 keeps the run going past the cases dated 31 December 2005, so yearly
        // output appears there without the run sums and extremes.
        EndAt(c.endReached ? c.date : Date{2007, 1, 1, 0, 0});
        const int i = Register("out/tempr.grd", g, c.code);
        mo.WriteGridEntry(i, 1, c.skipStatistics);
        mo.ReleaseGridEntry(i);
        EXPECT_EQ(Files(), c.expected) << c.what << ": " << Show(Files());
    }
}

// Values at or below nodata + 1 take no part in sums, means and extremes; a cell without any valid
// value stays nodata, and so does a cell outside the zones.
TEST_F(OutputTest, StatisticsLeaveOutNodataValues) {
    // Cell (1, 1) gets the valid values 5, 5 and 5, yet stays nodata in the results because it
    // lies outside the zones.
    zone[1][1] = N;
    double** g = Filled(0);
    // Code 350 writes the mean (5) and both extremes (3) but not the grid itself (0).
    const int mean = Register("out/m.grd", g, 350);
    const int sum = Register("out/s.grd", g, 10);
    const Rows calls[] = {
        {{5, 1, N, N}, {3, -9998.5, 4, 1}, {2, 2, 2, 2}},
        {{5, 3, 2, N}, {5, N, 8, 2}, {2, -9997, 2, 2}},
        {{5, 5, 6, N}, {1, N, 6, 3}, {2, 2, 2, 2}},
    };
    for (int k = 0; k < 3; ++k) {
        // The end date is moved onto the current date before the third call, so that call is still
        // counted and then triggers the output.
        if (k == 2) EndAt({2005, 3, 15, 12, 0});
        Set(g, calls[k]);
        mo.WriteGridEntry(mean, 1, false);
        mo.WriteGridEntry(sum, 1, false);
    }
    // The limit is -9999 + 1 = -9998. Cell (2, 2) gets -9998.5 and twice nodata, so nothing counts
    // and it stays nodata. Cell (3, 2) gets 2, -9997 and 2, all valid: sum -9993, mean -3331. Cell
    // (1, 3) has only 2 and 6, so its sum of 8 is divided by 2, not by the three calls.
    EXPECT_EQ(Values("out/m.mit"), (Rows{{N, 3, 4, N}, {3, N, 6, 2}, {2, -3331, 2, 2}}));
    EXPECT_EQ(Values("out/s.sum"), (Rows{{N, 9, 8, N}, {9, N, 18, 6}, {6, -9993, 6, 6}}));
    EXPECT_EQ(Values("out/m.min"), (Rows{{N, 1, 2, N}, {1, N, 4, 1}, {2, -9997, 2, 2}}));
    EXPECT_EQ(Values("out/m.max"), (Rows{{N, 5, 6, N}, {5, N, 8, 3}, {2, 2, 2, 2}}));
}

TEST_F(OutputTest, EachPeriodStartsAfresh) {
    // Steps of 12 hours make two calls a day, and the one at 12:00 closes the day because it
    // reaches midnight.
    mo.IntervalEndShift = 12;
    double** g = Filled(0);
    const int i = Register("out/r.grd", g, 80);
    const struct {
        Date date;
        double value;
    } calls[] = {
        {{2005, 3, 15, 0, 0}, 2}, {{2005, 3, 15, 12, 0}, 4}, {{2005, 3, 16, 0, 0}, 10}, {{2005, 3, 16, 12, 0}, N}};
    for (const auto& c : calls) {
        At(c.date);
        Set(g, Rows(3, std::vector<double>(4, c.value)));
        g[3][4] = N;  // never valid on the second day
        mo.WriteGridEntry(i, 1, false);
    }
    EXPECT_EQ(Files(), (Names{"out/r_0503.15m", "out/r_0503.16m"}));
    // The first day gives (2 + 4) / 2 = 3. On the second, 10 is followed by nodata, so the mean is
    // 10 / 1 = 10; a sum or count carried over from the first day would show here.
    EXPECT_EQ(Values("out/r_0503.15m"), (Rows{{3, 3, 3, 3}, {3, 3, 3, 3}, {3, 3, 3, N}}));
    EXPECT_EQ(Values("out/r_0503.16m"), (Rows{{10, 10, 10, 10}, {10, 10, 10, 10}, {10, 10, 10, N}}));
    // The step counter is back at zero once the last day has been written.
    EXPECT_EQ(reg[i].StepCount, 0);
}

// Cells count only within the column range of their row and, when ownCells is 1, only where the
// region grid holds 0. Cells that are not counted come out as nodata.
TEST_F(OutputTest, CountedCells) {
    double** g = Filled(3);
    double** regions = Filled(0);
    regions[2][2] = 1;  // another process's cell
    Register("regions.asc", regions, 0, nullptr, 0, "MPIRegions");
    // Indexed by row from 1, so the first element is a filler. Row 1 covers columns 1 to 4, row 2
    // columns 2 and 3, and row 3 is empty because its last column lies before its first. The model
    // gets a bare pointer, so the vector has to outlive the write calls.
    std::vector<RowExtent> extents = {{}, {1, 4}, {2, 3}, {0, -1}};
    mo.RowExtents = extents.data();
    // With the end already reached, a single call accumulates the 3 and writes the run sum at
    // once.
    EndAt({2005, 3, 15, 12, 0});
    const struct {
        int ownCells;
        Rows expected;
    } cases[] = {
        {1, {{3, 3, 3, 3}, {N, N, 3, N}, {N, N, N, N}}},
        {0, {{3, 3, 3, 3}, {N, 3, 3, N}, {N, N, N, N}}},
    };
    for (const auto& c : cases) {
        RemoveFiles();
        // A new entry per case starts with an empty sum; otherwise the second case would add to
        // the first and show 6.
        const int i = Register("out/s.grd", g, 10);
        mo.WriteGridEntry(i, c.ownCells, false);
        EXPECT_EQ(Values("out/s.sum"), c.expected) << c.ownCells;
        mo.ReleaseGridEntry(i);
    }
}

// When an entry has both a grid and a stack, SeparateGrid decides what the statistics take: at 0
// it is level 1 of the stack, which gives 111 in cell (1, 1), and at 1 the entry's own grid with
// its 7s.
TEST_F(OutputTest, StackLevelOneFeedsTheStatistics) {
    EndAt({2005, 3, 15, 12, 0});
    for (int separate : {0, 1}) {
        RemoveFiles();
        double** g = Filled(7);
        const int i = Register("out/st.grd", g, 10, Stack(2), 2);
        reg[i].SeparateGrid = separate;
        mo.WriteGridEntry(i, 1, false);
        const Rows expected = separate ? Rows{{7, 7, 7, 7}, {7, 7, 7, 7}, {7, 7, 7, 7}}
                                       : Rows{{111, 121, 131, 141}, {211, 221, 231, 241}, {311, 321, 331, 341}};
        EXPECT_EQ(Values("out/st.sum"), expected) << separate;
        mo.ReleaseGridEntry(i);
    }
}

// Adds the start, stop and duration grids of vegetation layer 1. The first row holds the special
// cases: (1, 1) and (1, 2) are inside the period, (1, 3) has the start value -1 and (1, 4) the
// stop value 3, and these last two are not summed.
struct VegetationTest : OutputTest {
    VegetationTest() {
        zone[3][4] = N;
        Layer("1", {{0, 5, -1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {{0, -1, 0, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}},
              {{4, 2, 0, 0}, {2, 2, 2, 0}, {1, 1, 1, 1}});
    }
    // The write call finds these grids by name, the layer number being the suffix. The file names
    // may repeat from layer to layer because code 0 never writes them.
    void Layer(const std::string& k, const Rows& start, const Rows& stop, const Rows& duration) {
        Register("vs.asc", Grid(start), 0, nullptr, 0, "VegetationStart" + k);
        Register("ve.asc", Grid(stop), 0, nullptr, 0, "VegetationStop" + k);
        Register("vd.asc", Grid(duration), 0, nullptr, 0, "VegetationDuration" + k);
    }
    // One output call with the value in every cell but (2, 2), which is nodata.
    void Call(int i, double value, int writeFlag = 0, int resetFlag = 0) {
        Set(grid, Rows(3, std::vector<double>(4, value)));
        grid[2][2] = N;
        // The flags are set just before the call that should act on them, and the check after it
        // shows that the call clears both, so a request holds for one call.
        reg[i].VegetationWriteFlag = writeFlag;
        reg[i].VegetationResetFlag = resetFlag;
        mo.WriteGridEntry(i, 1, false);
        EXPECT_EQ(reg[i].VegetationWriteFlag + reg[i].VegetationResetFlag, 0);
    }
    double** grid = Filled(0);
};

// The three calls add 3 + 5 + 1 = 9. The mean divides by the cell's duration, not by the number of
// calls: 9 / 4 = 2.25 at (1, 1) and 9 / 2 = 4.5 at (1, 2). Duration 0 gives nodata, as at (2, 4).
// Cell (2, 2) never has a valid value, so its sum is 0 and its mean 0 / 2 = 0. Code 3000 writes
// the same sum file as 1000.
TEST_F(VegetationTest, SumAndMeanOverThePeriod) {
    const struct {
        int code;
        const char* file;
        Rows expected;
    } cases[] = {
        {1000, "out/et_0005_vegper.sum", {{9, 9, 0, 0}, {9, 0, 9, 9}, {9, 9, 9, N}}},
        {3000, "out/et_0005_vegper.sum", {{9, 9, 0, 0}, {9, 0, 9, 9}, {9, 9, 9, N}}},
        {2000, "out/et_0005_vegper.mit", {{2.25, 4.5, N, N}, {4.5, 0, 4.5, N}, {9, 9, 9, N}}},
    };
    for (const auto& c : cases) {
        RemoveFiles();
        const int i = Register("out/et.grd", grid, c.code);
        Call(i, 3);
        Call(i, 5);
        // Without the write flag the calls only accumulate.
        EXPECT_EQ(Files(), Names{}) << c.code;
        Call(i, 1, 1);
        EXPECT_EQ(Files(), (Names{c.file})) << c.code;
        EXPECT_EQ(Values(c.file), c.expected) << c.code;
        mo.ReleaseGridEntry(i);
    }
}

TEST_F(VegetationTest, AWriteKeepsTheSumAndAResetClearsIt) {
    const int i = Register("out/et.grd", grid, 2000);
    Call(i, 3);
    Call(i, 6, 1);  // mean 9 / 4 at (1, 1)
    Call(i, 1, 1);  // the sum runs on: 10 / 4
    // The second write goes to the same name without a number and replaces the first file.
    EXPECT_EQ(Values("out/et_0005_vegper.mit")[0][0], 2.5);
    // The 8 given with the reset does not stay in the sum: the next call adds 2, and 2 / 4 = 0.5
    // at (1, 1) shows that the sum started from zero.
    Call(i, 8, 0, 1);
    Call(i, 2, 1);
    EXPECT_EQ(Values("out/et_0005_vegper.mit"), (Rows{{0.5, 1, N, N}, {1, 0, 1, N}, {2, 2, 2, N}}));
}

// "_Layer_12" in the output name selects the grids with suffix 12. The other vegetation tests have
// no such part in their names and use layer 1.
TEST_F(VegetationTest, LayerOfTheOutputName) {
    // Start and stop are 0 everywhere and the duration is 2, so one call with 4 gives 4 / 2 = 2 in
    // the cells that hold a valid value inside the zones.
    Layer("12", Rows(3, {0, 0, 0, 0}), Rows(3, {0, 0, 0, 0}), Rows(3, {2, 2, 2, 2}));
    const int i = Register("out/et_Layer_12.grd", grid, 2000);
    Call(i, 4, 1);
    EXPECT_EQ(Values("out/et_Layer_12_0005_vegper.mit"), (Rows{{2, 2, 2, 2}, {2, 0, 2, 2}, {2, 2, 2, N}}));
    // The entry points at the registered grid itself, not at a copy.
    EXPECT_EQ(reg[i].VegetationStartGrid, reg[mo.GetGridIndex("VegetationStart12")].Grid);

    const int j = Register("out/et_Layer_3", grid, 1000);
    // Registration accepts a layer without grids; the search by name, and with it the error, comes
    // with the first write call.
    EXPECT_MODEL_ERROR(mo.WriteGridEntry(j, 1, false), errcode::GridNotFound);
    EXPECT_NE(cs.console.str().find("VegetationStart3 not found in memory"), std::string::npos);
}

// Stack names carry the hour as a three-digit extension, "_20050315.012" for 12:00, and no
// minutes. Codes 1 to 5 work as for grids; the monthly, yearly, filled and statistics codes write
// no stack even when their date or the end of the run is reached.
TEST_F(OutputTest, StackNames) {
    const Date noon{2005, 3, 15, 12, 0}, lateEvening{2005, 3, 15, 23, 0};
    struct Case {
        const char* what;
        const char* file;
        int code;
        Date date;
        bool endReached;
        Names expected;
    } cases[] = {
        {"dated keeps the whole base", "out/soilmoisture.stk", 2, noon, false, {"out/soilmoisture_20050315.012"}},
        {"dated, short base", "out/ab.stk", 2, noon, false, {"out/ab_20050315.012"}},
        {"dated, at the end also plain",
         "out/soiltemp.stk",
         2,
         lateEvening,
         true,
         {"out/soiltemp_20050315.023", "out/soiltemp.stk"}},
        {"every call", "out/soil", 1, noon, false, {"out/soil"}},
        {"at the end only, before it", "out/soil.stk", 3, noon, false, {}},
        {"at the end only", "out/soil.stk", 3, noon, true, {"out/soil.stk"}},
        {"end of day", "out/soil.stk", 4, lateEvening, false, {"out/soil.stk"}},
        {"end of day, not at noon", "out/soil.stk", 4, noon, false, {}},
        {"daily, dated", "out/soil.stk", 5, lateEvening, false, {"out/soil_20050315.023"}},
        {"monthly: never", "out/soil.stk", 6, {2005, 12, 31, 23, 0}, true, {}},
        {"yearly: never", "out/soil.stk", 7, {2005, 12, 31, 23, 0}, true, {}},
        {"filled: never", "out/soil.stk", 8, noon, true, {}},
        {"statistics only: never", "out/soil.stk", 10, noon, true, {}},
        {"nothing", "out/soil.stk", 0, noon, true, {}},
    };
    double*** s = Stack(2);
    for (const Case& c : cases) {
        RemoveFiles();
        At(c.date);
        EndAt(c.endReached ? c.date : Date{2006, 1, 1, 0, 0});
        // The entry has no grid, so the files can come only from the stack write.
        const int i = Register(c.file, nullptr, c.code, s, 2);
        mo.WriteStackEntry(i);
        mo.ReleaseGridEntry(i);
        EXPECT_EQ(Files(), c.expected) << c.what << ": " << Show(Files());
    }
}

// The name stops at the hour, so writes at 12:00, 12:30 and 12:45 would collide and are numbered
// until 13:00 begins a new name. The two entries count separately: both reach _001 at 12:30
// although they are written in turn.
TEST_F(OutputTest, StackContentAndRepeatsWithinTheHour) {
    const int a = Register("out/soilmoisture.stk", nullptr, 2, Stack(1), 1);
    const int b = Register("out/soiltemp.stk", nullptr, 2, Stack(1), 1);
    const struct {
        Date date;
        Names expected;
    } steps[] = {
        {{2005, 3, 15, 12, 0}, {"out/soilmoisture_20050315.012", "out/soiltemp_20050315.012"}},
        {{2005, 3, 15, 12, 30}, {"out/soilmoisture_20050315.012_001", "out/soiltemp_20050315.012_001"}},
        {{2005, 3, 15, 12, 45}, {"out/soilmoisture_20050315.012_002", "out/soiltemp_20050315.012_002"}},
        {{2005, 3, 15, 13, 0}, {"out/soilmoisture_20050315.013", "out/soiltemp_20050315.013"}},
    };
    for (const auto& s : steps) {
        RemoveFiles();
        At(s.date);
        mo.WriteStackEntry(a);
        mo.WriteStackEntry(b);
        EXPECT_EQ(Files(), s.expected);
    }
    const std::string text = testsupport::ReadFile(Path("out/soilmoisture_20050315.013"));
    // The comparison starts at the last header line. Values follow one per line with the level
    // running fastest, then the column, then the row: 110 and 111 are levels 0 and 1 of cell (1,
    // 1). A numlevels of 1 therefore goes with two values per cell.
    EXPECT_EQ(text.substr(text.find("numlevels")),
              "numlevels\t1.000000\n110\n111\n120\n121\n130\n131\n140\n141\n"
              "210\n211\n220\n221\n230\n231\n240\n241\n"
              "310\n311\n320\n321\n330\n331\n340\n341\n");
}

TEST_F(OutputTest, GridAndStackOfOneEntryCountTheirRepeatsApart) {
    // steps of 15 minutes: the grid's names carry the minute, the stack's are numbered within the
    // hour; neither write disturbs the other's numbering, so no stack file overwrites another
    const int i = Register("out/theta.stk", Filled(1), 2, Stack(1), 1);
    const struct {
        Date date;
        Names expected;
    } steps[] = {
        {{2005, 3, 15, 12, 0}, {"out/theta_20050315.012", "out/theta_20050315.1200"}},
        {{2005, 3, 15, 12, 15}, {"out/theta_20050315.012_001", "out/theta_20050315.1215"}},
        {{2005, 3, 15, 12, 30}, {"out/theta_20050315.012_002", "out/theta_20050315.1230"}},
        {{2005, 3, 15, 13, 0}, {"out/theta_20050315.013", "out/theta_20050315.1300"}},
    };
    for (const auto& s : steps) {
        RemoveFiles();
        At(s.date);
        // The grid goes first on purpose. At 12:15 its name is new (.1215), while the stack's is
        // still .012; a stamp shared by both would restart the numbering here and the stack would
        // lose its _001.
        mo.WriteGridEntry(i, 1, false);
        mo.WriteStackEntry(i);
        EXPECT_EQ(Files(), s.expected) << Show(Files());
    }
}

TEST_F(OutputTest, EntriesWithoutOutput) {
    double** g = Filled(1);
    const int i = Register("out/x.grd", nullptr, 311);
    // Indices that are zero, negative or beyond the registered entries are ignored without an
    // error, and so is entry i, whose code asks for output but which has neither grid nor stack.
    for (int index : {0, -1, 1001, 5000, i}) {
        mo.WriteGridEntry(index, 1, false);
        mo.WriteStackEntry(index);
    }
    // negative digits keep no statistic grids: nothing is accumulated or written
    EndAt({2005, 3, 15, 12, 0});
    // The code is negative in every digit and the entry has both a grid and a stack, so an empty
    // result comes from the code and not from missing data.
    const int k = Register("out/n.grd", g, -3355, Stack(1), 1);
    mo.WriteGridEntry(k, 1, false);
    mo.WriteStackEntry(k);
    EXPECT_EQ(Files(), Names{});
}

// The directory "missing" does not exist, so opening the file fails and the model stops with error
// 26 for grids and stacks alike.
TEST_F(OutputTest, WriteFailuresEndTheRun) {
    double** g = Filled(1);
    const int i = Register("missing/x.grd", g, 1);
    EXPECT_MODEL_ERROR(mo.WriteGridEntry(i, 1, false), 26);
    const int k = Register("missing/x.stk", nullptr, 1, Stack(1), 1);
    EXPECT_MODEL_ERROR(mo.WriteStackEntry(k), 26);
    // With code 8 the error already comes out of the registration, since the filled grid is
    // written there.
    EXPECT_MODEL_ERROR(Register("missing/f.grd", g, 8), 26);
}

// With several processes only process 0 writes (the strips gathered first; without strips its own grid).
TEST_F(OutputTest, SeveralProcessesWriteFromProcessZeroOnly) {
    double** g = Filled(1);
    const int i = Register("out/x.grd", g, 1);
    const int k = Register("out/x.stk", nullptr, 1, Stack(1), 1);
    // The process count and rank are set by hand; no strips are set up, so process 0 writes the
    // grid it holds.
    mo.ProcessCount = 2;
    mo.Rank = 1;
    mo.WriteGridEntry(i, 1, false);
    mo.WriteStackEntry(k);
    EXPECT_EQ(Files(), Names{});
    // The same entries written again as process 0 now give both files, which shows that the rank
    // alone held them back before.
    mo.Rank = 0;
    mo.WriteGridEntry(i, 1, false);
    mo.WriteStackEntry(k);
    EXPECT_EQ(Files(), (Names{"out/x.grd", "out/x.stk"}));
    // Back to one process before the fixture's destructor releases the entries.
    mo.ProcessCount = 1;
}
