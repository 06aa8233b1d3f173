// The unsaturated zone's set-up under mpirun: every process's cells count once in the glacier
// shares of the zones, in the soil water at model start, in the initial total runoff and in the
// runoff of a step, whatever the process count; the runoff sums are the serial ones bit for bit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/parallel.h"
#include "tables/soiltable.h"
#include "tables/tables.h"
#include "tests/common/testsupport.h"
#include "unsatzone/unsatzon.h"

namespace {

constexpr double ND = -9999;
constexpr int kRows = 6, kCols = 3;

struct ReaderObject : modelobject {
    ReaderObject(diagnostics_stream* ds, const std::string& path)
        : modelobject(ds, path, 0, 0, 0, 0, "", "", nullptr, nullptr, nullptr, 0, nullptr) {
        ModuleName = "defaultini";
        OpenControlFile();
    }
};

struct Grid {
    explicit Grid(double v) : data((kRows + 1) * (kCols + 1), v), rows(kRows + 1) {
        for (int r = 0; r <= kRows; ++r) rows[r] = data.data() + r * (kCols + 1);
    }
    double** get() { return rows.data(); }
    std::vector<double> data;
    std::vector<double*> rows;
};

std::string Section() {
    std::string t = "[unsatzon_model]\n1\n60\n2 method\n0\n0\n0\n0\n1e-8\n2 ini_gw_level\n";
    for (int i = 0; i < 16; ++i) t += "stat" + std::to_string(i) + ".txt 0\n";
    for (int i = 0; i < 24; ++i) t += "grid" + std::to_string(i) + "\n0\n";
    t += "0 0\nq.txt\nt.txt\nh.txt\no.txt\ne.txt\ni.txt\n1 2\n1 1\n1 1\n1 1\n1 1\n1 1\n0 0\n0\nstorage.ftz\n";
    return t;
}


// The soil table, zones and row extents of the strip, and the soil model's settings over them.
struct StripTables {
    StripTables(diagnostics_stream* ds, testsupport::ScratchDir& dir) {
        ReaderObject reader(ds, dir.write("soil.ctl", "[soil_table]\n1\n1 loam { method = MultipleHorizons; "
                                                      "layers = 3; ksat = 1e-5; theta_sat = 0.43; theta_res = 0.078; "
                                                      "alpha = 3.6; Par_n = 1.56; thickness = 0.2; }\n"));
        soils = teval::tables::ReadSoilTable(reader, 2);
    }
    SubModelSettings Settings(diagnostics_stream* ds, testsupport::ScratchDir& dir, const std::string& control,
                              GridRegistry& registry, int first, int last) {
        SubModelSettings s;
        s.Messages = ds;
        s.ControlFile = control;
        s.Registry = &registry;
        s.ZoneIndex = zoneIndex.data();
        s.ZoneRecords = zoneRecords.data();
        s.ZoneCount = 2;
        s.LargestZoneCode = 2;
        s.RowExtents = extents.data();
        s.ncols = kCols;
        s.nrows = kRows;
        s.FirstRow = first;
        s.LastRow = last;
        s.cellsize = 100;
        s.nodata = ND;
        s.End.year = 2020;
        s.End.month = 1;
        s.End.day = 2;
        s.SoilTable = &soils;
        s.OutputDirectory = dir.path() + "/";
        return s;
    }
    std::vector<SoilTableEntry> soils;
    std::vector<int> zoneIndex{0, 1, 2};
    std::vector<ZoneRecord> zoneRecords = std::vector<ZoneRecord>(3);
    std::vector<RowExtent> extents = std::vector<RowExtent>(kRows + 1, RowExtent{1, kCols});
};

// How the processes hold the cells: strips of rows from the top in rank order, strips with the
// highest rank on top (as the decomposition lays them), or cells dealt out along the diagonals,
// where the processes' cells interleave in cell order.
enum class Layout { RankOrder, HighestOnTop, Diagonals };

void CountEveryProcessOnce(Layout layout) {
    const int rank = teval::parallel::Rank(), size = teval::parallel::Size();
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs(dir);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);

    GridRegistry registry;
    std::vector<std::unique_ptr<Grid>> grids;
    auto add = [&](const std::string& name, double v) -> Grid& {
        grids.push_back(std::make_unique<Grid>(v));
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name + ".asc";
        registry[i].Grid = grids.back()->get();
        return *grids.back();
    };
    Grid& zones = add("zonegrid_soilmodel", 1);
    add("[elevation_model]", 800);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) zones.get()[r][c] = c == 3 ? 2 : 1;
    for (const char* n : {"landuse1", "root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
                          "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
                          "pot_transpiration0", "pot_transpiration1", "real_transpiration0", "real_transpiration1",
                          "SurfaceEvaporationResistance", "albedo", "potential_evaporation", "real_evaporation",
                          "slope_angle", "soil_types"})
        add(n, 1);
    // rows split into strips; each process owns the cells of its rows (or every process walks all
    // rows and owns every size-th diagonal)
    const int strip = layout == Layout::HighestOnTop ? size - 1 - rank : rank;
    const bool diagonals = layout == Layout::Diagonals;
    const int first = diagonals ? 1 : 1 + strip * kRows / size, last = diagonals ? kRows : (strip + 1) * kRows / size;
    Grid& regions = add("MPIRegions", 0);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
            for (int p = 0; p < size; ++p) {
                const int q = layout == Layout::HighestOnTop ? size - 1 - p : p;
                if (diagonals ? (r + c) % size == p : r >= 1 + q * kRows / size && r <= (q + 1) * kRows / size)
                    regions.get()[r][c] = p;
            }
    Grid& ice = add("ice_firn", 0);
    const double fractions[kRows + 1] = {0, 0.1, 0, 0.5, 1.0, 0, 0.25};
    for (int r = 1; r <= kRows; ++r) ice.get()[r][1] = fractions[r];  // zone 1 only

    StripTables tables(cs.ds.get(), dir);
    SubModelSettings s =
        tables.Settings(cs.ds.get(), dir, dir.write("run.ctl.intern", Section()), registry, first, last);
    int status = -1;
    {
        unsatzonmodellklasse m(status, s);
        ASSERT_EQ(status, 0) << cs.console.str();
        // zone 1: six cells of column 1 (fractions above) and six of column 2
        const auto& g = m.GlacierZoneShare();
        ASSERT_EQ(g.size(), 3u);
        EXPECT_TRUE(g[1].glacierized);
        EXPECT_FALSE(g[2].glacierized);
        EXPECT_DOUBLE_EQ(g[1].glacierSum, 1.85);
        EXPECT_DOUBLE_EQ(g[1].unglacierizedSum, 6 + 4.15);
        EXPECT_DOUBLE_EQ(g[2].unglacierizedSum, 6);
        // every column holds the same water: the means follow from one of them
        double*** theta = registry[m.FindGridIndex("theta", 1)].Stack;
        double column = 0;
        // (a cell of process 0's: only process 0 writes the log)
        const int own = diagonals ? std::max(1, size - 1) : 1;
        for (int l = 1; l <= 3; ++l) column += theta[first][own][l] * 0.2;
        // the initial total runoff: the weighted mean of every cell's baseflow over the whole
        // subbasin, on every process (table depths differ by row, weights by column)
        double** dist = registry[m.FindGridIndex("groundwater_distance", 1)].Grid;
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= kCols; ++c) dist[r][c] = -0.1 * r;
        int code = -1;
        m.InitTracerStatistics(code, 0, nullptr, nullptr, 0);
        ASSERT_EQ(code, 0) << cs.console.str();
        double sx[3] = {0, 0, 0}, w[3] = {0, 0, 0};
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                const int z = c == 3 ? 2 : 1;
                sx[z] += std::exp(-0.1 * r);  // kelsqlat 1, QB-Red.Faktor 1
                w[z] += 1;
            }
        double** qg = m.GetQg();
        // bit for bit the serial sum in cell order
        for (int z = 1; z <= 2; ++z) EXPECT_EQ(qg[0][z], sx[z] / w[z]) << "subbasin " << z;
        // one step: every process's cells reach process 0's queues and baseflow records once, added
        // in cell order as in a serial run: the column-2 values of zone 1 round differently when
        // the strips' partial sums are added, when the strips take any other order (2 to 4
        // processes) and when a cell's two sub-steps are added together; storages of k = 1 h over
        // the 60-minute step; glacierized shares give no soil runoff
        const double big[kRows + 1] = {0, -3e16, 7, 2e16, 3, 0.5, -1e16};
        auto cellDirect = [&](int r, int c) { return c == 1 ? 0.0 : c == 2 ? big[r] : r; };
        auto cellBase = [&](int r, int c) { return c == 2 ? big[r] : 0.1 * c; };
        auto grid = [&](const char* name) { return registry[m.FindGridIndex(name, 1)].Grid; };
        double **direct = grid("directflow"), **inter = grid("interflow"), **base = grid("baseflow");
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= kCols; ++c) {
                direct[r][c] = cellDirect(r, c);
                inter[r][c] = 0.5 * c;
                base[r][c] = cellBase(r, c);
            }
        m.StartStep(0, 0, 1, 1, 2020);
        // two sub-steps: the runoff grids stand for what the cell solver left; process 0 adds all
        // cells of the first before those of the second, as one process does
        m.AccumulateRunoff();
        m.AccumulateRunoff();
        m.FinishStep(0, 0, 1, 1, 2020);
        if (rank == 0) {
            struct Sum {
                double sx = 0, weight = 0;
            };
            Sum d[3], i[3], b[3];
            for (int pass = 0; pass < 2; ++pass) {
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c) {
                        const int z = c == 3 ? 2 : 1;
                        const double f = c == 1 ? fractions[r] : 0, E = 1 - f;
                        for (auto [sum, v] : {std::pair{&d[z], cellDirect(r, c)}, std::pair{&i[z], 0.5 * c},
                                              std::pair{&b[z], cellBase(r, c)}}) {
                            if (E > 0) {
                                sum->sx += E * v;
                                sum->weight += E;
                            }
                            if (f > 0) sum->weight += f;
                        }
                    }
            }
            ASSERT_NE(d[1].sx, 0.0);
            const double h = std::exp(-1.0);
            for (int z = 1; z <= 2; ++z) {
                const double D = d[z].sx / d[z].weight, I = i[z].sx / i[z].weight;
                const double B = std::max(0.0, b[z].sx / b[z].weight);
                EXPECT_EQ(m.GetQD()[0][z], D) << "subbasin " << z;
                EXPECT_EQ(qg[0][z], (D * (1.0 - h) + h * 0.0) + (I * (1.0 - h) + h * 0.0) + B) << "subbasin " << z;
            }
        }
        m.ReleaseTracerStatistics();
        m.DeleteModule();
        if (rank == 0) {
            double A = 0, B = 0;
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) {
                    const double f = c == 1 ? fractions[r] : 0;
                    A += (1 - f) * column;
                    B += f * 0.43 * 0.6;
                }
            char expected[512];
            std::snprintf(expected, sizeof expected,
                          "mean soil water content for all cells at model-start: %lf m^3/m^2\n"
                          "mean soil water content for unglacierized or only partly unglacierized cells at "
                          "model-start: %lf m^3/m^2\n"
                          "mean soil water content for partly or completely glacierized cells at model-start: %lf "
                          "m^3/m^2\nflow time distribution will not be calculated since no flow time grid was "
                          "provided\n",
                          (A + B) / 18, A / 18, B / 18);
            EXPECT_EQ(testsupport::ReadFile(dir.file("modell_0.log")), expected);
        }
    }
    ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace

TEST(UnsaturatedZoneDistributed, GlacierSharesAndSoilWaterCountEveryProcessOnce) {
    for (Layout layout : {Layout::RankOrder, Layout::HighestOnTop, Layout::Diagonals}) {
        SCOPED_TRACE("layout " + std::to_string(static_cast<int>(layout)));
        CountEveryProcessOnce(layout);
    }
}

// Rows 4..6 lie under a full glacier: their cells take the profile of the nearest cell free of ice,
// the first of row 3 in ring order, whichever process holds it, as they do with one process.
TEST(UnsaturatedZoneDistributed, FullGlacierCellsTakeTheirDonorFromAnyProcess) {
    const int rank = teval::parallel::Rank(), size = teval::parallel::Size();
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs(dir);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);

    GridRegistry registry;
    std::vector<std::unique_ptr<Grid>> grids;
    auto add = [&](const std::string& name, double v) -> Grid& {
        grids.push_back(std::make_unique<Grid>(v));
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name + ".asc";
        registry[i].Grid = grids.back()->get();
        return *grids.back();
    };
    Grid& zones = add("zonegrid_soilmodel", 1);
    Grid& elevation = add("[elevation_model]", 800);
    for (const char* n : {"landuse1", "root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
                          "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
                          "pot_transpiration0", "pot_transpiration1", "real_transpiration0", "real_transpiration1",
                          "SurfaceEvaporationResistance", "albedo", "potential_evaporation", "real_evaporation",
                          "slope_angle", "soil_types"})
        add(n, 1);
    const int first = 1 + rank * kRows / size, last = (rank + 1) * kRows / size;
    Grid& regions = add("MPIRegions", 0);
    Grid& ice = add("ice_firn", 0);
    Grid& air = add("temperature", 0);
    add("T_Lower_Boundary_Condition", 1);
    add("precipitation", 0);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            zones.get()[r][c] = c == 3 ? 2 : 1;
            elevation.get()[r][c] = 400 + 37 * r + 11 * c;
            ice.get()[r][c] = r >= 4 ? 1 : 0;
            air.get()[r][c] = 3 * r - 2 * c;
            for (int p = 0; p < size; ++p)
                if (r >= 1 + p * kRows / size && r <= (p + 1) * kRows / size) regions.get()[r][c] = p;
        }

    StripTables tables(cs.ds.get(), dir);
    SubModelSettings s = tables.Settings(cs.ds.get(), dir, dir.write(
        "run.ctl.intern",
        Section() +
            "[heat_transfer]\n1 switch\n11 method\n0\n0\n12.0\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n"
            "1940\n2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1.0\n1.0\ntemp.txt\nthaw.txt 0\ntemper.stk\n0\n"
            "thawdepth\n0\nse.stk\n0\n"), registry, first, last);
    int status = -1;
    {
        unsatzonmodellklasse m(status, s);
        ASSERT_EQ(status, 0) << cs.console.str();
        m.ConnectInfiltrationInput(false);
        ASSERT_TRUE(m.InitSoilTemperatures()) << cs.console.str();
        double*** T = registry[m.FindGridIndex("Soil_Temperature_Stack", 1)].Stack;
        ASSERT_TRUE(T);
        // a profile of its own in every cell, known to every process
        auto profile = [](int r, int c, int k) { return 0.5 * r - 0.25 * c + 0.125 * k; };
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= kCols; ++c)
                for (int k = 0; k <= 3; ++k) T[r][c][k] = profile(r, c, k);
        double acc = 0;
        m.CellLoop(0, 12, 2, 1, 2020, acc, 1);
        // ring 1 of (4, 3) starts at column 2; every other ring reaches column 1 of row 3
        for (int r = std::max(first, 4); r <= last; ++r)
            for (int c = 1; c <= kCols; ++c) {
                const int dc = r == 4 && c == 3 ? 2 : 1;
                const double shift = 0.007 * (elevation.get()[3][dc] - elevation.get()[r][c]);
                for (int k = 0; k <= 3; ++k)
                    EXPECT_NEAR(T[r][c][k], profile(3, dc, k) + shift, 1e-9) << r << "," << c << " level " << k;
            }
        m.DeleteModule();
    }
    ASSERT_EQ(chdir(cwd), 0);
}
