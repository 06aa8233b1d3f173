// The daily land-use parameter grids under mpirun: after the start fill, after every daily refresh and
// after a continued run took the day of its state the halo cells hold the neighbouring processes' values.
#include <gtest/gtest.h>

#include <fstream>

#include "framework/parallel.h"
#include "tests/setup/setupharness.h"

using setuptest::Fixture;
using setuptest::ND;
using setuptest::Rows;

namespace par = teval::parallel;

namespace {
constexpr int kRows = 10, kCols = 9;

// Leaf area index and rsc equal the day of the year; the altitude shifts nothing.
const char* const kDayLanduse =
    "method = VariableDayCount; RootDist = 1; TReduWet = .9; HReduDry = 3; JulDays = 1 366; Albedo = .1 .2; "
    "rsc = 1 366; LAI = 1 366; Z0 = .1 .1; VCF = .5 .5; RootDepth = .1 .2; AltDep = 0 0;";

bool Outside(int r, int c) { return (r == 0 && c < 4) || (r == 9 && c > 5) || (c == 8 && r < 3) || (r == 4 && c == 3); }
}  // namespace

TEST(LanduseParametersMpi, HaloCellsFollowTheDailyRefresh) {
    Fixture f;
    std::ofstream("MpiSpeedFactor.dat") << 1.0 << "\n";
    Rows zone(kRows, std::vector<double>(kCols, 1)), landuse = zone, albedo(kRows, std::vector<double>(kCols, .3));
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c)
            if (Outside(r, c)) zone[r][c] = landuse[r][c] = albedo[r][c] = ND;
    f.ini.PutZoneAndElevation(zone);
    f.ini.DecomposeDomain();
    f.ini.PutGrid(3, "lu.asc", "landuse", landuse);
    f.ini.PutGrid(4, "albedo.asc", "albedo", albedo);
    f.ini.ElevationGrid = f.registry[2].Grid;
    f.ini.LanduseTable.resize(2);
    f.ini.LanduseTable[0].code = 1;
    f.ini.LanduseTable[0].JDVegetationResetForBalance = 1;
    f.ini.LanduseTable[0].JDVegetationWriteForBalance = 365;
    f.ini.LanduseTable[1].ParseBracedEntry(f.stream.ds.get(), std::string("1 lu { ") + kDayLanduse + " }",
                                           "VariableDayCount");
    f.ini.StartDate = ModelDate{0, 0, 1, 1, 2001};
    f.ini.Step13LanduseLayers();
    f.ini.generateMultiLayerParameterGrids(1);
    const int lai = f.ini.FindGridIndex("leaf_area_index1", 1),
              rsc = f.ini.FindGridIndex("SurfaceCanopyResistance1", 1);
    ASSERT_GT(lai, 0);
    ASSERT_GT(rsc, 0);
    auto expectHalo = [&](double want, const char* when) {
        ASSERT_NE(f.ini.HaloReceiveDescriptors, nullptr);
        for (const HaloDescriptor& d : *f.ini.HaloReceiveDescriptors)
            for (int c = d.firstColumn; c < d.firstColumn + d.count; ++c) {
                const double v = zone[d.row - 1][c - 1] == ND ? ND : want;  // a run may span cells outside
                EXPECT_EQ(f.registry[lai].Grid[d.row][c], v) << when << " " << d.row << "," << c;
                EXPECT_EQ(f.registry[rsc].Grid[d.row][c], v) << when << " " << d.row << "," << c;
            }
    };
    expectHalo(1, "start");
    // the step ending at midnight of 2 January refreshes every process's own cells for day 2
    f.ini.min_to_int_end = 60;
    f.ini.UpdateActualParameters(0, 23, 2, 1, 2001, 60);
    for (int r = f.ini.FirstRow; r <= f.ini.LastRow; ++r)
        for (int c = 1; c <= kCols; ++c)
            if (f.ini.MPIRegions[r][c] == par::Rank()) {
                EXPECT_EQ(f.registry[lai].Grid[r][c], 2) << r << "," << c;
            }
    expectHalo(2, "after the refresh");
    // a continued run: each process takes the day of its own state file, process 0 none (it keeps day 2);
    // every process's neighbours see its cells
    const ModelDate day{0, 0, 10, 1, 2001};
    f.ini.ContinueLanduseParameters(par::Rank() == 0 ? nullptr : &day);
    for (const HaloDescriptor& d : *f.ini.HaloReceiveDescriptors)
        for (int c = d.firstColumn; c < d.firstColumn + d.count; ++c) {
            if (zone[d.row - 1][c - 1] == ND) continue;
            const double want = f.ini.MPIRegions[d.row][c] == 0 ? 2 : 10;
            EXPECT_EQ(f.registry[lai].Grid[d.row][c], want) << "continued " << d.row << "," << c;
            EXPECT_EQ(f.registry[rsc].Grid[d.row][c], want) << "continued " << d.row << "," << c;
        }
}
