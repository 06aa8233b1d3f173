// The soil-model zone ranking under mpirun: process 0 ranks, every process ends with its result.
#include <gtest/gtest.h>

#include "submodel/teilmod.h"
#include "framework/parallel.h"
#include "tests/common/testsupport.h"

namespace {

constexpr double ND = -9999;

// Takes over the base constructors unchanged, so the test can build the sub-model straight from
// its settings.
struct Probe : teilmodellklasse {
    using teilmodellklasse::teilmodellklasse;
};

}  // namespace

TEST(SoilModelZonesDistributed, EveryProcessGetsProcessZerosRanking) {
    const int rank = teval::parallel::Rank();
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs(dir);
    GridRegistry registry;
    memory_handling mh;
    double** zone = mh.matrix(1, 2, 1, 3, 2);
    double** soil = mh.matrix(1, 2, 1, 3, 2);
    // Five valid cells and one nodata cell. 7.4 counts as code 7, so codes 3, 7 and 12 have 2, 2
    // and 1 cells.
    const double z[2][3] = {{12, 3, ND}, {3, 7, 7.4}};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) {
            zone[r][c] = 1;
            // the other processes hold something else: they must not scan it
            soil[r][c] = rank == 0 ? z[r - 1][c - 1] : 99;
        }
    registry[1].Grid = zone;
    registry[1].FileName = "zones.asc";
    registry[1].Name = "zone";
    registry[2].Grid = soil;
    registry[2].FileName = "soilzones.asc";
    registry[2].Name = "zonegrid_soilmodel";
    std::vector<int> zoneIndex{0, 1};
    std::vector<ZoneRecord> zones(2);
    // Indexed by row from 1 like the grids: entry 0 is a filler, and rows 1 and 2 span columns 1
    // to 3.
    std::vector<RowExtent> extents{{0, 0}, {1, 3}, {1, 3}};
    SubModelSettings s;
    s.Messages = cs.ds.get();
    s.ControlFile = dir.write("run.ctl.intern", "[unsatzon_model]\n1\n60\n");
    s.Registry = &registry;
    s.ZoneIndex = zoneIndex.data();
    s.ZoneRecords = zones.data();
    s.ZoneCount = 1;
    s.LargestZoneCode = 1;
    s.RowExtents = extents.data();
    s.ncols = 3;
    s.nrows = 2;
    s.FirstRow = 1;
    s.LastRow = 2;
    s.cellsize = 100;
    s.nodata = ND;
    s.End.year = 2020;
    s.End.month = 1;
    s.End.day = 2;
    {
        Probe p(s, "unsatzon_model", 1, true);
        double** grid = nullptr;
        std::vector<ZoneRecord> records;
        std::vector<int> table;
        int count = -1, largest = -1;
        p.RankZones(grid, records, table, count, largest);
        // The grid handed back is this process's own soil matrix, so freeing soil at the end
        // covers it.
        EXPECT_EQ(grid, soil);
        // On the other processes soil holds nothing but 99: a ranking of their own would give one
        // zone and a largest code of 99.
        EXPECT_EQ(count, 3);
        EXPECT_EQ(largest, 12);
        // Indexed by zone code from 0 to 12, hence 13 entries; a code's entry is its rank in
        // ascending order. A wrong size must stop the test before the lookups below.
        ASSERT_EQ(table.size(), 13u);
        EXPECT_EQ(table[3], 1);
        EXPECT_EQ(table[7], 2);
        EXPECT_EQ(table[12], 3);
        ASSERT_EQ(records.size(), 4u);
        EXPECT_EQ(records[0].zonenwert, 1);
        // Record 0 stands for all zones together, and its rel is an area: 5 cells of 100 by 100
        // over 1e6 give 0.05.
        EXPECT_DOUBLE_EQ(records[0].rel, 5 * 100 * 100 / 1e6);
        const double cells[] = {0, 2, 2, 1};
        for (int k = 1; k <= 3; ++k) {
            EXPECT_EQ(records[k].sx, cells[k]) << k;
            // In the ranked records rel is a share of the valid cells instead: 2/5, 2/5 and 1/5.
            EXPECT_DOUBLE_EQ(records[k].rel, cells[k] / 5) << k;
        }
    }
    mh.FreeMatrix(zone, 1, 2, 1, 3, 2);
    mh.FreeMatrix(soil, 1, 2, 1, 3, 2);
}
