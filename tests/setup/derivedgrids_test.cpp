// Slope and aspect, the soil grids of the TOPMODEL build and the glacier-grid notice.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/setup/setupharness.h"

using setuptest::Fixture;
using setuptest::ND;
using setuptest::Rows;
using setuptest::TestIni;

namespace {

// The function gets row and column counted from 1, as in the model's grids, while the returned
// rows are counted from 0. Row 1 is the northern edge.
Rows Surface(int cols, int rows, const std::function<double(int r, int c)>& z) {
    Rows v(static_cast<std::size_t>(rows), std::vector<double>(static_cast<std::size_t>(cols)));
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) v[r - 1][c - 1] = z(r, c);
    return v;
}

// A basin of the given elevations on a 10 m grid, every cell in the domain.
void PutBasin(Fixture& f, const Rows& dem) {
    // The zone copies only the shape of the elevations and is 1 throughout, so a cell with missing
    // elevation still belongs to the domain.
    Rows zone = dem;
    for (auto& row : zone)
        for (double& v : row) v = 1;
    f.ini.PutZoneAndElevation(zone);
    // The real elevations go in after PutZoneAndElevation has created the grid, shifted by one
    // because grid rows and columns start at 1.
    double** z = f.registry[2].Grid;
    for (std::size_t r = 0; r < dem.size(); ++r)
        for (std::size_t c = 0; c < dem[r].size(); ++c) z[r + 1][c + 1] = dem[r][c];
}

std::string AsciiGrid(const Rows& rows, double cellsize) {
    std::ostringstream s;
    // 17 significant digits bring a double back unchanged, so an external tool reads the same
    // surface as the model. Fewer digits would add rounding differences to the comparison.
    s.precision(17);
    s << "ncols " << rows.at(0).size() << "\nnrows " << rows.size() << "\nxllcorner 100\nyllcorner 200\ncellsize "
      << cellsize << "\nNODATA_value -9999\n";
    for (const auto& row : rows) {
        for (double v : row) s << v << " ";
        s << "\n";
    }
    return s.str();
}

// The values of an ASCII grid below its six header lines.
std::vector<double> AsciiValues(const std::string& text) {
    std::istringstream in(text);
    std::string key;
    double v;
    // Exactly six pairs of key and number are skipped. A header of another length would change the
    // number of values found, which the caller's size check notices.
    for (int i = 0; i < 6; ++i) in >> key >> v;
    std::vector<double> values;
    while (in >> v) values.push_back(v);
    return values;
}

}  // namespace

// Aspect is the compass direction the slope faces, that is downhill, clockwise from north. A plane
// rising eastwards therefore faces west, 270. A rise of 10 per 10 m cell gives 45 degrees, and 5
// per cell gives atan(0.5), about 26.6. Rows count southwards, so 10 * (10 - r) rises to the north
// and faces south, 180. A flat surface has 0 for both.
TEST(SlopeAndAspect, Planes) {
    struct Case {
        const char* what;
        std::function<double(int, int)> z;
        double angle, aspect;
    } cases[] = {
        {"rising eastwards", [](int, int c) { return 10.0 * c; }, 45, 270},
        {"rising northwards", [](int r, int) { return 10.0 * (10 - r); }, 45, 180},
        {"rising westwards", [](int, int c) { return -5.0 * c; }, std::atan(0.5) * 57.29577951307855, 90},
        {"flat", [](int, int) { return 500.0; }, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        PutBasin(f, Surface(5, 4, c.z));
        f.ini.make_Slope_and_Aspect();
        const int angle = f.ini.FindGridIndex("slope_angle", 0);
        const int aspect = f.ini.FindGridIndex("slope_aspect", 0);
        // An index of 0 means not found, and the loop below must not read a grid from that entry.
        ASSERT_GT(angle, 0);
        ASSERT_GT(aspect, 0);
        // the interior is computed, the borders filled from it
        for (int r = 1; r <= 4; ++r)
            for (int col = 1; col <= 5; ++col) {
                EXPECT_NEAR(f.registry[angle].Grid[r][col], c.angle, 1e-9) << r << "," << col;
                EXPECT_NEAR(f.registry[aspect].Grid[r][col], c.aspect, 1e-9) << r << "," << col;
            }
    }
}

TEST(SlopeAndAspect, CellBesideMissingElevationTakesTheMeanOfItsNeighbours) {
    Fixture f;
    // A curved surface makes slopes differ from cell to cell. On a plane the neighbours would all
    // agree and the mean could not show which of them were used.
    Rows dem = Surface(6, 6, [](int r, int c) { return 3.0 * c * c + 2.0 * r * c; });
    dem[0][2] = ND;  // above cell (2, 3)
    PutBasin(f, dem);
    f.ini.make_Slope_and_Aspect();
    for (const char* name : {"slope_angle", "slope_aspect"}) {
        double** g = f.registry[f.ini.FindGridIndex(name, 0)].Grid;
        // The expected value is the mean over the block of rows 1 to 3 and columns 2 to 4 without
        // its centre. Of the 8 neighbours the cell (1,3) is missing, which leaves 7. The border
        // cells (1,2) and (1,4) count with their final, filled values.
        double sum = 0;
        int n = 0;
        for (int r = 1; r <= 3; ++r)
            for (int c = 2; c <= 4; ++c)
                if (!(r == 2 && c == 3) && g[r][c] != ND) {
                    sum += g[r][c];
                    ++n;
                }
        EXPECT_EQ(n, 7) << name;  // the cell of the missing elevation stays missing
        EXPECT_EQ(g[1][3], ND) << name;
        EXPECT_DOUBLE_EQ(g[2][3], sum / n) << name;
    }
}

TEST(SlopeAndAspect, AgreesWithGdal) {
    Fixture f;
    // a rough surface: every interior cell has a slope, none is flat
    const Rows dem = Surface(12, 9, [](int r, int c) {
        return 400 + 7.3 * c - 4.1 * r + 25 * std::sin(0.9 * r * c + 0.3 * c) + ((r * 31 + c * 17) % 11) * 1.7;
    });
    PutBasin(f, dem);
    // The cell size of 10 has to match the 10 m grid of PutBasin, or the slopes would differ by
    // that ratio.
    const std::string file = f.dir.write("basin/rough.asc", AsciiGrid(dem, 10));
    f.ini.make_Slope_and_Aspect();
    for (const char* kind : {"slope", "aspect"}) {
        const std::string out = f.dir.file(std::string("basin/gdal_") + kind + ".asc");
        // Needs the gdaldem program; without it the run fails and so does the test. The algorithm
        // is named explicitly because gdaldem uses another one, Horn's, by default.
        const auto run = testsupport::RunTool(std::string("gdaldem ") + kind + " -alg ZevenbergenThorne -of AAIGrid " +
                                              file + " " + out);
        ASSERT_EQ(run.status, 0) << run.text;
        const std::vector<double> gdal = AsciiValues(testsupport::ReadFile(out));
        ASSERT_EQ(gdal.size(), 12u * 9u);
        // The tool's "slope" corresponds to the grid slope_angle, and "aspect" to slope_aspect.
        double** ours =
            f.registry[f.ini.FindGridIndex(std::string("slope_") + (kind[0] == 's' ? "angle" : "aspect"), 0)].Grid;
        int compared = 0;
        for (int r = 1; r <= 9; ++r)
            for (int c = 1; c <= 12; ++c) {
                // The file's values lie row after row, 12 to a row: cell (2,3) is at index 1 * 12
                // + 2 = 14.
                const double g = gdal[static_cast<std::size_t>((r - 1) * 12 + (c - 1))];
                // gdaldem leaves the outermost cells without a value, whereas the model fills
                // them, so there is nothing to compare.
                if (g == -9999) continue;
                double d = std::fabs(ours[r][c] - g);
                // Directions wrap at 360: 359.9995 and 0.0004 differ by 359.9991 at first, but by
                // only 0.0009 the short way round.
                if (kind[0] == 'a') d = std::min(d, 360 - d);
                EXPECT_LT(d, 1e-3) << kind << " at " << r << "," << c << ": " << ours[r][c] << " vs " << g;
                ++compared;
            }
        // The interior of the 12 by 9 grid has 10 * 7 = 70 cells. Without this count, an output
        // full of missing values would pass unnoticed. It also relies on the surface having no
        // flat cell, since gdaldem gives those no aspect.
        EXPECT_EQ(compared, 10 * 7) << kind;
    }
}

TEST(SlopeAndAspect, WrittenOnceUnlessBothAreGiven) {
    {
        Fixture f;
        PutBasin(f, Surface(4, 4, [](int, int c) { return 10.0 * c; }));
        f.ini.make_Slope_and_Aspect();
        EXPECT_EQ(f.registry[f.ini.FindGridIndex("slope_angle", 0)].FileName, "basin/dem.intern.sl");
        EXPECT_EQ(f.registry[f.ini.FindGridIndex("slope_aspect", 0)].FileName, "basin/dem.intern.ex");
        // aspect before angle, each once
        ASSERT_EQ(f.ini.written.size(), 2u);
        EXPECT_EQ(f.ini.written[0], f.ini.FindGridIndex("slope_aspect", 0));
        EXPECT_EQ(f.ini.written[1], f.ini.FindGridIndex("slope_angle", 0));
        EXPECT_TRUE(testsupport::FileExists(f.dir.file("basin/dem.intern.sl")));
        EXPECT_TRUE(testsupport::FileExists(f.dir.file("basin/dem.intern.ex")));
        EXPECT_NE(f.Console().find("calculating the lokal topography (aspect, slope ...).. \n"), std::string::npos);
        // Both computed grids are added to the count of standard grids.
        EXPECT_EQ(f.ini.GetStandardGridCount(), 2);
    }
    {
        // one given: only the other is computed
        Fixture f;
        PutBasin(f, Surface(4, 4, [](int, int c) { return 10.0 * c; }));
        double** given = f.ini.PutGrid(3, "basin/asp.asc", "slope_aspect", Surface(4, 4, [](int, int) { return 7.0; }));
        f.ini.make_Slope_and_Aspect();
        // The surface would yield an aspect of 270, so the 7 shows that the given grid was left
        // alone.
        EXPECT_EQ(given[2][2], 7);
        ASSERT_EQ(f.ini.written.size(), 1u);
        EXPECT_EQ(f.registry[f.ini.written[0]].Name, "slope_angle");
    }
    {
        Fixture f;
        PutBasin(f, Surface(4, 4, [](int, int c) { return 10.0 * c; }));
        f.ini.PutGrid(3, "basin/sl.asc", "slope_angle", Surface(4, 4, [](int, int) { return 7.0; }));
        f.ini.PutGrid(4, "basin/asp.asc", "slope_aspect", Surface(4, 4, [](int, int) { return 8.0; }));
        f.ini.make_Slope_and_Aspect();
        // With both grids present, nothing is written, no registry entry is taken and the console
        // message does not appear.
        EXPECT_TRUE(f.ini.written.empty());
        EXPECT_TRUE(f.registry[5].IsFree());
        EXPECT_EQ(f.Console().find("calculating the lokal topography"), std::string::npos);
    }
}

TEST(TopmodelSoilGrids, FromTheSoilTableAndTheRootDepth) {
    // The second argument selects the variant; 1 is the TOPMODEL build.
    Fixture f("", 1);
    // the middle cell lies outside the domain but within the row's extent
    f.ini.PutZoneAndElevation(Rows{{1, ND, 1}});
    f.ini.RankZones(&f.registry, nullptr, 3, 1, ND);
    // The soil grid holds positions in the soil table, not the codes 11 and 12: its 1 means
    // SoilTable[1].
    f.ini.PutGrid(3, "basin/soil.asc", "soil_types", Rows{{1, 2, 2}});
    f.ini.PutGrid(4, "basin/rd.asc", "root_depth1", Rows{{0.4, 0.5, 0.5}});
    f.ini.SoilTable.assign(1, SoilTableEntry(2));
    for (int code : {11, 12}) f.ini.SoilTable.emplace_back(code);
    f.ini.SoilTable[1].FCap = 25;
    f.ini.SoilTable[1].mSB = 35;
    f.ini.SoilTable[1].ksat_topmodel = 2e-5;
    f.ini.SoilTable[2].FCap = 30;
    f.ini.SoilTable[2].mSB = 40;
    f.ini.SoilTable[2].ksat_topmodel = 1e-6;
    f.ini.make_nFK_kWert_and_Na();
    // Available moisture is FCap times root depth times 10: 25 * 0.4 * 10 = 100 and 30 * 0.5 * 10
    // = 150. Conductivity is taken over unchanged, and porosity is mSB divided by 100, so 35
    // becomes 0.35. The middle cell stays missing although it has a soil type and a root depth,
    // because the zone grid excludes it.
    struct Want {
        const char* name;
        const char* file;
        std::vector<double> row;
    } wants[] = {
        {"available_soil_moisture", "basin/soil.intern.fk", {100, ND, 150}},
        {"hydraulic_conductivity", "basin/soil.intern.k", {2e-5, ND, 1e-6}},
        {"fillable_porosity", "basin/soil.intern.na", {0.35, ND, 0.4}},
    };
    for (const auto& w : wants) {
        const int i = f.ini.FindGridIndex(w.name, 0);
        ASSERT_GT(i, 0) << w.name;
        EXPECT_EQ(f.registry[i].FileName, w.file);
        const std::vector<double> got = TestIni::Row(f.registry[i].Grid, 1, 3);
        for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(got[c], w.row[c]) << w.name << " " << c;
        EXPECT_TRUE(testsupport::FileExists(f.dir.file(w.file))) << w.file;
    }
}

TEST(TopmodelSoilGrids, WithoutRootDepthTheSetUpStops) {
    Fixture f("", 1);
    f.ini.PutZoneAndElevation(Rows{{1, 1}});
    f.ini.RankZones(&f.registry, nullptr, 2, 1, ND);
    f.ini.PutGrid(3, "basin/soil.asc", "soil_types", Rows{{1, 1}});
    f.ini.SoilTable.assign(1, SoilTableEntry(1));
    f.ini.SoilTable.emplace_back(1);
    // Once a soil grid exists, the root depth is required: its absence ends in code 33 instead of
    // a default depth.
    EXPECT_MODEL_ERROR(f.ini.make_nFK_kWert_and_Na(), 33);
    EXPECT_TRUE(f.HasEntry(0, "root_depth1 not found in memory")) << f.Console();
}

TEST(TopmodelSoilGrids, NothingWithoutSoilGrid) {
    Fixture f("", 1);
    f.ini.PutZoneAndElevation(Rows{{1, 1}});
    // Without soil types the call returns quietly, leaving no grid and no file, in contrast to the
    // missing root depth.
    f.ini.make_nFK_kWert_and_Na();
    EXPECT_EQ(f.ini.FindGridIndex("available_soil_moisture", 0), 0);
    EXPECT_TRUE(f.ini.written.empty());
}

TEST(IceFirnGrid, MissingGridIsOnlyNoted) {
    Fixture f;
    f.ini.PutZoneAndElevation(Rows{{1, 1}});
    // The missing grid raises no error, only a log entry. Position 3 is the first entry after the
    // zone and elevation grids.
    f.ini.check_ice_firn_grid();
    EXPECT_TRUE(f.HasEntry(3, "ice-grid not found in memory (at position 3)")) << f.Console();
    Fixture g;
    g.ini.PutZoneAndElevation(Rows{{1, 1}});
    g.ini.PutGrid(3, "basin/ice.asc", "ice_firn", Rows{{1, 1}});
    g.ini.check_ice_firn_grid();
    EXPECT_EQ(g.Console().find("ice-grid not found"), std::string::npos);
}

TEST(TopmodelSoilGrids, OnlyTheTopmodelVariantMakesThem) {
    // Both variants get identical inputs, so the difference in the result can come only from the
    // variant.
    for (int variant : {1, 2}) {
        Fixture f("", variant);
        f.ini.PutZoneAndElevation(Rows{{1, 1}});
        f.ini.RankZones(&f.registry, nullptr, 2, 1, ND);
        f.ini.PutGrid(3, "basin/soil.asc", "soil_types", Rows{{1, 1}});
        f.ini.PutGrid(4, "basin/rd.asc", "root_depth1", Rows{{0.5, 0.5}});
        f.ini.SoilTable.assign(1, SoilTableEntry(1));
        f.ini.SoilTable.emplace_back(1);
        f.ini.SoilTable[1].FCap = 20;
        // With 17 steps counted as done, the next call runs the step that makes the soil grids,
        // here through InitializeStep instead of directly.
        f.ini.InitStep = 17;
        bool done = false;
        f.ini.InitializeStep(done);
        const int i = f.ini.FindGridIndex("available_soil_moisture", 0);
        if (variant == 1) {
            ASSERT_GT(i, 0);
            // 20 * 0.5 * 10 = 100, by the same rule as in the table test.
            EXPECT_EQ(f.registry[i].Grid[1][2], 100);
            EXPECT_NE(f.Console().find("make_nFK_kWert_and_Na...\n"), std::string::npos);
        } else {
            EXPECT_EQ(i, 0);
            EXPECT_EQ(f.Console().find("make_nFK_kWert_and_Na"), std::string::npos);
        }
    }
}
