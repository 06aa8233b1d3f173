/*
 * Exercises the grid registry through a small model object: grids are registered, looked up by
 * name and released, and the entry fields, the count of live matrices, the thrown codes and the
 * diagnostics text are compared with literal values. Tests that expect an error wrap the call so
 * that the code can be checked, then read the captured stream, which has to come last because
 * reading closes it. Matrices handed to a registration stay with the test, while the statistic
 * grids belong to the entry and go with its release. The fixtures start from ten filled entries,
 * since the look-up rules depend on what stands in front of an entry.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "tests/common/testsupport.h"

using testsupport::CapturedStream;
using testsupport::ScratchDir;

namespace {

// A module with a name and a 6 x 4 grid geometry, registering into its own registry.
struct Module : modelobject {
    // The registry is only pointed to, so the tests declare it before the module and it outlives
    // it. A null stream is accepted where a test doesn't look at the diagnostics.
    Module(diagnostics_stream* ds, GridRegistry* reg, const std::string& name = "snow")
        : modelobject(ds, "x.ctl", 0, 0, 0, 0, "", "", nullptr, nullptr, nullptr, 0, nullptr) {
        ModuleName = name;
        SetGeometry(6, 4, 0, 0, 100, -9999);
        // The row window covers the whole grid, rows 1 to 4, which matches the matrices the tests
        // allocate.
        SetRowWindow(1, 4);
        SetRegistry(reg);
    }
};

// The console shows an entry without its level prefix; the diagnostics file keeps the level.
void ExpectFatalEntry(CapturedStream& cs, const std::string& text) {
    // The comparison is exact, so anything else printed to the same stream beforehand fails the
    // check. Tests with several cases therefore build a new stream for each one.
    EXPECT_EQ(cs.console.str(), text + "\n");
    std::string xml = cs.CloseAndRead();
    // The expected text goes through the same PrepareText as the logged text, so line breaks and
    // special characters compare in their stored form.
    EXPECT_NE(xml.find("<line level=\"0\" description= \"" + diagnostics_stream::PrepareText(text) + "\"/>"),
              std::string::npos)
        << xml;
}

// The code a statement throws, 0 when it returns.
template <typename F>
int ThrownCode(F f) {
    // Only ModelError is turned into a code. Another exception type leaves the function and fails
    // the test in googletest instead of passing for a code.
    try {
        f();
    } catch (const ModelError& e) {
        return e.code();
    }
    return 0;
}

// A matrix may be allocated in several chunks, so its row count is the sum over them. A grid over
// rows 2 to 3 gives 2 however it was split.
int RowsOf(double** grid) {
    std::vector<int> rows = memory_handling::ChunkRows(grid);
    return std::accumulate(rows.begin(), rows.end(), 0);
}

}  // namespace

// Index 1000 is the mark for a full registry and not a usable entry: 999 is the last one that
// registers, and 1000 ends with code 12.
TEST(GridRegistry, RegisteringAtTheFullMarkFails) {
    ScratchDir dir;
    struct Case {
        int index;
        int code;  // 0: registered
    } cases[] = {{999, 0}, {1, 0}, {1000, 12}};
    for (const auto& c : cases) {
        // Stream and registry are new for each case, so the console holds only the entry of the
        // failing index.
        CapturedStream cs(dir);
        GridRegistry reg;
        Module m(cs.ds.get(), &reg);
        EXPECT_EQ(ThrownCode([&] { m.RegisterGrid(c.index, "g.asc", nullptr, nullptr, 0, "g", 1, 1, 4); }), c.code)
            << c.index;
        if (c.code == 0) {
            EXPECT_EQ(*reg[c.index].Name, "g");
        } else {
            ExpectFatalEntry(cs, "no free grid in memory,(max. 1000)!");
        }
    }
}

// The search for a free entry returns the lowest one, and 1000 when entries 1 to 999 are taken.
// That value can be passed straight to a registration, which then fails with code 12.
TEST(GridRegistry, FindFreeIndexOfAFullRegistryIsTheFullMark) {
    GridRegistry reg;
    Module m(nullptr, &reg);
    // One matrix serves all 999 entries. That works because an entry only refers to its grid and
    // doesn't free it.
    double** g = m.matrix(1, 4, 1, 6, 4);
    for (int i = 1; i <= 999; ++i) {
        int k = m.FindFreeGridIndex();
        // An assertion that stops the test, because k is used as the index of the next
        // registration.
        ASSERT_EQ(k, i);
        m.RegisterGrid(k, "f", g, nullptr, 0, "g" + std::to_string(k), 0, 1, 4);
    }
    EXPECT_EQ(m.FindFreeGridIndex(), 1000);
    EXPECT_MODEL_ERROR(m.RegisterGrid(m.FindFreeGridIndex(), "f", g, nullptr, 0, "extra", 0, 1, 4), 12);
    // the look-ups run to the last entry
    EXPECT_EQ(m.FindGridIndex("g999"), 999);
    EXPECT_EQ(m.GetGridIndex("g999"), 999);
    // A gap in the middle is reused before anything behind it: with 500 released, 500 comes back
    // although 501 to 999 are still taken.
    m.ReleaseGridEntry(500);
    EXPECT_EQ(m.FindFreeGridIndex(), 500);
    m.FreeMatrix(g, 1, 4, 1, 6, 4);
}

// The write code is read digit by digit: units give the timing, tens the sum period, hundreds the
// extremes (1 minimum, 2 maximum, 3 both) and thousands the vegetation period. So 3215 means
// timing 5, period 1, a maximum grid only and vegetation period 3. For a negative code the digits
// keep the sign, -5, -1 and -3 for -3215, and no statistic grid is allocated.
TEST(GridRegistry, WriteCodeDigitsAndStatisticGrids) {
    struct Case {
        int code;
        int timing, period, minFlag, maxFlag, vegetation;
        bool sum, min, max, veg;  // statistic grids allocated
    } cases[] = {
        {3215, 5, 1, 0, 1, 3, true, false, true, true},
        {0, 0, 0, 0, 0, 0, false, false, false, false},
        {8, 8, 0, 0, 0, 0, false, false, false, false},
        {121, 1, 2, 1, 0, 0, true, true, false, false},
        {333, 3, 3, 1, 1, 0, true, true, true, false},
        {400, 0, 0, 0, 0, 0, false, false, false, false},  // hundreds 4: no extreme
        {2050, 0, 5, 0, 0, 2, true, false, false, true},
        {12345, 5, 4, 1, 1, 2, true, true, true, true},         // digits above the thousands ignored
        {-3215, -5, -1, 0, 0, -3, false, false, false, false},  // negative: no statistic grids
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        GridRegistry reg;
        Module m(nullptr, &reg);
        // Taken before the registration, so that the count after the release shows whether each
        // statistic grid was freed.
        const std::size_t live = memory_handling::LiveMatrixCount();
        // Neither grid nor stack is given: the statistic grids depend on the write code, the
        // geometry and the rows 2 to 3 passed last.
        m.RegisterGrid(1, "out/t.asc", nullptr, nullptr, 0, "t", c.code, 2, 3);
        const GridRegistryEntry& e = reg[1];
        EXPECT_EQ(e.WriteTiming, c.timing);
        EXPECT_EQ(e.SumMeanPeriod, c.period);
        EXPECT_EQ(e.MinFlag, c.minFlag);
        EXPECT_EQ(e.MaxFlag, c.maxFlag);
        EXPECT_EQ(e.VegetationPeriod, c.vegetation);
        // The count grid has no digit of its own; it exists exactly when the sum grid does.
        const std::pair<double**, bool> grids[] = {{e.SumGrid, c.sum},
                                                   {e.CountGrid, c.sum},
                                                   {e.MinGrid, c.min},
                                                   {e.MaxGrid, c.max},
                                                   {e.VegetationGrid, c.veg}};
        for (const auto& [grid, wanted] : grids) {
            EXPECT_EQ(grid != nullptr, wanted);
            if (!grid) continue;
            // over the statistic rows, every row with column 0 .. ncols
            EXPECT_EQ(RowsOf(grid), 2);
            // Rows are addressed by their model number. Only rows 2 and 3 have storage, and the
            // pointers for rows 1 and 4 are null, so code that walks a statistic grid has to stay
            // within StatFirstRow and StatLastRow.
            EXPECT_EQ(grid[1], nullptr);
            // Column 6 is the last of the grid, so this also shows that the row reaches ncols and
            // starts at zero.
            EXPECT_EQ(grid[2][6], 0.0);
            EXPECT_EQ(grid[4], nullptr);
        }
        // A statistic gets the registered path as its file name only if its grid is kept;
        // otherwise the name stays empty.
        EXPECT_EQ(e.SumFileName, c.sum ? "out/t.asc" : "");
        EXPECT_EQ(e.MaxFileName, c.max ? "out/t.asc" : "");
        EXPECT_EQ(e.VegetationFileName, c.veg ? "out/t.asc" : "");
        EXPECT_EQ(e.StatFirstRow, 2);
        EXPECT_EQ(e.StatLastRow, 3);
        m.ReleaseGridEntry(1);
        EXPECT_EQ(memory_handling::LiveMatrixCount(), live);
        // the digits stay until the next registration
        EXPECT_EQ(reg[1].SumMeanPeriod, c.period);
    }
}

// A 9 in the units, tens or hundreds digit asks for nothing, a negative code writes nothing and the
// digits above the thousands are ignored: one WARNING names the code, the grid and what is written;
// the digits are decoded as always.
TEST(GridRegistry, WriteCodeThatAsksForNothingOrMoreThanFourDigitsWarns) {
    // The texts show how the parts combine. For 19991 the leading 1 is dropped and 9991 remains:
    // the units digit 1 is fine, tens and hundreds are each reported as 9, and the thousands digit
    // 9 is a valid request.
    struct Case {
        int code;
        const char* warning;  // nullptr: no WARNING
    } cases[] = {
        {9, "write code 9 of grid t (out/t.asc), the grid is never written (units digit 9)"},
        {91, "write code 91 of grid t (out/t.asc), no sum or mean grid (tens digit 9)"},
        {903, "write code 903 of grid t (out/t.asc), no minimum or maximum grid (hundreds digit 9)"},
        {999, "write code 999 of grid t (out/t.asc), the grid is never written (units digit 9), no sum or mean grid "
              "(tens digit 9), no minimum or maximum grid (hundreds digit 9)"},
        {9013, nullptr},  // thousands 9: a sum over the vegetation period
        {3215, nullptr},
        {0, nullptr},
        {-9, "write code -9 of grid t (out/t.asc), a negative code: nothing is written and no statistic grids are "
             "kept"},
        {-3215, "write code -3215 of grid t (out/t.asc), a negative code: nothing is written"},
        {10000, "write code 10000 of grid t (out/t.asc), the digits above the thousands are ignored: taken as "
                "write code 0, nothing is written"},
        {123215, "write code 123215 of grid t (out/t.asc), the digits above the thousands are ignored: taken as "
                 "write code 3215"},
        {19991, "write code 19991 of grid t (out/t.asc), the digits above the thousands are ignored: taken as write "
                "code 9991, no sum or mean grid (tens digit 9), no minimum or maximum grid (hundreds digit 9)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        ScratchDir dir;
        CapturedStream cs(dir);
        GridRegistry reg;
        Module m(cs.ds.get(), &reg);
        m.RegisterGrid(1, "out/t.asc", nullptr, nullptr, 0, "t", c.code, 2, 3);
        // The C++ remainder keeps the sign of the code, so -3215 expects -5 here, and 123215
        // expects 5.
        EXPECT_EQ(reg[1].WriteTiming, c.code % 10);
        m.ReleaseGridEntry(1);
        const std::string diag = cs.CloseAndRead();
        const std::string warning = "<line level=\"2\" description= \"write code ";
        // Checked in both directions: a case with a text must warn, and one without must stay
        // silent.
        EXPECT_EQ(diag.find(warning) != std::string::npos, c.warning != nullptr) << diag;
        EXPECT_EQ(diag.find(warning), diag.rfind(warning)) << diag;  // one entry
        if (c.warning) {
            // A substring match, so an expected text may stop early. The one for -3215 ends at
            // "nothing is written" and would also match a longer entry.
            EXPECT_NE(diag.find(c.warning), std::string::npos) << diag;
        }
    }
}

// Follows one entry through registration, a second registration over it and the release, to fix
// which fields are reset, which are kept and who frees which memory.
TEST(GridRegistry, RegistrationFillsAndReleaseEmptiesAnEntry) {
    GridRegistry reg;
    Module m(nullptr, &reg);
    double** g = m.matrix(1, 4, 1, 6, 4);
    double*** s = m.Allocate3DMatrix(1, 4, 1, 6, 3, 4);
    // Write code 11 has the tens digit 1, so the entry allocates a sum grid and its count grid;
    // the matrix count below relies on these two.
    m.RegisterGrid(1, "soil.asc", g, s, 3, "soil", 11, 1, 4);
    GridRegistryEntry& e = reg[1];
    EXPECT_EQ(*e.FileName, "soil.asc");
    EXPECT_EQ(*e.OutName, "soil.asc");
    // No output name was set beforehand, so the entry took the file name and marks it as its own.
    // That mark lets the release clear it.
    EXPECT_EQ(e.OwnsOutName, 1);
    EXPECT_EQ(e.Grid, g);
    EXPECT_EQ(e.Stack, s);
    EXPECT_EQ(e.Levels, 3);
    // Running values are set to something other than their start state, so the checks after the
    // second registration can tell a reset from a field that was never touched.
    e.StepCount = 7;
    e.StatisticsStarted = 1;
    // Points at the caller's matrix. The second registration has to drop this pointer without
    // freeing it, as g is still written and freed further down.
    e.VegetationStartGrid = g;
    e.VegetationWriteFlag = e.VegetationResetFlag = 1;
    e.RepeatCount = 2;
    e.LastWriteDate[0] = 2005;

    // a second registration renames the entry, keeps the earlier output name, starts afresh and
    // replaces (does not leak) the statistic grids
    const std::size_t live = memory_handling::LiveMatrixCount();
    // Code 111 asks for sum, count and minimum, three grids where code 11 had two. The live count
    // may therefore grow by just one; growth by three would mean the old pair leaked.
    m.RegisterGrid(1, "soil2.asc", g, nullptr, 0, "soil_b", 111, 1, 4);
    // a sum grid with its count grid and a minimum grid instead of a sum grid with its count grid
    EXPECT_EQ(memory_handling::LiveMatrixCount(), live + 1);
    EXPECT_EQ(*e.Name, "soil_b");
    EXPECT_EQ(*e.FileName, "soil2.asc");
    EXPECT_EQ(*e.OutName, "soil.asc");
    EXPECT_EQ(e.StepCount, 0);
    EXPECT_EQ(e.StatisticsStarted, 0);
    EXPECT_EQ(e.VegetationStartGrid, nullptr);
    EXPECT_EQ(e.VegetationWriteFlag + e.VegetationResetFlag, 0);
    EXPECT_EQ(e.RepeatCount, 0);
    EXPECT_EQ(e.LastWriteDate[0], 0);
    EXPECT_EQ(e.Stack, nullptr);

    m.ReleaseGridEntry(1);
    EXPECT_TRUE(e.IsFree());
    EXPECT_FALSE(e.FileName.has_value());
    EXPECT_FALSE(e.OutName.has_value());
    EXPECT_EQ(e.Grid, nullptr);
    EXPECT_EQ(e.SumGrid, nullptr);
    EXPECT_EQ(e.CountGrid, nullptr);
    EXPECT_EQ(e.MinGrid, nullptr);
    EXPECT_EQ(e.WriteTiming, 0);
    EXPECT_EQ(e.MinFlag, 1);                                  // flags keep their values
    EXPECT_EQ(memory_handling::LiveMatrixCount(), live - 2);  // sum, count and minimum grids freed
    // the grid and the stack stay with their owner
    g[4][6] = 1;
    s[4][6][3] = 2;
    m.FreeMatrix(g, 1, 4, 1, 6, 4);
    m.Free3DMatrix(s, 1, 4);

    // an output name set by the standard-grid reader belongs to it: kept by register and release
    GridRegistryEntry& f = reg[2];
    // Set before the registration, so the entry finds a name already there, leaves OwnsOutName at
    // 0 and doesn't clear the name on release.
    f.OutName = "given_out";
    m.RegisterGrid(2, "x.asc", nullptr, nullptr, 0, "x", 1, 1, 4);
    EXPECT_EQ(*f.OutName, "given_out");
    EXPECT_EQ(f.OwnsOutName, 0);
    m.ReleaseGridEntry(2);
    EXPECT_EQ(*f.OutName, "given_out");

    // indices outside the registry are ignored by the release
    m.ReleaseGridEntry(0);
    m.ReleaseGridEntry(1001);
    m.ReleaseGridEntry(-3);
}

// Both limits are inclusive: 100 and 2400 characters pass, one more fails with code 17. The
// message repeats an overlong grid name in full, but for an overlong file name it gives only the
// grid it belongs to.
TEST(GridRegistry, OverlongNamesAreControlFileErrors) {
    ScratchDir dir;
    struct Case {
        std::size_t nameLength, fileLength;
        int code;
        std::string message;
    } cases[] = {
        {100, 2400, 0, ""},
        {101, 10, 17, "error in control file, grid name longer than 100 characters: " + std::string(101, 'n')},
        {5, 2401, 17, "error in control file, file name of grid nnnnn longer than 2400 characters"},
    };
    for (const auto& c : cases) {
        CapturedStream cs(dir);
        GridRegistry reg;
        Module m(cs.ds.get(), &reg);
        EXPECT_EQ(ThrownCode([&] {
                      m.RegisterGrid(1, std::string(c.fileLength, 'f'), nullptr, nullptr, 0,
                                     std::string(c.nameLength, 'n'), 1, 1, 4);
                  }),
                  c.code);
        if (c.code) {
            ExpectFatalEntry(cs, c.message);
            // The lengths must be checked before the entry is filled, since a refused registration
            // leaves it free.
            EXPECT_TRUE(reg[1].IsFree());
        }
    }
}

namespace {
// Ten grids g1..g10 in entries 1..10.
struct TenGrids : ::testing::Test {
    // Members are constructed in this order and depend on it: the stream needs the directory, the
    // module needs stream and registry, and both matrices are allocated through the module.
    ScratchDir dir;
    CapturedStream cs{dir};
    GridRegistry reg;
    Module m{cs.ds.get(), &reg, "evapotranspiration"};
    double** grid = m.matrix(1, 4, 1, 6, 4);
    double*** stack = m.Allocate3DMatrix(1, 4, 1, 6, 2, 4);
    void SetUp() override {
        // The ten entries share one matrix, and write code 0 adds no statistic grids, so TearDown
        // has just the two matrices to free.
        for (int i = 1; i <= 10; ++i) m.RegisterGrid(i, "f", grid, nullptr, 0, "g" + std::to_string(i), 0, 1, 4);
    }
    void TearDown() override {
        // Some tests have already released an entry, so the release has to accept one that is
        // free. Entries go first, while the matrices they point to still exist.
        for (int i = 1; i <= 10; ++i) m.ReleaseGridEntry(i);
        m.FreeMatrix(grid, 1, 4, 1, 6, 4);
        m.Free3DMatrix(stack, 1, 4);
    }
};

// Expected text for a failed look-up of g7. It contains the module name given in the fixture, and
// spaces and line breaks count because the comparison is exact.
const std::string kNotFound =
    "\n---------------- !!! ERROR !!!  --------------------------\n"
    "g7 not found in memory,\nThese data are needed within evapotranspiration \n"
    "if they are interpolated data, please specify an interpolator for\n"
    "g7 in the control file or read it in as a standardfile,\n"
    "-----------------------------------------------------------\n";
}  // namespace

// A look-up walks up from entry 1 and stops at the first free one. With 5 released, g4 is still
// found, but g7 in entry 7 counts as missing, with or without the stack flag, until the gap is
// filled again.
TEST_F(TenGrids, ReleasedEntryHidesTheEntriesBehindIt) {
    EXPECT_EQ(m.FindGridIndex("g7"), 7);
    EXPECT_EQ(m.GetGridIndex("g7"), 7);
    m.ReleaseGridEntry(5);
    EXPECT_EQ(m.FindGridIndex("g4"), 4);
    EXPECT_EQ(m.FindGridIndex("g7"), 0);
    EXPECT_EQ(m.FindGridIndex("g7", 1), 0);
    EXPECT_EQ(m.FindFreeGridIndex(), 5);
    // FindGridIndex reports a miss silently as 0, whereas GetGridIndex logs it and throws code 33.
    // The exact console check below also shows that the silent calls wrote nothing.
    EXPECT_MODEL_ERROR(m.GetGridIndex("g7"), 33);
    ExpectFatalEntry(cs, kNotFound);
}

TEST_F(TenGrids, StackOnlyEntryHidesGridsFromThePlainSearch) {
    // Entry 4 now has a stack but no grid. Without the stack flag the search ends there, so g3 is
    // found and g6 is not; with the flag it accepts g4 itself and goes on to g6.
    m.RegisterGrid(4, "s", nullptr, stack, 2, "g4", 0, 1, 4);
    struct Case {
        std::string name;
        int stackFlag, index;
    } cases[] = {
        {"g3", 0, 3}, {"g4", 0, 0},      {"g6", 0, 0}, {"g4", 1, 4},
        {"g6", 1, 6}, {"nothing", 1, 0}, {"G3", 0, 0},  // names are case-sensitive
    };
    for (const auto& c : cases) EXPECT_EQ(m.FindGridIndex(c.name, c.stackFlag), c.index) << c.name << c.stackFlag;
    EXPECT_EQ(m.GetGridIndex("g6"), 6);  // the fatal look-up passes over stacks
}

// Entry 1 is exempt from the stop at an entry without a grid: its name is found without the stack
// flag, and the search carries on to g2 behind it.
TEST_F(TenGrids, EntryOneIsAlwaysCompared) {
    m.RegisterGrid(1, "zone.asc", nullptr, stack, 2, "[zone_grid]", 0, 1, 4);
    EXPECT_EQ(m.FindGridIndex("[zone_grid]"), 1);
    EXPECT_EQ(m.FindGridIndex("g2"), 2);
}

// The order of the arguments decides, not the position in the registry. With x in entry 9 and y in
// entry 3, asking for x first gives 9; where z comes first it is skipped as unknown and y gives 3.
TEST_F(TenGrids, FirstOfAlternativeNamesWins) {
    m.RegisterGrid(3, "f", grid, nullptr, 0, "y", 0, 1, 4);
    m.RegisterGrid(9, "f", grid, nullptr, 0, "x", 0, 1, 4);
    EXPECT_EQ(m.GetGridIndexOf3("x", "y", "z"), 9);
    EXPECT_EQ(m.GetGridIndexOf3("z", "y", "x"), 3);
    EXPECT_EQ(m.GetGridIndexOf4("q", "z", "g10", "y"), 10);
}

TEST_F(TenGrids, NoneOfThreeAlternatives) {
    EXPECT_MODEL_ERROR(m.GetGridIndexOf3("a", "b", "c"), 33);
    ExpectFatalEntry(cs,
                     "\n---------------- !!! ERROR !!!  ------------------------------------\n"
                     "Wether a, b or c \nwhere found in memory,\n"
                     "One of these data sets has to be present within evapotranspiration \n"
                     "If the data are to be interpolated, please specify an interpolatior for\n"
                     "a, b or c in the control file,\nor read it as a standard grid \n"
                     "-----------------------------------------------------------------------\n");
}

TEST_F(TenGrids, NoneOfFourAlternatives) {
    // The grid is registered, but the search ends at free entry 2, so g3 is treated like the names
    // that don't exist.
    m.ReleaseGridEntry(2);  // g3 stands behind the gap
    EXPECT_MODEL_ERROR(m.GetGridIndexOf4("a", "b", "g3", "d"), 33);
    ExpectFatalEntry(cs,
                     "\n---------------- !!! ERROR !!!  ------------------------------------\n"
                     "Wether a, b, g3 or d \nwhere found in memory,\n"
                     "One of these data sets has to be present within evapotranspiration \n"
                     "If the data are to be interpolated, please specify an interpolatior for\n"
                     "a, b, g3 or d in the control file,\nor read it as a standard grid \n"
                     "-----------------------------------------------------------------------\n");
}

// A grid that a sub-model switched off would make: the missing-grid entries name the switch and what to
// change in place of the advice to interpolate it; other grids keep that advice.
struct SnowSwitchedOff : TenGrids {
    void SetUp() override {
        // The override replaces the base version, so the ten entries are there only if it is
        // called here.
        TenGrids::SetUp();
        // The section has to be noted as switched off first, because grids noted for a section
        // that isn't are dropped.
        reg.NoteSwitchedOff("[snow_model]", "flow control parameter 0");
        reg.NoteGridsOfSwitchedOff("[snow_model]", {"snow_storage_total", "layer#"}, "its method 1 is cheaper");
    }
};

// The name layer12 is matched by the pattern layer#, where # stands for a number. The text gives
// the name that was looked up, not the pattern.
TEST_F(SnowSwitchedOff, AMissingGridNamesTheSwitch) {
    EXPECT_MODEL_ERROR(m.GetGridIndex("layer12"), 33);
    ExpectFatalEntry(cs,
                     "\n---------------- !!! ERROR !!!  --------------------------\n"
                     "layer12 not found in memory,\nThese data are needed within evapotranspiration \n"
                     "layer12 is made by [snow_model], which is switched off (flow control parameter 0):\n"
                     "switch [snow_model] on (its method 1 is cheaper), or read layer12 in as a standard grid, or "
                     "switch off what needs it in evapotranspiration\n"
                     "-----------------------------------------------------------\n");
}

// The explanation names only the alternative that a switched-off section would make; a and c have
// no such maker and get no line of their own.
TEST_F(SnowSwitchedOff, MissingAlternativesNameTheSwitch) {
    EXPECT_MODEL_ERROR(m.GetGridIndexOf3("a", "snow_storage_total", "c"), 33);
    ExpectFatalEntry(cs,
                     "\n---------------- !!! ERROR !!!  ------------------------------------\n"
                     "Wether a, snow_storage_total or c \nwhere found in memory,\n"
                     "One of these data sets has to be present within evapotranspiration \n"
                     "snow_storage_total is made by [snow_model], which is switched off (flow control parameter 0):\n"
                     "switch [snow_model] on (its method 1 is cheaper), or read snow_storage_total in as a standard "
                     "grid, or switch off what needs it in evapotranspiration\n"
                     "-----------------------------------------------------------------------\n");
}

TEST_F(SnowSwitchedOff, AGridNoneOfThemMakesKeepsTheAdvice) {
    // The gap makes g7 unreachable. No switched-off section claims that name, so the usual advice
    // has to appear unchanged.
    m.ReleaseGridEntry(5);
    EXPECT_MODEL_ERROR(m.GetGridIndex("g7"), 33);
    ExpectFatalEntry(cs, kNotFound);
}

TEST(GridRegistry, SwitchedOffSectionsAndTheGridsTheyWouldMake) {
    GridRegistry reg;
    EXPECT_EQ(reg.SwitchedOff("[snow_model]"), nullptr);
    // grids of a section that is not switched off are not noted
    reg.NoteGridsOfSwitchedOff("[snow_model]", {"snow_storage_total"});
    EXPECT_EQ(reg.MakerSwitchedOff("snow_storage_total"), nullptr);
    reg.NoteSwitchedOff("[snow_model]", "the section is left out");
    // A second note for the same section replaces the reason, as the text checked below shows only
    // the later one.
    reg.NoteSwitchedOff("[snow_model]", "flow control parameter 0");
    reg.NoteGridsOfSwitchedOff("[snow_model]", {"snow_storage_total", "throughfall#"});
    ASSERT_NE(reg.SwitchedOff("[snow_model]"), nullptr);
    EXPECT_EQ(reg.SwitchedOff("[snow_model]")->Text(), "[snow_model] is switched off (flow control parameter 0)");
    EXPECT_EQ(reg.SwitchedOff("[routing_model]"), nullptr);
    const struct {
        const char* grid;
        bool made;
    } cases[] = {
        {"snow_storage_total", true}, {"snow_storage", false},  {"throughfall0", true},
        {"throughfall17", true},      {"throughfall", false},   {"throughfall0a", false},
        {"throughfall_1", false},     {"Throughfall0", false},
    };
    // A plain name must match in full, so snow_storage doesn't count. The # needs at least one
    // digit and nothing after it: throughfall17 matches, while throughfall and throughfall0a
    // don't. Case matters.
    for (const auto& c : cases) EXPECT_EQ(reg.MakerSwitchedOff(c.grid) != nullptr, c.made) << c.grid;
}

// Every look-up by name marks the entry it finds (an input that no model object looks up has no
// reader); the alternative names mark only the one found, and a released entry loses its mark.
TEST_F(TenGrids, LookUpsMarkTheEntryFound) {
    m.RegisterGrid(9, "f", grid, nullptr, 0, "x", 0, 1, 4);
    m.FindGridIndex("g2");
    m.GetGridIndex("g3");
    // The name q is unknown and x is found in entry 9, so the search ends before g4 and entry 4
    // stays unmarked.
    m.GetGridIndexOf3("q", "x", "g4");
    m.FindGridIndex("none");
    std::vector<int> marked;
    for (int i = 1; i <= 10; ++i)
        if (reg[i].LookedUp) marked.push_back(i);
    EXPECT_EQ(marked, (std::vector<int>{2, 3, 9}));
    m.ReleaseGridEntry(3);
    EXPECT_FALSE(reg[3].LookedUp);
}
