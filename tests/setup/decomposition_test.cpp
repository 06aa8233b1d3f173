/*
 * Runs DecomposeDomain on small hand-built basins for a single process and checks what it leaves
 * behind. The tests place the zone and elevation grids in the first two registry entries, and
 * optionally a river link grid, before the call, because the decomposition reads them there.
 * Results are then checked in the new registry grids, the sorted river links, the log entries and
 * the structure from GetModelSettings.
 */
#include <gtest/gtest.h>

#include "tests/setup/setupharness.h"

using setuptest::Fixture;
using setuptest::ND;
using setuptest::Rows;

TEST(Decomposition, OneProcessOwnsTheDomain) {
    Fixture f;
    f.ini.PutZoneAndElevation(Rows{
        {ND, ND, 1, 1, 1},
        {ND, 1, ND, 1, ND},
        {ND, ND, ND, ND, ND},
        {1, 1, 1, 1, 1},
    });
    f.ini.DecomposeDomain();
    // three grids at the entries found free
    EXPECT_EQ(f.registry[3].Name, "MPIRegions");
    EXPECT_EQ(f.registry[4].Name, "MPIHelper");
    EXPECT_EQ(f.registry[5].Name, "MPIHalo");
    EXPECT_EQ(f.registry[3].FileName, "");
    EXPECT_EQ(f.ini.MPIRegions, f.registry[3].Grid);
    EXPECT_EQ(f.ini.MPIHelper, f.registry[4].Grid);
    EXPECT_EQ(f.ini.FirstRow, 1);
    EXPECT_EQ(f.ini.LastRow, 4);

    double** regions = f.ini.MPIRegions;
    EXPECT_EQ(setuptest::TestIni::Row(regions, 1, 5), (std::vector<double>{ND, ND, 0, 0, 0}));
    EXPECT_EQ(setuptest::TestIni::Row(regions, 2, 5), (std::vector<double>{ND, 0, ND, 0, ND}));
    // "MPIHelper": leading run outside the domain in column 0, then (owner, length) pairs
    double** helper = f.ini.MPIHelper;
    // Reads from column 0, unlike the Row calls above, which compare columns 1 to 5 only.
    auto helperRow = [&](int r) {
        std::vector<double> v;
        for (int c = 0; c <= 5; ++c) v.push_back(helper[r][c]);
        return v;
    };
    // Row 1 is outside, outside, then three domain cells: a leading run of 2, then owner 0 for 3
    // cells.
    EXPECT_EQ(helperRow(1), (std::vector<double>{2, 0, 3, 0, 0, 0}));
    // more runs than the row holds pairs: nothing is written beyond the row
    EXPECT_EQ(helperRow(2), (std::vector<double>{1, 0, 1, ND, 1, 0}));
    // A row wholly outside the domain is just its leading run of 5, with no pair after it.
    EXPECT_EQ(helperRow(3), (std::vector<double>{5, 0, 0, 0, 0, 0}));
    // The domain starts in column 1 here, so the leading run is 0 and process 0 owns 5 cells.
    EXPECT_EQ(helperRow(4), (std::vector<double>{0, 0, 5, 0, 0, 0}));
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c) EXPECT_EQ(f.ini.MPIHalo[r][c], ND);

    ModelSettings s = f.ini.GetModelSettings();
    // Domain cells per row are 3 + 2 + 0 + 5 = 10.
    EXPECT_EQ(*s.ProcessCellCounts, (std::vector<int64_t>{10, 0}));
    EXPECT_TRUE(s.HaloSendDescriptors->empty());
    EXPECT_TRUE(s.HaloReceiveDescriptors->empty());
    EXPECT_TRUE(s.RiverLinks->empty());
    EXPECT_TRUE(f.HasEntry(4, "MPI regular cells: 10;MPI river cells: 0"));
    EXPECT_TRUE(f.HasEntry(4, "MPI num cells: 10 for instance: 0"));
}

TEST(Decomposition, RiverLinksWholeOnProcessZero) {
    Fixture f;
    const Rows zone{{1, 1, 1, 1}, {1, 1, 1, ND}};
    f.ini.PutZoneAndElevation(zone);
    // The heights replace the elevations set by the fixture before the decomposition runs, since
    // the order within a link depends on them.
    double** dem = f.registry[2].Grid;
    const double heights[2][4] = {{50, 40, 30, 20}, {45, 35, 60, 0}};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) dem[r][c] = heights[r - 1][c - 1];
    // link 7 has three cells, link 3 one; 0 marks a regular cell; the grid is declared first
    f.ini.PutGrid(3, "links.asc", "river_links", Rows{{0, 7, 7, 3.9}, {0, 0, 7, ND}});
    // The value 3.9 counts as link 3, so fractions are cut off. Cells (1,2), (1,3), (2,3) and
    // (1,4) are river cells; (1,1), (2,1) and (2,2) are regular.
    f.ini.DecomposeDomain();

    const auto& links = f.ini.GetRiverLinks();
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].linkId, 7);  // largest first
    EXPECT_EQ(links[0].cellCount, 3);
    EXPECT_EQ(links[1].linkId, 3);
    const auto& cells = links[0].Cells();
    // from the highest to the lowest elevation, positions counted from 0
    EXPECT_EQ(cells[0].row, 2);
    EXPECT_EQ(cells[0].column, 3);
    EXPECT_EQ(cells[0].elevation, 60);
    // Link 7 has heights 60 at (2,3), 40 at (1,2) and 30 at (1,3), which fixes this order.
    EXPECT_EQ(cells[1].column, 2);
    EXPECT_EQ(cells[2].column, 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(cells[k].position, k);
        EXPECT_EQ(cells[k].linkId, 7);
        EXPECT_EQ(cells[k].cellProcess, 0);
        EXPECT_EQ(cells[k].linkProcess, 0);
    }
    ASSERT_EQ(f.ini.LinkCellsToSend.size(), 1u);
    // The single process lists the cells of both links, 3 + 1 = 4, for itself.
    EXPECT_EQ(f.ini.LinkCellsToSend[0].size(), 4u);
    ASSERT_EQ(f.ini.LinkCellsToReceive.size(), 1u);
    EXPECT_EQ(f.ini.LinkCellsToReceive[0].size(), 4u);
    EXPECT_TRUE(f.HasEntry(4, "MPI regular cells: 3;MPI river cells: 4"));
    EXPECT_TRUE(f.HasEntry(4, "MPI num cells: 3 for instance: 0"));
    EXPECT_TRUE(f.HasEntry(4, " + link cells: 3 for river link 7"));
    EXPECT_TRUE(f.HasEntry(4, " + link cells: 1 for river link 3"));
    EXPECT_TRUE(f.HasEntry(4, "        total: 7 for instance 0"));
    EXPECT_EQ((*f.ini.GetModelSettings().ProcessCellCounts)[0], 7);
}

// A "river_links" value too large for a link id is no river cell (and no undefined conversion).
TEST(Decomposition, RiverLinkValuesThatAreNoLinkId) {
    Fixture f;
    f.ini.PutZoneAndElevation(Rows{{1, 1, 1, 1}});
    // 3e9 and 1e300 exceed the largest 32-bit int, 2147483647. Both cells fall back to regular
    // ones, while the two cells of link 5 still form one link although they are not adjacent.
    f.ini.PutGrid(3, "links.asc", "river_links", Rows{{5, 3e9, 1e300, 5}});
    f.ini.DecomposeDomain();
    const auto& links = f.ini.GetRiverLinks();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].linkId, 5);
    EXPECT_EQ(links[0].cellCount, 2);
    EXPECT_TRUE(f.HasEntry(4, "MPI regular cells: 2;MPI river cells: 2"));
    EXPECT_TRUE(f.HasEntry(2, "river_links: the value 3e+09 at row 1, column 2 is no link id"));
}

TEST(Decomposition, RegistryFull) {
    Fixture f;
    f.ini.PutZoneAndElevation(Rows{{1}});
    // A name alone makes an entry count as taken, so no grids are needed to fill the registry.
    for (int i = 3; i < kRegistryFull; ++i) f.registry[i].Name = "taken";
    EXPECT_MODEL_ERROR(f.ini.DecomposeDomain(), 12);
    EXPECT_TRUE(f.HasEntry(0, "when trying to create MPI-Regions: no free grid found in memory (at position 1000)"));
    // The placeholder names are taken back before the fixture is torn down, as no grid stands
    // behind them.
    for (int i = 3; i < kRegistryFull; ++i) f.registry[i].Name.reset();
}
