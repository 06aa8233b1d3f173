/*
 * Checks the steps that turn a zone grid into the geometry of the model: reading the grid header,
 * completing the cell sizes, deriving coordinates and gathering facts about the elevations. The
 * grids live in f.registry, where the zone grid is entry 1 and the elevation model entry 2, and
 * derived grids take free entries after those already there. Tests fill the registry through the
 * Put methods, call RankZones where the step works on the domain, then run the step and look up
 * its results by name. Zone cells holding ND lie outside the domain and must stay out of every
 * result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "tests/setup/setupharness.h"

using setuptest::Fixture;
using setuptest::ND;
using setuptest::Rows;

namespace {
// Gives the bytes of the values as they lie in memory, so the element type alone decides whether a
// test file is a float or a double grid. The bytes are in the order of the machine running the
// test.
template <typename T>
std::string Binary(std::vector<T> values) {
    // The string gets its full size first because memcpy writes into existing storage and does not
    // extend it.
    std::string s(values.size() * sizeof(T), '\0');
    std::memcpy(s.data(), values.data(), s.size());
    return s;
}
}  // namespace

// One reader has to tell text, float and double headers apart. In both binary rows the seventh
// number equals columns times rows, 5 * 6 = 30 and 7 * 2 = 14; keep this relation when changing
// their sizes.
TEST(GridHeader, FormatsAreRecognisedByContent) {
    struct Case {
        std::string content;
        int cols, rows;
        double xll, yll, cs, nd;
    } cases[] = {
        {"ncols 4\nnrows 3\nxllcorner 100.5\nyllcorner 200\ncellsize 25\nNODATA_value -9999\n1 2 3 4\n", 4, 3, 100.5,
         200, 25, -9999},
        // keys in capitals, as the grid reader accepts them
        {"NCOLS 3\nNROWS 2\nXLLCORNER 10\nYLLCORNER 20\nCELLSIZE 5\nNODATA_VALUE -1\n1 2 3\n4 5 6\n", 3, 2, 10, 20,
         5, -1},
        // the keywords are not compared; ncols 100.7 gives 100 columns
        {"ncolumns 100.7\nrows 2\na 0\nb 0\nc 1\nd -1\n", 100, 2, 0, 0, 1, -1},
        {Binary<double>({5, 6, 1000, 2000, 50, -9999, 30, 1, 2, 3, 4, 5}) + std::string(8 * 30, '\0'), 5, 6, 1000, 2000,
         50, -9999},
        {Binary<float>({7, 2, 10, 20, 5, -9999, 14, 0, 1, 2, 3, 4}), 7, 2, 10, 20, 5, -9999},
    };
    for (const auto& c : cases) {
        Fixture f;
        // ReadGridHeader takes no path but reads the file named in registry entry 1. The name is
        // the same for each format, so the extension cannot give the format away.
        f.registry[1].FileName = f.dir.write("zones.grd", c.content);
        int cols = 0, rows = 0;
        double xll = 0, yll = 0, cs = 0, nd = 0;
        f.ini.ReadGridHeader(cols, rows, xll, yll, cs, nd);
        EXPECT_EQ(cols, c.cols);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(xll, c.xll);
        EXPECT_EQ(yll, c.yll);
        EXPECT_EQ(cs, c.cs);
        EXPECT_EQ(nd, c.nd);
    }
}

// Both binary rows stop after seven values, and the float one must report value 8 as the missing
// one. A geometry is refused for zero columns, for a zero cell size and for a column count such as
// 1e300 that no int can hold.
TEST(GridHeader, Failures) {
    struct Case {
        std::string content;  // empty: no file
        int code;
        std::string message;
    } cases[] = {
        {"", 21, "error opening "},
        {"ncols 4\nnrows x\n", 22, "error reading "},
        {Binary<double>({5, 6, 1000, 2000, 50, -9999, 30}), 22, "error reading double value from the header of "},
        {Binary<float>({7, 2, 10, 20, 5, -9999, 14}), 22, "error reading double value #8 from the header of "},
        {"some text that is no grid at all", 22, "could not recognise file format (ascii, float or double) for "},
        {"ncols 0\nnrows 3\nx 0\ny 0\ncs 10\nnd -9999\n", 22, "invalid geometry"},
        {"ncols 5\nnrows 3\nx 0\ny 0\ncs 0\nnd -9999\n", 22, "invalid geometry"},
        {"ncols 1e300\nnrows 3\nx 0\ny 0\ncs 1\nnd -9999\n", 22, "invalid geometry"},
    };
    for (const auto& c : cases) {
        Fixture f;
        // Empty content means a path in the fixture's directory at which nothing is written, which
        // gives the open error 21 and not the read error 22.
        const std::string file = c.content.empty() ? f.dir.file("absent.asc") : f.dir.write("zones.grd", c.content);
        f.registry[1].FileName = file;
        int cols = 0, rows = 0;
        double xll = 0, yll = 0, cs = 0, nd = 0;
        EXPECT_MODEL_ERROR(f.ini.ReadGridHeader(cols, rows, xll, yll, cs, nd), c.code);
        // The path is appended to the expected text for every message except "invalid geometry",
        // which is checked on its own.
        EXPECT_TRUE(f.HasEntry(0, c.message + (c.message == "invalid geometry" ? "" : file))) << f.Console();
    }
}

namespace {
// Zone grid 3 x 2 with one cell outside the domain, cellsize 10.
const Rows kZone{{1, 1, ND}, {1, 2, 2}};

// An empty optional means that the grid is not put into the registry, so the check has to create
// it. The wanted grids hold ND wherever kZone does, even where the given grid has a number, as
// with the 9 in "area only".
struct SizeCase {
    const char* what;
    std::optional<Rows> x, y, area;
    Rows wantX, wantY, wantArea;
};
}  // namespace

// The mean cell is 10 by 10, and area is x * y / 100. From x 25 and y 40 follows area 10. From
// area 4 alone follow x and y of 10 * sqrt(4) = 20. From x 20 and area 4 follows y = 4 * 100 / 20
// = 20. In "x and y" the 0 lies outside the domain and is therefore no error, unlike a 0 inside
// it.
TEST(CellSizes, GivenAndDerivedGrids) {
    const SizeCase cases[] = {
        {"none given",
         {},
         {},
         {},
         Rows{{10, 10, ND}, {10, 10, 10}},
         Rows{{10, 10, ND}, {10, 10, 10}},
         Rows{{1, 1, ND}, {1, 1, 1}}},
        {"x and y",
         Rows{{25, 25, 0}, {25, 5, 5}},
         Rows{{40, 40, 40}, {40, 20, 20}},
         {},
         Rows{{25, 25, ND}, {25, 5, 5}},
         Rows{{40, 40, ND}, {40, 20, 20}},
         Rows{{10, 10, ND}, {10, 1, 1}}},
        {"area only",
         {},
         {},
         Rows{{4, 1, 9}, {1, 1, 1}},
         Rows{{20, 10, ND}, {10, 10, 10}},
         Rows{{20, 10, ND}, {10, 10, 10}},
         Rows{{4, 1, ND}, {1, 1, 1}}},
        {"x and area",
         Rows{{20, 20, 20}, {5, 5, 5}},
         {},
         Rows{{4, 4, 4}, {1, 1, 1}},
         Rows{{20, 20, ND}, {5, 5, 5}},
         Rows{{20, 20, ND}, {20, 20, 20}},
         Rows{{4, 4, ND}, {1, 1, 1}}},
        {"all three agree", Rows{{25, 25, 25}, {25, 25, 25}}, Rows{{40, 40, 40}, {40, 40, 40}},
         Rows{{10, 10, 10}, {10.000009, 9.999991, 10}}, Rows{{25, 25, ND}, {25, 25, 25}},
         Rows{{40, 40, ND}, {40, 40, 40}}, Rows{{10, 10, ND}, {10.000009, 9.999991, 10}}},
        // one size alone: the other is the mean cell size
        {"x alone",
         Rows{{20, 5, 5}, {5, 5, 5}},
         {},
         {},
         Rows{{20, 5, ND}, {5, 5, 5}},
         Rows{{10, 10, ND}, {10, 10, 10}},
         Rows{{2, 0.5, ND}, {0.5, 0.5, 0.5}}},
        {"y alone",
         {},
         Rows{{30, 10, 10}, {10, 10, 10}},
         {},
         Rows{{10, 10, ND}, {10, 10, 10}},
         Rows{{30, 10, ND}, {10, 10, 10}},
         Rows{{3, 1, ND}, {1, 1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.ini.PutZoneAndElevation(kZone);
        // Entries 1 and 2 are taken by zones and elevation. Given grids follow without gaps, so
        // that next is also the first entry a created grid should get.
        int next = 3;
        if (c.x) f.ini.PutGrid(next++, "cs/x.asc", "CellSizeX", *c.x);
        if (c.y) f.ini.PutGrid(next++, "cs/y.asc", "CellSizeY", *c.y);
        // The area grid is known by its registry name and also through the RelCellArea pointer, so
        // a given one has to be set in both places.
        if (c.area) f.ini.RelCellArea = f.ini.PutGrid(next++, "cs/a.asc", "RelCellArea", *c.area);
        const int firstNew = next;
        f.ini.CheckCellSizes();
        // The lookup must come after the check, as a grid that was not given has no entry before
        // it.
        const int ix = f.ini.FindGridIndex("CellSizeX", 0), iy = f.ini.FindGridIndex("CellSizeY", 0),
                  ia = f.ini.FindGridIndex("RelCellArea", 0);
        for (int r = 1; r <= 2; ++r) {
            for (int c2 = 1; c2 <= 3; ++c2) {
                // Registry grids count rows and columns from 1, the wanted tables from 0. The
                // tolerance of 1e-9 is far below the 0.000009 by which two given areas differ from
                // 10, so it also shows that given areas are kept and not replaced by the computed
                // 10.
                EXPECT_NEAR(f.registry[ix].Grid[r][c2], c.wantX[r - 1][c2 - 1], 1e-9) << r << "," << c2;
                EXPECT_NEAR(f.registry[iy].Grid[r][c2], c.wantY[r - 1][c2 - 1], 1e-9) << r << "," << c2;
                EXPECT_NEAR(f.registry[ia].Grid[r][c2], c.wantArea[r - 1][c2 - 1], 1e-9) << r << "," << c2;
            }
        }
        // Compares pointers, not values: RelCellArea has to be the very grid found in the
        // registry, whether it was given or created.
        EXPECT_EQ(f.ini.RelCellArea, f.registry[ia].Grid);
        // created grids take free entries in the order x, y, area and are named from the zone grid
        int expected = firstNew;
        // Each missing grid uses up one number. In "x alone", x is entry 3, so y must be 4 and
        // area 5, and the count of standard grids is 5 + 1 - 4 = 2.
        if (!c.x) {
            EXPECT_EQ(ix, expected++);
            EXPECT_EQ(f.registry[ix].FileName, "basin/zones.intern.csx");
        }
        if (!c.y) {
            EXPECT_EQ(iy, expected++);
            EXPECT_EQ(f.registry[iy].FileName, "basin/zones.intern.csy");
        }
        if (!c.area) {
            EXPECT_EQ(ia, expected++);
            EXPECT_EQ(f.registry[ia].FileName, "basin/zones.intern.rca");
        }
        EXPECT_EQ(f.ini.GetStandardGridCount(), expected - firstNew);
        EXPECT_NE(f.Console().find("Checking cell sizes for variable Cells...\n"), std::string::npos);
    }
}

// A zero size inside the domain is refused with its place and file. With all three grids given, 25
// * 40 / 100 = 10 must match the area: 10.0001 and 9.9999 are refused, while the test above
// accepts 10.000009.
TEST(CellSizes, Failures) {
    struct Case {
        std::optional<Rows> x, y, area;
        std::string message;
    } cases[] = {
        {Rows{{25, 0, 25}, {25, 25, 25}},
         {},
         {},
         "cell size in x direction is zero at row 1, column 2,\nread from file cs/x.asc\n"},
        {{},
         Rows{{40, 40, 40}, {40, 40, 0}},
         {},
         "cell size in y direction is zero at row 2, column 3,\nread from file cs/y.asc"},
        {Rows{{25, 25, 25}, {25, 25, 25}}, Rows{{40, 40, 40}, {40, 40, 40}}, Rows{{10, 10, 10}, {10, 10.0001, 10}},
         "Cell size Y (40, from cs/y.asc) times\ncell size X (25, from cs/x.asc) \ndivided by the mean cell area is 10 "
         "and differs from \nthe relative grid cell size 10.0001 (from cs/a.asc) by more than 0.001%%\n"},
        {Rows{{25, 25, 25}, {25, 25, 25}}, Rows{{40, 40, 40}, {40, 40, 40}}, Rows{{9.9999, 10, 10}, {10, 10, 10}},
         "differs from \nthe relative grid cell size 9.9999"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.ini.PutZoneAndElevation(kZone);
        int next = 3;
        if (c.x) f.ini.PutGrid(next++, "cs/x.asc", "CellSizeX", *c.x);
        if (c.y) f.ini.PutGrid(next++, "cs/y.asc", "CellSizeY", *c.y);
        // The file names given here come back in the messages, so they must match the expected
        // texts.
        if (c.area) f.ini.RelCellArea = f.ini.PutGrid(next++, "cs/a.asc", "RelCellArea", *c.area);
        EXPECT_MODEL_ERROR(f.ini.CheckCellSizes(), 66);
        EXPECT_TRUE(f.HasEntry(0, c.message)) << f.Console();
    }
}

// Corners are summed over whole rows and columns, cells outside the domain included. In the first
// block row 3 is all ND and still lifts row 2 to 210 and row 1 to 220, from the lower edge at 200.
// Likewise the ND cell at the start of row 1 still moves its neighbour to 110.
TEST(Coordinates, UniformAndVariableCells) {
    {
        Fixture f;
        f.ini.PutZoneAndElevation(Rows{{ND, 1, 1}, {1, 1, ND}, {ND, ND, ND}});
        f.ini.RankZones(&f.registry, nullptr, 3, 3, ND);
        // The cell sizes are completed before the coordinates are made, because the zone grid
        // alone was put in and the corners are sums of those sizes.
        f.ini.CheckCellSizes();
        f.ini.MakeCoordinateGrids();
        double** X = f.registry[f.ini.FindGridIndex("CoordX", 0)].Grid;
        double** Y = f.registry[f.ini.FindGridIndex("CoordY", 0)].Grid;
        // lower-left corners of the cells, row 1 the northernmost; nodata outside the domain
        EXPECT_EQ(setuptest::TestIni::Row(X, 1, 3), (std::vector<double>{ND, 110, 120}));
        EXPECT_EQ(setuptest::TestIni::Row(X, 2, 3), (std::vector<double>{100, 110, ND}));
        EXPECT_EQ(setuptest::TestIni::Row(Y, 1, 3), (std::vector<double>{ND, 220, 220}));
        EXPECT_EQ(setuptest::TestIni::Row(Y, 2, 3), (std::vector<double>{210, 210, ND}));
        EXPECT_EQ(setuptest::TestIni::Row(Y, 3, 3), (std::vector<double>{ND, ND, ND}));
        EXPECT_EQ(f.registry[f.ini.FindGridIndex("CoordX", 0)].FileName, "basin/zones.intern.cx");
        EXPECT_EQ(f.registry[f.ini.FindGridIndex("CoordY", 0)].FileName, "basin/zones.intern.cy");
    }
    {
        // variable cells: x accumulates from the west, y from the south
        Fixture f;
        f.ini.PutZoneAndElevation(Rows{{1, 1, 1}, {1, 1, 1}});
        f.ini.PutGrid(3, "x.asc", "CellSizeX", Rows{{5, 20, 10}, {10, 10, 10}});
        f.ini.PutGrid(4, "y.asc", "CellSizeY", Rows{{10, 10, 10}, {10, 30, 10}});
        f.ini.RankZones(&f.registry, nullptr, 3, 2, ND);
        f.ini.CheckCellSizes();
        f.ini.MakeCoordinateGrids();
        double** X = f.ini.CoordX;
        double** Y = f.ini.CoordY;
        // With widths 5 and 20 the corners in row 1 are 100, 105 and 125. Further down, row 1 of Y
        // starts where row 2 ends, so the height 30 in the middle column gives 230 between two
        // 210.
        EXPECT_EQ(setuptest::TestIni::Row(X, 1, 3), (std::vector<double>{100, 105, 125}));
        EXPECT_EQ(setuptest::TestIni::Row(X, 2, 3), (std::vector<double>{100, 110, 120}));
        EXPECT_EQ(setuptest::TestIni::Row(Y, 2, 3), (std::vector<double>{200, 200, 200}));
        EXPECT_EQ(setuptest::TestIni::Row(Y, 1, 3), (std::vector<double>{210, 230, 210}));
    }
}

// The larger value is placed on purpose in a cell that the zone grid marks ND. A maximum over the
// whole grid would give 5000, not 812.5.
TEST(Geometry, GlobalMaximumOverTheDomain) {
    Fixture f;
    f.ini.PutZoneAndElevation(Rows{{ND, 1, 1}, {1, 1, ND}});
    double** dem = f.registry[2].Grid;
    dem[1][2] = 812.5;
    dem[2][3] = 5000;  // outside the domain: not counted
    f.ini.RankZones(&f.registry, nullptr, 3, 2, ND);
    EXPECT_EQ(f.ini.GetGlobalGridMaximum(2), 812.5);
}

// However many cells are missing, one warning gives their number, and none appears for zero. The
// cells are listed out of order in the third row, {2,1}, {1,3}, {1,2}, to show that the reported
// place is the first in row order, row 1 column 2, and not the first one set.
TEST(Geometry, DomainCellsWithoutElevationAreCountedInOneWarning) {
    struct Case {
        std::vector<std::pair<int, int>> missing;  // domain cells whose elevation is nodata
        int firstRow, firstColumn;                 // the first of them in row order
    } cases[] = {{{}, 0, 0}, {{{1, 2}}, 1, 2}, {{{2, 1}, {1, 3}, {1, 2}}, 1, 2}, {{{2, 2}, {2, 1}}, 2, 1}};
    for (const Case& c : cases) {
        Fixture f;
        f.ini.PutZoneAndElevation(Rows{{ND, 1, 1}, {1, 1, ND}});
        double** dem = f.registry[2].Grid;
        for (auto [r, col] : c.missing) dem[r][col] = ND;
        dem[2][3] = ND;  // outside the domain: not counted
        f.ini.RankZones(&f.registry, nullptr, 3, 2, ND);
        f.ini.WarnMissingElevations();
        const std::string warning =
            std::to_string(c.missing.size()) + " cells of the domain have no elevation (nodata in the elevation model)";
        // Compares two truth values, so the row without gaps also checks that the warning is
        // absent.
        EXPECT_EQ(f.HasEntry(2, warning), !c.missing.empty()) << f.Console();
        EXPECT_FALSE(f.HasEntry(2, "0 cells of the domain"));
        const auto& gaps = f.ini.GetMissingElevations();
        EXPECT_EQ(gaps.count, static_cast<int64_t>(c.missing.size()));
        EXPECT_EQ(gaps.row, c.firstRow);
        EXPECT_EQ(gaps.column, c.firstColumn);
    }
}

TEST(Geometry, RadiationCorrectionMethod) {
    struct Case {
        std::string text;
        int code;  // 0: read
        int method;
    } cases[] = {
        {"[radiation_correction]\n3 method\n", 0, 3},
        {"[other]\n1\n", 17, 0},
        {"[radiation_correction]\nslope\n", 17, 0},
    };
    for (const auto& c : cases) {
        Fixture f(c.text);
        // The method is read from the control file already opened, so this call must come first;
        // the failing rows then get their code from the read and not from the opening.
        f.ini.OpenControl();
        if (c.code == 0) {
            f.ini.GetRadiationCorrectionMethod();
            EXPECT_EQ(f.ini.GetRadiationMethod(), c.method);
        } else {
            EXPECT_MODEL_ERROR(f.ini.GetRadiationCorrectionMethod(), c.code);
        }
    }
}

// Each step that creates grids must stop with code 12 once the registry is full. The calls are
// stored as functions so that the three steps can share one setup.
TEST(Geometry, DerivedGridsNeedAFreeEntry) {
    struct Case {
        const char* what;
        std::function<void(setuptest::TestIni&)> run;
        std::string message;
    } cases[] = {
        {"cell sizes", [](setuptest::TestIni& ini) { ini.CheckCellSizes(); },
         "no free grid found in memory (at position 1000)"},
        {"coordinates", [](setuptest::TestIni& ini) { ini.MakeCoordinateGrids(); },
         "no free grid found in memory (at position 1000)"},
        {"region grid", [](setuptest::TestIni& ini) { ini.MakeRegionWeightGrids(); },
         "no free grid found in memory (at position 1000)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f("[region_transition_distance]\n10\n");
        f.ini.PutZoneAndElevation(Rows{{1, 1}});
        f.ini.RankZones(&f.registry, nullptr, 2, 1, ND);
        // A name is what marks an entry as taken, so no grids need to be allocated to fill the
        // registry.
        for (int i = 3; i < kRegistryFull; ++i) f.registry[i].Name = "taken";
        EXPECT_MODEL_ERROR(c.run(f.ini), 12);
        EXPECT_TRUE(f.HasEntry(0, c.message));
        // The made-up names are removed again before the fixture is destroyed, so that these
        // entries end as they began, without a name.
        for (int i = 3; i < kRegistryFull; ++i) f.registry[i].Name.reset();
    }
}
