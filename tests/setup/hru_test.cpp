/*
 * Checks how CreateHRUs turns a zone grid and the classification grids named in the [SpinUp]
 * section into numbered units. A test builds a small fixture through Basin, calls CreateHRUs and
 * compares the returned switches and unit records, and where units are made also the unit and
 * master grids found by name in the registry. The first test gets its expectations from Classify,
 * a separate computation of the same rules, while the others use values written out by hand.
 * Fixture grids count rows and columns from 1, but Rows counts from 0, so positions are shifted by
 * one wherever the two meet.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iomanip>
#include <map>
#include <sstream>

#include "tests/setup/setupharness.h"

using setuptest::Fixture;
using setuptest::ND;
using setuptest::Rows;

namespace {

// One grid line of the section together with its cell values. With sqrtSpacing the width divides
// the square root of the magnitude, not the value itself.
struct Classifier {
    Rows values;
    double width;
    bool sqrtSpacing;
};

// The units as a hydrologist would form them by hand: per cell the class of every grid in turn
// (stopping at the first nodata), written as at least four digits and an apostrophe; units
// numbered in the order in which their keys first occur, rows top to bottom.
struct Expected {
    // unit holds a number in each classified cell; master holds it only in the cell where that
    // unit first occurs and ND elsewhere.
    Rows unit, master;
    std::vector<std::string> keys;  // 1..n
    // Row and column, counted from 1, of the first cell of each unit; runs parallel to keys.
    std::vector<std::pair<int, int>> cells;
};

// Needs at least one grid, and each grid must cover the whole zone, since values are indexed by
// the zone's rows and columns without a check.
Expected Classify(const Rows& zone, const std::vector<Classifier>& grids) {
    Expected e;
    // Entry 0 is a placeholder. With it keys.size() is always the next free unit number, and
    // indices line up with the records, whose entry 0 is a placeholder too.
    e.keys.emplace_back();
    e.cells.emplace_back(0, 0);
    std::map<std::string, int> seen;
    for (std::size_t r = 0; r < zone.size(); ++r) {
        e.unit.emplace_back(zone[r].size(), ND);
        e.master.emplace_back(zone[r].size(), ND);
        for (std::size_t c = 0; c < zone[r].size(); ++c) {
            // Because the first grid has a value past this point, a key is never empty. Only
            // nodata matters in the zone grid; its zone numbers do not enter the key.
            if (zone[r][c] == ND || grids[0].values[r][c] == ND) continue;
            std::string key;
            for (const Classifier& g : grids) {
                double v = g.values[r][c];
                // Ends the key instead of skipping one grid, so grids after a nodata value have no
                // influence on the unit.
                if (v == ND) break;
                if (g.sqrtSpacing) v = std::sqrt(std::abs(v));
                // floor, not truncation: with width 1, -0.1 falls in class -1 and stays apart from
                // 0, while -4.5 falls in class -5 together with -5.
                const long long cls = static_cast<long long>(std::floor(v / g.width));
                std::ostringstream os;
                // std::internal puts the zeros between sign and digits, giving -005 and not 00-5.
                // The width is a minimum, so -1000 keeps all five characters, and the apostrophe
                // marks where each class ends.
                os << std::setfill('0') << std::internal << std::setw(4) << cls << "'";
                key += os.str();
            }
            auto it = seen.find(key);
            if (it == seen.end()) {
                // The size is read before the key is appended, so the number equals the index the
                // key is about to get: the first key finds size 1 and becomes unit 1.
                it = seen.emplace(key, static_cast<int>(e.keys.size())).first;
                e.keys.push_back(key);
                e.cells.emplace_back(static_cast<int>(r) + 1, static_cast<int>(c) + 1);
                e.master[r][c] = it->second;
            }
            e.unit[r][c] = it->second;
        }
    }
    return e;
}

// The -1 start values differ from every result expected below, so a 0 found after the call was
// written by CreateHRUs and not left over.
struct HruRun {
    int spinUp = -1, preSpinUp = -1, repeat = -1;
    std::vector<HruRecord> units;
};

// A fixture with the zone grid, the classification grids from entry 3 on (named g1, g2, ...) and
// the "[SpinUp]" section given.
std::unique_ptr<Fixture> Basin(const std::string& section, const Rows& zone, const std::vector<Rows>& grids) {
    auto f = std::make_unique<Fixture>("[model_time]\n1\n" + section);
    f->ini.PutZoneAndElevation(zone);
    f->ini.RankZones(&f->registry, nullptr, f->ini.ncols, f->ini.nrows, ND);
    for (std::size_t k = 0; k < grids.size(); ++k)
        f->ini.PutGrid(static_cast<int>(k) + 3, "basin/g" + std::to_string(k + 1) + ".asc", "g" + std::to_string(k + 1),
                       grids[k]);
    return f;
}

// Copies a registry grid, indexed from 1, into Rows; the caller must pass the size the fixture was
// built with.
Rows GridRows(double** g, int rows, int cols) {
    Rows out;
    for (int r = 1; r <= rows; ++r) out.push_back(setuptest::TestIni::Row(g, r, cols));
    return out;
}

}  // namespace

TEST(ResponseUnits, ClassesAgreeWithAnIndependentClassification) {
    // Units may span zones. In the width 100 case 250 occurs in zone 1 at row 1, column 3 and in
    // zone 2 at row 2, column 3, and both cells belong to unit 3.
    const Rows zone{{1, 1, 1, 1, ND}, {1, 1, 2, 2, 2}, {ND, 2, 2, 2, 2}};
    struct Case {
        const char* name;
        std::vector<Classifier> grids;
    };
    const std::vector<Case> cases = {
        // 0 and 99 share a class; 150 and 250 each have their own
        {"one grid of width 100",
         {{Rows{{0, 150, 250, 99, 7}, {120, 99, 250, 0, 1e4}, {ND, 199, 200, 299, ND}}, 100, false}}},
        // the square root of the magnitude: 16 and -16 are both class 2 of width 2
        {"sqrt spacing", {{Rows{{16, -16, 3.9, 4, ND}, {0, -1, 35.9, 36, 100}, {ND, 16, 8.9, 9, 1}}, 2, true}}},
        // negative classes keep their sign: -5 is written -005
        {"negative classes",
         {{Rows{{-5, -4.5, -0.1, 0, 0}, {-1000, -999, -10, 9999, -5}, {ND, 1, 2, 3, 4}}, 1, false}}},
        // two grids; where the second is nodata the first grid's key alone makes a unit of its own
        {"two grids",
         {{Rows{{3, 3, 3, 3, 3}, {3, 4, 3, 4, 3}, {ND, 3, 3, 3, 3}}, 1, false},
          {Rows{{12, 12, ND, 12.5, 11}, {12, ND, 12, 12, 13}, {ND, 11, 11, 12, ND}}, 1, false}}},
        // a nodata cell of the first grid belongs to no unit
        {"first grid nodata", {{Rows{{ND, 5, 5, ND, 5}, {5, ND, 5, 5, 5}, {ND, 5, 5, 5, ND}}, 10, false}}},
    };
    for (const Case& c : cases) {
        std::vector<Rows> values;
        std::string section =
            "[SpinUp]\n1 switch\n1 3 pre-spin-up and repetitions\n" + std::to_string(c.grids.size()) + " grids\n";
        for (std::size_t k = 0; k < c.grids.size(); ++k) {
            values.push_back(c.grids[k].values);
            std::ostringstream os;
            // The third word has to be there even for plain spacing; a grid line without it is
            // among the failures tested further down.
            os << "g" << k + 1 << " " << c.grids[k].width << " " << (c.grids[k].sqrtSpacing ? "sqrt" : "linear")
               << " comment\n";
            section += os.str();
        }
        auto f = Basin(section, zone, values);
        HruRun run;
        f->ini.CreateHRUs(run.spinUp, run.preSpinUp, run.repeat, run.units);
        const Expected e = Classify(zone, c.grids);
        EXPECT_EQ(run.spinUp, 1) << c.name;
        EXPECT_EQ(run.preSpinUp, 1) << c.name;
        EXPECT_EQ(run.repeat, 3) << c.name;
        // Has to stop the test on a mismatch, because the loop below indexes keys and cells by the
        // position of the unit.
        ASSERT_EQ(run.units.size(), e.keys.size()) << c.name;
        EXPECT_EQ(run.units[0].id, 0);
        EXPECT_EQ(run.units[0].name, "");
        for (std::size_t k = 1; k < run.units.size(); ++k) {
            EXPECT_EQ(run.units[k].id, static_cast<int64_t>(k)) << c.name;
            EXPECT_EQ(run.units[k].name, e.keys[k]) << c.name;
            EXPECT_EQ(run.units[k].row, e.cells[k].first) << c.name << " unit " << k;
            EXPECT_EQ(run.units[k].column, e.cells[k].second) << c.name << " unit " << k;
        }
        const int units = f->ini.FindGridIndex("HydrologicResponseUnits");
        const int masters = f->ini.FindGridIndex("MasterHydrologicResponseUnits");
        // FindGridIndex gives 0 for an unknown name, so these two checks must pass before the
        // indices are used on the registry.
        ASSERT_GT(units, 0);
        ASSERT_GT(masters, units);
        EXPECT_EQ(GridRows(f->registry[units].Grid, 3, 5), e.unit) << c.name;
        EXPECT_EQ(GridRows(f->registry[masters].Grid, 3, 5), e.master) << c.name;
        EXPECT_EQ(f->registry[units].FileName, "All_HydrologicResponseUnits");
        EXPECT_EQ(f->registry[masters].FileName, "Master_HydrologicResponseUnits");
        // Only the two grids made by the call are counted; those the fixture put in are not.
        EXPECT_EQ(f->ini.GetStandardGridCount(), 2);
    }
    // the keys of the cases of the text: spot checks that do not go through the test's own classifier
    auto f = Basin("[SpinUp]\n1\n0 1\n2\ng1 1 x\ng2 1 x\n", Rows{{1, 1, 1}}, {Rows{{3, 3, -5}}, Rows{{12, ND, 0}}});
    HruRun run;
    f->ini.CreateHRUs(run.spinUp, run.preSpinUp, run.repeat, run.units);
    ASSERT_EQ(run.units.size(), 4u);
    // Column 1 has 3 and 12. Column 2 has 3 and then nodata, so its key ends after one class and
    // it becomes a unit apart from column 1.
    EXPECT_EQ(run.units[1].name, "0003'0012'");
    EXPECT_EQ(run.units[2].name, "0003'");
    EXPECT_EQ(run.units[3].name, "-005'0000'");
    EXPECT_EQ(run.preSpinUp, 0);
    EXPECT_EQ(run.repeat, 1);
}

TEST(ResponseUnits, GivenUnitGridIsRenumberedAndNotOverwritten) {
    // numGrids 0: the standard grid "HydrologicResponseUnits" holds the units; its values become
    // ids in the order of first occurrence, and a nodata value inside the extents is a unit too (the
    // switches and counts are whole numbers however written)
    const Rows zone{{1, 1, 1, ND}, {1, 1, 1, 1}};
    auto f = Basin("[SpinUp]\n2.0\n+1\n4e0\n0.0 the units are given\n", zone, {Rows{{7, 7, 3, ND}, {ND, 3.2, 12, 7}}});
    // The grid is looked up by name, so renaming entry 3 turns g1 into the given unit grid.
    f->registry[3].Name = "HydrologicResponseUnits";
    // Puts marker text under the file name entry 3 was registered with; writing the units back to
    // that name would destroy it.
    const std::string given = f->dir.write("basin/g1.asc", "the input stays as it was");
    HruRun run;
    f->ini.CreateHRUs(run.spinUp, run.preSpinUp, run.repeat, run.units);
    EXPECT_EQ(run.spinUp, 2);
    EXPECT_EQ(run.preSpinUp, 1);
    EXPECT_EQ(run.repeat, 4);
    ASSERT_EQ(run.units.size(), 5u);
    // Names are the whole numbers without padding. 3.2 counts as 3 and joins unit 2, and the
    // nodata cell at row 2, column 1 becomes unit 3 because the zone is defined there.
    const std::vector<std::string> keys{"", "7", "3", "-9999", "12"};
    for (std::size_t k = 1; k < keys.size(); ++k) EXPECT_EQ(run.units[k].name, keys[k]);
    EXPECT_EQ(GridRows(f->registry[3].Grid, 2, 4), (Rows{{1, 1, 2, ND}, {3, 2, 4, 1}}));
    const int masters = f->ini.FindGridIndex("MasterHydrologicResponseUnits");
    EXPECT_EQ(GridRows(f->registry[masters].Grid, 2, 4), (Rows{{1, ND, 2, ND}, {3, ND, 4, ND}}));
    EXPECT_EQ(f->registry[masters].FileName, "MasterHydrologicResponseUnits");
    EXPECT_EQ(testsupport::ReadFile(given), "the input stays as it was");
    bool unitsWritten = false;
    // Looks for the prefix only, so the check does not depend on how the file name ends. The
    // renumbered units go to a file of their own.
    for (const auto& p : std::filesystem::directory_iterator(f->dir.path()))
        unitsWritten |= p.path().filename().string().rfind("All_HydrologicResponseUnits", 0) == 0;
    EXPECT_TRUE(unitsWritten);
}

TEST(ResponseUnits, WithoutSectionOrSwitchNothingIsMade) {
    // The line after the switch is not a number, so reading on past a switch of 0 would fail.
    for (const char* section : {"", "[SpinUp]\n0 off\nnot read\n"}) {
        auto f = Basin(section, Rows{{1, 1}}, {Rows{{1, 2}}});
        HruRun run;
        f->ini.CreateHRUs(run.spinUp, run.preSpinUp, run.repeat, run.units);
        EXPECT_EQ(run.spinUp, 0);
        EXPECT_EQ(run.preSpinUp, 0);
        EXPECT_EQ(run.repeat, 0);
        ASSERT_EQ(run.units.size(), 1u);
        EXPECT_EQ(f->ini.FindGridIndex("HydrologicResponseUnits"), 0);
        EXPECT_EQ(f->ini.FindGridIndex("MasterHydrologicResponseUnits"), 0);
    }
}

TEST(ResponseUnits, Failures) {
    struct Case {
        std::string section;
        Rows grid;
        int code;
        // A part of the expected entry. Some sections appear twice so that the reported line and
        // the reason are checked separately.
        std::string message;
    };
    const Rows ok{{1, 2}};
    const std::vector<Case> cases = {
        {"[SpinUp]\nyes\n", ok, 17, "section [SpinUp], line 4 of "},
        {"[SpinUp]\nyes\n", ok, 17, "SpinUp-switch: \"yes\" is not read: it is not a number"},
        {"[SpinUp]\n1\nx 1\n1\n", ok, 17, "doTemperaturePreSpinUp: \"x\" is not read: it is not a number"},
        {"[SpinUp]\n1\n1\n", ok, 17, "error in control file, repeatCnt not found; not found!"},
        {"[SpinUp]\n1\n1 1\nmany\n", ok, 17, "numGrids: \"many\" is not read: it is not a number"},
        {"[SpinUp]\n1\n1 2.5\n1\n", ok, 17,
         "repeatCnt: \"2.5\" is not read: it is not a whole number; a whole number is written in decimal digits as a "
         "word of its own, such as 10, +10, 10.0 or 1e1"},
        {"[SpinUp]\n0x1\n", ok, 17, "SpinUp-switch: \"0x1\" is not read: it is written in hexadecimal"},
        // counts below 0
        {"[SpinUp]\n1\n1 -1\n1\n", ok, 17, "repeatCnt = -1 is outside its range [0, 2147483647]"},
        {"[SpinUp]\n1\n1 1\n-1\n", ok, 17, "numGrids = -1 is outside its range [0, 2147483647]"},
        {"[SpinUp]\n1\n1 1\n1\ng1 wide x\n", ok, 17,
         "error in control file,  error reading HRU defintions ; not found!"},
        {"[SpinUp]\n1\n1 1\n1\ng1 1\n", ok, 17, "error reading HRU defintions"},
        // a class width not above 0 names its line
        {"[SpinUp]\n1\n1 1\n1\ng1 0 x\n", ok, 17, "section [SpinUp], line 7 of "},
        {"[SpinUp]\n1\n1 1\n1\ng1 0 x\n", ok, 17, "class width = 0 is outside its range (0, inf)"},
        {"[SpinUp]\n1\n1 1\n1\ng1 -2 sqrt\n", ok, 17, "class width = -2 is outside its range (0, inf)"},
        {"[SpinUp]\n1\n1 1\n1\ng1 2x sqrt\n", ok, 17, "class width of g1: \"2x\" is not a number"},
        {"[SpinUp]\n1\n1 1\n1\nmissing 1 x\n", ok, 33, "missing"},
        {"[SpinUp]\n1\n1 1\n1\ng1 1 x\n", Rows{{9999, 10001}}, 1031,
         "Creating HRUs resulted in a re-classify result of 10001 for grid g1 at row=1 and col=2. Only 10'000 "
         "Classes are allowed for each grid."},
        {"[SpinUp]\n1\n1 1\n0\n", ok, 1030,
         "standard grid with identifier HydrologicResponseUnits not found (Hydrologic Respond Units, HRU; used for "
         "SpinUp mode)"},
    };
    for (const Case& c : cases) {
        auto f = Basin(c.section, Rows{{1, 1}}, {c.grid});
        HruRun run;
        EXPECT_MODEL_ERROR(f->ini.CreateHRUs(run.spinUp, run.preSpinUp, run.repeat, run.units), c.code);
        EXPECT_TRUE(f->HasEntry(0, c.message)) << c.section << "\n" << f->Console();
        // Holds even where the switch was read as 1 and a later line failed: a failed call leaves
        // spin-up off.
        EXPECT_EQ(run.spinUp, 0) << c.section;
    }
    // the river links are registered without cell values: naming them ends the run, not a null grid
    auto f = Basin("[SpinUp]\n1\n1 1\n1\nriver_links 1 x\n", Rows{{1, 1}}, {ok});
    // Entry 4 follows g1 and gets a name but no cell values, so the lookup by name succeeds and
    // the failure must come from the missing grid. The code 33 is the same as for an unknown name;
    // only the message tells them apart.
    f->registry[4].FileName = "links.txt";
    f->registry[4].Name = "river_links";
    HruRun run;
    EXPECT_MODEL_ERROR(f->ini.CreateHRUs(run.spinUp, run.preSpinUp, run.repeat, run.units), 33);
    EXPECT_TRUE(f->HasEntry(0, "the grid river_links named to classify HRUs in [SpinUp] holds no value per cell"))
        << f->Console();
}
