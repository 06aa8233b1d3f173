// The interception step over 1000 x 1000 snow-covered cells with canopy snow and the canopy energy
// balance (method 32, up to 300 balance evaluations per cell): cells per second on one thread and
// on eight and their ratio.
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/diagnostics_stream.h"
#include "framework/gridregistry.h"
#include "vegetation/interzep.h"
#include "tests/common/submodelbasin.h"

namespace {

// One million cells. A grid takes about 8 MB, and the 24 grids added in Run about 192 MB.
constexpr int kN = 1000;

// The row pointers refer to the object's own data, so a copy would point into the source; Run
// therefore keeps the grids behind unique_ptr.
struct Grid {
    explicit Grid(double v) : data(static_cast<std::size_t>(kN + 1) * (kN + 1), v), rows(kN + 1) {
        // Row r starts at r * 1001, for example row 2 at element 2002. Row 0 and column 0 exist so
        // that cells can count from 1.
        for (int r = 0; r <= kN; ++r) rows[r] = data.data() + static_cast<std::size_t>(r) * (kN + 1);
    }
    double** get() { return rows.data(); }
    std::vector<double> data;
    std::vector<double*> rows;
};

// The values carry no keys, so their order matters; 32 is the method under test.
std::string Section() {
    std::string t = "[interception_model]\n1\n60\n32\ntf\n0\ntf 0\nei\n0\nei 0\nis\n0\nis 0\n0.2\n0\n";
    for (int b = 1; b <= 10; ++b) t += "scn\n0\nscn 0\n";
    t += "0.5\n0.05\n1.0\n";
    for (int b = 11; b <= 14; ++b) t += "ceb\n0\nceb 0\n";
    return t;
}

// Builds files, grids and model anew, so the run on eight threads starts from the same canopy
// state as the run on one. Returns cell steps per second of wall time.
double Run(int threads) {
    const std::string dir = std::filesystem::temp_directory_path() / "teval_bench_interception";
    std::filesystem::create_directories(dir);
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the model is given its path.
    std::ofstream(dir + "/run.ctl") << "[general]\n1\n" << Section();
    diagnostics_stream ds(dir + "/diag.xml", 1);
    GridRegistry registry;
    std::vector<std::unique_ptr<Grid>> grids;
    // The registry gets a bare pointer to the rows while grids owns the memory, so grids must live
    // as long as the model is used.
    auto add = [&](const std::string& name, double value) {
        grids.push_back(std::make_unique<Grid>(value));
        Grid& g = *grids.back();
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name;
        registry[i].Grid = g.get();
        return g.get();
    };
    add("zones", 1);
    add("[elevation_model]", 1200);
    add("RelCellArea", 1);
    add("landuse1", 1);
    double** lai = add("leaf_area_index1", 4);
    add("vegetation_coverage_degree1", 0.9);
    add("RoughnessLength1", 1.2);
    add("SurfaceCanopyResistance1", 70);
    add("SurfaceIntercepResistance1", 0);
    for (const char* k : {"0", "1"}) {
        add(std::string("pot_transpiration") + k, 0.05);
        add(std::string("potential_InterceptionEvap") + k, 0.08);
        add(std::string("real_transpiration") + k, 0);
    }
    double** precip = add("precipitation", 0.8);
    double** temp = add("temperature", -4);
    double** rad = add("AspectCorrectedGlobalRadiation", 250);
    add("wind_speed", 3);
    add("air_humidity", 0.85);
    add("cloudiness", 0.5);
    add("albedo", 0.8);
    add("snow_storage_total", 40);
    add("surftemp", 268);
    // Spreads the input so that cells need different amounts of work: leaf area 1 to 5.995,
    // temperature -10 to 1.99, radiation 0 to 599, precipitation 0 to 1.499. Cell (1, 1) gets
    // 1.01, -9.96, 1 and 0.003.
    for (int r = 1; r <= kN; ++r)
        for (int c = 1; c <= kN; ++c) {
            lai[r][c] = 1 + 0.005 * ((r + c) % 1000);
            temp[r][c] = -10 + 0.01 * ((r * 3 + c) % 1200);
            rad[r][c] = (r * c) % 600;
            precip[r][c] = 0.001 * ((r + 2 * c) % 1500);
        }
    // Zone value 1 leads to record 1; entry 0 is a filler because zones count from 1.
    std::vector<int> zoneIndex{0, 1};
    std::vector<ZoneRecord> zoneRecords(2);
    zoneRecords[1].zonenwert = 1;
    // Every row runs over the full width, so no cell lies outside the basin.
    std::vector<RowExtent> extents(kN + 1, RowExtent{1, kN});
    SubModelSettings s;
    testsupport::SetBasinSettings(s, &ds, &registry, zoneIndex.data(), zoneRecords.data(), 1, extents.data(), kN, kN,
                                  100);
    s.ControlFile = dir + "/run.ctl";
    s.MessageInterval = 0;
    s.End.year = 2100;
    s.OutputDirectory = dir + "/";
    int status = 0;
    interzeptionsmodellklasse model(status, s);
    // A non-zero status ends the program before anything is timed.
    if (status) {
        std::fprintf(stderr, "interception set-up failed with %d\n", status);
        std::exit(1);
    }
    model.SetSnowPartition(0.5, 1.0);
    // Set before the warm-up, so that step already runs with the thread count being measured.
    omp_set_num_threads(threads);
    model.Step(0, 0, 10, 1, 2001);  // warm-up: the canopy takes snow
    const int steps = 3;
    const auto t0 = std::chrono::steady_clock::now();
    // Step numbers continue from the warm-up's 0, and the canopy snow carries over from step to
    // step.
    for (int k = 1; k <= steps; ++k) model.Step(0, k, 10, 1, 2001);
    const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Called after the clock is read, so the release is not timed, and while the registry and
    // grids still exist.
    model.DeleteModule();
    // Three steps make 3 million cell steps; 1.5 s would give 2 million cells per second.
    return static_cast<double>(kN) * kN * steps / sec;
}

}  // namespace

int main() {
    std::printf("interception step, method 32, %d x %d snow-covered cells, %d threads available\n", kN, kN,
                omp_get_num_procs());
    // With fewer than eight processors the threads share them, which limits the speed-up; the
    // number printed above helps to judge it.
    const double one = Run(1);
    const double eight = Run(8);
    // A ratio of rates, not times: 4 million against 1 million cells per second prints 4.00.
    std::printf("%.3g cells/s on 1 thread, %.3g on 8 threads, speed-up %.2f\n", one, eight, eight / one);
    return 0;
}
