// The set-up steps in their order on a fixture basin: a control file with symbols, ASCII grids of
// the zones, the elevation model, standard grids in old and new form and variable grids.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "tests/setup/setupharness.h"

using setuptest::Fixture;
using setuptest::ND;
using setuptest::Rows;
using setuptest::TestIni;

namespace {

std::string AsciiGrid(const Rows& rows, double cellsize = 100) {
    std::ostringstream s;
    s << "ncols " << rows.at(0).size() << "\nnrows " << rows.size() << "\nxllcorner 1000\nyllcorner 2000\ncellsize "
      << cellsize << "\nNODATA_value -9999\n";
    for (const auto& row : rows) {
        for (double v : row) s << v << " ";
        s << "\n";
    }
    return s.str();
}

// The fixture basin: three subbasins (codes 3, 7, 12) on 5 x 4 cells, two regression regions.
const Rows kZones{
    {ND, 3, 3, ND, ND},
    {3, 3, 7, 7, ND},
    {12, 12, 7, 7, 7},
    {ND, 12, 12, ND, ND},
};
const Rows kDem{
    {ND, 900, 880, ND, ND},
    {870, 850, 700, 650, ND},
    {600, 560, 640, 610, 590},
    {ND, 540, 520, ND, ND},
};
const Rows kSoil{{1, 1, 2, 2, 2}, {1, 1, 2, 2, 2}, {1, 1, 2, 2, 2}, {1, 1, 2, 2, 2}};
const Rows kRegions{{1, 1, 1, 2, 2}, {1, 1, 2, 2, 2}, {1, 1, 2, 2, 2}, {1, 1, 1, 2, 2}};
const Rows kLinks{{0, 0, 0, 0, 0}, {0, 0, 4, 0, 0}, {0, 5, 4, 4, 0}, {0, 5, 0, 0, 0}};

const char* const kControl =
    "$set $basin = basin/\n"
    "[output_interval]\n24\n0\n0\n0\nWriteAsciiGrids = 1\n\n"
    "[output_list]\n0\n"
    "[coordinates]\n47\n8\n15\n1\n"
    "[meteo_data_count]\n1\n[meteo_names]\nrain\n"
    "[model_time]\n0\n1\n1\n85\n24\n31\n12\n1985\n"
    "[zone_grid]\n$basin//zones.asc\n"
    "[elevation_model]\n$basin//dem.asc\n"
    "[standard_grids]\n5\n"
    "$basin//soil.asc soil_types 1\n"
    "$basin//soil.asc landuse fillcode = 1 readcode = 1 writecode = 0\n"
    "$basin//links.asc river_links 0\n"
    "$basin//regions.asc regression_regions fillcode = 0\n"
    "none.asc ice_depth fillcode = 0 readcode = 0 defaultValue = 2 periodicity = 1 Y 0 persistent = 0 3\n"
    "[variable_grids]\n3\n"
    "$basin//dem.asc soil_storage 0 0.3\n0\n1\n"
    "unread.asc snow_start 0 5\n0\n0\n"
    "unread.asc albedo 0 0.2\n0\n0\n"
    "[soil_table]\n2 soil types\n"
    "1 loam { method = MultipleHorizons; layers = 2 3; ksat = 1e-5 5e-6; theta_sat = .45 .4; theta_res = .05 .04;\n"
    " alpha = 2 1.5; Par_n = 1.5 1.3; thickness = .1 .2; k_recession = .8; }\n"
    "2 silt { method = MultipleHorizons; layers = 2 3; ksat = 1e-5 5e-6; theta_sat = .45 .4; theta_res = .05 .04;\n"
    " alpha = 2 1.5; Par_n = 1.5 1.3; thickness = .1 .2; k_recession = .8; }\n"
    "[landuse_table]\n2\n"
    "1 meadow { method = VariableDayCount; RootDist = 1; TReduWet = .9; HReduDry = 3; JulDays = 1,200; "
    "Albedo = .2 .3; rsc = 50 60; LAI = 1 2; Z0 = .1 .1; VCF = .5 .5; RootDepth = .1 .2; AltDep = 0 0; }\n"
    "2 field { method = VariableDayCount; RootDist = 1; TReduWet = .9; HReduDry = 3; JulDays = 1,200; "
    "Albedo = .2 .3; rsc = 50 60; LAI = 1 2; Z0 = .1 .1; VCF = .5 .5; RootDepth = .1 .2; AltDep = 0 0; }\n"
    "[irrigation]\n0\n"
    "[radiation_correction]\n1\n"
    "[region_transition_distance]\n200\n";

// Relative names: the run works in the scratch directory.
struct Basin {
    Basin() : f(kControl) {
        f.dir.write("basin/zones.asc", AsciiGrid(kZones));
        f.dir.write("basin/dem.asc", AsciiGrid(kDem));
        f.dir.write("basin/soil.asc", AsciiGrid(kSoil));
        f.dir.write("basin/regions.asc", AsciiGrid(kRegions));
        f.dir.write("basin/links.asc", AsciiGrid(kLinks));
    }
    Fixture f;
};

}  // namespace

TEST(SetupFlow, RegistryLayoutZonesGeometryAndRegions) {
    Basin b;
    Fixture& f = b.f;
    bool done = false;
    int calls = 0;
    while (!done) {
        f.ini.InitializeStep(done);
        ++calls;
    }
    EXPECT_EQ(calls, 24);
    EXPECT_EQ(f.ini.GetInitializationStep(), 24);

    // registry layout: zone grid, elevation model, standard grids in their order, the domain
    // decomposition, the variable grids, then the derived grids
    const char* const names[] = {nullptr,
                                 "[zone_grid]",
                                 "[elevation_model]",
                                 "soil_types",
                                 "landuse1",
                                 "river_links",
                                 "regression_regions",
                                 "ice_depth",
                                 "MPIRegions",
                                 "MPIHelper",
                                 "MPIHalo",
                                 "soil_storage",
                                 "snow_start",
                                 "albedo",
                                 "CellSizeX",
                                 "CellSizeY",
                                 "RelCellArea",
                                 "CoordX",
                                 "CoordY",
                                 "SurfaceEvaporationResistance",
                                 "root_depth1",
                                 "vegetation_coverage_degree1",
                                 "leaf_area_index1",
                                 "SurfaceCanopyResistance1",
                                 "SurfaceIntercepResistance1",
                                 "RoughnessLength1",
                                 "VegetationStart1",
                                 "VegetationStop1",
                                 "VegetationDuration1",
                                 "slope_angle",
                                 "slope_aspect",
                                 "regression_weights1",
                                 "regression_regions2",
                                 "regression_weights2"};
    for (int i = 1; i <= 33; ++i) EXPECT_EQ(f.registry[i].Name, names[i]) << i;
    EXPECT_TRUE(f.registry[34].IsFree());
    EXPECT_EQ(f.registry[17].FileName, "basin/zones.intern.cx");
    EXPECT_EQ(f.registry[29].FileName, "basin/dem.intern.sl");
    EXPECT_EQ(f.registry[30].FileName, "basin/dem.intern.ex");
    EXPECT_EQ(f.registry[31].FileName, "basin/regions.intern.w1");
    EXPECT_EQ(f.registry[32].FileName, "basin/regions.intern.r2");
    EXPECT_EQ(f.registry[33].FileName, "basin/regions.intern.w2");
    // standard, variable, derived, land-use parameter, slope and aspect, and region grids
    EXPECT_EQ(f.ini.GetStandardGridCount(), 5 + 3 + 5 + 10 + 2 + 3);
    // the land use of the single layer on the start day (1 January: the first fix point); the
    // land-use codes 1 and 2 are table indices after the code check
    const double rootDepth[5] = {.1, .1, .1, .1, ND}, albedo[5] = {ND, .2, .2, ND, ND};
    for (int c = 1; c <= 5; ++c) {
        EXPECT_NEAR(f.registry[20].Grid[2][c], rootDepth[c - 1], 1e-12) << c;
        EXPECT_NEAR(f.registry[13].Grid[4][c], albedo[c - 1], 1e-12) << c;
    }

    // the progress entries of the checks and derived grids, in their order
    {
        const std::string console = f.Console();
        std::size_t at = 0;
        for (const char* text :
             {"1.: checking codes in land use grid\n", "check_SOIL_Codes...\n", "1.: checking soil type codes\n",
              "...ok\n", "make_Slope_and_Aspect...\n", "calculating the lokal topography (aspect, slope ...).. \n",
              "...ok\n", "check_ice_firn_grid...\n", "ice-grid not found in memory (at position 31)\n", "...ok\n",
              "MakeRegionWeightGrids...\n"}) {
            at = console.find(text, at);
            EXPECT_NE(at, std::string::npos) << text << "\n---\n" << console;
        }
        // the TOPMODEL soil grids belong to the TOPMODEL build only
        EXPECT_EQ(console.find("make_nFK_kWert_and_Na"), std::string::npos);
    }

    // geometry, model time and zones
    const ModelSettings s = f.ini.GetModelSettings();
    EXPECT_EQ(s.ncols, 5);
    EXPECT_EQ(s.nrows, 4);
    EXPECT_EQ(s.xllcorner, 1000);
    EXPECT_EQ(s.cellsize, 100);
    EXPECT_EQ(s.Start.year, 1985);
    EXPECT_EQ(s.ZoneCount, 3);
    EXPECT_EQ(s.LargestZoneCode, 12);
    const int wantRank[] = {3, 7, 12};
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(s.ZoneRecords[k].zonenwert, wantRank[k - 1]);
    EXPECT_EQ(s.ZoneRecords[1].sx, 4);
    EXPECT_EQ(s.ZoneRecords[2].sx, 5);
    EXPECT_EQ(s.ZoneRecords[3].sx, 4);
    EXPECT_DOUBLE_EQ(s.ZoneRecords[2].rel, 5.0 / 13);
    EXPECT_DOUBLE_EQ(s.ZoneRecords[0].rel, 13 * 100.0 * 100.0 / 1e6);
    const int extents[5][2] = {{0, 0}, {2, 3}, {1, 4}, {1, 5}, {2, 3}};
    for (int r = 0; r <= 4; ++r) {
        EXPECT_EQ(s.RowExtents[r].first, extents[r][0]);
        EXPECT_EQ(s.RowExtents[r].last, extents[r][1]);
    }
    EXPECT_EQ(f.ini.GetMaximumElevation(), 900);
    EXPECT_EQ(f.ini.GetRadiationMethod(), 1);

    // derived grids: uniform cells, coordinates of the lower-left corners
    double** area = f.registry[16].Grid;
    EXPECT_EQ(TestIni::Row(area, 1, 5), (std::vector<double>{ND, 1, 1, ND, ND}));
    EXPECT_EQ(TestIni::Row(f.registry[17].Grid, 3, 5), (std::vector<double>{1000, 1100, 1200, 1300, 1400}));
    EXPECT_EQ(TestIni::Row(f.registry[18].Grid, 2, 5), (std::vector<double>{2200, 2200, 2200, 2200, ND}));
    // one process: every domain cell is its own
    EXPECT_EQ(TestIni::Row(f.registry[8].Grid, 4, 5), (std::vector<double>{ND, 0, 0, ND, ND}));
    EXPECT_EQ((*s.ProcessCellCounts)[0], 13);
    // river links formed from the registered "river_links" grid
    ASSERT_EQ(s.RiverLinks->size(), 2u);
    EXPECT_EQ((*s.RiverLinks)[0].linkId, 4);
    EXPECT_EQ((*s.RiverLinks)[0].cellCount, 3);

    // standard grids read, filled and kept for periodic replacement
    EXPECT_EQ(TestIni::Row(f.registry[3].Grid, 1, 5), (std::vector<double>{1, 1, 2, 2, 2}));
    EXPECT_EQ(TestIni::Row(f.registry[7].Grid, 1, 5), (std::vector<double>{ND, 2, 2, ND, ND}));
    ASSERT_NE(f.registry[7].BackupGrid, nullptr);
    EXPECT_EQ(f.registry[3].BackupGrid, nullptr);
    // variable grids: read (read code 1) or filled with their default value
    EXPECT_EQ(TestIni::Row(f.registry[11].Grid, 2, 5), (std::vector<double>{870, 850, 700, 650, ND}));
    EXPECT_EQ(TestIni::Row(f.registry[12].Grid, 4, 5), (std::vector<double>{ND, 5, 5, ND, ND}));

    // two regions: the weights of the own and the other region sum to 1 on the domain
    ASSERT_EQ(s.RegionCount, 2);
    double** w1 = f.registry[31].Grid;
    double** w2 = f.registry[33].Grid;
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c)
            if (kZones[r - 1][c - 1] != ND) {
                EXPECT_DOUBLE_EQ(w1[r][c] + w2[r][c], 1.0) << r << "," << c;
            }
    // a cell next to the other region: 0.5 + 1 / (2 * 2 cells)
    EXPECT_DOUBLE_EQ(w1[2][2], 0.75);
    EXPECT_EQ(f.registry[32].Grid[2][2], 2);
    EXPECT_FALSE(f.ini.ControlFile.IsOpen());

    // the derived grids are written once, next to their source grids; a region grid that was
    // given is not written again
    for (const char* file :
         {"zones.intern.csx", "zones.intern.csy", "zones.intern.rca", "zones.intern.cx", "zones.intern.cy",
          "dem.intern.sl", "dem.intern.ex", "regions.intern.w1", "regions.intern.r2", "regions.intern.w2"})
        EXPECT_TRUE(testsupport::FileExists(f.dir.file(std::string("basin/") + file))) << file;
    const std::string w1File = testsupport::ReadFile(f.dir.file("basin/regions.intern.w1"));
    EXPECT_EQ(w1File.rfind("ncols\t5\nnrows\t4\nxllcorner\t1000", 0), 0u) << w1File;
    EXPECT_NE(w1File.find("0.75"), std::string::npos) << w1File;
    EXPECT_FALSE(testsupport::FileExists(f.dir.file("basin/regions.intern.r1")));

    // the tables, handed on by pointer
    ASSERT_EQ(s.SoilTable->size(), 3u);
    EXPECT_EQ((*s.SoilTable)[2].code, 2);
    ASSERT_EQ(s.LanduseTable->size(), 3u);
    EXPECT_EQ((*s.LanduseTable)[1].GetCode(), 1);
    EXPECT_EQ(s.MultiLayerLanduseTable, nullptr);
    ASSERT_NE(s.IrrigationTable, nullptr);
    EXPECT_TRUE(s.IrrigationTable->empty());
    EXPECT_EQ(f.ini.GetSoilSurfaceGroundwaterSubsteps(), 1);
}
