/*
 * Exercises the ranking of zone codes and the blending of region weights on small hand-made grids.
 * A test puts its grids into a fixture's ini object, runs RankZones, and in the region tests then
 * runs MakeRegionWeightGrids, which works on the ranked domain. Results are read back through the
 * ini object's records and pointers, the grid registry and the written files. Failing input is
 * checked by error code and by the logged message. Grid rows and columns count from 1, while the
 * arrays of region and weight grids count from 0.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/setup/setupharness.h"

using setuptest::Fixture;
using setuptest::ND;
using setuptest::Rows;

TEST(ZoneRanking, RanksAreasAndRowExtents) {
    Fixture f;
    // Eight cells hold a value: three count as code 3 (3, 3, 2.6), three as code 7 and two as code
    // 12 (12, 12.4). Row 1 is wholly nodata, to cover an empty row.
    f.ini.PutZoneAndElevation(Rows{
        {ND, ND, ND, ND, ND, ND, ND, ND, ND, ND},
        {ND, 7, 7, 3, 3, ND, ND, ND, ND, ND},
        {ND, ND, ND, ND, 12, ND, ND, ND, 2.6, ND},
        {ND, ND, ND, ND, ND, ND, ND, ND, 12.4, 7},
    });
    f.ini.RankZones(&f.registry, nullptr, 10, 4, ND);

    EXPECT_EQ(f.ini.GetZoneIndex().size(), 13u);  // codes 0..12
    EXPECT_EQ(f.ini.GetZoneIndex()[3], 1);
    EXPECT_EQ(f.ini.GetZoneIndex()[7], 2);
    EXPECT_EQ(f.ini.GetZoneIndex()[12], 3);
    // Code 5 lies in the table's range but not in the grid, so it maps to 0. Ranks start at 1
    // because record 0 holds the totals of the domain.
    EXPECT_EQ(f.ini.GetZoneIndex()[5], 0);
    const auto& z = f.ini.GetZoneRecords();
    ASSERT_EQ(z.size(), 4u);
    // 2.6 counts as code 3, 12.4 as code 12; the record holds the rounded code
    const double cells[] = {0, 3, 3, 2};
    // Ranks follow ascending code, not the order in which the codes appear: 7 is met first in the
    // grid but gets rank 2.
    const double codes[] = {0, 3, 7, 12};
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(z[k].zonenwert, codes[k]);
        EXPECT_EQ(z[k].sx, cells[k]);
        // Without a weight grid each cell counts as 1, so n equals the cell count sx.
        EXPECT_EQ(z[k].n, cells[k]);
        EXPECT_EQ(z[k].RelCellSum, cells[k]);
        // The share is taken over the 8 valid cells, not the 40 of the grid: 3/8 = 0.375 for codes
        // 3 and 7, 2/8 = 0.25 for code 12.
        EXPECT_DOUBLE_EQ(z[k].rel, cells[k] / 8);
    }
    EXPECT_DOUBLE_EQ(z[0].rel, 8 * 10.0 * 10.0 / 1e6);  // domain area in km2
    EXPECT_EQ(z[0].n, 0);

    const auto& ext = f.ini.GetRowExtents();
    ASSERT_EQ(ext.size(), 5u);
    // Entry 0 is a placeholder that keeps the index equal to the row number. The empty row 1 has
    // last = -1 below first = 0, so a loop from first to last does nothing. An extent may span
    // nodata: row 3 runs from 5 to 9 with only its two ends filled, so cells inside it still need
    // a nodata check.
    const int want[5][2] = {{0, 0}, {0, -1}, {2, 5}, {5, 9}, {9, 10}};
    for (int r = 0; r <= 4; ++r) {
        EXPECT_EQ(ext[r].first, want[r][0]) << "row " << r;
        EXPECT_EQ(ext[r].last, want[r][1]) << "row " << r;
    }
    // The pointer shares the vector's storage, so whatever reallocates the vector must set the
    // pointer again.
    EXPECT_EQ(f.ini.RowExtents, ext.data());
    EXPECT_NE(f.Console().find("ranking zones from basin/zones.asc for defaults\n"), std::string::npos);

    ModelSettings s = f.ini.GetModelSettings();
    // ZoneCount leaves out record 0: four records, three zones.
    EXPECT_EQ(s.ZoneCount, 3);
    EXPECT_EQ(s.LargestZoneCode, 12);
    EXPECT_EQ(s.ZoneRecords[2].zonenwert, 7);
    EXPECT_EQ(s.RowExtents[3].last, 9);
}

TEST(ZoneRanking, WeightsGiveAreaFractions) {
    Fixture f;
    f.ini.PutZoneAndElevation(Rows{{1, 1, 2}});
    f.ini.Geometry(3, 1);
    double** w = f.ini.PutGrid(3, "w.asc", "weights", Rows{{0.5, 0.5, 3}});
    f.ini.RankZones(&f.registry, w, 3, 1, ND);
    const auto& z = f.ini.GetZoneRecords();
    // With weights, sx still counts cells while n sums their weights. Zone 1 has two cells of 0.5,
    // so n = 1 and its share is 1 / (0.5 + 0.5 + 3) = 0.25.
    EXPECT_EQ(z[1].sx, 2);
    EXPECT_EQ(z[1].n, 1);
    EXPECT_DOUBLE_EQ(z[1].rel, 0.25);
    EXPECT_DOUBLE_EQ(z[2].rel, 0.75);
    // The domain area uses the weight sum 4 as well, not the 3 cells.
    EXPECT_DOUBLE_EQ(z[0].rel, 4 * 100 / 1e6);
}

TEST(ZoneRanking, ZoneFailures) {
    // Gives one row with the codes 0 to n-1. Even 16001 of them stay below 32767, so the limit on
    // the number of zones is met and not the one on the code.
    auto distinct = [](int n) {
        Rows rows(1);
        for (int i = 0; i < n; ++i) rows[0].push_back(i);
        return rows;
    };
    // The range check applies to the rounded code: 32767.4 becomes 32767 and is within range,
    // 32767.5 becomes 32768 and is not.
    struct Case {
        Rows zone;
        int code;
        std::string message;
    } cases[] = {
        {Rows{{1, -1}}, 3, "invalid zone code in basin/zones.asc!\n (codes has to be between 0 and 32767)!"},
        {Rows{{1, 32768}}, 3, "invalid zone code"},
        {Rows{{32767.4, 32767.5}}, 3, "invalid zone code"},
        {distinct(16001), 4, "too much zones in basin/zones.asc, (max. 16000)!"},
        {Rows{{ND, ND}, {ND, ND}}, 7, "all cells in the zone grid basin/zones.asc are NODATA!"},
    };
    for (const auto& c : cases) {
        // A new fixture per case keeps the log entries of one failure from satisfying the check of
        // the next.
        Fixture f;
        f.ini.PutZoneAndElevation(c.zone);
        EXPECT_MODEL_ERROR(f.ini.RankZones(&f.registry, nullptr, f.ini.ncols, f.ini.nrows, ND), c.code);
        EXPECT_TRUE(f.HasEntry(0, c.message)) << f.Console().substr(0, 300);
    }
    for (const Rows& ok : {distinct(16000), Rows{{0, -0.4}}}) {
        Fixture f;
        f.ini.PutZoneAndElevation(ok);
        f.ini.RankZones(&f.registry, nullptr, f.ini.ncols, f.ini.nrows, ND);
        // 0 is a valid zone code, and -0.4 rounds to it, so the two cells form a single zone.
        EXPECT_EQ(f.ini.GetModelSettings().ZoneCount, static_cast<int>(ok[0].size() == 2 ? 1 : 16000));
    }
}

namespace {
// A domain of rows x cols with the region code given per cell ('.' outside the domain).
struct RegionCase {
    std::vector<std::string> map;
    double transition;  // in map units (cellsize 10)
};

// Every domain cell gets zone 1, so only the region codes vary. Without the region grid,
// MakeRegionWeightGrids has to build one from the zone grid.
void SetUpRegions(Fixture& f, const RegionCase& c, bool withRegionGrid) {
    Rows zone, regions;
    for (const auto& line : c.map) {
        zone.emplace_back();
        regions.emplace_back();
        for (char ch : line) {
            zone.back().push_back(ch == '.' ? ND : 1);
            // One digit per cell limits the map to codes 0 to 9. A '0' is a cell inside the domain
            // with an invalid region code, which the failure test relies on.
            regions.back().push_back(ch == '.' ? ND : ch - '0');
        }
    }
    f.ini.PutZoneAndElevation(zone);
    f.ini.RankZones(&f.registry, nullptr, f.ini.ncols, f.ini.nrows, ND);
    if (withRegionGrid) f.ini.PutGrid(3, "grids.v1/regions.asc", "regression_regions", regions);
}
}  // namespace

TEST(RegionWeights, OneRegionWithoutRegionGrid) {
    Fixture f("[region_transition_distance]\n0 no transition\n");
    SetUpRegions(f, {{"..11", "1111"}, 0}, false);
    f.ini.MakeRegionWeightGrids();
    EXPECT_EQ(f.ini.GetRegionCount(), 1);
    const int r1 = f.ini.RegionGridIndex[0], w1 = f.ini.WeightGridIndex[0];
    EXPECT_EQ(f.registry[r1].Name, "regression_regions");
    EXPECT_EQ(f.registry[r1].FileName, "basin/zones.intern.r1");
    EXPECT_EQ(f.registry[w1].Name, "regression_weights1");
    // the weight file is named from the zone grid's file when the region grid is made here
    EXPECT_EQ(f.registry[w1].FileName, "basin/zones.intern.w1");
    EXPECT_EQ(setuptest::TestIni::Row(f.registry[w1].Grid, 1, 4), (std::vector<double>{ND, ND, 1, 1}));
    EXPECT_EQ(setuptest::TestIni::Row(f.registry[w1].Grid, 2, 4), (std::vector<double>{1, 1, 1, 1}));
    EXPECT_EQ(setuptest::TestIni::Row(f.registry[r1].Grid, 1, 4), (std::vector<double>{ND, ND, 1, 1}));
    EXPECT_EQ(f.ini.FindGridIndex("regression_weights2", 0), 0);
    // the region grid made here is not written; the weight grid is, once
    EXPECT_FALSE(testsupport::FileExists(f.dir.file("basin/zones.intern.r1")));
    EXPECT_TRUE(testsupport::FileExists(f.dir.file("basin/zones.intern.w1")));
    // The weight formula divides by twice the distance, so 0 is replaced by a small positive
    // value.
    EXPECT_EQ(f.ini.TransitionDistance, 0.01);  // a distance of 0
    const auto& rec = f.ini.GetRegionRecords();
    ASSERT_EQ(rec.size(), 2u);
    // Two cells in row 1 and four in row 2 give (2*1 + 4*2) / 6 = 1.67; the columns sum to 17. The
    // centre cell is the mean cut down to whole numbers, 1 and 2, not rounded.
    EXPECT_DOUBLE_EQ(rec[1].meanRow, 10.0 / 6);
    EXPECT_DOUBLE_EQ(rec[1].meanColumn, 17.0 / 6);
    EXPECT_EQ(rec[1].centreRow, 1);
    EXPECT_EQ(rec[1].centreColumn, 2);
    EXPECT_EQ(rec[1].cellCount, 6);
}

TEST(RegionWeights, TwoRegionsBlendOverTheTransitionDistance) {
    Fixture f("[region_transition_distance]\n40\n");
    SetUpRegions(f, {{"1111111122", "1111111122"}, 40}, true);
    f.ini.MakeRegionWeightGrids();
    ASSERT_EQ(f.ini.GetRegionCount(), 2);
    // Grid 0 holds the weight of the cell's own region, grid 1 that of the other region, whose
    // code stands in R2. The distance of 40 is 4 cells.
    double** W1 = f.ini.WeightGrid[0];
    double** W2 = f.ini.WeightGrid[1];
    double** R2 = f.ini.RegionGrid[1];
    ASSERT_NE(W2, nullptr);
    // The slot after the last region is null.
    EXPECT_EQ(f.ini.WeightGrid[2], nullptr);
    // distance 1 cell from the other region: 1/(2*4) + 0.5
    EXPECT_DOUBLE_EQ(W1[1][8], 0.625);
    EXPECT_DOUBLE_EQ(W2[1][8], 0.375);
    EXPECT_EQ(R2[1][8], 2);
    EXPECT_DOUBLE_EQ(W1[1][6], 0.875);  // 3 cells away
    EXPECT_DOUBLE_EQ(W1[1][5], 1.0);    // 4 cells: the own region alone
    EXPECT_DOUBLE_EQ(W2[1][5], 0.0);
    EXPECT_EQ(R2[1][1], 0);  // no other region within reach
    EXPECT_DOUBLE_EQ(W1[2][9], 0.625);
    EXPECT_EQ(R2[2][9], 1);
    for (int c = 1; c <= 10; ++c) EXPECT_DOUBLE_EQ(W1[1][c] + W2[1][c], 1.0);
    // derived names: the '.' of the directory does not count
    EXPECT_EQ(f.registry[f.ini.WeightGridIndex[0]].FileName, "grids.v1/regions.intern.w1");
    EXPECT_EQ(f.registry[f.ini.RegionGridIndex[1]].FileName, "grids.v1/regions.intern.r2");
    EXPECT_EQ(f.registry[f.ini.WeightGridIndex[1]].FileName, "grids.v1/regions.intern.w2");
}

// A transition distance far wider than the grid reaches every cell: each cell sees the other
// region and keeps about half of the weight.
TEST(RegionWeights, TransitionDistanceWiderThanTheGrid) {
    Fixture f("[region_transition_distance]\n1e12\n");
    SetUpRegions(f, {{"1111111122", "1111111122"}, 1e12}, true);
    f.ini.MakeRegionWeightGrids();
    ASSERT_EQ(f.ini.GetRegionCount(), 2);
    const double Dc = 1e12 / f.ini.cellsize;
    for (int c = 1; c <= 8; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(f.ini.RegionGrid[1][1][c], 2);
        // Region 2 starts at column 9, so 9 - c is the distance in cells. Dc is 1e11 here, more
        // than a 32-bit int can hold.
        EXPECT_DOUBLE_EQ(f.ini.WeightGrid[0][1][c], (9 - c) / (2 * Dc) + 0.5);
        EXPECT_DOUBLE_EQ(f.ini.WeightGrid[1][1][c], 1 - f.ini.WeightGrid[0][1][c]);
    }
}

TEST(RegionWeights, ThreeRegionsSumToOne) {
    Fixture f("[region_transition_distance]\n30\n");
    SetUpRegions(f, {{"111222", "111222", "333333", "333333"}, 30}, true);
    f.ini.MakeRegionWeightGrids();
    ASSERT_EQ(f.ini.GetRegionCount(), 3);
    double** R2 = f.ini.RegionGrid[1];
    double** R3 = f.ini.RegionGrid[2];
    for (int r = 1; r <= 4; ++r) {
        for (int c = 1; c <= 6; ++c) {
            const double sum = f.ini.WeightGrid[0][r][c] + f.ini.WeightGrid[1][r][c] + f.ini.WeightGrid[2][r][c];
            EXPECT_NEAR(sum, 1.0, 1e-12) << r << "," << c;
            EXPECT_GE(f.ini.WeightGrid[0][r][c], 0.0);
        }
    }
    // at the corner where the three meet, the two other regions are both present
    EXPECT_EQ(R2[2][3], 2);
    EXPECT_EQ(R3[2][3], 3);
    // there the nearest cells of regions 2 and 3 lie 1 and sqrt(2) cells away (Dc = 3 cells)
    const double Dc = 3, a = Dc - 1, b = Dc + 1, e = Dc + std::sqrt(2.0);
    // With a = 2 and Dc = 3 the cosine is 0.5 and q = 0.65. Then v1 = 0.3917, v2 = 0.1417 and v3 =
    // 0.1182, and v1 divided by their sum gives 0.6011. Keep 1.5707963 as it is: a fuller pi/2
    // moves the weights by about 1e-9, far beyond the tolerance of 1e-12.
    const double q = 0.9 - 0.5 * std::cos(a / Dc * 1.5707963);
    const double v1 = 1 / a - q / (2 * Dc), v2 = 1 / b - q / (2 * Dc), v3 = 1 / e - q / (2 * Dc);
    EXPECT_NEAR(f.ini.WeightGrid[0][2][3], v1 / (v1 + v2 + v3), 1e-12);
    EXPECT_NEAR(f.ini.WeightGrid[1][2][3], v2 / (v1 + v2 + v3), 1e-12);
    EXPECT_NEAR(f.ini.WeightGrid[0][2][3], 0.601139, 1e-6);
    EXPECT_EQ(f.registry[f.ini.WeightGridIndex[2]].FileName, "grids.v1/regions.intern.w3");
    for (const char* file : {"w1", "r2", "w2", "r3", "w3"})
        EXPECT_TRUE(testsupport::FileExists(f.dir.file(std::string("grids.v1/regions.intern.") + file))) << file;
    EXPECT_EQ(f.registry[f.ini.RegionGridIndex[2]].FileName, "grids.v1/regions.intern.r3");
}

TEST(RegionWeights, Failures) {
    // A missing section is an error, not a default. The two cases with -500 look for the position
    // and the value in the message. Region codes start at 1, unlike zone codes, so the map "10"
    // fails.
    struct Case {
        std::string control;
        std::vector<std::string> map;
        int code;
        std::string message;
    } cases[] = {
        {"", {"11"}, 17, "[region_transition_distance]; (EOF)"},
        {"[region_transition_distance]\nfar\n", {"11"}, 17, "transition distance: \"far\" is not a number"},
        // a distance below 0 has no meaning (0 is taken as 0.01)
        {"[region_transition_distance]\n-500\n",
         {"11"},
         17,
         "section [region_transition_distance], line 2 of "},
        {"[region_transition_distance]\n-500\n",
         {"11"},
         17,
         "transition distance = -500 m is outside its range [0, inf) m"},
        {"[region_transition_distance]\n1\n",
         {"10"},
         3,
         "invalid region code in grids.v1/regions.asc!\n (codes has to be between 1 and 32767)!\n"},
    };
    for (const auto& c : cases) {
        Fixture f(c.control);
        SetUpRegions(f, {c.map, 1}, true);
        EXPECT_MODEL_ERROR(f.ini.MakeRegionWeightGrids(), c.code);
        EXPECT_TRUE(f.HasEntry(0, c.message)) << f.Console();
    }
    // 31 regions are too many, 30 pass
    for (int n : {30, 31}) {
        Fixture f("[region_transition_distance]\n1\n");
        Rows zone(1), regions(1);
        for (int i = 1; i <= n; ++i) {
            zone[0].push_back(1);
            regions[0].push_back(i);
        }
        f.ini.PutZoneAndElevation(zone);
        f.ini.RankZones(&f.registry, nullptr, n, 1, ND);
        f.ini.PutGrid(3, "regions.asc", "regression_regions", regions);
        if (n == 31) {
            EXPECT_MODEL_ERROR(f.ini.MakeRegionWeightGrids(), 4);
            EXPECT_TRUE(f.HasEntry(0, "too much zones in regions.asc, (max. 30)!\n"));
        } else {
            f.ini.MakeRegionWeightGrids();
            EXPECT_EQ(f.ini.GetRegionCount(), 30);
            EXPECT_EQ(f.ini.LargestRegionCode, 30);
            // a region file name without '.' keeps its whole name
            EXPECT_EQ(f.registry[f.ini.WeightGridIndex[0]].FileName, "regions.intern.w1");
        }
    }
}

TEST(RegionWeights, DerivedFileNames) {
    // The last dot of the file part is cut off with what follows, and the first suffix is added.
    // Without such a dot the whole name stays and takes the second suffix; dots in directories, as
    // in "basin.v2/zones", do not count.
    struct Case {
        std::string source, want;
    } cases[] = {
        {"basin/zones.asc", "basin/zones.intern.w1"},
        {"basin.v2/zones", "basin.v2/zones.intern.rw1"},
        {"zones", "zones.intern.rw1"},
        {"a.b.c", "a.b.intern.w1"},
        {"./zones", "./zones.intern.rw1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(defaultini::DerivedFileName(c.source, ".intern.w1", ".intern.rw1"), c.want) << c.source;
}

TEST(ZoneRanking, WeightsWithoutTotalAreNoZones) {
    // cells exist, but their weights sum to nothing: no area share can be formed
    for (const Rows& weights : {Rows{{0, 0, 0}}, Rows{{1, -1, 0}}}) {
        Fixture f;
        f.ini.PutZoneAndElevation(Rows{{1, 1, 2}});
        double** w = f.ini.PutGrid(3, "w.asc", "weights", weights);
        // In the second set zone 1 cancels out, 1 - 1 = 0, so the total decides and not whether
        // single weights are nonzero. The error is the same as for a grid that is all nodata.
        EXPECT_MODEL_ERROR(f.ini.RankZones(&f.registry, w, 3, 1, ND), 7);
        EXPECT_TRUE(f.HasEntry(0, "all cells in the zone grid basin/zones.asc are NODATA!"));
    }
}
