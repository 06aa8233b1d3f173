// Potential evapotranspiration after Penman-Monteith on 1000 x 1000 cells with three vegetation
// layers, an hourly step at noon: cells x layers per second on one and on eight threads, and the
// speed-up. The statistics writers are off, so the step is the cell loop.
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_stream.h"
#include "framework/gridregistry.h"
#include "tables/multilayer.h"
#include "vegetation/etpetr.h"
#include "bench/bench_settings.h"

namespace {

// Sets up the evapotranspiration model on synthetic grids and times its potential
// evapotranspiration step with one and with eight threads. The registry gets the row pointers of
// grids that main owns, a control section goes to a temporary file, and both reach the model
// through its settings. The fastest of five repeats gives the rate for each thread count, and the
// two rates give the speed-up. The grids, tables and settings data are declared before the model
// and so outlive it. A nonzero set-up status ends the program with 1.
constexpr int kN = 1000;
constexpr int kLayers = 3;

// One block of (kN + 1) * (kN + 1) values with a table of row pointers, so that [r][c] works with
// indices from 1; row 0 and column 0 are spare.
struct Grid {
    explicit Grid(double v) : data(static_cast<std::size_t>(kN + 1) * (kN + 1), v), rows(kN + 1) {
        // Row r starts at r * 1001, so row 1 begins at element 1001. The pointers lead into this
        // object's own data, and a copy would still point at the original's cells.
        for (int r = 0; r <= kN; ++r) rows[r] = data.data() + static_cast<std::size_t>(r) * (kN + 1);
    }
    double** get() { return rows.data(); }
    std::vector<double> data;
    std::vector<double*> rows;
};

const char* kSection =
    "[evapotranspiration]\n1\n60\n1\n"
    "0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2\n0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3\n1\n"
    "etp.asc\n0\netp.zon 0\netr.asc\n0\netr.zon 0\nevap.asc\n0\nevap.zon 0\nevar.asc\n0\nevar.zon 0\n"
    "snow.asc\n0\nsnow.zon 0\neip.asc\n0\neip.zon 0\nrgex.zon 0\n0.23 0.52 0.25 0\n0.072 -0.808 1.749 -0.239\n"
    "0.7 0.05\n2000\n5 6 7 8 9 10 10 9 8 7 6 5\n0.65 0.1\ncloudiness 0\nHamonCorrectionOpenWater = 1\n";

}  // namespace

int main() {
    const std::string dir = std::filesystem::temp_directory_path() / "teval_bench_etp";
    std::filesystem::create_directories(dir);
    const std::string ctl = dir + "/bench.ctl.intern";
    std::ofstream(ctl) << kSection;

    GridRegistry registry;
    // Each grid sits behind its own pointer, so growth of the vector does not move the grids whose
    // row tables the registry holds.
    std::vector<std::unique_ptr<Grid>> grids;
    auto add = [&](const std::string& name, double v) {
        grids.push_back(std::make_unique<Grid>(v));
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name;
        registry[i].Grid = grids.back()->get();
        return grids.back()->get();
    };
    add("zones", 1);
    double** dem = add("[elevation_model]", 0);
    double** temperature = add("temperature", 0);
    add("landuse", 1);
    // The layer number is the suffix of the grid names and also varies the values: layers 1, 2 and
    // 3 get leaf areas 4, 2 and 1.33 and canopy resistances 80, 100 and 120.
    for (int l = 1; l <= kLayers; ++l) {
        const std::string k = std::to_string(l);
        add("landuse" + k, 1);
        add("leaf_area_index" + k, 4.0 / l);
        add("root_depth" + k, 0.5);
        add("vegetation_coverage_degree" + k, 0.9);
        add("SurfaceCanopyResistance" + k, 60.0 + 20 * l);
        add("SurfaceIntercepResistance" + k, 0);
        add("RoughnessLength" + k, 1.0 / l);
    }
    add("wind_speed", 2.5);
    add("SurfaceEvaporationResistance", 250);
    add("albedo", 0.18);
    double** rg = add("global_radiation", 0);
    add("air_humidity", 0.65);
    for (int r = 1; r <= kN; ++r)
        for (int c = 1; c <= kN; ++c) {
            dem[r][c] = 400 + 3 * r + std::sin(c * 0.01) * 200;
            // Temperature follows the height just set, so the order of these lines matters: at
            // 3600 it is 18 - 23.4 = -5.4.
            temperature[r][c] = 18 - dem[r][c] * 0.0065;
            rg[r][c] = 500 + 100 * std::cos(r * 0.003 + c * 0.002);
        }

    std::vector<MultiLayerLanduseEntry> table(2);
    table[1].LanduseLayerCount = kLayers;
    table[1].k_extinct = 0.5;
    // Code 1, which fills the zone grid, maps to index 1, and the record at that index maps back
    // to code 1; entry 0 is a filler.
    std::vector<int> zoneIndex{0, 1};
    std::vector<ZoneRecord> zones(2);
    zones[1].zonenwert = 1;
    // Each row runs from column 1 to kN, so no cell of the square is left out.
    std::vector<RowExtent> extents(kN + 1, RowExtent{1, kN});
    std::ostringstream sink;
    diagnostics_stream ds("/dev/null", 0, sink);

    SubModelSettings s;
    s.Messages = &ds;
    s.ControlFile = ctl;
    SquareOneZoneSettings(s, &registry, zoneIndex.data(), zones.data(), extents.data(), kN, 100);
    s.Latitude = 47.5;
    s.Longitude = 11;
    s.ReferenceMeridian = 15;
    s.MultiLayerLanduseTable = &table;
    s.OutputDirectory = dir + "/";
    int status = 0;
    verdunstungsmodellklasse etp(status, s);
    if (status != 0) {
        std::fprintf(stderr, "set-up failed with code %d\n", status);
        return 1;
    }

    // 1000 * 1000 * 3 = 3 million cell-layers per call; a best time of 0.1 s would be a rate of 30
    // million per second.
    const double work = static_cast<double>(kN) * kN * kLayers;
    double rate[2] = {0, 0};
    const int threads[2] = {1, 8};
    for (int t = 0; t < 2; ++t) {
        omp_set_num_threads(threads[t]);
        double best = 1e30;
        for (int rep = 0; rep < 5; ++rep) {
            const auto t0 = std::chrono::steady_clock::now();
            etp.PotentialEvapotranspiration(0, 12, 21, 6, 2020);
            best = std::fmin(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        rate[t] = work / best;
        // work / rate[t] turns the rate back into the best time in seconds.
        std::printf("Penman-Monteith, %d x %d cells x %d layers, %d thread(s): %.3f s, %.3g cell-layers/s\n", kN, kN,
                    kLayers, threads[t], work / rate[t], rate[t]);
    }
    std::printf("speed-up 8 threads / 1 thread: %.2f\n", rate[1] / rate[0]);
    etp.DeleteModule();
    std::filesystem::remove_all(dir);
    return 0;
}
